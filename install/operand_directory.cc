// Resolving a directory operand once, component by component.
#include "install/operand_directory.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brn {

int open_operand_directory(const char* path, size_t length) {
  if (length == 0) return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (length >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  char copy[PATH_MAX];
  memcpy(copy, path, length);
  copy[length] = '\0';
  return open(copy, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace brn
