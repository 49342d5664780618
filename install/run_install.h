// The brn_install command function.
#ifndef BRN_INSTALL_RUN_INSTALL_H
#define BRN_INSTALL_RUN_INSTALL_H

#include <sys/types.h>

#include "brindle/commands.h"
#include "common/command_context.h"

namespace brn {

// The file-creation mask as the program found it at start; written once
// before the first run_install call and only read afterwards.
extern mode_t process_umask;

}  // namespace brn

#endif
