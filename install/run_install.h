// The brn_install command function.
#ifndef BRN_INSTALL_RUN_INSTALL_H
#define BRN_INSTALL_RUN_INSTALL_H

#include "brindle/commands.h"
#include "common/command_context.h"
#include "install/option_parser.h"

namespace brn {

// brn_install's long options, ending with an entry whose name is null.
extern const LongOption kInstallLongOptions[];

}  // namespace brn

#endif
