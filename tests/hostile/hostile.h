// Helpers of the hostile-input tests: odd names, long paths, special files,
// a small file system of the test's own, runs with closed standard streams.
#ifndef BRN_TESTS_HOSTILE_HOSTILE_H
#define BRN_TESTS_HOSTILE_HOSTILE_H

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// A relative directory path of exactly length bytes, of components of at
// most 200 bytes, none of them empty.
inline std::string deep_path(size_t length) {
  std::string path;
  while (path.size() < length) {
    if (!path.empty()) path += "/";
    size_t left = length - path.size();
    size_t part = left > 200 ? (left - 200 < 2 ? 150 : 200) : left;
    path += std::string(part, 'd');
  }
  return path;
}

// Opens the directory path below the directory base_fd, one component at a
// time; with make, the missing ones are made (mode 0755) on the way.
// Returns the descriptor, or -1.
inline int open_deep(int base_fd, const std::string& path, bool make = false) {
  int fd = fcntl(base_fd, F_DUPFD_CLOEXEC, 0);
  size_t at = 0;
  while (fd >= 0 && at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(at, end - at);
    if (make) mkdirat(fd, name.c_str(), 0755);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
    at = end + 1;
  }
  return fd;
}

// Opens (with make: makes) the directory path below the directory base.
inline int open_deep(const std::string& base, const std::string& path, bool make = false) {
  int base_fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base_fd < 0) return -1;
  int fd = open_deep(base_fd, path, make);
  close(base_fd);
  return fd;
}

// The content of name in the directory open as directory_fd; *found says
// whether it could be opened.
inline std::string read_at(int directory_fd, const char* name, bool* found) {
  std::string content;
  int fd = openat(directory_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  *found = fd >= 0;
  if (fd < 0) return content;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) content.append(buf, static_cast<size_t>(n));
  close(fd);
  return content;
}

// Removes everything below the directory open as directory_fd, however
// deep, where a walk by path names would stop at PATH_MAX.
inline void empty_at(int directory_fd) {
  for (const std::string& name : brn_test::list_dir_at(directory_fd)) {
    int fd = openat(directory_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      empty_at(fd);
      close(fd);
      unlinkat(directory_fd, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(directory_fd, name.c_str(), 0);
    }
  }
}

// A relative directory path of exactly length bytes, made as deep_path
// names it, under base.
inline std::string make_deep_directory(const std::string& base, size_t length) {
  std::string path = deep_path(length);
  int fd = open_deep(base, path, true);
  if (fd >= 0) close(fd);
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
