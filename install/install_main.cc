// brn_install: puts files into place with owner, group and mode.
#include <sys/stat.h>

#include "common/command_context.h"
#include "install/run_install.h"

int main(int argc, char** argv, char** envp) {
  // Reading the mask means setting it; the old value goes straight back.
  process_umask = umask(077);
  umask(process_umask);
  CommandContext context = {"brn_install", nullptr};
  return run_install(argc, argv, envp, &context);
}
