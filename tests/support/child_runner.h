// Running a child process with its output captured: the one runner that
// the tests and the fault driver share.  Needs nothing but the C library
// (no GoogleTest), so that the fault driver can use it.
#ifndef BRN_TESTS_SUPPORT_CHILD_RUNNER_H
#define BRN_TESTS_SUPPORT_CHILD_RUNNER_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace brn_test {

// The uid and gid that unprivileged runs drop to.
constexpr uid_t kNobody = 65534;

struct RunOptions {
  // Working directory of the child; empty keeps the test's own.
  std::string cwd;
  // The child's whole environment.  Empty means {"TZ=UTC", "PATH=/usr/bin:/bin"}.
  std::vector<std::string> env;
  // Run the child as uid/gid 65534 with no supplementary groups.
  bool as_nobody = false;
  // Bytes fed to standard input (standard input is at its end at once when
  // empty).
  std::string stdin_data;
  // File-creation mask of the child; -1 keeps the test's own.
  int umask = -1;
  // The child is killed after this many seconds: a hang fails the test
  // instead of the whole suite.
  int timeout_seconds = 60;
  // Close every descriptor above 2 in the child, so that it starts with
  // exactly its three standard streams.
  bool only_standard_descriptors = false;
  // The child's limit on open descriptors (RLIMIT_NOFILE, as "ulimit -n"
  // sets it); -1 keeps the test's own.
  int open_files_limit = -1;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when the child did not exit
  int signal = 0;   // terminating signal, 0 when it exited
  bool timed_out = false;
  std::string out;  // standard output
  std::string err;  // standard error
  // When the child could not be started: the call that failed and its
  // message ("fork: Resource temporarily unavailable"); empty otherwise.
  std::string start_error;
};

// Forks; the child gets pipes as its standard streams, the options'
// directory, mask and user, runs body and ends with its result.
RunResult run_in_child(const std::function<int()>& body, const RunOptions& options = RunOptions());

// Runs program with argv (argv[0] included; empty argv gives {program}).
RunResult run_program(const std::string& program, const std::vector<std::string>& argv,
                      const RunOptions& options = RunOptions());

// Drops the calling process to uid/gid 65534 with no supplementary groups.
bool drop_to_nobody();

// Writes all of data to fd, retrying short writes; stops at the first error.
void write_all(int fd, const std::string& data);

}  // namespace brn_test

#endif
