// The record of intended attributes: opening it, composing its lines and
// appending them so that runs sharing one record never mix their lines.
//
// Lines are composed whole and wait in the run's buffer; a full buffer, and
// the end of the run, write them with one write while the record is
// locked.  A write that stores less is undone by cutting the record back,
// so that a reader never meets a torn line.
#include "install/install_record.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/reporters.h"
#include "install/install_options.h"
#include "install/not_regular_error.h"

namespace brn {

namespace {

constexpr int kFailed = 71;

// The first line of a record, written with its first lines: the reader
// knows the format by it.
constexpr char kHeader[] = "#mtree v2.0\n";

// An escaped name takes at most four bytes for each of its own.
constexpr size_t kNameMax = PATH_MAX + 2;
constexpr size_t kEscapedNameMax = 4 * kNameMax;
constexpr size_t kLineMax = kEscapedNameMax + 2 * kRecordIdsMax + 256;
static_assert(kLineMax <= kRecordBuffer, "a line fits the buffer");

// A line being composed.
struct RecordLine {
  char text[kLineMax];
  size_t length;
  bool fits;
};

void start_line(RecordLine* line) {
  line->length = 0;
  line->fits = true;
}

void append_bytes(RecordLine* line, const char* bytes, size_t count) {
  if (!line->fits || count > kLineMax - line->length) {
    line->fits = false;
    return;
  }
  memcpy(line->text + line->length, bytes, count);
  line->length += count;
}

void append_format(RecordLine* line, const char* format, ...) __attribute__((format(printf, 2, 3)));

void append_format(RecordLine* line, const char* format, ...) {
  char piece[128];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= sizeof piece) {
    line->fits = false;
    return;
  }
  append_bytes(line, piece, static_cast<size_t>(n));
}

// True for a byte that the format's names cannot hold as it is: blanks and
// other bytes outside printable ASCII, and the bytes that begin a comment,
// an escape or a keyword's value.
bool needs_escape(unsigned char c) {
  return c <= ' ' || c >= 0x7f || c == '#' || c == '\\' || c == '=';
}

// Writes text, escaped as a backslash and three octal digits where needed,
// to out (size bytes, NUL included).  False when it does not fit.
bool escape_name(const char* text, size_t length, char* out, size_t size) {
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t room = needs_escape(c) ? 4 : 1;
    if (room >= size - used) return false;
    if (room == 4) {
      snprintf(out + used, 5, "\\%03o", c);
    } else {
      out[used] = static_cast<char>(c);
    }
    used += room;
  }
  out[used] = '\0';
  return true;
}

// Appends one " key=value" pair of an owner or group to ids.
bool add_id_words(char* ids, size_t* used, const RecordId* id, const char* name_key,
                  const char* id_key) {
  if (id == nullptr) return true;
  if (id->name != nullptr) {
    char escaped[kRecordIdsMax];
    if (!escape_name(id->name, strlen(id->name), escaped, sizeof escaped)) return false;
    int n = snprintf(ids + *used, kRecordIdsMax - *used, " %s=%s", name_key, escaped);
    if (n < 0 || static_cast<size_t>(n) >= kRecordIdsMax - *used) return false;
    *used += static_cast<size_t>(n);
  }
  if (id->has_id) {
    int n = snprintf(ids + *used, kRecordIdsMax - *used, " %s=%u", id_key, id->id);
    if (n < 0 || static_cast<size_t>(n) >= kRecordIdsMax - *used) return false;
    *used += static_cast<size_t>(n);
  }
  return true;
}

// Starts the line of path with its name and type.  False (nothing to
// record) for the root and what lies outside it.
bool start_entry(const InstallRecord* record, const char* path, size_t length, const char* type,
                 RecordLine* line) {
  start_line(line);
  char name[kNameMax];
  if (place_in_record(record->root, path, length, name, sizeof name) != RecordPlace::inside) {
    return false;
  }
  char escaped[kEscapedNameMax];
  if (!escape_name(name, strlen(name), escaped, sizeof escaped)) {
    line->fits = false;
    return true;
  }
  append_bytes(line, escaped, strlen(escaped));
  append_format(line, " type=%s", type);
  return true;
}

// Writes the lines that wait, with the header first when the record is
// still empty.  Returns 0, or -1 with errno set and the record as it was
// (EIO when only part of them was stored).
int write_pending(InstallRecord* record) {
  int fd = record->fd;
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return -1;
  }
  int result = -1;
  struct stat st;
  if (fstat(fd, &st) == 0) {
    struct iovec parts[2] = {{const_cast<char*>(kHeader), sizeof kHeader - 1},
                             {record->pending, record->pending_length}};
    const bool header = st.st_size == 0;
    size_t count = (header ? parts[0].iov_len : 0) + parts[1].iov_len;
    // One write: a retry after a short one could put another run's lines
    // in between.
    ssize_t n = writev(fd, header ? parts : parts + 1, header ? 2 : 1);
    if (n >= 0 && static_cast<size_t>(n) == count) {
      result = 0;
    } else {
      int saved = errno;
      // Cut back what part was stored; the lock kept the other runs from
      // appending meanwhile.  Where even that fails, its reason is the one
      // to tell.
      if (n > 0) saved = ftruncate(fd, st.st_size) == 0 ? EIO : errno;
      errno = saved;
    }
  }
  int saved = errno;
  flock(fd, LOCK_UN);
  errno = saved;
  return result;
}

// Adds the finished line of path (its first length bytes) to the lines
// that wait, writing those first when it does not fit.  Returns 0, or 71
// after reporting what could not be written.
int add_line(const InstallOptions* options, RecordLine* line, const char* path, size_t length) {
  InstallRecord* record = options->record;
  append_bytes(line, "\n", 1);
  if (!line->fits) {
    errno = ENAMETOOLONG;
    return error_errno(options->context, kFailed, "record %s: %.*s not recorded", record->name,
                       static_cast<int>(length), path);
  }
  if (line->length > sizeof record->pending - record->pending_length) {
    int status = flush_install_record(record, options->context);
    if (status != 0) return status;
  }
  if (record->pending_lines == 0) {
    snprintf(record->first_pending, sizeof record->first_pending, "%.*s", static_cast<int>(length),
             path);
  }
  memcpy(record->pending + record->pending_length, line->text, line->length);
  record->pending_length += line->length;
  ++record->pending_lines;
  return 0;
}

// Takes path's components one by one: start and length of the next one
// that is neither empty nor ".", false at the end.
bool next_component(const char* path, size_t length, size_t* at, size_t* start, size_t* size) {
  for (;;) {
    while (*at < length && path[*at] == '/') ++*at;
    if (*at == length) return false;
    *start = *at;
    while (*at < length && path[*at] != '/') ++*at;
    *size = *at - *start;
    if (*size != 1 || path[*start] != '.') return true;
  }
}

}  // namespace

RecordPlace place_in_record(const char* root, const char* path, size_t length, char* out,
                            size_t size) {
  const bool absolute = length > 0 && path[0] == '/';
  size_t at = 0, start = 0, piece = 0;
  if (root != nullptr) {
    if ((root[0] == '/') != absolute) return RecordPlace::outside;
    size_t root_length = strlen(root);
    size_t root_at = 0, root_start = 0, root_piece = 0;
    while (next_component(root, root_length, &root_at, &root_start, &root_piece)) {
      if (!next_component(path, length, &at, &start, &piece) || piece != root_piece ||
          memcmp(path + start, root + root_start, piece) != 0) {
        return RecordPlace::outside;
      }
    }
  }
  if (size < 2) return RecordPlace::outside;
  out[0] = '.';
  size_t used = 1;
  bool below = false;
  while (next_component(path, length, &at, &start, &piece)) {
    if (piece == 2 && path[start] == '.' && path[start + 1] == '.') return RecordPlace::outside;
    if (piece + 1 >= size - used) return RecordPlace::outside;
    out[used++] = '/';
    memcpy(out + used, path + start, piece);
    used += piece;
    below = true;
  }
  out[used] = '\0';
  return below ? RecordPlace::inside : RecordPlace::root_itself;
}

bool set_record_ids(char* ids, const RecordId* owner, const RecordId* group) {
  size_t used = 0;
  ids[0] = '\0';
  return add_id_words(ids, &used, owner, "uname", "uid") &&
         add_id_words(ids, &used, group, "gname", "gid");
}

int open_install_record(InstallRecord* record, const CommandContext* ctx, const char* name) {
  record->name = name;
  record->pending_length = 0;
  record->pending_lines = 0;
  // Never through a link, and without waiting for a reader of a FIFO.
  record->fd =
      open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (record->fd < 0) {
    struct stat st;
    if (errno == ELOOP && lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
      return error_plain(ctx, kFailed, "record %s: is a symbolic link", name);
    }
    return error_errno(ctx, kFailed, "record %s", name);
  }
  struct stat st;
  const char* refusal = nullptr;
  if (fstat(record->fd, &st) != 0) {
    int saved = errno;
    close(record->fd);
    record->fd = -1;
    errno = saved;
    return error_errno(ctx, kFailed, "record %s", name);
  }
  // The run writes only into a file it made or one of its own with one
  // name: any other would let somebody else decide what it writes into.
  if (!S_ISREG(st.st_mode)) {
    refusal = kNotRegularFile;
  } else if (st.st_uid != geteuid() || st.st_nlink != 1) {
    refusal = "not the installer's own file with one name";
  }
  if (refusal != nullptr) {
    close(record->fd);
    record->fd = -1;
    return error_plain(ctx, kFailed, "record %s: %s", name, refusal);
  }
  return 0;
}

int flush_install_record(InstallRecord* record, const CommandContext* ctx) {
  if (record->pending_lines == 0) return 0;
  int result = write_pending(record);
  size_t lines = record->pending_lines;
  record->pending_length = 0;
  record->pending_lines = 0;
  if (result == 0) return 0;
  if (lines == 1) {
    return error_errno(ctx, kFailed, "record %s: %s not recorded", record->name,
                       record->first_pending);
  }
  return error_errno(ctx, kFailed, "record %s: %s and the %zu paths after it not recorded",
                     record->name, record->first_pending, lines - 1);
}

int close_install_record(InstallRecord* record, const CommandContext* ctx, int status) {
  if (record->fd < 0) return status;
  int flushed = flush_install_record(record, ctx);
  if (status == 0) status = flushed;
  int result = close(record->fd);
  record->fd = -1;
  if (result != 0 && status == 0) return error_errno(ctx, kFailed, "record %s", record->name);
  return status;
}

int read_recorded_file(const InstallOptions* options, int fd, const char* target,
                       RecordedFile* file) {
  if (options->record->with_time) {
    struct stat st;
    if (fstat(fd, &st) != 0) return error_errno(options->context, kFailed, "%s", target);
    file->mtime = st.st_mtim;
  }
  ContentDigest digest;
  start_digest(&digest);
  unsigned char buffer[32768];
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error_errno(options->context, kFailed, "%s", target);
    add_to_digest(&digest, buffer, static_cast<size_t>(n));
    offset += n;
    // A regular file read short is at its end: most files need no read
    // that finds nothing.
    if (static_cast<size_t>(n) < sizeof buffer) break;
  }
  file->size = offset;
  finish_digest(&digest, file->digest);
  return 0;
}

int record_file(const InstallOptions* options, const char* target, const RecordedFile* file) {
  InstallRecord* record = options->record;
  RecordLine line;
  if (!start_entry(record, target, strlen(target), "file", &line)) return 0;
  append_bytes(&line, record->given_ids, strlen(record->given_ids));
  append_format(&line, " mode=%04o size=%lld sha256digest=%s",
                static_cast<unsigned>(record->mode & 07777), static_cast<long long>(file->size),
                file->digest);
  if (record->with_time) {
    append_format(&line, " time=%lld.%09ld", static_cast<long long>(file->mtime.tv_sec),
                  static_cast<long>(file->mtime.tv_nsec));
  }
  return add_line(options, &line, target, strlen(target));
}

int record_directory(const InstallOptions* options, const char* path, size_t length, bool made,
                     mode_t mode) {
  InstallRecord* record = options->record;
  if (record == nullptr) return 0;
  RecordLine line;
  if (!start_entry(record, path, length, "dir", &line)) return 0;
  const char* ids = made ? record->installer_ids : record->given_ids;
  append_bytes(&line, ids, strlen(ids));
  append_format(&line, " mode=%04o", static_cast<unsigned>((made ? mode : record->mode) & 07777));
  return add_line(options, &line, path, length);
}

}  // namespace brn
