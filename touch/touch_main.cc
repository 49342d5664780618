// brn_touch: sets file timestamps, creating missing files.
#include "brindle/commands.h"

int main(int argc, char** argv, char** envp) {
  CommandContext context = {"brn_touch", nullptr};
  return run_touch(argc, argv, envp, &context);
}
