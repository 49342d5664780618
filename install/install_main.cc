// brn_install: puts files into place with owner, group and mode.
#include "brindle/commands.h"

int main(int argc, char** argv, char** envp) {
  set_install_umask(read_process_umask());
  CommandContext context = {"brn_install", nullptr};
  return run_install(argc, argv, envp, &context);
}
