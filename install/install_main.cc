// brn_install: puts files into place with owner, group and mode.
#include <signal.h>

#include "brindle/commands.h"
#include "common/dynamic_twin.h"
#include "common/standard_descriptors.h"
#include "install/pending_files.h"

using namespace brn;

namespace {

// Removes the run's temporary files, then ends the process by the signal
// itself (the handler was reset to the default on entry, and the signal
// is blocked until the handler returns).
void end_by_signal(int signal_number) {
  remove_pending_files_at_signal();
  raise(signal_number);
}

// Interrupting signals end the run without leaving temporary files; one
// that the caller ignores (nohup) stays ignored.
void remove_temporaries_on_interrupt() {
  const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction action = {};
  action.sa_handler = end_by_signal;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  // One handler at a time: a second signal waits until the first has ended
  // the process.
  sigemptyset(&action.sa_mask);
  for (int signal_number : kInterrupts) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : kInterrupts) {
    struct sigaction old = {};
    if (sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
  hold_interrupts_for_handler();
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  if (!open_closed_standard_descriptors()) return 71;
  CommandContext context = {"brn_install", nullptr};
  // Before any signal is set to be ignored, which the twin would inherit.
#ifdef BRN_DYNAMIC_TWIN
  run_dynamic_twin_if_preloaded(&context, BRN_DYNAMIC_TWIN, argv, envp);
#endif
  // A reader that goes away (brn_install -v | head) must not end the run
  // between removing a target and writing its new content: the lost verbose
  // line is all that is lost.
  signal(SIGPIPE, SIG_IGN);
  // An ignored SIGCHLD inherited from the caller would let the strip program
  // vanish unwaited for.
  signal(SIGCHLD, SIG_DFL);
  remove_temporaries_on_interrupt();
  set_install_umask(read_process_umask());
  return run_install(argc, argv, envp, &context);
}
