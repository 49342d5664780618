// Running the strip program on an installed file.
#include "install/strip_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/reporters.h"

extern char** environ;

namespace brn {

namespace {

constexpr int kFailed = 71;

// A program named by a relative path with a '/' is this process's working
// directory's, not the one it is started in: *path becomes the absolute
// name, in buf.  Returns 0 or an error number.
int resolve_program(const char* program, char* buf, size_t size, const char** path) {
  *path = program;
  if (program[0] == '/' || strchr(program, '/') == nullptr) return 0;
  if (getcwd(buf, size) == nullptr) return errno;
  size_t used = strlen(buf);
  int n = snprintf(buf + used, size - used, "/%s", program);
  if (n < 0 || static_cast<size_t>(n) >= size - used) return ENAMETOOLONG;
  *path = buf;
  return 0;
}

// A program named without '/' is searched in PATH here, as a shell would,
// since the child starts in another directory: relative entries, '.' and
// empty ones are this process's working directory's.  *path becomes the
// first regular file there that the effective user may run, as
// "entry/program" in buf (still relative for a relative entry).  Returns 0,
// or as a shell does, the error of the last entry that failed other than by
// a missing name (EACCES for a file that cannot be run, ENAMETOOLONG for a
// name too long), else ENOENT.
int search_path(const char* program, char* buf, size_t size, const char** path) {
  if (program[0] == '\0') return ENOENT;
  const char* search = getenv("PATH");
  if (search == nullptr) search = "/bin:/usr/bin";
  int error = ENOENT;
  for (const char* entry = search;; ++entry) {
    size_t length = strcspn(entry, ":");
    int n = length == 0 ? snprintf(buf, size, "./%s", program)
                        : snprintf(buf, size, "%.*s/%s", static_cast<int>(length), entry, program);
    struct stat st;
    if (n < 0 || static_cast<size_t>(n) >= size) {
      error = ENAMETOOLONG;
    } else if (stat(buf, &st) == 0) {
      if (S_ISREG(st.st_mode) && faccessat(AT_FDCWD, buf, X_OK, AT_EACCESS) == 0) {
        *path = buf;
        return 0;
      }
      error = EACCES;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      error = errno;
    }
    entry += length;
    if (*entry == '\0') return error;
  }
}

}  // namespace

int run_strip_program(const char* program, const char* file, int directory_fd, StripEnd* end,
                      int* detail) {
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(file), nullptr};
  pid_t pid = -1;
  *end = StripEnd::not_started;
  *detail = 0;
  // The program starts with the default action for a broken pipe, whatever
  // this process does about it.
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  int spawned = posix_spawnattr_init(&attributes);
  if (spawned != 0) {
    *detail = spawned;
    return kFailed;
  }
  spawned = posix_spawn_file_actions_init(&actions);
  if (spawned != 0) {
    posix_spawnattr_destroy(&attributes);
    *detail = spawned;
    return kFailed;
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The command blocks SIGPIPE while it runs; the program gets it unblocked.
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  sigdelset(&mask, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  spawned = posix_spawn_file_actions_addfchdir_np(&actions, directory_fd);
  char found[PATH_MAX];
  char resolved[PATH_MAX];
  const char* path = program;
  if (spawned == 0 && strchr(program, '/') == nullptr) {
    spawned = search_path(program, found, sizeof found, &path);
  }
  if (spawned == 0) spawned = resolve_program(path, resolved, sizeof resolved, &path);
  // The path holds a '/' by now, so posix_spawnp searches nothing; it
  // reports a failed exec itself and reaps that child.
  if (spawned == 0) spawned = posix_spawnp(&pid, path, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    *detail = spawned;
    return kFailed;
  }
  int wait_status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &wait_status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    *end = StripEnd::not_waited;
    *detail = errno;
    return kFailed;
  }
  if (WIFSIGNALED(wait_status)) {
    *end = StripEnd::signaled;
    *detail = WTERMSIG(wait_status);
    return 128 + *detail;
  }
  *end = StripEnd::exited;
  *detail = WEXITSTATUS(wait_status);
  return *detail;
}

int report_strip_end(const CommandContext* context, const char* target, const char* program,
                     StripEnd end, int detail, int status) {
  switch (end) {
    case StripEnd::not_started:
      errno = detail;
      return error_errno(context, status, "stripping %s: cannot run %s", target, program);
    case StripEnd::not_waited:
      errno = detail;
      return error_errno(context, status, "stripping %s: waiting for %s", target, program);
    case StripEnd::signaled: {
      const char* name = sigabbrev_np(detail);
      return error_plain(context, status, "stripping %s: %s ended by signal %d (SIG%s)", target,
                         program, detail, name != nullptr ? name : "?");
    }
    case StripEnd::exited:
      break;
  }
  return status;
}

}  // namespace brn
