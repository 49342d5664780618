// A file written under a temporary name in the target's directory.
#include "install/temporary_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "install/path_names.h"

namespace {

constexpr char kTemplate[] = "INS@XXXXXX";

}  // namespace

TemporaryResult create_temporary_file(TemporaryFile* file, const char* target) {
  file->fd = -1;
  file->pending = false;
  file->path[0] = '\0';
  size_t directory_length = directory_part_length(target);
  if (directory_length + sizeof kTemplate > sizeof file->path) {
    errno = ENAMETOOLONG;
    return TemporaryResult::name_too_long;
  }
  memcpy(file->path, target, directory_length);
  memcpy(file->path + directory_length, kTemplate, sizeof kTemplate);
  file->fd = mkstemp(file->path);
  if (file->fd < 0) {
    // Name the template, whatever the failed call left in the buffer.
    memcpy(file->path + directory_length, kTemplate, sizeof kTemplate);
    return TemporaryResult::failed;
  }
  file->pending = true;
  // The strip program must not inherit the descriptor.
  if (fcntl(file->fd, F_SETFD, FD_CLOEXEC) != 0) {
    discard_temporary_file(file);
    return TemporaryResult::failed;
  }
  return TemporaryResult::created;
}

int publish_temporary_file(TemporaryFile* file, const char* target) {
  if (rename(file->path, target) != 0) return -1;
  file->pending = false;
  return 0;
}

void discard_temporary_file(TemporaryFile* file) {
  int saved = errno;
  if (file->fd >= 0) close(file->fd);
  file->fd = -1;
  if (file->pending) unlink(file->path);
  file->pending = false;
  errno = saved;
}
