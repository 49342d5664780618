// A file written under a temporary name in the target's directory.
#include "install/temporary_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "install/path_names.h"

namespace brn {

namespace {

constexpr char kTemplate[] = "INS@XXXXXX";
// The letters that replace the six X, as mkstemp uses them.
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// As many names as mkstemp tries before it gives up.
constexpr int kNameAttempts = 62 * 62 * 62;

// Replaces the six X that end path with letters from a mixed counter.
void fill_letters(char* path, size_t length, uint64_t* state) {
  // A 64-bit mixing step; the start value makes names differ between runs.
  *state += 0x9e3779b97f4a7c15ull;
  uint64_t v = *state;
  v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9ull;
  v = (v ^ (v >> 27)) * 0x94d049bb133111ebull;
  v ^= v >> 31;
  char* x = path + length - 6;
  for (int i = 0; i < 6; ++i, v /= 62) x[i] = kLetters[v % 62];
}

// An empty record: nothing open, nothing to remove.
void reset(TemporaryFile* file) {
  file->fd = -1;
  file->pending = false;
  file->in_directory = false;
  file->directory_fd = -1;
  file->path[0] = '\0';
}

}  // namespace

TemporaryResult create_temporary_file(TemporaryFile* file, const char* target) {
  reset(file);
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

TemporaryResult create_private_file(TemporaryFile* file, const char* target) {
  reset(file);
  size_t directory_length = directory_part_length(target);
  const char* base = target + directory_length;
  int n = snprintf(file->name, sizeof file->name, "%s%s", base[0] == '-' ? "./" : "", base);
  if (directory_length + sizeof kTemplate > sizeof file->path || n < 0 ||
      static_cast<size_t>(n) >= sizeof file->name) {
    errno = ENAMETOOLONG;
    return TemporaryResult::name_too_long;
  }
  memcpy(file->path, target, directory_length);
  memcpy(file->path + directory_length, kTemplate, sizeof kTemplate);
  if (mkdtemp(file->path) == nullptr) {
    memcpy(file->path + directory_length, kTemplate, sizeof kTemplate);
    return TemporaryResult::failed;
  }
  file->directory_fd = open(file->path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (file->directory_fd < 0) {
    int saved = errno;
    rmdir(file->path);
    errno = saved;
    return TemporaryResult::failed;
  }
  file->in_directory = true;
  struct stat st;
  if (fstat(file->directory_fd, &st) != 0) {
    discard_temporary_file(file);
    return TemporaryResult::failed;
  }
  // Somebody moved the new directory away and put one of their own in its
  // place: it is not removed, and nothing is made in it.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(file->directory_fd);
    file->directory_fd = -1;
    file->in_directory = false;
    errno = EEXIST;
    return TemporaryResult::failed;
  }
  file->fd = openat(file->directory_fd, file->name,
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file->fd < 0) {
    discard_temporary_file(file);
    return TemporaryResult::failed;
  }
  file->pending = true;
  return TemporaryResult::created;
}

int flush_temporary_file(const TemporaryFile* file) { return fsync(file->fd); }

int close_temporary_file(TemporaryFile* file) {
  int status = close(file->fd);
  file->fd = -1;
  return status;
}

int link_temporary_name(const char* existing, const char* target, char* path) {
  size_t directory_length = directory_part_length(target);
  if (directory_length + sizeof kTemplate > kInstallPathMax) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(path, target, directory_length);
  memcpy(path + directory_length, kTemplate, sizeof kTemplate);
  // Without a clock the process id alone still varies the names.
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t state = (static_cast<uint64_t>(now.tv_sec) << 32) ^ static_cast<uint64_t>(now.tv_nsec) ^
                   (static_cast<uint64_t>(getpid()) << 16);
  size_t length = directory_length + sizeof kTemplate - 1;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    fill_letters(path, length, &state);
    if (link(existing, path) == 0) return 0;
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

int publish_temporary_file(TemporaryFile* file, const char* target) {
  int renamed = file->in_directory ? renameat(file->directory_fd, file->name, AT_FDCWD, target)
                                   : rename(file->path, target);
  if (renamed != 0) return -1;
  file->pending = false;
  return 0;
}

void discard_temporary_file(TemporaryFile* file) {
  int saved = errno;
  if (file->fd >= 0) close(file->fd);
  file->fd = -1;
  if (file->in_directory) {
    if (file->pending) unlinkat(file->directory_fd, file->name, 0);
    close(file->directory_fd);
    file->directory_fd = -1;
    file->in_directory = false;
    // Only an empty directory goes: whatever a strip program left in it stays.
    rmdir(file->path);
  } else if (file->pending) {
    unlink(file->path);
  }
  file->pending = false;
  errno = saved;
}

}  // namespace brn
