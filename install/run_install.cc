// Placeholder until the install command line is built.
#include "install/run_install.h"

mode_t process_umask = 022;

int run_install(int, char**, char**, const CommandContext*) { return 64; }
