// Making sure descriptors 0, 1 and 2 are open before a program opens files.
#ifndef BRN_COMMON_STANDARD_DESCRIPTORS_H
#define BRN_COMMON_STANDARD_DESCRIPTORS_H

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace brn {

// A program started with standard input, output or error closed would
// otherwise get its own files under those numbers: the source on 0, the
// target on 1, and a progress line or diagnostic written into the installed
// file.  Each closed one is opened on /dev/null.  False when that fails.
inline bool open_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself, as those below it are open.
    int opened = open("/dev/null", O_RDWR);
    if (opened == fd) continue;
    if (opened >= 0) close(opened);
    return false;
  }
  return true;
}

}  // namespace brn

#endif
