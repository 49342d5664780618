// Blocking SIGPIPE for a call and consuming only the one the call raised.
#include "common/sigpipe_shield.h"

#include <cerrno>
#include <ctime>

namespace brn {

namespace {

// A write of the current call failed with EPIPE.  The calls are not made on
// several threads at once, so one flag serves.
bool g_broken_pipe = false;

sigset_t sigpipe_only() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

void raise_sigpipe_shield(SigpipeShield* shield) {
  g_broken_pipe = false;
  sigset_t block = sigpipe_only();
  sigprocmask(SIG_BLOCK, &block, &shield->saved_mask);
  shield->was_blocked = sigismember(&shield->saved_mask, SIGPIPE) == 1;
  // A SIGPIPE can only be pending while it is blocked.
  shield->was_pending = false;
  if (shield->was_blocked) {
    sigset_t pending;
    shield->was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
}

void lower_sigpipe_shield(const SigpipeShield* shield) {
  int saved_errno = errno;
  if (g_broken_pipe && !shield->was_pending) {
    sigset_t only = sigpipe_only();
    struct timespec no_wait = {0, 0};
    // Nothing is pending when SIGPIPE is ignored; the call returns at once.
    sigtimedwait(&only, nullptr, &no_wait);
  }
  g_broken_pipe = false;
  if (!shield->was_blocked) sigprocmask(SIG_SETMASK, &shield->saved_mask, nullptr);
  errno = saved_errno;
}

void note_write_error(int error) {
  if (error == EPIPE) g_broken_pipe = true;
}

}  // namespace brn
