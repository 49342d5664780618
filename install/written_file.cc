// The file one install_file call writes, and its ways out.
#include "install/written_file.h"

#include <dirent.h>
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

// Nothing left to finish or discard; the names stay for messages.
void release(WrittenFile* file) {
  file->kind = WrittenKind::none;
  file->fd = -1;
  file->directory_fd = -1;
  file->replaces = false;
}

// Removes every entry of the directory open as directory_fd, following no
// link; a directory inside goes only when it is empty.
void empty_directory(int directory_fd) {
  int fd = openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* entries = fdopendir(fd);
  if (entries == nullptr) {
    close(fd);
    return;
  }
  for (const struct dirent* entry; (entry = readdir(entries)) != nullptr;) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    if (unlinkat(directory_fd, name, 0) != 0 && errno == EISDIR) {
      unlinkat(directory_fd, name, AT_REMOVEDIR);
    }
  }
  closedir(entries);
}

// Removes the private directory and closes it.  Whatever a strip program
// left there goes too, through the descriptor: only this run and its
// program can write there.
void remove_private_directory(WrittenFile* file) {
  if (rmdir(file->path) != 0 && (errno == ENOTEMPTY || errno == EEXIST)) {
    empty_directory(file->directory_fd);
    rmdir(file->path);
  }
  close(file->directory_fd);
}

// Closes and removes the private directory just made, with nothing in it,
// leaving errno alone.
WrittenResult abandon_private_directory(WrittenFile* file) {
  int saved = errno;
  if (file->directory_fd >= 0) close(file->directory_fd);
  file->directory_fd = -1;
  rmdir(file->path);
  errno = saved;
  return WrittenResult::failed;
}

}  // namespace

WrittenFile no_written_file() {
  WrittenFile file;
  file.kind = WrittenKind::none;
  file.fd = -1;
  file.target = nullptr;
  file.replaces = false;
  file.path[0] = '\0';
  file.directory_fd = -1;
  file.name[0] = '\0';
  return file;
}

void adopt_written_target(WrittenFile* file, WrittenKind kind, int fd, const char* target) {
  *file = no_written_file();
  file->kind = kind;
  file->fd = fd;
  file->target = target;
}

WrittenResult create_temporary_file(WrittenFile* file, const char* target, bool replaces) {
  *file = no_written_file();
  size_t directory_length = directory_part_length(target);
  if (directory_length + sizeof kTemplate > sizeof file->path) {
    errno = ENAMETOOLONG;
    return WrittenResult::name_too_long;
  }
  memcpy(file->path, target, directory_length);
  memcpy(file->path + directory_length, kTemplate, sizeof kTemplate);
  // Close-on-exec from the start: a host thread that forks meanwhile must
  // not hand the descriptor on.
  file->fd = mkostemp(file->path, O_CLOEXEC);
  if (file->fd < 0) {
    // Name the template, whatever the failed call left in the buffer.
    memcpy(file->path + directory_length, kTemplate, sizeof kTemplate);
    return WrittenResult::failed;
  }
  file->kind = WrittenKind::temporary_name;
  file->target = target;
  file->replaces = replaces;
  return WrittenResult::created;
}

WrittenResult create_private_file(WrittenFile* file, const char* target, bool replaces) {
  *file = no_written_file();
  size_t directory_length = directory_part_length(target);
  const char* base = target + directory_length;
  int n = snprintf(file->name, sizeof file->name, "%s%s", base[0] == '-' ? "./" : "", base);
  if (directory_length + sizeof kTemplate > sizeof file->path || n < 0 ||
      static_cast<size_t>(n) >= sizeof file->name) {
    errno = ENAMETOOLONG;
    return WrittenResult::name_too_long;
  }
  memcpy(file->path, target, directory_length);
  memcpy(file->path + directory_length, kTemplate, sizeof kTemplate);
  if (mkdtemp(file->path) == nullptr) {
    memcpy(file->path + directory_length, kTemplate, sizeof kTemplate);
    return WrittenResult::failed;
  }
  file->directory_fd = open(file->path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (file->directory_fd < 0) return abandon_private_directory(file);
  struct stat st;
  if (fstat(file->directory_fd, &st) != 0) return abandon_private_directory(file);
  // Somebody moved the new directory away and put one of their own in its
  // place: it is not removed, and nothing is made in it.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(file->directory_fd);
    file->directory_fd = -1;
    errno = EEXIST;
    return WrittenResult::failed;
  }
  // A mask that takes the owner's own bits would leave the strip program no
  // room to write in; the directory and the file are the run's, so they get
  // them back.
  const bool owner_bits_masked = (st.st_mode & 0700) != 0700;
  if (owner_bits_masked && fchmod(file->directory_fd, 0700) != 0) {
    return abandon_private_directory(file);
  }
  file->kind = WrittenKind::private_directory;
  file->target = target;
  file->replaces = replaces;
  file->fd = openat(file->directory_fd, file->name,
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file->fd >= 0 && owner_bits_masked && fchmod(file->fd, 0600) != 0) {
    int saved = errno;
    close(file->fd);
    file->fd = -1;
    unlinkat(file->directory_fd, file->name, 0);
    errno = saved;
  }
  if (file->fd < 0) {
    // Nothing is left in the directory: only the directory goes.
    file->kind = WrittenKind::none;
    return abandon_private_directory(file);
  }
  return WrittenResult::created;
}

const char* written_file_name(const WrittenFile* file) {
  return file->kind == WrittenKind::temporary_name ? file->path : file->target;
}

void format_written_path(const WrittenFile* file, char* buffer, size_t size) {
  const bool in_directory = file->kind == WrittenKind::private_directory;
  snprintf(buffer, size, "%s%s%s", file->path, in_directory ? "/" : "",
           in_directory ? file->name : "");
}

int reopen_written_file(WrittenFile* file) {
  file->fd = openat(file->directory_fd, file->name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  return file->fd < 0 ? -1 : 0;
}

int flush_written_file(const WrittenFile* file) { return fsync(file->fd); }

int close_written_file(WrittenFile* file) {
  int status = close(file->fd);
  file->fd = -1;
  return file->kind == WrittenKind::kept ? 0 : status;
}

int keep_written_file(WrittenFile* file) {
  if (file->kind == WrittenKind::temporary_name && rename(file->path, file->target) != 0) {
    return -1;
  }
  if (file->kind == WrittenKind::private_directory) {
    if (renameat(file->directory_fd, file->name, AT_FDCWD, file->target) != 0) return -1;
    remove_private_directory(file);
  }
  release(file);
  return 0;
}

void discard_written_file(WrittenFile* file) {
  int saved = errno;
  if (file->fd >= 0) close(file->fd);
  switch (file->kind) {
    case WrittenKind::none:
      break;
    case WrittenKind::in_place:
    case WrittenKind::created_in_place:
    case WrittenKind::kept:
      unlink(file->target);
      break;
    case WrittenKind::temporary_name:
      unlink(file->path);
      break;
    case WrittenKind::private_directory:
      unlinkat(file->directory_fd, file->name, 0);
      remove_private_directory(file);
      break;
  }
  release(file);
  errno = saved;
}

namespace {

// The file's own name, relative to *directory_fd.
const char* own_name(const WrittenFile* file, int* directory_fd) {
  if (file->kind == WrittenKind::private_directory) {
    *directory_fd = file->directory_fd;
    return file->name;
  }
  *directory_fd = AT_FDCWD;
  return file->path;
}

}  // namespace

int exchange_written_file(WrittenFile* file) {
  int directory_fd = AT_FDCWD;
  const char* name = own_name(file, &directory_fd);
  return renameat2(directory_fd, name, AT_FDCWD, file->target, RENAME_EXCHANGE);
}

int retire_exchanged_target(WrittenFile* file, const char* name, bool* restored) {
  *restored = true;
  int directory_fd = AT_FDCWD;
  const char* own = own_name(file, &directory_fd);
  if (renameat(directory_fd, own, AT_FDCWD, name) == 0) {
    if (file->kind == WrittenKind::private_directory) remove_private_directory(file);
    release(file);
    return 0;
  }
  int saved = errno;
  if (renameat2(directory_fd, own, AT_FDCWD, file->target, RENAME_EXCHANGE) != 0) {
    // The old target stays under the file's own name: nothing may remove it.
    *restored = false;
    if (file->kind == WrittenKind::private_directory) close(file->directory_fd);
    release(file);
  }
  errno = saved;
  return -1;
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

}  // namespace brn
