// Test helpers: scoped temporary directories, running programs with their
// output captured, files and timestamps.
#ifndef BRN_TESTS_SUPPORT_TEST_SUPPORT_H
#define BRN_TESTS_SUPPORT_TEST_SUPPORT_H

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child_runner.h"
#include "tests/support/files.h"

namespace brn_test {

// A fresh directory under /tmp, mode 0777 so an unprivileged child may write
// in it, removed with everything below it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Sends standard output and standard error to files (or both to one file)
// for the life of the object, then puts the real streams back.
class CapturedStreams {
 public:
  explicit CapturedStreams(bool shared = false);
  ~CapturedStreams();
  CapturedStreams(const CapturedStreams&) = delete;
  CapturedStreams& operator=(const CapturedStreams&) = delete;

  // Puts the real streams back early.
  void restore();
  // What was written so far.
  std::string out();
  std::string err();

 private:
  TempDir dir_;
  std::string out_path_, err_path_;
  int saved_out_ = -1, saved_err_ = -1;
};

// True when the tests may drop to uid 65534 (they run as root).
bool can_drop_privileges();

// A copy of program, readable and executable by every user, for runs as
// 65534 when the build tree is not accessible to that user.  The copy lives
// until the test process ends.
std::string program_for_nobody(const std::string& program);

// Writes content, creating or truncating the file, then sets mode exactly;
// a file that cannot be opened fails the test.
void write_file(const std::string& path, const std::string& content, mode_t mode = 0644);
bool exists(const std::string& path);
// lstat of path; aborts the test on failure.
struct stat stat_of(const std::string& path);
// Sets access and modification times to the nanosecond, without following a
// final symbolic link when no_follow is set.
void set_times(const std::string& path, struct timespec atime, struct timespec mtime,
               bool no_follow = false);
// Type, mode, owner and the content of regular files of every entry below
// root, keyed by its path from root ("/a/b"); with_times adds each entry's
// modification time to the nanosecond.  Symbolic links are not followed.
std::map<std::string, std::string> snapshot(const std::string& root, bool with_times);

}  // namespace brn_test

#endif
