// Running the strip program on an installed file.
#include "install/strip_program.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

int run_strip_program(const char* program, const char* file) {
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(file), nullptr};
  pid_t pid = -1;
  // posix_spawnp reports a failed exec itself and reaps that child.
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return -1;
  int wait_status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &wait_status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return -1;
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}
