// Putting a finished file in its target's place, with the backup.
#include "install/file_placement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "common/reporters.h"
#include "install/pending_files.h"

namespace brn {

namespace {

constexpr int kFailed = 71;

// The target's composed name as "%.*s%s" takes it.
#define SHOWN_TARGET(t) static_cast<int>((t)->prefix_length), (t)->prefix, (t)->name

const char* relative_backup(const Placement* place) {
  return relative_name(place->target, place->backup_name);
}

// Tells a failed rename of the target from one that found it gone.
BackupResult rename_failure(const Placement* place) {
  if (errno != ENOENT) return BackupResult::rename_failed;
  struct stat st;
  if (fstatat(place->target->directory_fd, place->target->name, &st, AT_SYMLINK_NOFOLLOW) != 0 &&
      errno == ENOENT) {
    return BackupResult::target_gone;
  }
  errno = ENOENT;
  return BackupResult::rename_failed;
}

// True for the errors of a file system that cannot give a file a second
// name (or this one no more of them).
bool links_unsupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS;
}

// Gives the second name link_name of the old target the backup name, in one
// step that also replaces an existing backup.  Returns 0, or -1 with errno
// set and link_name removed.
int rename_link_to_backup(const Placement* place, const char* link_name) {
  const int fd = place->target->directory_fd;
  if (renameat(fd, link_name, fd, relative_backup(place)) != 0) {
    int saved = errno;
    unlinkat(fd, link_name, 0);
    errno = saved;
    return -1;
  }
  // A backup that already was a second name of the old file leaves the
  // rename nothing to do and the temporary name in place; otherwise the name
  // is gone already and this removal fails harmlessly.
  unlinkat(fd, link_name, 0);
  return 0;
}

// One attempt at the backup: a second name of the old target renamed to
// the backup name, or the target itself renamed.
BackupResult try_backup(Placement* place, bool keep_target) {
  const TargetName* target = place->target;
  if (keep_target && second_name_removable(place)) {
    char link_name[kInstallPathMax];
    sigset_t saved;
    hold_interrupts(&saved);
    const bool linked = link_temporary_name(target, link_name) == 0;
    const char* relative = relative_name(target, link_name);
    if (linked) watch_second_name(target->directory_fd, relative);
    release_interrupts(&saved);
    if (linked) {
      int renamed = rename_link_to_backup(place, relative);
      watch_second_name(AT_FDCWD, nullptr);
      return renamed == 0 ? BackupResult::done : BackupResult::rename_failed;
    }
    if (!links_unsupported(errno)) return rename_failure(place);
  }
  if (keep_target) return BackupResult::no_second_name;
  if (renameat(target->directory_fd, target->name, target->directory_fd, relative_backup(place)) !=
      0) {
    return rename_failure(place);
  }
  return BackupResult::done;
}

// True after a failure that found the target gone and then back (another
// run's file), while attempts are left: it is backed up in its turn.  A
// backup name that cannot be reached fails every time.
bool target_came_back(BackupResult result, int attempt) {
  return result == BackupResult::rename_failed && errno == ENOENT && attempt < kNameAttempts;
}

// Removes the file that failed to take the target's name and reports it.
int report_keep_failure(Placement* place) {
  WrittenFile* file = place->file;
  const CommandContext* context = place->options->context;
  const TargetName* target = place->target;
  int status = 0;
  if (file->kind == WrittenKind::private_directory) {
    status = error_errno(context, kFailed, "rename: %.*s%s/%s to %.*s%s",
                         static_cast<int>(target->prefix_length), target->prefix, file->own_name,
                         file->name, SHOWN_TARGET(target));
  } else {
    status =
        error_errno(context, kFailed, "rename: %s to %.*s%s", file->path, SHOWN_TARGET(target));
  }
  discard_written_file(file);
  return status;
}

int report_backup_failure(Placement* place) {
  discard_written_file(place->file);
  return error_errno(place->options->context, kFailed, "rename: %.*s%s to %s",
                     SHOWN_TARGET(place->target), place->backup_name);
}

// True for the errors of a file system that cannot exchange two names.
bool exchange_unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// The file takes the target's name after the old target took the backup
// name; a target that another run moved away meanwhile leaves nothing to
// back up.
int rename_then_keep(Placement* place) {
  const TargetName* target = place->target;
  if (renameat(target->directory_fd, target->name, target->directory_fd, relative_backup(place)) !=
          0 &&
      rename_failure(place) != BackupResult::target_gone) {
    return report_backup_failure(place);
  }
  return keep_written_file(place->file) == 0 ? 0 : report_keep_failure(place);
}

// Moves the old target, exchanged into the file's own name, to the backup
// name.
int retire_old_target(Placement* place) {
  bool restored = true;
  if (retire_exchanged_target(place->file, relative_backup(place), &restored) == 0) return 0;
  if (restored) return report_backup_failure(place);
  return error_errno(place->options->context, kFailed, "rename: %.*s%s to %s",
                     SHOWN_TARGET(place->target), place->backup_name);
}

// Puts the file in place over an old target that can have no second name,
// so that the target's name holds a whole file at every moment: the two
// change names in one step, then the old file takes the backup name.  Where
// the file system cannot exchange names, the old target is renamed to the
// backup name and the file over the target, with the interrupting signals
// held between the two.
int exchange_into_place(Placement* place) {
  sigset_t saved;
  hold_interrupts(&saved);
  BackupResult result = BackupResult::done;
  bool unsupported = false;
  for (int attempt = 1;; ++attempt) {
    if (exchange_written_file(place->file) == 0) {
      result = BackupResult::done;
      break;
    }
    unsupported = exchange_unsupported(errno);
    if (unsupported) break;
    result = rename_failure(place);
    if (!target_came_back(result, attempt)) break;
  }
  int status = 0;
  if (unsupported) {
    status = rename_then_keep(place);
  } else if (result == BackupResult::done) {
    status = retire_old_target(place);
  } else if (result == BackupResult::target_gone) {
    if (keep_written_file(place->file) != 0) status = report_keep_failure(place);
  } else {
    status = report_backup_failure(place);
  }
  release_interrupts(&saved);
  return status;
}

}  // namespace

bool compose_backup_name(Placement* place) {
  int n = snprintf(place->backup_name, sizeof place->backup_name, "%.*s%s%s",
                   SHOWN_TARGET(place->target), place->options->backup_suffix);
  return n >= 0 && static_cast<size_t>(n) < sizeof place->backup_name;
}

bool second_name_removable(const Placement* place) {
  const uid_t me = geteuid();
  if (me == 0 || place->target_status->st_uid == me) return true;
  // The directory the name is in: the held one, or the one a name relative
  // to the working directory leads through.
  const TargetName* target = place->target;
  struct stat st;
  const size_t length = directory_part_length(target->name);
  int found = -1;
  if (target->directory_fd != AT_FDCWD || length == 0) {
    found = target->directory_fd == AT_FDCWD
                ? stat(".", &st)
                : fstatat(target->directory_fd, "", &st, AT_EMPTY_PATH);
  } else {
    char directory[kInstallPathMax + NAME_MAX];
    snprintf(directory, sizeof directory, "%.*s", static_cast<int>(length), target->name);
    found = stat(directory, &st);
  }
  if (found != 0) return false;
  return (st.st_mode & S_ISVTX) == 0 || st.st_uid == me;
}

BackupResult back_up_target(Placement* place, bool keep_target, bool announced) {
  if (!compose_backup_name(place)) return BackupResult::name_too_long;
  if (place->options->verbose && !announced) {
    print_message(place->options->context, 0, "install: %.*s%s -> %s\n",
                  SHOWN_TARGET(place->target), place->backup_name);
  }
  for (int attempt = 1;; ++attempt) {
    BackupResult result = try_backup(place, keep_target);
    if (!target_came_back(result, attempt)) return result;
  }
}

int put_in_place(Placement* place, bool announced) {
  const InstallOptions* options = place->options;
  WrittenFile* file = place->file;
  bool exchange = false;
  if (options->backup && file->replaces) {
    BackupResult backup = back_up_target(place, true, announced);
    if (backup == BackupResult::name_too_long) {
      discard_written_file(file);
      return error_plain(options->context, kFailed, "%.*s%s: backup filename too long",
                         SHOWN_TARGET(place->target));
    }
    if (backup == BackupResult::rename_failed) return report_backup_failure(place);
    exchange = backup == BackupResult::no_second_name;
  }
  if (options->verbose && file->replaces && !announced) {
    print_message(options->context, 0, "install: %s -> %.*s%s\n", place->source,
                  SHOWN_TARGET(place->target));
  }
  if (exchange) return exchange_into_place(place);
  if (keep_written_file(file) != 0) return report_keep_failure(place);
  return 0;
}

}  // namespace brn
