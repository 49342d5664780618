// The file one install_file call writes, and its ways out.
#include "install/written_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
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

// The counter the letters are drawn from, started once per process.
uint64_t g_letters_state = 0;
bool g_letters_started = false;

// Replaces the six X that end path with letters from a mixed counter.
void fill_letters(char* path, size_t length) {
  if (!g_letters_started) {
    // Without a clock the process id alone still varies the names.
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    g_letters_state = (static_cast<uint64_t>(now.tv_sec) << 32) ^
                      static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 16);
    g_letters_started = true;
  }
  // A 64-bit mixing step; the start value makes names differ between runs.
  g_letters_state += 0x9e3779b97f4a7c15ull;
  uint64_t v = g_letters_state;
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

// Levels of the private directory's tree held open at once while it is
// emptied, each with a 1 KiB buffer of entries on the stack (a signal
// handler's too); a directory found deeper is moved up to the top and
// emptied from there on a later pass.
constexpr int kRemovalDepth = 16;
// Passes over the private directory while each one still takes something
// away: a chain of directories loses at least kRemovalDepth levels a pass,
// and a program that still writes there cannot keep the removal going for
// ever.
constexpr int kRemovalPasses = 256;

// One removal of a private directory, async-signal-safe throughout.
struct TreeRemoval {
  int top_fd;
  // Where the private directory lies: nothing on another mount is entered.
  struct statx top;
  uid_t user;
  unsigned moved;  // directories moved up so far, for their names
  bool progress;   // something went in this pass
};

bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Writes prefix and n in decimal to buffer (size bytes, which they fit).
void format_number(char* buffer, size_t size, const char* prefix, unsigned n) {
  size_t used = 0;
  for (; prefix[used] != '\0' && used + 1 < size; ++used) buffer[used] = prefix[used];
  char digits[12];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0 && count < sizeof digits);
  while (count > 0 && used + 1 < size) buffer[used++] = digits[--count];
  buffer[used] = '\0';
}

// The status of the directory open as fd, or false.
bool directory_status(int fd, struct statx* status) {
  const unsigned wanted = STATX_TYPE | STATX_MODE | STATX_UID | STATX_MNT_ID;
  return statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, wanted, status) == 0 &&
         S_ISDIR(status->stx_mode);
}

// A directory on the private directory's own mount: one a program mounted
// in there is neither entered nor opened up.
bool on_top_mount(const TreeRemoval* removal, const struct statx* status) {
  if (status->stx_dev_major != removal->top.stx_dev_major ||
      status->stx_dev_minor != removal->top.stx_dev_minor) {
    return false;
  }
  const bool have_ids = (status->stx_mask & removal->top.stx_mask & STATX_MNT_ID) != 0;
  return !have_ids || status->stx_mnt_id == removal->top.stx_mnt_id;
}

// The run's own directory, without the owner's bits that its entries need
// to go, gets them back.
void open_up(const TreeRemoval* removal, int fd, const struct statx* status) {
  if ((status->stx_mode & 0700) != 0700 && status->stx_uid == removal->user) fchmod(fd, 0700);
}

// Opens the directory name in parent_fd to empty it, never through a link;
// one of this user's that it may not read is opened up through an O_PATH
// descriptor first.  Returns the descriptor, or -1.
int open_level(const TreeRemoval* removal, int parent_fd, const char* name) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(parent_fd, name, flags);
  if (fd < 0 && errno == EACCES) {
    int path_fd = openat(parent_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct statx status;
    if (path_fd >= 0 && directory_status(path_fd, &status) && on_top_mount(removal, &status) &&
        status.stx_uid == removal->user) {
      // An O_PATH descriptor takes no fchmod; its /proc name reaches the
      // very inode it holds.
      char proc_name[32];
      format_number(proc_name, sizeof proc_name, "/proc/self/fd/", static_cast<unsigned>(path_fd));
      chmod(proc_name, 0700);
    }
    if (path_fd >= 0) close(path_fd);
    fd = openat(parent_fd, name, flags);
  }
  if (fd < 0) return -1;
  struct statx status;
  if (!directory_status(fd, &status) || !on_top_mount(removal, &status)) {
    close(fd);
    return -1;
  }
  open_up(removal, fd, &status);
  return fd;
}

// Moves the directory name in parent_fd, too deep to enter, up into the
// private directory under a name of its own.
void move_to_top(TreeRemoval* removal, int parent_fd, const char* name) {
  // Moving a directory rewrites its "..": it needs the owner's bits too.
  int fd = open_level(removal, parent_fd, name);
  if (fd < 0) return;
  close(fd);
  for (int attempt = 0; attempt < 64; ++attempt) {
    char moved[24];
    format_number(moved, sizeof moved, "deep.", removal->moved++);
    if (renameat2(parent_fd, name, removal->top_fd, moved, RENAME_NOREPLACE) == 0) {
      removal->progress = true;
      return;
    }
    if (errno != EEXIST) return;
  }
}

// Removes every entry of the directory open as fd, depth levels below the
// private directory, following no link.
void empty_level(TreeRemoval* removal, int fd, int depth) {
  alignas(struct dirent64) char entries[1024];
  for (;;) {
    ssize_t length = getdents64(fd, entries, sizeof entries);
    if (length <= 0) return;
    for (ssize_t at = 0; at < length;) {
      const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (is_dot_entry(name)) continue;
      // A link, a FIFO or a device goes by its own name, never opened.
      if (unlinkat(fd, name, 0) == 0) {
        removal->progress = true;
        continue;
      }
      if (errno != EISDIR) continue;
      if (depth + 1 == kRemovalDepth) {
        move_to_top(removal, fd, name);
        continue;
      }
      int inner = open_level(removal, fd, name);
      if (inner < 0) continue;
      empty_level(removal, inner, depth + 1);
      close(inner);
      if (unlinkat(fd, name, AT_REMOVEDIR) == 0) removal->progress = true;
    }
  }
}

// Removes the private directory name in parent_fd, open as directory_fd,
// with whatever a strip program left there, through descriptors and with
// async-signal-safe calls only.  A tree that still grows, or one on a mount
// of its own, may stay.
void remove_private_tree(int directory_fd, int parent_fd, const char* name) {
  TreeRemoval removal = {};
  removal.top_fd = directory_fd;
  removal.user = geteuid();
  if (!directory_status(directory_fd, &removal.top)) return;
  open_up(&removal, directory_fd, &removal.top);
  for (int pass = 0;; ++pass) {
    if (unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 || (errno != ENOTEMPTY && errno != EEXIST)) {
      return;
    }
    if (pass == kRemovalPasses) return;
    removal.progress = false;
    if (lseek(directory_fd, 0, SEEK_SET) != 0) return;
    empty_level(&removal, directory_fd, 0);
    if (!removal.progress) return;
  }
}

// Removes the private directory and closes it.  Whatever a strip program
// left there goes too: only this run and its program can write there.
void remove_private_directory(WrittenFile* file) {
  remove_private_tree(file->directory_fd, file->target.directory_fd, file->own_name);
  close(file->directory_fd);
}

// Length of what stands before the base name in the target's own name (a
// backslash part, or a drive prefix with no directory before it): the
// names made beside the target keep it.
size_t name_directory_length(const TargetName* target) {
  if (target->prefix_length > 0 && strchr(target->name, '\\') == nullptr) return 0;
  return directory_part_length(target->name);
}

// own gets name's first length bytes and the template.
void set_template(char* own, const char* name, size_t length) {
  memcpy(own, name, length);
  memcpy(own + length, kTemplate, sizeof kTemplate);
}

// Fills own (kOwnNameMax bytes) with the template beside the target, and
// path, when not null, with it as messages show it (kInstallPathMax bytes).
// False with errno ENAMETOOLONG when either does not fit.
bool start_own_name(const TargetName* target, char* own, char* path) {
  const size_t length = name_directory_length(target);
  if (length + sizeof kTemplate > kOwnNameMax ||
      (path != nullptr && target->prefix_length + length + sizeof kTemplate > kInstallPathMax)) {
    errno = ENAMETOOLONG;
    return false;
  }
  set_template(own, target->name, length);
  if (path != nullptr) {
    memcpy(path, target->prefix, target->prefix_length);
    memcpy(path + target->prefix_length, own, length + sizeof kTemplate);
  }
  return true;
}

// Draws fresh letters into own (and path, where the same name is shown)
// until make takes one; a taken name is tried again.  Returns make's
// result, or -1 with errno EEXIST when every attempt found a name taken.
template <typename Make>
int draw_name(char* own, char* path, Make make) {
  const size_t length = strlen(own);
  const size_t path_length = path != nullptr ? strlen(path) : 0;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    fill_letters(own, length);
    if (path != nullptr) memcpy(path + path_length - 6, own + length - 6, 6);
    int result = make(own);
    if (result >= 0 || errno != EEXIST) return result;
  }
  errno = EEXIST;
  return -1;
}

// Closes and removes the private directory just made, with nothing in it,
// leaving errno alone.
WrittenResult abandon_private_directory(WrittenFile* file) {
  int saved = errno;
  if (file->directory_fd >= 0) close(file->directory_fd);
  file->directory_fd = -1;
  unlinkat(file->target.directory_fd, file->own_name, AT_REMOVEDIR);
  start_own_name(&file->target, file->own_name, nullptr);
  errno = saved;
  return WrittenResult::failed;
}

}  // namespace

WrittenFile no_written_file() {
  WrittenFile file;
  file.kind = WrittenKind::none;
  file.fd = -1;
  file.target = TargetName{AT_FDCWD, "", 0, ""};
  file.replaces = false;
  file.path[0] = '\0';
  file.own_name[0] = '\0';
  file.directory_fd = -1;
  file.name[0] = '\0';
  return file;
}

void adopt_written_target(WrittenFile* file, WrittenKind kind, int fd, const TargetName* target) {
  *file = no_written_file();
  file->kind = kind;
  file->fd = fd;
  file->target = *target;
}

WrittenResult create_temporary_file(WrittenFile* file, const TargetName* target, bool replaces) {
  *file = no_written_file();
  file->target = *target;
  if (!start_own_name(target, file->own_name, file->path)) return WrittenResult::name_too_long;
  // Close-on-exec from the start: a host thread that forks meanwhile must
  // not hand the descriptor on.
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  file->fd = draw_name(file->own_name, file->path, [&](const char* own) {
    return openat(target->directory_fd, own, flags, 0600);
  });
  if (file->fd < 0) {
    // Name the template, whatever the failed call left in the buffer.
    start_own_name(target, file->own_name, file->path);
    return WrittenResult::failed;
  }
  file->kind = WrittenKind::temporary_name;
  file->replaces = replaces;
  return WrittenResult::created;
}

WrittenResult create_private_file(WrittenFile* file, const TargetName* target, bool replaces) {
  *file = no_written_file();
  file->target = *target;
  const char* base = target->name + directory_part_length(target->name);
  int n = snprintf(file->name, sizeof file->name, "%s%s", base[0] == '-' ? "./" : "", base);
  if (!start_own_name(target, file->own_name, nullptr) || n < 0 ||
      static_cast<size_t>(n) >= sizeof file->name) {
    errno = ENAMETOOLONG;
    return WrittenResult::name_too_long;
  }
  const int parent_fd = target->directory_fd;
  if (draw_name(file->own_name, nullptr,
                [&](const char* own) { return mkdirat(parent_fd, own, 0700); }) != 0) {
    start_own_name(target, file->own_name, nullptr);
    return WrittenResult::failed;
  }
  file->directory_fd =
      openat(parent_fd, file->own_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (file->directory_fd < 0) return abandon_private_directory(file);
  struct stat st;
  if (fstat(file->directory_fd, &st) != 0) return abandon_private_directory(file);
  // Somebody moved the new directory away and put one of their own in its
  // place: it is not removed, and nothing is made in it.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(file->directory_fd);
    file->directory_fd = -1;
    start_own_name(target, file->own_name, nullptr);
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
  const int parent_fd = file->target.directory_fd;
  if (file->kind == WrittenKind::temporary_name &&
      renameat(parent_fd, file->own_name, parent_fd, file->target.name) != 0) {
    return -1;
  }
  if (file->kind == WrittenKind::private_directory) {
    if (renameat(file->directory_fd, file->name, parent_fd, file->target.name) != 0) return -1;
    remove_private_directory(file);
  }
  release(file);
  return 0;
}

void remove_written_file_at_signal(const WrittenFile* file) {
  const int parent_fd = file->target.directory_fd;
  if (file->kind == WrittenKind::temporary_name) {
    unlinkat(parent_fd, file->own_name, 0);
  } else if (file->kind == WrittenKind::private_directory) {
    unlinkat(file->directory_fd, file->name, 0);
    remove_private_tree(file->directory_fd, parent_fd, file->own_name);
  }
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
      unlinkat(file->target.directory_fd, file->target.name, 0);
      break;
    case WrittenKind::temporary_name:
      unlinkat(file->target.directory_fd, file->own_name, 0);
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
  *directory_fd = file->target.directory_fd;
  return file->own_name;
}

}  // namespace

int exchange_written_file(WrittenFile* file) {
  int directory_fd = AT_FDCWD;
  const char* name = own_name(file, &directory_fd);
  return renameat2(directory_fd, name, file->target.directory_fd, file->target.name,
                   RENAME_EXCHANGE);
}

int retire_exchanged_target(WrittenFile* file, const char* name, bool* restored) {
  *restored = true;
  int directory_fd = AT_FDCWD;
  const char* own = own_name(file, &directory_fd);
  const int parent_fd = file->target.directory_fd;
  if (renameat(directory_fd, own, parent_fd, name) == 0) {
    if (file->kind == WrittenKind::private_directory) remove_private_directory(file);
    release(file);
    return 0;
  }
  int saved = errno;
  if (renameat2(directory_fd, own, parent_fd, file->target.name, RENAME_EXCHANGE) != 0) {
    // The old target stays under the file's own name: nothing may remove it.
    *restored = false;
    if (file->kind == WrittenKind::private_directory) close(file->directory_fd);
    release(file);
  }
  errno = saved;
  return -1;
}

int link_temporary_name(const TargetName* target, char* path) {
  char own[kOwnNameMax];
  if (!start_own_name(target, own, path)) return -1;
  const int fd = target->directory_fd;
  return draw_name(own, path,
                   [&](const char* name) { return linkat(fd, target->name, fd, name, 0); });
}

}  // namespace brn
