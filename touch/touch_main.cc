// brn_touch: sets file timestamps, creating missing files.
#include "brindle/commands.h"
#include "common/dynamic_twin.h"
#include "common/standard_descriptors.h"

using namespace brn;

int main(int argc, char** argv, char** envp) {
  if (!open_closed_standard_descriptors()) return 2;
  CommandContext context = {"brn_touch", nullptr};
#ifdef BRN_DYNAMIC_TWIN
  run_dynamic_twin_if_preloaded(&context, BRN_DYNAMIC_TWIN, argv, envp);
#endif
  return run_touch(argc, argv, envp, &context);
}
