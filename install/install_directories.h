// Directory mode and the leading directories of a target: creating
// directory paths component by component.
#ifndef BRN_INSTALL_INSTALL_DIRECTORIES_H
#define BRN_INSTALL_INSTALL_DIRECTORIES_H

#include <cstddef>

#include "install/install_options.h"

namespace brn {

// Creates each operand (a null-terminated list) with its missing parents and
// gives the whole path the options' owner, group and mode.  Returns 0, or 71
// at the first failure that stops the run.  The operand texts are only read.
int install_directories(const InstallOptions* options, const char* const* operands);

// Makes the directory path of the first `length` bytes of path with its
// missing parents, each made as install_directories makes parents: 0755
// less the mask, owner and group as the system gives them, each reported
// with -v.  Only '/' separates components here: a backslash is part of a
// name.  Directories that exist are not changed.  Returns 0 with *held_fd
// the path's directory as the walk reached it (open, close-on-exec; -1 for
// length 0), or 71 after a reported failure with *held_fd -1.
int make_leading_directories(const InstallOptions* options, const char* path, size_t length,
                             int* held_fd);

}  // namespace brn

#endif
