// The per-file update: setting the times, creation, the status-first path
// with its retry.
#include "touch/touch_one_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/reporters.h"

namespace brn {

namespace {

// A creating open never waits on a FIFO or claims a terminal.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// The pair to set.  st, the file's status, is read only for -A alone, the
// one source that depends on the file's own times, and may be null for the
// others.  A timestamp that does not change is omitted, so it stays exactly
// as it is.
void times_to_set(const TouchOptions* options, const struct stat* st, struct timespec times[2]) {
  times[0] = timespec{0, UTIME_OMIT};
  times[1] = timespec{0, UTIME_OMIT};
  bool own = options->time_source == adjust;
  if (changes_access(options)) times[0] = own ? st->st_atim : options->new_times[0];
  if (changes_modification(options)) times[1] = own ? st->st_mtim : options->new_times[1];
  // The file's own times move by exactly the delta, fractions kept.
  if (own) {
    if (changes_access(options)) {
      times[0].tv_sec = shifted(times[0].tv_sec, options->adjust_seconds);
    }
    if (changes_modification(options)) {
      times[1].tv_sec = shifted(times[1].tv_sec, options->adjust_seconds);
    }
  }
}

// The report of a failed set-times call with error; "ltimes" with -h.
int times_failed(const CommandContext* ctx, const TouchOptions* options, const char* path,
                 int error) {
  return error_plain(ctx, 1, "%stimes failed on '%s': %s", options->dereference ? "" : "l", path,
                     strerror(error));
}

// Sets the times from the file's status as it stands; the retry with the
// current time needs only write permission, not ownership.
int set_times(const CommandContext* ctx, const TouchOptions* options, const char* path,
              const struct stat* st) {
  struct timespec times[2];
  times_to_set(options, st, times);
  int flags = options->dereference ? 0 : AT_SYMLINK_NOFOLLOW;
  if (utimensat(AT_FDCWD, path, times, flags) == 0) return 0;
  if (options->time_source == now && utimensat(AT_FDCWD, path, nullptr, flags) == 0) return 0;
  return times_failed(ctx, options, path, errno);
}

// The file behind fd was just made by this run.  With the current time it
// keeps the times it got at creation, unless date_created_files; otherwise
// they are set through fd before it is closed, so no name swapped in
// meanwhile gets them.  A failed close is reported first, then a failed
// status read, then the times.
int finish_created(const CommandContext* ctx, const TouchOptions* options, const char* path,
                   int fd) {
  if (options->time_source == now && !options->date_created_files) {
    if (close(fd) != 0) {
      return error_plain(ctx, 1, "Failed to close '%s' after creation: %s", path, strerror(errno));
    }
    return 0;
  }
  struct stat st;
  int stat_result = fstat(fd, &st);
  int stat_errno = errno;
  int times_result = 0;
  int times_errno = 0;
  if (stat_result == 0) {
    struct timespec times[2];
    times_to_set(options, &st, times);
    times_result = futimens(fd, times);
    times_errno = errno;
  }
  if (close(fd) != 0) {
    return error_plain(ctx, 1, "Failed to close '%s' after creation: %s", path, strerror(errno));
  }
  if (stat_result != 0) {
    return error_plain(ctx, 1, "Failed to fstat '%s' after creation: %s", path,
                       strerror(stat_errno));
  }
  if (times_result != 0) return times_failed(ctx, options, path, times_errno);
  return 0;
}

// Creates the missing file.  The open is exclusive first, so it never opens
// what someone put at the name since it was found missing; with -h that is
// all it does.  Following links, a link to a missing file is the one thing
// that is created through the name by a plain open.
int create_file(const CommandContext* ctx, const TouchOptions* options, const char* path) {
  int fd = open(path, kCreateFlags | O_EXCL | O_NOFOLLOW, 0666);
  if (fd >= 0) return finish_created(ctx, options, path, fd);
  if (errno != EEXIST || !options->dereference) {
    return error_plain(ctx, 1, "Failed to create '%s': %s", path, strerror(errno));
  }
  fd = open(path, kCreateFlags, 0666);
  if (fd < 0) {
    int saved = errno;
    // A FIFO without a reader, or a directory, appeared at the name: it is an
    // existing file now and gets its times like one.
    struct stat st;
    if ((saved == ENXIO || saved == EISDIR) && stat(path, &st) == 0) {
      return set_times(ctx, options, path, &st);
    }
    return error_plain(ctx, 1, "Failed to create '%s': %s", path, strerror(saved));
  }
  struct stat opened;
  if (fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode)) {
    // Not a file this run made: a FIFO or device is touched by name like any
    // existing file, never written.
    close(fd);
    return set_times(ctx, options, path, &opened);
  }
  return finish_created(ctx, options, path, fd);
}

// The path is missing: created unless -c, and the next file of the run is
// then first tried as a new one too.
int touch_missing(const CommandContext* ctx, const TouchOptions* options, const char* path,
                  bool* create_first) {
  if (!options->create) return 0;
  *create_first = true;
  return create_file(ctx, options, path);
}

}  // namespace

int touch_one_file(const CommandContext* ctx, const TouchOptions* options, const char* path,
                   bool* create_first) {
  if (*create_first) {
    // After a missing file, the next ones of a run are likely missing too.
    int fd = open(path, kCreateFlags | O_EXCL | O_NOFOLLOW, 0666);
    if (fd >= 0) return finish_created(ctx, options, path, fd);
    // Anything else goes the usual way, and an existing file ends the guess.
    *create_first = false;
  }

  if (options->time_source != adjust) {
    // The times do not depend on the file's own: set them at once.  Only a
    // missing file and a failure need the status.
    struct timespec times[2];
    times_to_set(options, nullptr, times);
    int flags = options->dereference ? 0 : AT_SYMLINK_NOFOLLOW;
    if (utimensat(AT_FDCWD, path, times, flags) == 0) return 0;
    if (errno == ENOENT) return touch_missing(ctx, options, path, create_first);
  }

  struct stat st;
  int stat_result = options->dereference ? stat(path, &st) : lstat(path, &st);
  if (stat_result != 0) {
    if (errno != ENOENT) {
      return error_plain(ctx, 1, "Failed to stat '%s': %s", path, strerror(errno));
    }
    return touch_missing(ctx, options, path, create_first);
  }
  return set_times(ctx, options, path, &st);
}

}  // namespace brn
