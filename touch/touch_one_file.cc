// The per-file update: status, creation, setting the times, the retry.
#include "touch/touch_one_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/reporters.h"

namespace {

// The new value of one timestamp that changes; current is the file's own.
struct timespec changed_time(const TouchOptions* options, int index, struct timespec current) {
  if (options->time_source == adjust) {
    // The file's own time moved by exactly the delta, fraction kept.
    current.tv_sec += options->adjust_seconds;
    return current;
  }
  return options->new_times[index];
}

// Creates the missing file; fills *st for the later steps unless the file is
// done already (time source now).  Returns -1 to go on, else the file's result.
int create_file(const CommandContext* ctx, const TouchOptions* options, const char* path,
                struct stat* st) {
  int fd = open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    return error_plain(ctx, 1, "Failed to create '%s': %s", path, strerror(errno));
  }
  if (options->time_source == now) {
    // The new file keeps the times it got when it was created.
    if (close(fd) != 0) {
      return error_plain(ctx, 1, "Failed to close '%s' after creation: %s", path,
                         strerror(errno));
    }
    return 0;
  }
  int stat_result = fstat(fd, st);
  int stat_errno = errno;
  if (close(fd) != 0) {
    return error_plain(ctx, 1, "Failed to close '%s' after creation: %s", path, strerror(errno));
  }
  if (stat_result != 0) {
    return error_plain(ctx, 1, "Failed to fstat '%s' after creation: %s", path,
                       strerror(stat_errno));
  }
  return -1;
}

}  // namespace

int touch_one_file(const CommandContext* ctx, const TouchOptions* options, const char* path) {
  struct stat st;
  int stat_result = options->dereference ? stat(path, &st) : lstat(path, &st);
  if (stat_result != 0) {
    if (errno != ENOENT) {
      return error_plain(ctx, 1, "Failed to stat '%s': %s", path, strerror(errno));
    }
    if (!options->create) return 0;
    int created = create_file(ctx, options, path, &st);
    if (created >= 0) return created;
  }

  // A timestamp that does not change is omitted, so it stays exactly as it is.
  struct timespec times[2];
  times[0] = changes_access(options) ? changed_time(options, 0, st.st_atim)
                                     : timespec{0, UTIME_OMIT};
  times[1] = changes_modification(options) ? changed_time(options, 1, st.st_mtim)
                                           : timespec{0, UTIME_OMIT};
  int flags = options->dereference ? 0 : AT_SYMLINK_NOFOLLOW;
  if (utimensat(AT_FDCWD, path, times, flags) == 0) return 0;
  // Setting explicit times needs ownership; the current time needs only
  // write permission.
  if (options->time_source == now && utimensat(AT_FDCWD, path, nullptr, flags) == 0) return 0;
  return error_plain(ctx, 1, "%stimes failed on '%s': %s", options->dereference ? "" : "l", path,
                     strerror(errno));
}
