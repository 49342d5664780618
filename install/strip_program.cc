// Running the strip program on an installed file.
#include "install/strip_program.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

constexpr int kFailed = 71;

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
  // posix_spawnp reports a failed exec itself and reaps that child.
  if (spawned == 0) spawned = posix_spawnp(&pid, program, &actions, &attributes, argv, environ);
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
