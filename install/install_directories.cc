// Directory mode, and the leading directories of a target: creating
// directory paths component by component.
//
// Each component is looked up or made relative to the descriptor of the one
// before it, so a tree renamed or replaced under the walk cannot send it
// elsewhere.  Directories that were already there above the first one this
// run makes are followed through symbolic links, as a plain path would be;
// inside a directory this run made nothing is followed, and every directory
// found or made there must belong to the installer; a ".." there is the
// directory the walk came down from.  Owner and mode of the whole path are
// set through its descriptor.
#include "install/install_directories.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/reporters.h"
#include "install/install_options.h"
#include "install/install_record.h"
#include "install/operand_directory.h"
#include "install/path_names.h"

namespace brn {

namespace {

// A directory reached by the walk.
struct Directory {
  int fd = -1;
  // Made by this run, or reached through one that was: nothing below it is
  // followed through a link.
  bool private_tree = false;
  // Opened for lookups only (no read permission): owner and mode then go
  // through the descriptor's name in /proc.
  bool path_only = false;
  // The mode found when it was checked (in a private tree only).
  mode_t mode = 0;
};

// The directories the walk came down from into a private tree, newest
// last, so that a ".." there climbs back to the one it left, checked to be
// it still.  The last kClimbs are kept; a ".." past them is looked up as
// any other name.
constexpr size_t kClimbs = 64;
struct Climbs {
  struct Left {
    dev_t device;
    ino_t inode;
    bool private_tree;
  } left[kClimbs];
  size_t count = 0;
  size_t next = 0;  // where the next one goes, round the array
};

enum class Found { directory, missing, not_directory, failed };

// One operand being walked.  The text is only read; a prefix is the first
// `length` bytes of it.
struct Walk {
  const InstallOptions* options;
  const char* path;
  uid_t installer;
  // The whole path gets the options' owner, group and mode afterwards (-d);
  // otherwise it is made like a parent and nothing more is changed.
  bool whole_path_set_after;
  // A backslash ends a prefix of its own (-d).  Otherwise the path is split
  // only where the system descends, so that nothing but the directories it
  // will be looked up through is made.
  bool backslash_separates;
};

void close_directory(Directory* dir) {
  if (dir->fd >= 0) {
    int saved = errno;
    close(dir->fd);
    errno = saved;
  }
  dir->fd = -1;
}

// True when nothing but slashes follows position at: the prefix ending there
// names the same directory as the whole path.
bool is_last_directory(const char* path, size_t at) {
  while (path[at] == '/') ++at;
  return path[at] == '\0';
}

// Opens the directory name in base, read-only when it is the last one, or
// for lookups only where it may not be read (*path_only).  In a private tree
// no link is followed; elsewhere a symbolic link is followed by the rule for
// links that others may plant.  Returns the descriptor, or -1 with errno set.
int open_found(int base, const char* name, bool last, bool private_tree, bool* path_only) {
  const int flags = (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  *path_only = false;
  int fd = openat(base, name, flags);
  if (fd < 0 && last && errno == EACCES) {
    // A directory the installer may not read can still get owner and mode.
    fd = openat(base, name, flags | O_PATH);
    *path_only = fd >= 0;
  }
  if (fd >= 0 || errno != ENOTDIR || private_tree) return fd;
  fd = open_directory_component(base, name);
  if (fd < 0 || !last) return fd;
  int readable = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0 && errno == EACCES) {
    *path_only = true;
    return fd;
  }
  int saved = errno;
  close(fd);
  errno = saved;
  return readable;
}

// Looks name up in parent.  A directory is opened into *out (read-only when
// it is the last one, whose owner and mode are set through it).  In a
// private tree no link is followed and the directory must be the installer's.
Found find(const Walk* walk, const Directory* parent, const char* name, bool last, Directory* out) {
  int base = parent->fd >= 0 ? parent->fd : AT_FDCWD;
  *out = Directory{};
  out->private_tree = parent->private_tree;
  out->fd = open_found(base, name, last, parent->private_tree, &out->path_only);
  if (out->fd >= 0) {
    if (!parent->private_tree) return Found::directory;
    struct stat status;
    if (fstat(out->fd, &status) != 0) {
      close_directory(out);
      return Found::failed;
    }
    out->mode = status.st_mode;
    if (status.st_uid == walk->installer) return Found::directory;
    // Not a directory this run, or another run of the installer, made.
    close_directory(out);
    errno = EEXIST;
    return Found::failed;
  }
  if (errno == ENOENT) return Found::missing;
  if (errno != ENOTDIR) return Found::failed;
  // Without following a link, a link is no directory either.
  if (parent->private_tree) return Found::not_directory;
  // Something that is not a directory, or a link that cannot be followed:
  // the status query says which, with its own error.
  struct stat status;
  if (fstatat(base, name, &status, 0) != 0) return Found::failed;
  if (!S_ISDIR(status.st_mode)) return Found::not_directory;
  errno = ENOTDIR;
  return Found::failed;
}

// Owner and mode of a directory opened without read permission.
int change_owner(const Directory* dir, uid_t owner, gid_t group) {
  if (!dir->path_only) return fchown(dir->fd, owner, group);
  return fchownat(dir->fd, "", owner, group, AT_EMPTY_PATH);
}

int change_mode(const Directory* dir, mode_t mode) {
  if (!dir->path_only) return fchmod(dir->fd, mode);
  char name[32];
  snprintf(name, sizeof name, "/proc/self/fd/%d", dir->fd);
  return chmod(name, mode);
}

bool is_name(const char* path, size_t start, size_t length, const char* name) {
  return length == strlen(name) && memcmp(path + start, name, length) == 0;
}

// Notes parent as the directory the walk leaves for one in a private tree.
// One whose identity cannot be read ends what a ".." may climb back to.
void note_left(Climbs* climbs, const Directory* parent) {
  struct stat st;
  if (fstatat(parent->fd >= 0 ? parent->fd : AT_FDCWD, "", &st, AT_EMPTY_PATH) != 0) {
    climbs->count = 0;
    return;
  }
  climbs->left[climbs->next] = {st.st_dev, st.st_ino, parent->private_tree};
  climbs->next = (climbs->next + 1) % kClimbs;
  if (climbs->count < kClimbs) ++climbs->count;
}

// Finds or makes the directory named by the prefix of the first `length`
// bytes, whose last component starts at name_start, inside parent.  climbs,
// when not null, holds where a ".." in a private tree leads.  Returns 0 with
// the directory in *out, or 71 after reporting why it cannot be one.
int ensure_directory(const Walk* walk, const Directory* parent, Climbs* climbs, size_t name_start,
                     size_t length, Directory* out) {
  const CommandContext* context = walk->options->context;
  const int shown = static_cast<int>(length);
  bool last = is_last_directory(walk->path, length);
  size_t name_length = length - name_start;
  // Limits as for the whole prefix by name, which the walk itself would not
  // meet; the leading directories of a target, which is then installed
  // through the walk's descriptor, may lie deeper than a path reaches.
  if (name_length > NAME_MAX || (length >= PATH_MAX && walk->whole_path_set_after)) {
    errno = ENAMETOOLONG;
    return error_errno(context, 71, "mkdir %.*s", shown, walk->path);
  }
  if (name_length == 0 && parent->fd >= 0) {
    // A doubled or trailing slash: the same directory again.
    *out = *parent;
    out->fd = fcntl(parent->fd, F_DUPFD_CLOEXEC, 0);
    if (out->fd < 0) return error_errno(context, 71, "mkdir %.*s", shown, walk->path);
    return 0;
  }
  if (climbs != nullptr && climbs->count > 0 && parent->private_tree &&
      is_name(walk->path, name_start, name_length, "..")) {
    // The parent of a directory in a private tree is the one the walk came
    // down from, whoever owns that one, as long as it is still that one.  A
    // ".." that a backslash ends is only examined: the walk stays where it is.
    size_t previous = (climbs->next + kClimbs - 1) % kClimbs;
    if (walk->path[length] != '\\') {
      climbs->next = previous;
      --climbs->count;
    }
    const Climbs::Left& left = climbs->left[previous];
    Directory plain = *parent;
    plain.private_tree = false;
    struct stat st;
    if (find(walk, &plain, "..", last, out) != Found::directory || fstat(out->fd, &st) != 0) {
      close_directory(out);
      return error_errno(context, 71, "mkdir %.*s", shown, walk->path);
    }
    if (st.st_dev != left.device || st.st_ino != left.inode) {
      // Moved away since: the path no longer leads back there.
      close_directory(out);
      errno = EEXIST;
      return error_errno(context, 71, "mkdir %.*s", shown, walk->path);
    }
    out->private_tree = left.private_tree;
    out->mode = st.st_mode;
    return 0;
  }
  char name[NAME_MAX + 1];
  memcpy(name, walk->path + name_start, name_length);
  name[name_length] = '\0';

  switch (find(walk, parent, name, last, out)) {
    case Found::directory:
      return 0;
    case Found::not_directory:
      return error_plain(context, 71, "%.*s exists but is not a directory", shown, walk->path);
    case Found::failed:
      return error_errno(context, 71, "mkdir %.*s", shown, walk->path);
    case Found::missing:
      break;
  }

  // Each directory is made with its final permission bits, so that a
  // set-group-id bit inherited from the parent stays: a later chmod by an
  // installer outside the directory's group would drop it.  Where the owner
  // or group of the whole path changes afterwards, it is made for the
  // installer alone until then.
  mode_t parent_mode = 0755 & ~process_umask;
  bool gets_options = last && walk->whole_path_set_after;
  mode_t final_mode = gets_options ? walk->options->mode : parent_mode;
  mode_t make_mode = final_mode & 0777;
  if (gets_options &&
      (walk->options->owner_id != kUnchangedId || walk->options->group_id != kUnchangedId)) {
    make_mode &= 0700;
  }
  int base = parent->fd >= 0 ? parent->fd : AT_FDCWD;
  if (mkdirat(base, name, make_mode) != 0) {
    // In a parallel build another run may have created the same directory
    // between the lookup and mkdir; what matters is that a directory is there.
    int saved = errno;
    if (saved == EEXIST && find(walk, parent, name, last, out) == Found::directory) return 0;
    errno = saved;
    return error_errno(context, 71, "mkdir %.*s", shown, walk->path);
  }
  if (walk->options->verbose) {
    print_message(context, 0, "install: mkdir %.*s\n", shown, walk->path);
  }
  // What is at the name now must be the directory just made: reached
  // without a link, and the installer's.
  Directory made_parent = *parent;
  made_parent.private_tree = true;
  Found found = find(walk, &made_parent, name, true, out);
  if (found != Found::directory) {
    if (found == Found::not_directory) errno = ENOTDIR;
    return error_errno(context, 71, "mkdir %.*s", shown, walk->path);
  }
  // A default ACL of the parent can give other bits than the mask would.
  if (!gets_options && (out->mode & 0777) != final_mode &&
      change_mode(out, final_mode | (out->mode & S_ISGID)) != 0) {
    warning_errno(context, "chmod %o %.*s", static_cast<unsigned>(final_mode), shown, walk->path);
  }
  // The whole path of -d is recorded once it has its owner and mode.
  if (gets_options) return 0;
  int status = record_directory(walk->options, walk->path, length, true, final_mode);
  if (status != 0) close_directory(out);
  return status;
}

// Walks every prefix of the operand, shortest first, and leaves the whole
// path's directory in *out.  Returns 0, or 71 after a reported failure.
int create_path(const Walk* walk, Directory* out) {
  const char* path = walk->path;
  if ((!walk->backslash_separates || strchr(path, '\\') == nullptr) && walk->installer != 0) {
    // A path that is all there already, as in most runs of a build, is one
    // lookup: the system follows every component by the same rule for links
    // as the walk would above the first directory it makes.  Where a
    // backslash names a prefix of its own, only the walk examines that, and
    // root's walk alone keeps to the rule for links others may plant.
    out->fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (out->fd >= 0) return 0;
  }
  Directory parent;  // the directory the next name is looked up in
  size_t name_start = 0;
  if (path[0] == '/') {
    // The root is never examined by itself; names start below it.
    parent.fd =
        open("/", (is_last_directory(path, 0) ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC);
    if (parent.fd < 0) return error_errno(walk->options->context, 71, "mkdir %s", path);
    name_start = 1;
  }
  // Only a path that climbs needs to know where it came from.
  Climbs climbs_here;
  Climbs* climbs = strstr(path, "..") != nullptr ? &climbs_here : nullptr;
  // A separator at the very start is the root, never examined alone.
  size_t at = path[0] != '\0' ? 1 : 0;
  for (;; ++at) {
    bool end = path[at] == '\0';
    bool separator = walk->backslash_separates ? is_path_separator(path[at]) : path[at] == '/';
    if (!end && !separator) continue;
    Directory here;
    int status = ensure_directory(walk, &parent, climbs, name_start, at, &here);
    if (status != 0 || end) {
      close_directory(&parent);
      if (status == 0) *out = here;
      return status;
    }
    if (path[at] != '/') {
      // The system descends at a slash only; a backslash prefix is a name of
      // its own in the same directory.
      close_directory(&here);
      continue;
    }
    // "", "." and ".." go down nowhere new.
    size_t name_length = at - name_start;
    bool down = name_length > 0 && !is_name(path, name_start, name_length, ".") &&
                !is_name(path, name_start, name_length, "..");
    if (climbs != nullptr && down) {
      if (here.private_tree) {
        note_left(climbs, &parent);
      } else {
        climbs->count = 0;
      }
    }
    close_directory(&parent);
    parent = here;
    name_start = at + 1;
  }
}

}  // namespace

int install_directories(const InstallOptions* options, const char* const* operands) {
  const CommandContext* context = options->context;
  Walk walk = {options, nullptr, geteuid(), true, true};
  for (const char* const* operand = operands; *operand != nullptr; ++operand) {
    walk.path = *operand;
    Directory dir;
    int status = create_path(&walk, &dir);
    if (status != 0) return status;
    if (options->owner_id != kUnchangedId || options->group_id != kUnchangedId) {
      if (change_owner(&dir, options->owner_id, options->group_id) != 0) {
        warning_errno(context, "chown %u:%u %s", options->owner_id, options->group_id, walk.path);
      }
    }
    // One in a private tree is the installer's own: when it already has the
    // mode, a chmod could only drop the set-group-id bit mkdir gave it, as
    // the system does for an installer outside the directory's group.
    struct stat current;
    bool has_mode = dir.private_tree && fstat(dir.fd, &current) == 0 &&
                    (current.st_mode & 07777) == options->mode;
    if (!has_mode && change_mode(&dir, options->mode) != 0) {
      warning_errno(context, "chmod %o %s", static_cast<unsigned>(options->mode), walk.path);
    }
    close_directory(&dir);
    status = record_directory(options, walk.path, strlen(walk.path), false, options->mode);
    if (status != 0) return status;
  }
  return 0;
}

int make_leading_directories(const InstallOptions* options, const char* path, size_t length,
                             int* held_fd) {
  *held_fd = -1;
  if (length == 0) return 0;
  char* prefix = static_cast<char*>(malloc(length + 1));
  if (prefix == nullptr) {
    return error_errno(options->context, 71, "mkdir %.*s", static_cast<int>(length), path);
  }
  memcpy(prefix, path, length);
  prefix[length] = '\0';
  Walk walk = {options, prefix, geteuid(), false, false};
  Directory dir;
  int status = create_path(&walk, &dir);
  free(prefix);
  if (status == 0) *held_fd = dir.fd;
  return status;
}

}  // namespace brn
