// The directories a run holds: each directory that holds a target is
// resolved once, and the files in it are named by base name relative to
// its descriptor.
#ifndef BRN_INSTALL_OPERAND_DIRECTORY_H
#define BRN_INSTALL_OPERAND_DIRECTORY_H

#include <cstddef>

namespace brn {

// Opens the directory named by the first length bytes of path (length 0:
// the working directory) as an O_PATH descriptor, close-on-exec, one
// component at a time, so that a path of any depth is reached while each
// name fits the system's limit.  When root runs, a symbolic link met on the
// way is followed only when it belongs to root or to the owner of the
// directory that holds it; another one is refused with EACCES, as the
// system refuses such links in sticky world-writable directories.  Returns
// the descriptor, or -1 with errno set.
int open_operand_directory(const char* path, size_t length);

// Opens the directory name in the directory open as directory_fd (or
// AT_FDCWD) as open_operand_directory opens a path: a symbolic link there
// is followed by the same rule.  Returns the descriptor (O_PATH), or -1 with
// errno set.
int open_directory_component(int directory_fd, const char* name);

}  // namespace brn

#endif
