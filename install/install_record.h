// The record of intended attributes: one line in mtree format for every path
// a run installs or makes, with the owner, group and mode it is to have, so
// that an archiver can build a package with those owners from a tree staged
// by an ordinary user.
#ifndef BRN_INSTALL_INSTALL_RECORD_H
#define BRN_INSTALL_INSTALL_RECORD_H

#include <limits.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "common/command_context.h"
#include "install/content_digest.h"

namespace brn {

struct InstallOptions;

// Room for the owner and group keywords of a line ("uname=... uid=...
// gname=... gid=..."), names escaped.
constexpr size_t kRecordIdsMax = 1024;

// An owner or a group as the record names it: a name, an id, or both.
struct RecordId {
  const char* name;  // null when only the id is known
  uint32_t id;
  bool has_id;
};

// Lines wait in the run's buffer and go out together, a whole number of
// lines with one write: a line a file would cost more than recording is
// worth.
constexpr size_t kRecordBuffer = 65536;

struct InstallRecord {
  int fd;
  const char* name;  // as given, for messages
  const char* root;  // paths are recorded relative to it; null: as given
  mode_t mode;       // the mode files and -d directories are to have
  bool with_time;    // -p: the files' modification times are recorded
  // The keywords of the owner and group that files and -d directories are
  // to have, and those of directories made on the way (the installer's).
  char given_ids[kRecordIdsMax];
  char installer_ids[kRecordIdsMax];
  // Lines not yet written, how many, and the path of the first (for the
  // message when they cannot be written).
  char pending[kRecordBuffer];
  size_t pending_length;
  size_t pending_lines;
  char first_pending[PATH_MAX];
};

// What a file that is about to take its place holds, read while it is still
// open.
struct RecordedFile {
  off_t size;
  struct timespec mtime;
  char digest[kDigestText];  // SHA-256, hexadecimal
};

// Where a path lies with respect to the record's root.
enum class RecordPlace { inside, root_itself, outside };

// The path, its first length bytes, as the record names it: "./" and the
// components below root (null: below "/" for an absolute path, else the
// working directory), "." and empty components dropped; "." for the root
// itself.  Only a slash separates components.  The result goes to out
// (size bytes) unescaped; a path that does not fit, or that has a ".."
// below the root, is outside.
RecordPlace place_in_record(const char* root, const char* path, size_t length, char* out,
                            size_t size);

// Sets the keywords that name owner and group (either may be null: not
// recorded) in ids (kRecordIdsMax bytes).  False when they do not fit.
bool set_record_ids(char* ids, const RecordId* owner, const RecordId* group);

// Opens the record named name for appending, created 0644 when missing.  It
// must be a regular file of the effective user's with one name, never
// reached through a symbolic link.  Returns 0, or 71 after reporting why
// not; record->fd is -1 then.
int open_install_record(InstallRecord* record, const CommandContext* ctx, const char* name);

// Writes the lines that wait, then closes the record; returns status, or 71
// after reporting lines not written or a failed close.
int close_install_record(InstallRecord* record, const CommandContext* ctx, int status);

// Reads size, digest and, when the record has times, the time of the open
// file fd, the target's content.  Returns 0, or 71 after reporting the
// failure under target.
int read_recorded_file(const InstallOptions* options, int fd, const char* target,
                       RecordedFile* file);

// Adds the line of the file now installed as target.  Returns 0, or 71
// after reporting the lines that could not be written when the buffer had
// to make room.
int record_file(const InstallOptions* options, const char* target, const RecordedFile* file);

// Writes the lines that wait.  Returns 0, or 71 after reporting them as not
// recorded; they are dropped either way.
int flush_install_record(InstallRecord* record, const CommandContext* ctx);

// Adds the line of a directory: the first length bytes of path.  made:
// made on the way with mode, the installer's; otherwise a -d directory with
// the options' owner, group and mode.  The root and what lies outside it
// are not recorded.  Returns 0, or 71 after reporting the failure.
int record_directory(const InstallOptions* options, const char* path, size_t length, bool made,
                     mode_t mode);

}  // namespace brn

#endif
