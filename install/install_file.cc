// Installing one file: how the target is replaced, copying or comparing the
// content, stripping, and bringing times, owner, group and mode into line.
#include "install/install_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/reporters.h"
#include "install/content.h"
#include "install/file_placement.h"
#include "install/install_batch.h"
#include "install/install_record.h"
#include "install/installed_files.h"
#include "install/not_regular_error.h"
#include "install/path_names.h"
#include "install/pending_files.h"
#include "install/strip_program.h"
#include "install/written_file.h"

namespace brn {

namespace {

// The status of every failure reported here.
constexpr int kFailed = 71;
// A replacement refused before anything changed, as for a file named as its
// own target.
constexpr int kRefused = 64;
// Larger files are never compared; they always count as different.
constexpr off_t kCompareLimit = 16777216;

// The state of one install_file call.
struct InstallCall {
  const InstallOptions* options;
  const CommandContext* context;
  const char* source;
  // The target as messages show it: the caller's, or composed_target.
  const char* target;
  // The target as every call names it: relative to the held directory.
  TargetName name;
  bool null_source;
  bool target_existed;
  int source_fd;
  // The effective user, read once when first needed.
  uid_t euid;
  bool euid_known;
  // The file being written, or the old target kept in its place.
  WrittenFile file;
  struct stat source_status;
  struct stat target_status;
  // The file that takes (or keeps) the target's place, once it is finished.
  struct stat installed_status;
  // Set when a kept target's status was read through its descriptor already.
  bool kept_status_known;
  // The directory's text and the file's base name, of any length: only
  // each name must fit the system's limit.
  char* composed_target;
  // Its way into place, the backup name with it.
  Placement place;
  // In a batched run: what the file touches, read before it is examined.
  BatchFootprint footprint;
};

// Closes *fd when open and marks it closed, leaving errno alone.
void close_descriptor(int* fd) {
  if (*fd < 0) return;
  int saved = errno;
  close(*fd);
  *fd = -1;
  errno = saved;
}

// Removes the file being written and reports the failure under name.
int discard_and_report(InstallCall* call, const char* name, const char* what) {
  discard_written_file(&call->file);
  return error_errno(call->context, kFailed, "%s%s", name, what);
}

bool same_file(const struct stat* a, const struct stat* b) {
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

int examine_source(InstallCall* call, bool target_is_directory) {
  call->null_source = !target_is_directory && is_null_device_name(call->source);
  if (call->null_source) return 0;
  if (stat(call->source, &call->source_status) != 0) {
    return error_errno(call->context, kFailed, "%s", call->source);
  }
  if (!S_ISREG(call->source_status.st_mode)) {
    return error_not_regular(call->context, kFailed, call->source);
  }
  return 0;
}

int compose_target(InstallCall* call, const TargetName* target, bool target_is_directory) {
  call->name = *target;
  call->target = target->prefix;
  if (!target_is_directory) return 0;
  const char* base = call->source + directory_part_length(call->source);
  const size_t base_length = strlen(base);
  call->composed_target = static_cast<char*>(malloc(target->prefix_length + base_length + 1));
  if (call->composed_target == nullptr) {
    return error_errno(call->context, kFailed, "%.*s%s", static_cast<int>(target->prefix_length),
                       target->prefix, base);
  }
  memcpy(call->composed_target, target->prefix, target->prefix_length);
  memcpy(call->composed_target + target->prefix_length, base, base_length + 1);
  call->target = call->composed_target;
  call->name.name = call->composed_target + target->prefix_length;
  return 0;
}

int check_backup_suffix(const InstallCall* call) {
  const InstallOptions* options = call->options;
  if (!options->backup) return 0;
  if (options->backup_suffix != nullptr && options->backup_suffix[0] != '\0') return 0;
  // The backup name would be the target itself: the rename would keep nothing
  // and the old content would be lost without a backup.
  return error_plain(call->context, kFailed, "%s: backup suffix is empty", call->target);
}

// Returns false when the target exists but is not a regular file: it is
// warned about and left alone.
bool examine_target(InstallCall* call) {
  if (fstatat(call->name.directory_fd, call->name.name, &call->target_status, 0) != 0) {
    call->target_existed = false;
    return true;
  }
  if (!S_ISREG(call->target_status.st_mode)) {
    warning_not_regular(call->context, call->target);
    return false;
  }
  call->target_existed = true;
  return true;
}

// Opens the source without waiting on a FIFO put in its place, and reads
// the status used later from the descriptor.  False, with errno set and
// nothing open, on failure.
bool open_source_descriptor(InstallCall* call) {
  call->source_fd = open(call->source, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (call->source_fd < 0) return false;
  if (fstat(call->source_fd, &call->source_status) == 0) return true;
  close_descriptor(&call->source_fd);
  return false;
}

int open_source(InstallCall* call) {
  if (call->null_source || call->source_fd >= 0) return 0;
  if (!open_source_descriptor(call)) {
    return error_errno(call->context, kFailed, "%s", call->source);
  }
  if (!S_ISREG(call->source_status.st_mode)) {
    return error_not_regular(call->context, kFailed, call->source);
  }
  return 0;
}

// Creates a missing target before anything asks for its status: the
// exclusive open itself tells that no file stood there.  False, with nothing
// created or reported, sends the call the way that examines the target first.
bool create_target_first(InstallCall* call) {
  if (call->options->strip) return false;
  if (!call->null_source) {
    if (!open_source_descriptor(call)) return false;
    if (!S_ISREG(call->source_status.st_mode)) {
      close_descriptor(&call->source_fd);
      return false;
    }
  }
  int fd = openat(call->name.directory_fd, call->name.name,
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  adopt_written_target(&call->file, WrittenKind::created_in_place, fd, &call->name);
  call->target_existed = false;
  return true;
}

// Sizes are those read when the call began; content is compared only up to
// the limit.
bool same_content(int fd_a, off_t size_a, int fd_b, off_t size_b) {
  return size_a <= kCompareLimit && size_a == size_b && compare_content(fd_a, fd_b) == 0;
}

uid_t effective_user(InstallCall* call) {
  if (!call->euid_known) {
    call->euid = geteuid();
    call->euid_known = true;
  }
  return call->euid;
}

// True for a regular file of the effective user's with one name: the only
// existing files a run may change other than those it created.
bool own_single_file(InstallCall* call, const struct stat* st) {
  return S_ISREG(st->st_mode) && st->st_uid == effective_user(call) && st->st_nlink == 1;
}

// True for a file that may be kept when identical: one name, and the
// installer's own, unless -o and -g both name its owner and group already.
// Any other one would be handed to somebody by keeping it.
bool keepable(InstallCall* call, const struct stat* st) {
  const uid_t owner = call->options->owner_id;
  const gid_t group = call->options->group_id;
  bool ids_given_and_kept =
      owner != kUnchangedId && group != kUnchangedId && owner == st->st_uid && group == st->st_gid;
  return st->st_nlink == 1 && (st->st_uid == effective_user(call) || ids_given_and_kept);
}

// Opens the target for a comparison, following no link and waiting on no
// FIFO.  *fd stays -1 when it may not be kept whatever its content: not
// keepable as examined (then it is not even opened, as the installer may
// not be able to read another user's file), a link, gone where
// missing_is_different (removed by a concurrent run), or another file than
// the one examined.  Else *opened is its status.
int open_keepable_target(InstallCall* call, bool missing_is_different, int* fd,
                         struct stat* opened) {
  *fd = -1;
  if (!keepable(call, &call->target_status)) return 0;
  *fd = openat(call->name.directory_fd, call->name.name,
               O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (*fd < 0 && (errno == ELOOP || (errno == ENOENT && missing_is_different))) return 0;
  if (*fd < 0) return error_errno(call->context, kFailed, "%s", call->target);
  if (fstat(*fd, opened) != 0) {
    close_descriptor(fd);
    return error_errno(call->context, kFailed, "%s", call->target);
  }
  if (!S_ISREG(opened->st_mode)) {
    close_descriptor(fd);
    return error_not_regular(call->context, kFailed, call->target);
  }
  if (!same_file(opened, &call->target_status) || !keepable(call, opened)) {
    close_descriptor(fd);
    return 0;
  }
  return 0;
}

// Keeps the old target, open through fd, whose status was just read.
void keep_target(InstallCall* call, int fd, const struct stat* opened) {
  adopt_written_target(&call->file, WrittenKind::kept, fd, &call->name);
  call->installed_status = *opened;
  call->kept_status_known = true;
}

// Opens the target and tells whether it already holds the source's content;
// when it does, it is kept, open so that owner, group and mode can still be
// brought into line.  A target a concurrent run has just removed is written
// anew like a different one.
int compare_with_target(InstallCall* call, bool* equal) {
  *equal = false;
  int fd = -1;
  struct stat opened;
  int status = open_keepable_target(call, true, &fd, &opened);
  if (status != 0 || fd < 0) return status;
  if (call->null_source) {
    *equal = opened.st_size == 0;
  } else {
    *equal = same_content(call->source_fd, call->source_status.st_size, fd, opened.st_size);
  }
  if (*equal) {
    keep_target(call, fd, &opened);
  } else {
    close_descriptor(&fd);
  }
  return 0;
}

// True when the target still names the file the source descriptor reads.
bool target_is_source(const InstallCall* call) {
  if (call->source_fd < 0) return false;
  struct stat source_now, target_now;
  if (fstat(call->source_fd, &source_now) != 0 ||
      fstatat(call->name.directory_fd, call->name.name, &target_now, 0) != 0) {
    return false;
  }
  return same_file(&source_now, &target_now);
}

// Creates target where no file is expected; a dangling symbolic link there
// is removed first, so the content never goes through a link.  Returns the
// descriptor, or -1 with errno set (EEXIST when another file stands there).
int create_new_target(const TargetName* target) {
  const int directory_fd = target->directory_fd;
  const char* name = target->name;
  for (int attempt = 0;; ++attempt) {
    int fd = openat(directory_fd, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST || attempt == 2) return fd;
    struct stat st;
    if (fstatat(directory_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISLNK(st.st_mode)) {
      errno = EEXIST;
      return -1;
    }
    // A link that cannot be resolved at all (a loop) is reported with its
    // own error.
    if (fstatat(directory_fd, name, &st, 0) == 0) {
      errno = EEXIST;
      return -1;
    }
    if (errno != ENOENT) return -1;
    if (unlinkat(directory_fd, name, 0) != 0 && errno != ENOENT) return -1;
  }
}

// Moves an existing target out of the way, to its backup name or removed.
// A failed removal is no error yet: its errno goes to *unlink_errno.
int move_target_aside(InstallCall* call, int* unlink_errno) {
  const InstallOptions* options = call->options;
  *unlink_errno = 0;
  if (!call->target_existed) return 0;
  if (options->backup) {
    BackupResult backup = back_up_target(&call->place, false, false);
    if (backup == BackupResult::name_too_long) {
      error_plain(call->context, kFailed, "%s: backup filename too long", call->target);
      errno = ENAMETOOLONG;
      return error_errno(call->context, kFailed, "%s", call->target);
    }
    if (backup == BackupResult::rename_failed) {
      error_errno(call->context, kFailed, "rename: %s to %s", call->target,
                  call->place.backup_name);
      return error_errno(call->context, kFailed, "%s", call->target);
    }
    // Created anew like a target that never was; a file that appears
    // meanwhile is backed up in its turn.
    if (backup == BackupResult::target_gone) call->target_existed = false;
  } else if (unlinkat(call->name.directory_fd, call->name.name, 0) != 0) {
    *unlink_errno = errno;
    // Truncating the target now would empty the source, the only copy.
    if (target_is_source(call)) {
      errno = *unlink_errno;
      return error_errno(call->context, kFailed, "%s", call->target);
    }
  }
  return 0;
}

// Opens and empties the target that could not be removed, only while it is
// the regular file examined (never a link, a FIFO or a file put in its
// place), and only when it is the installer's own with one name, unless an
// unprivileged installer was refused the removal for lack of permission.
// Root is never handed another user's file that way: its owner could keep
// it open and write into whatever root makes of it.  Returns the descriptor,
// or -1 with errno set (unlink_errno for a file not rewritten).
int reopen_kept_target(InstallCall* call, int unlink_errno) {
  const bool refused =
      (unlink_errno == EACCES || unlink_errno == EPERM) && effective_user(call) != 0;
  if (!refused && !own_single_file(call, &call->target_status)) {
    errno = unlink_errno;
    return -1;
  }
  int fd = openat(call->name.directory_fd, call->name.name,
                  O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !same_file(&st, &call->target_status) ||
      (!refused && !own_single_file(call, &st))) {
    close_descriptor(&fd);
    errno = unlink_errno;
    return -1;
  }
  if (ftruncate(fd, 0) != 0) close_descriptor(&fd);
  return fd;
}

int create_private(InstallCall* call, bool replaces);

// Moves an existing target out of the way, then creates the target anew (a
// file to strip: in a private directory, to take the target's name at the
// end).
int write_directly(InstallCall* call) {
  int unlink_errno = 0;
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    int status = move_target_aside(call, &unlink_errno);
    if (status != 0) return status;
    if (call->options->strip) {
      status = create_private(call, false);
      if (status == 0 && call->options->verbose) {
        print_message(call->context, 0, "install: %s -> %s\n", call->source, call->target);
      }
      return status;
    }
    if (call->target_existed && unlink_errno != 0 && unlink_errno != ENOENT) {
      fd = reopen_kept_target(call, unlink_errno);
    } else {
      // A target removed by somebody else since it was examined is created
      // like a new one, never through whatever now stands at its name.
      fd = create_new_target(&call->name);
    }
    // A file that appeared after the removal (made by a concurrent run, or
    // hidden from a failed status query) is backed up or removed in its
    // turn, never written into, so that the last run wins; a bounded number
    // of times, against a name that is made again and again.  One that is
    // gone again already (moved to its backup name by that run) leaves the
    // name free for the next attempt.
    if (fd < 0 && errno == EEXIST && attempt + 1 < kNameAttempts) {
      struct stat st;
      const bool present =
          fstatat(call->name.directory_fd, call->name.name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (present ? S_ISREG(st.st_mode) : errno == ENOENT) {
        call->target_existed = present;
        continue;
      }
      errno = EEXIST;
    }
    break;
  }
  if (fd < 0) {
    // The failed removal explains a failed open better than the open's error.
    if (unlink_errno != 0 && unlink_errno != ENOENT) errno = unlink_errno;
    return error_errno(call->context, kFailed, "%s", call->target);
  }
  adopt_written_target(&call->file, WrittenKind::in_place, fd, &call->name);
  if (call->options->verbose) {
    print_message(call->context, 0, "install: %s -> %s\n", call->source, call->target);
  }
  return 0;
}

// Reports how creating the file to write went: a name that does not fit is
// the target's failure, any other the temporary name's (or the private
// directory's, shown beside the target).
int report_created(InstallCall* call, WrittenResult result, bool in_private) {
  switch (result) {
    case WrittenResult::created:
      return 0;
    case WrittenResult::name_too_long:
      return error_errno(call->context, kFailed, "%s", call->target);
    case WrittenResult::failed:
      break;
  }
  if (!in_private) return error_errno(call->context, kFailed, "%s", call->file.path);
  return error_errno(call->context, kFailed, "%.*s%s", static_cast<int>(call->name.prefix_length),
                     call->name.prefix, call->file.own_name);
}

// The name messages about the file being written use: the temporary name,
// else the target.
const char* written_name(const InstallCall* call) {
  return call->file.kind == WrittenKind::temporary_name ? call->file.path : call->target;
}

// Creates the temporary file in the target's directory.
int create_temporary(InstallCall* call) {
  sigset_t saved;
  hold_interrupts(&saved);
  WrittenResult result = create_temporary_file(&call->file, &call->name, true);
  release_interrupts(&saved);
  return report_created(call, result, false);
}

// Creates the file to strip in a directory of the call's own.
int create_private(InstallCall* call, bool replaces) {
  sigset_t saved;
  hold_interrupts(&saved);
  WrittenResult result = create_private_file(&call->file, &call->name, replaces);
  release_interrupts(&saved);
  return report_created(call, result, true);
}

// Closes the file being written, checked: a write-back failure that shows
// only here is a failed write, and the file goes like a half-written one.
int close_written(InstallCall* call) {
  const char* name = written_name(call);
  if (close_written_file(&call->file) == 0) return 0;
  return discard_and_report(call, name, "");
}

// Both descriptors stand at their start, as just opened: a comparison reads
// the source at explicit offsets and leaves it there.
int copy_source(InstallCall* call) {
  if (call->null_source) return 0;
  const WrittenFile* file = &call->file;
  const char* name = written_name(call);
  int status =
      copy_content_at_offsets(call->options, call->source_fd, call->source, file->fd, name);
  // Whatever failed, no half-written target or temporary file stays behind.
  if (status != 0) discard_written_file(&call->file);
  return status;
}

// Runs the strip program on the private file and opens the result; with
// compare, a result equal to the old target is dropped and the old target
// kept (*kept).  Every failure removes the file: nothing unstripped is installed.
int strip_written_file(InstallCall* call, bool* kept) {
  WrittenFile* file = &call->file;
  // The strip program rewrites what the file holds, so a failed write that
  // only shows at close is caught before it runs.
  int status = close_written(call);
  if (status != 0) return status;
  const char* program = getenv("STRIPBIN");
  if (program == nullptr) program = "strip";
  StripEnd end = StripEnd::exited;
  int detail = 0;
  status = run_strip_program(program, file->name, file->directory_fd, &end, &detail);
  if (status != 0) {
    discard_written_file(file);
    return report_strip_end(call->context, call->target, program, end, detail, status);
  }

  // Only this call can have put a file there; it must still be a regular
  // file of the installer's with one name.
  struct stat stripped;
  if (reopen_written_file(file) != 0 || fstat(file->fd, &stripped) != 0) {
    discard_written_file(file);
    return error_errno(call->context, kFailed, "stripping %s", call->target);
  }
  if (!own_single_file(call, &stripped)) {
    discard_written_file(file);
    return error_plain(call->context, kFailed, "stripping %s: %s", call->target, kNotRegularFile);
  }
  if (!call->options->compare || !file->replaces) return 0;

  int old_fd = -1;
  struct stat old;
  status = open_keepable_target(call, false, &old_fd, &old);
  if (status != 0) {
    discard_written_file(file);
    return status;
  }
  if (old_fd >= 0 && same_content(file->fd, stripped.st_size, old_fd, old.st_size)) {
    discard_written_file(file);
    keep_target(call, old_fd, &old);
    *kept = true;
    return 0;
  }
  close_descriptor(&old_fd);
  return 0;
}

// Gives the written file the source's times to the nanosecond, so that a build
// never sees the copy as older than its source.
void preserve_times(InstallCall* call) {
  struct timespec times[2] = {call->source_status.st_atim, call->source_status.st_mtim};
  // A file without the source's times is still a good installation.
  futimens(call->file.fd, times);
}

// Owner, group and mode through the target descriptor.
// The status read here is kept as the installed file's (the rename of a
// temporary file keeps the inode).
int bring_attributes_into_line(InstallCall* call) {
  const InstallOptions* options = call->options;
  const int fd = call->file.fd;
  const uid_t owner = options->owner_id;
  const gid_t group = options->group_id;
  // A file this call created already has the installer's owner and group;
  // without -o or -g only the record of installed files needs its status,
  // and its mode is simply set.
  const bool read_status = call->file.kind != WrittenKind::created_in_place ||
                           owner != kUnchangedId || group != kUnchangedId ||
                           options->installed_files != nullptr;
  struct stat status;
  if (read_status && call->file.kind == WrittenKind::kept && call->kept_status_known) {
    // Read through this descriptor when the target was found equal.
    status = call->installed_status;
  } else if (read_status) {
    if (fstat(fd, &status) != 0) return discard_and_report(call, call->target, "");
    call->installed_status = status;
  }

  if ((group != kUnchangedId && group != status.st_gid) ||
      (owner != kUnchangedId && owner != status.st_uid)) {
    if (fchown(fd, owner, group) == 0) {
      // A change of owner or group clears the set-user-id and set-group-id
      // bits, so the mode is judged afresh.
      if (fstat(fd, &status) != 0) return discard_and_report(call, call->target, "");
    } else if (errno == EPERM && options->ignore_perm_errors) {
      warning_errno(call->context, "%s: ignoring chown uid=%d gid=%d failure", call->target,
                    static_cast<int>(owner), static_cast<int>(group));
    } else {
      return discard_and_report(call, call->target, ": chown/chgrp");
    }
  }

  const bool mode_differs = !read_status || (status.st_mode & 07777) != options->mode;
  if (mode_differs && fchmod(fd, options->mode) != 0) {
    if (errno != EPERM || !options->ignore_perm_errors) {
      return discard_and_report(call, call->target, ": chmod");
    }
    int saved = errno;
    // Without the set-id and sticky bits the change may still be allowed.
    fchmod(fd, options->mode & 0777);
    errno = saved;
    warning_errno(call->context, "%s: ignoring chmod 0%o failure", call->target,
                  static_cast<unsigned>(options->mode & 07777));
  }
  return 0;
}

// Leaves the temporary file, closed, to options->batch.  Its progress lines
// are printed now, where a run without the batch prints them, so that they
// keep their order among the other files' lines and messages.
int leave_to_batch(InstallCall* call) {
  const InstallOptions* options = call->options;
  WrittenFile* file = &call->file;
  bool flushed = false;
  if (seal_for_batch(options->batch, file, &flushed) != 0) {
    return discard_and_report(call, written_name(call), "");
  }
  if (options->backup && !compose_backup_name(&call->place)) {
    discard_written_file(file);
    return error_plain(call->context, kFailed, "%s: backup filename too long", call->target);
  }
  if (options->verbose) {
    if (options->backup) {
      print_message(call->context, 0, "install: %s -> %s\n", call->target, call->place.backup_name);
    }
    print_message(call->context, 0, "install: %s -> %s\n", call->source, call->target);
  }
  // The old target as the target's name led to it, and the file that is to
  // take its place.
  BatchFootprint* footprint = &call->footprint;
  add_footprint_file(footprint, &call->target_status);
  add_footprint_file(footprint, &call->installed_status);
  add_footprint_name(footprint, file->own_name);
  add_to_batch(options->batch, file, flushed, call->source, &call->target_status, footprint);
  call->file = no_written_file();
  return 0;
}

// Finishes the file being written: flushed where it replaces another, closed
// (a write-back error shows there) and put in place, or left to the batch.
int finish_file(InstallCall* call) {
  WrittenFile* file = &call->file;
  // A target that a sticky directory keeps from this user cannot be
  // replaced, nor can the old target take a backup name that a directory
  // holds: that file is put in place now, so that its failure stops the run
  // where a run without the batch stops.
  // Outside a batch the directory's sticky bit is not asked after.
  if (call->options->batch != nullptr &&
      may_wait_in_batch(call->options->batch, file, &call->footprint,
                        second_name_removable(&call->place))) {
    return leave_to_batch(call);
  }
  // Without the flush a crash soon after the rename could leave the target
  // empty with the old content already gone, which is what -S prevents.
  if ((file->replaces && flush_written_file(file) != 0) || close_written_file(file) != 0) {
    return discard_and_report(call, written_name(call), "");
  }
  return put_in_place(&call->place, false);
}

// Refuses, before anything changes, to replace a target this run installed,
// or to back up onto the source itself (a failed copy would then lose it);
// the status is the same-file refusal's.
int check_replacement(InstallCall* call) {
  const InstallOptions* options = call->options;
  if (!call->target_existed) return 0;
  // A waiting file's target was put in place before this file was examined.
  if (options->installed_files != nullptr &&
      was_installed(options->installed_files, &call->target_status)) {
    return error_plain(call->context, kRefused, "will not overwrite just-created '%s' with '%s'",
                       call->target, call->source);
  }
  if (!options->backup || call->null_source || !compose_backup_name(&call->place)) return 0;
  struct stat backup_status;
  if (fstatat(call->name.directory_fd, relative_name(&call->name, call->place.backup_name),
              &backup_status, 0) != 0) {
    return 0;
  }
  if (same_file(&backup_status, &call->source_status)) {
    return error_plain(call->context, kRefused, "backup %s and source %s are the same file",
                       call->place.backup_name, call->source);
  }
  return 0;
}

// A source that cannot be found, that is not a regular file or that is a
// file a waiting file touches may be a name one of them is to give, or
// lead through one: the batch takes its names before the source is
// examined, so that its status and any failure are those a run without the
// batch finds.
int examine_source_in_turn(InstallCall* call, bool target_is_directory) {
  const InstallOptions* options = call->options;
  InstallBatch* batch = options->batch;
  if (batch != nullptr && batch->count > 0) {
    struct stat st;
    BatchFootprint source = {};
    const bool found = stat(call->source, &st) == 0 && S_ISREG(st.st_mode);
    if (found) add_footprint_file(&source, &st);
    if (found && !footprint_meets_batch(batch, &source)) {
      // The batch leaves it as it was: this is the source's status.
      call->source_status = st;
      return 0;
    }
    int status = publish_install_batch(options, batch, 0);
    if (status != 0) return status;
  }
  return examine_source(call, target_is_directory);
}

// Reads what the file touches and, when its target or backup name meets
// what a waiting file touches, lets the batch take its names before the
// target is examined, so that it finds what a run without the batch finds;
// the footprint is then read again, since those names now lead to other
// files (the source, examined already, leads to none of them).  Returns 0
// or the status of a batch that failed.
int must_follow_batch(InstallCall* call) {
  const InstallOptions* options = call->options;
  InstallBatch* batch = options->batch;
  if (batch == nullptr) return 0;
  const struct stat* source_status = call->null_source ? nullptr : &call->source_status;
  const char* backup = options->backup && compose_backup_name(&call->place)
                           ? relative_name(&call->name, call->place.backup_name)
                           : nullptr;
  BatchFootprint* footprint = &call->footprint;
  read_batch_footprint(source_status, &call->name, backup, options->backup_suffix, footprint);
  if (!footprint_meets_batch(batch, footprint)) return 0;
  int status = publish_install_batch(options, batch, 0);
  if (status != 0) return status;
  read_batch_footprint(source_status, &call->name, backup, options->backup_suffix, footprint);
  return 0;
}

// Every step of the installation; the file being written is finished or
// discarded on every path, and the caller closes the source.
int run_steps(InstallCall* call, const TargetName* target, bool target_is_directory) {
  const InstallOptions* options = call->options;
  int status = examine_source_in_turn(call, target_is_directory);
  if (status == 0) status = compose_target(call, target, target_is_directory);
  if (status == 0) status = check_backup_suffix(call);
  if (status == 0) status = must_follow_batch(call);
  if (status != 0) return status;
  if (call->name.unreachable_errno != 0) {
    errno = call->name.unreachable_errno;
    return error_errno(call->context, kFailed, "%s", call->target);
  }
  // With -C most targets exist already: their status comes first, and the
  // exclusive create is tried only where it found none.
  if (options->compare && !examine_target(call)) return 0;
  const bool created = !call->target_existed && create_target_first(call);
  if (!created) {
    // A create that failed met a file that appeared since (or a dangling
    // link): it is examined afresh.
    if (!call->target_existed && !examine_target(call)) return 0;
    status = check_replacement(call);
    if (status != 0) return status;
  }

  if (options->hard_link_files_when_possible && options->verbose_hard_link_refusal) {
    print_message(call->context, 0, "install: not hard linking '%s' to '%s' because: %s\n",
                  call->target, call->source, "not supported on OS/2");
  }
  status = open_source(call);
  if (status != 0) return status;

  // Kept: the target already holds the content and is left as it is.
  bool kept = false;
  const bool compared = options->compare && !options->strip && call->target_existed;
  if (compared) {
    status = compare_with_target(call, &kept);
    if (status != 0) return status;
  }
  if (!kept) {
    if (created) {
      if (options->verbose) {
        print_message(call->context, 0, "install: %s -> %s\n", call->source, call->target);
      }
    } else if (options->safe_copy && call->target_existed) {
      status = options->strip ? create_private(call, true) : create_temporary(call);
    } else {
      status = write_directly(call);
    }
    if (status == 0) status = copy_source(call);
    if (status == 0 && options->strip) status = strip_written_file(call, &kept);
    if (status != 0) return status;
    if (!kept && options->preserve_times && !call->null_source) preserve_times(call);
  }
  // A temporary file gets everything before it takes the target's place, so
  // readers of the target only ever see a finished file.
  status = bring_attributes_into_line(call);
  if (status != 0) return status;
  // The record tells what the file holds: read while it is still open.
  RecordedFile recorded;
  if (options->record != nullptr) {
    status = read_recorded_file(options, call->file.fd, call->target, &recorded);
    if (status != 0) {
      discard_written_file(&call->file);
      return status;
    }
  }
  status = finish_file(call);
  if (status == 0 && options->installed_files != nullptr) {
    note_installed(options->installed_files, &call->installed_status);
  }
  if (status == 0 && options->record != nullptr)
    status = record_file(options, call->target, &recorded);
  return status;
}

}  // namespace

int install_file(const InstallOptions* options, const char* source, const TargetName* target,
                 bool target_is_directory) {
  InstallCall call = {};
  call.options = options;
  call.context = options->context;
  call.source = source;
  call.target = target->prefix;
  call.name = *target;
  call.source_fd = -1;
  call.file = no_written_file();
  call.place = Placement{options, source, &call.name, &call.target_status, &call.file, {}};
  watch_written_file(&call.file);
  int status = run_steps(&call, target, target_is_directory);
  watch_written_file(nullptr);
  close_descriptor(&call.source_fd);
  free(call.composed_target);
  return status;
}

}  // namespace brn
