// File helpers shared by the tests and the fault driver.
#include "tests/support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "tests/support/child_runner.h"

namespace brn_test {

// Plain POSIX helpers that hand failures back as values or pass over them; the test helpers add
// the reporting. read_file retries interrupted reads and returns what it has after any other read
// error, so found tells only that the open succeeded. list_dir likewise gives an empty list for a
// directory it cannot open.
std::string read_file(const std::string& path, bool* found) {
  std::string data;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (found != nullptr) *found = fd >= 0;
  if (fd < 0) return data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

int try_write_file(const std::string& path, const std::string& content, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  write_all(fd, content);
  // The mode given to open is cut by the umask and ignored for an existing file: 0755 under umask
  // 077 would give 0700.
  fchmod(fd, mode);
  close(fd);
  return 0;
}

std::vector<std::string> list_dir(const std::string& path) {
  int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::vector<std::string> names = list_dir_at(fd);
  close(fd);
  return names;
}

std::vector<std::string> list_dir_at(int directory_fd) {
  std::vector<std::string> names;
  int fd = openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) close(fd);
    return names;
  }
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void remove_tree(const std::string& path) {
  // This pass visits a directory before its entries, so access is added on the way down: 0500
  // becomes 0700. The second pass goes contents first, because a directory must be empty to be
  // removed.
  nftw(
      path.c_str(),
      [](const char* p, const struct stat* st, int type, struct FTW*) {
        if (type == FTW_D || type == FTW_DNR) chmod(p, (st->st_mode & 07777) | 0700);
        return 0;
      },
      16, FTW_PHYS);
  nftw(
      path.c_str(),
      [](const char* p, const struct stat*, int, struct FTW*) {
        // Entries a test made unwritable are removed all the same.
        if (remove(p) != 0) {
          chmod(p, 0700);
          remove(p);
        }
        // Zero keeps the walk going, so one entry that stays does not stop the rest.
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace brn_test
