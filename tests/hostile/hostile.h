// Helpers of the hostile-input tests: odd names, long paths, special files,
// a small file system of the test's own, runs with closed standard streams.
#ifndef BRN_TESTS_HOSTILE_HOSTILE_H
#define BRN_TESTS_HOSTILE_HOSTILE_H

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace hostile {

// Names a build may well hand over: blanks, a newline, a leading dash,
// bytes that are no UTF-8, a component of the largest length allowed.
inline std::vector<std::string> odd_names() {
  return {"with space",          "new\nline", "-leading-dash", "\xff\xfe\x80 latin1 \xe9",
          std::string(255, 'n'), "tab\there", "*?[glob]",      "\\back\\slash"};
}

// The lines of a diagnostic text.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A relative directory path of exactly length bytes, made of components of
// at most 200 bytes, created under base.
inline std::string make_deep_directory(const std::string& base, size_t length) {
  std::string path;
  while (path.size() < length) {
    if (!path.empty()) path += "/";
    size_t left = length - path.size();
    // Leave no final component of length 0.
    size_t part = left > 200 ? (left - 200 < 2 ? 150 : 200) : left;
    path += std::string(part, 'd');
    mkdir((base + "/" + path).c_str(), 0755);
  }
  return path;
}

// A path longer than PATH_MAX, which no call accepts.
inline std::string over_path_max() {
  std::string path;
  while (path.size() <= 4200) path += "component/";
  return path + "file";
}

// A tmpfs of the test's own at dir (as root); unmounted on destruction.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& dir, const char* options) : dir_(dir) {
    mkdir(dir.c_str(), 0755);
    mounted_ = geteuid() == 0 && mount("brn-test", dir.c_str(), "tmpfs", 0, options) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  // Makes the file system read-only.
  bool make_read_only() {
    return mount("brn-test", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// Fills the file system at dir until a write fails.
inline void fill(const std::string& dir) {
  int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  std::string block(4096, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

// Runs program with the given standard streams closed (bit 1: standard
// output, bit 2: standard error, bit 4: standard input) and the others as
// run_program has them.
inline brn_test::RunResult run_with_closed_streams(const std::string& program,
                                                   const std::vector<std::string>& argv, int closed,
                                                   const std::string& cwd) {
  brn_test::RunOptions options;
  options.cwd = cwd;
  return brn_test::run_in_child(
      [&]() {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        char tz[] = "TZ=UTC";
        char path[] = "PATH=/usr/bin:/bin";
        char* env[] = {tz, path, nullptr};
        if (closed & 1) close(STDOUT_FILENO);
        if (closed & 2) close(STDERR_FILENO);
        if (closed & 4) close(STDIN_FILENO);
        execve(program.c_str(), args.data(), env);
        return 127;
      },
      options);
}

// Runs program with standard output a pipe whose reading end is closed, as
// when the build pipes the output into a command that has exited.
inline brn_test::RunResult run_into_closed_pipe(const std::string& program,
                                                const std::vector<std::string>& argv,
                                                const std::string& cwd) {
  brn_test::RunOptions options;
  options.cwd = cwd;
  return brn_test::run_in_child(
      [&]() {
        int p[2];
        if (pipe(p) != 0) return 126;
        close(p[0]);
        dup2(p[1], STDOUT_FILENO);
        close(p[1]);
        signal(SIGPIPE, SIG_DFL);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        char tz[] = "TZ=UTC";
        char* env[] = {tz, nullptr};
        execve(program.c_str(), args.data(), env);
        return 127;
      },
      options);
}

}  // namespace hostile

#endif
