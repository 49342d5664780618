// Test helpers: scoped temporary directories, running programs with their
// output captured, files and timestamps.
#ifndef BRN_TESTS_SUPPORT_TEST_SUPPORT_H
#define BRN_TESTS_SUPPORT_TEST_SUPPORT_H

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace brn_test {

// The uid and gid that unprivileged runs drop to.
constexpr uid_t kNobody = 65534;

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

struct RunOptions {
  // Working directory of the child; empty keeps the test's own.
  std::string cwd;
  // The child's whole environment.  Empty means {"TZ=UTC", "PATH=/usr/bin:/bin"}.
  std::vector<std::string> env;
  // Run the child as uid/gid 65534 with no supplementary groups.
  bool as_nobody = false;
  // Bytes fed to standard input (standard input is /dev/null when empty).
  std::string stdin_data;
  // File-creation mask of the child; -1 keeps the test's own.
  int umask = -1;
  // The child is killed after this many seconds: a hang fails the test
  // instead of the whole suite.
  int timeout_seconds = 60;
};

struct RunResult {
  int status = -1;      // exit status, or -1 when the child did not exit
  int signal = 0;       // terminating signal, 0 when it exited
  bool timed_out = false;
  std::string out;      // standard output
  std::string err;      // standard error
};

// Runs program with argv (argv[0] included; empty argv gives {program}).
RunResult run_program(const std::string& program, const std::vector<std::string>& argv,
                      const RunOptions& options = RunOptions());

// Runs body in a forked child set up like run_program's (streams captured,
// cwd, umask, optionally as 65534); the child ends with body's result.  For
// calling library functions in-process with their output captured, or as an
// unprivileged user.
RunResult run_in_child(const std::function<int()>& body, const RunOptions& options = RunOptions());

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

// Drops the calling process to uid/gid 65534; false on failure.  For forked
// children of in-process tests.
bool drop_to_nobody();

// A copy of program, readable and executable by every user, for runs as
// 65534 when the build tree is not accessible to that user.  The copy lives
// until the test process ends.
std::string program_for_nobody(const std::string& program);

std::string read_file(const std::string& path);
// Writes content, creating or truncating the file, then sets mode exactly.
void write_file(const std::string& path, const std::string& content, mode_t mode = 0644);
bool exists(const std::string& path);
// lstat of path; aborts the test on failure.
struct stat stat_of(const std::string& path);
// Sets access and modification times to the nanosecond, without following a
// final symbolic link when no_follow is set.
void set_times(const std::string& path, struct timespec atime, struct timespec mtime,
               bool no_follow = false);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);

}  // namespace brn_test

#endif
