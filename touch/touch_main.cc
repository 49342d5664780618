// brn_touch: sets file timestamps, creating missing files.
#include "brindle/commands.h"
#include "common/standard_descriptors.h"

using namespace brn;

int main(int argc, char** argv, char** envp) {
  if (!open_closed_standard_descriptors()) return 2;
  CommandContext context = {"brn_touch", nullptr};
  return run_touch(argc, argv, envp, &context);
}
