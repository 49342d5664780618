// The brn_install command function.
#ifndef BRN_INSTALL_RUN_INSTALL_H
#define BRN_INSTALL_RUN_INSTALL_H

#include <sys/types.h>

#include "common/command_context.h"

// The file-creation mask as the program found it at start; written once
// before the first run_install call and only read afterwards.
extern mode_t process_umask;

// Runs one brn_install command line and returns its exit status.  All state
// lives in the call; envp is where POSIXLY_CORRECT is looked up (the process
// environment when envp is null).
int run_install(int argc, char** argv, char** envp, const CommandContext* ctx);

#endif
