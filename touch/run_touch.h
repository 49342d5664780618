// The brn_touch command function.
#ifndef BRN_TOUCH_RUN_TOUCH_H
#define BRN_TOUCH_RUN_TOUCH_H

#include "common/command_context.h"

// Runs one brn_touch command line and returns its exit status; envp is not
// read.  All state lives in the call.
int run_touch(int argc, char** argv, char** envp, const CommandContext* ctx);

#endif
