// Helpers shared by the fuzz targets: quiet standard streams, argument
// vectors cut from the input, and a private working directory.
#ifndef BRN_FUZZ_FUZZ_SUPPORT_H
#define BRN_FUZZ_FUZZ_SUPPORT_H

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace brn_fuzz {

// libFuzzer's -close_fd_mask closes the standard streams; a file the code
// under test opens must not take their numbers, or diagnostics would land
// in it.
inline void keep_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}

// Cuts data at NUL bytes into at most max_args words of at most max_length
// bytes each.
inline std::vector<std::string> split_words(const uint8_t* data, size_t size, size_t max_args,
                                            size_t max_length) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < size && words.size() < max_args; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else if (word.size() < max_length) {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (!word.empty() && words.size() < max_args) words.push_back(word);
  return words;
}

// Makes a word safe to hand to a command that creates and changes files:
// no '/' (so no absolute path and no way into another directory), and never
// "." or ".." (whose times or modes the command would change).
inline void confine(std::string* word) {
  for (char& c : *word) {
    if (c == '/') c = '_';
  }
  if (*word == "." || *word == "..") *word = "dot";
}

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  chmod(path, 0700);
  remove(path);
  return 0;
}

inline char g_private_directory[64];

inline void remove_private_directory() {
  if (g_private_directory[0] != '\0')
    nftw(g_private_directory, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// A fresh directory under /tmp that becomes the working directory for the
// whole fuzzing process, removed when the process exits.
inline void enter_private_directory(const char* tag) {
  snprintf(g_private_directory, sizeof g_private_directory, "/tmp/brn-fuzz-%.16s-XXXXXX", tag);
  if (mkdtemp(g_private_directory) == nullptr || chdir(g_private_directory) != 0) {
    perror("brn_fuzz: private directory");
    abort();
  }
  atexit(remove_private_directory);
}

// Empties the working directory once it holds more than limit entries, so
// that runs stay independent enough and the directory small.
inline void tidy_working_directory(size_t limit) {
  size_t count = 0;
  if (DIR* dir = opendir(".")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  if (count <= limit + 2) return;
  nftw(
      ".",
      [](const char* p, const struct stat*, int, struct FTW* ftw) {
        if (ftw->level > 0) {
          chmod(p, 0700);
          remove(p);
        }
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace brn_fuzz

#endif
