// brn_install: puts files into place with owner, group and mode.
#include <signal.h>

#include "brindle/commands.h"
#include "common/standard_descriptors.h"

using namespace brn;

int main(int argc, char** argv, char** envp) {
  if (!open_closed_standard_descriptors()) return 71;
  // A reader that goes away (brn_install -v | head) must not end the run
  // between removing a target and writing its new content: the lost verbose
  // line is all that is lost.
  signal(SIGPIPE, SIG_IGN);
  // An ignored SIGCHLD inherited from the caller would let the strip program
  // vanish unwaited for.
  signal(SIGCHLD, SIG_DFL);
  set_install_umask(read_process_umask());
  CommandContext context = {"brn_install", nullptr};
  return run_install(argc, argv, envp, &context);
}
