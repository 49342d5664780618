// The file one install_file call writes: where it lives, and its two ways
// out, finished under the target's name or discarded.
#ifndef BRN_INSTALL_WRITTEN_FILE_H
#define BRN_INSTALL_WRITTEN_FILE_H

#include <limits.h>

#include <cstddef>

#include "install/path_names.h"

namespace brn {

enum class WrittenKind {
  none,               // no file: nothing to finish or discard
  in_place,           // the target, after the old one was moved aside or emptied
  created_in_place,   // the target, created where no file stood
  temporary_name,     // "INS@XXXXXX" beside the target, renamed over it
  private_directory,  // the target's base name in a directory of its own
  kept,               // the old target, left as it was: nothing was written
};

// A target as a run holds it: a name in a directory resolved once.  Every
// call on the file names it relative to that descriptor, so a directory
// swapped under the run cannot send it elsewhere and no path limit applies;
// messages show the composed text, prefix's first prefix_length bytes (the
// directory as given, ending at a '/') and then name.
struct TargetName {
  int directory_fd;  // the caller's, held while the file is pending; or AT_FDCWD
  const char* prefix;
  size_t prefix_length;
  const char* name;
  // Not 0: the directory could not be reached, and this is why.  The target
  // is then never named by its path, which would let the system follow
  // what the walk refused or a link put back meanwhile.
  int unreachable_errno = 0;
};

// Room for a name made beside a target's base name from the template.
constexpr size_t kOwnNameMax = NAME_MAX + 11;

struct WrittenFile {
  WrittenKind kind;
  int fd;  // -1 while closed
  // The name the file ends under.
  TargetName target;
  // It takes an existing file's place: flushed before the rename, and the
  // old target backed up first when asked.
  bool replaces;
  // temporary_name: the file as messages name it, which fits the shorter
  // limit (it is own_name after the target's prefix).
  char path[kInstallPathMax];
  // temporary_name: the file; private_directory: the directory, open as
  // directory_fd and holding the file as name; both relative to the
  // target's directory.
  char own_name[kOwnNameMax];
  int directory_fd;
  char name[NAME_MAX + 3];
};

// An empty record (kind none).
WrittenFile no_written_file();

// Takes a descriptor of the target itself (in_place, created_in_place or kept).
void adopt_written_target(WrittenFile* file, WrittenKind kind, int fd, const TargetName* target);

enum class WrittenResult { created, name_too_long, failed };

// Creates the file from the template "INS@XXXXXX" beside the target, mode
// 0600, close-on-exec; its name as messages show it must fit
// kInstallPathMax.  name_too_long: errno ENAMETOOLONG, nothing made;
// failed: errno set, path names the template, nothing left behind.
WrittenResult create_temporary_file(WrittenFile* file, const TargetName* target, bool replaces);

// Creates a 0700 directory from the template beside the target (checked
// through its descriptor to be the one made) and in it the file, named as
// the target's base name ("./" before a leading '-'), so that a program
// started there works on this file alone.  Results as for
// create_temporary_file, though the name of this directory, the run's own,
// is bound by no path limit; failed leaves the template in own_name.
WrittenResult create_private_file(WrittenFile* file, const TargetName* target, bool replaces);

// Opens the private file again, read-only and without following a link,
// after a program changed it.  Returns 0, or -1 with errno set.
int reopen_written_file(WrittenFile* file);

// fsync of the file.  Returns 0, or -1 with errno set.
int flush_written_file(const WrittenFile* file);

// Closes the descriptor, checked: a write-back failure shows here.  A kept
// file was only read, and its close always counts as done.  Returns 0, or
// -1 with errno set; the descriptor is released either way.
int close_written_file(WrittenFile* file);

// Finishes a closed file: renames it over its target unless it is written
// in place, and removes the private directory with whatever a program left
// there, never following a link.  Returns 0 (kind none), or
// -1 with errno set and the file still there to discard.
int keep_written_file(WrittenFile* file);

// Closes the descriptor when open and removes the file (the target itself
// for the kinds in place, the private directory with all it holds), leaving
// errno alone.  Afterwards the kind is none; the names stay for messages.
void discard_written_file(WrittenFile* file);

// Exchanges the closed file with its target in one step, so that the
// target's name holds a whole file throughout: afterwards the target is the
// new file and the file's own name holds the old target.  Returns 0, or -1
// with errno set and nothing changed (EINVAL where the file system cannot
// exchange names).
int exchange_written_file(WrittenFile* file);

// After exchange_written_file: moves the old target from the file's own name
// to name and finishes the file (kind none).  Returns 0, or -1 with errno
// set and the names exchanged back, the file still there to discard; when
// they cannot be exchanged back, *restored is false and the record is
// released, both names holding whole files.
int retire_exchanged_target(WrittenFile* file, const char* name, bool* restored);

// Removes the file when it is not the target itself (a temporary name, or
// the private directory with all it holds) with async-signal-safe calls
// only, leaving the record as it is: for a signal handler that then ends
// the process.
void remove_written_file_at_signal(const WrittenFile* file);

// Gives the target a second name from the template beside it, stored as
// messages show it in path (kInstallPathMax bytes; relative to the target's
// directory from target->prefix_length on); a taken name is tried again
// with fresh letters.  Returns 0, or -1 with errno set.
int link_temporary_name(const TargetName* target, char* path);

// Where name, made beside target from its base name, lies relative to the
// target's directory: the part of name after the target's prefix.
inline const char* relative_name(const TargetName* target, const char* name) {
  return name + target->prefix_length;
}

}  // namespace brn

#endif
