// The brn_install command function.
#ifndef BRN_INSTALL_RUN_INSTALL_H
#define BRN_INSTALL_RUN_INSTALL_H

#include "brindle/commands.h"
#include "common/command_context.h"

#endif
