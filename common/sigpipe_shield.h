// SIGPIPE around one command call.
//
// The programs' own writes may go to a reader that has gone away.  A call
// from an embedding host must then neither be ended by SIGPIPE (which would
// leave a half-done installation and kill the host) nor swallow a SIGPIPE
// that belongs to the host.  The shield blocks SIGPIPE for the call; at the
// end it consumes a SIGPIPE only when a write of the call failed with EPIPE
// and none was pending when the call began, and it puts the mask back.
#ifndef BRN_COMMON_SIGPIPE_SHIELD_H
#define BRN_COMMON_SIGPIPE_SHIELD_H

#include <signal.h>

namespace brn {

struct SigpipeShield {
  sigset_t saved_mask;
  bool was_blocked;  // SIGPIPE was in the caller's mask already
  bool was_pending;  // and one was pending: it stays the caller's
};

// Blocks SIGPIPE in the calling thread and forgets earlier broken pipes.
void raise_sigpipe_shield(SigpipeShield* shield);

// Consumes the SIGPIPE the call raised, if any, and restores the mask.
// errno is left as it was.
void lower_sigpipe_shield(const SigpipeShield* shield);

// Called after a failed write: remembers that the call raised SIGPIPE when
// error is EPIPE.
void note_write_error(int error);

}  // namespace brn

#endif
