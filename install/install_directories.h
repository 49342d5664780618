// Directory mode: creating directory paths component by component.
#ifndef BRN_INSTALL_INSTALL_DIRECTORIES_H
#define BRN_INSTALL_INSTALL_DIRECTORIES_H

#include "install/install_options.h"

namespace brn {

// Creates each operand (a null-terminated list) with its missing parents and
// gives the whole path the options' owner, group and mode.  Returns 0, or 71
// at the first failure that stops the run.  The operand texts are only read.
int install_directories(const InstallOptions* options, const char* const* operands);

}  // namespace brn

#endif
