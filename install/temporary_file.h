// A file written under a temporary name in the target's directory, which
// either takes the target's place by rename or is removed again.
#ifndef BRN_INSTALL_TEMPORARY_FILE_H
#define BRN_INSTALL_TEMPORARY_FILE_H

#include <limits.h>

#include "install/path_names.h"

namespace brn {

struct TemporaryFile {
  char path[kInstallPathMax];
  // Open read-write from creation; -1 once closed.
  int fd;
  // The file exists under path and has not yet taken the target's place:
  // discarding it removes it.
  bool pending;
  // Made by create_private_file: the file is name inside the directory path,
  // which the record made for it alone and holds open as directory_fd.
  bool in_directory;
  int directory_fd;
  char name[NAME_MAX + 3];
};

enum class TemporaryResult { created, name_too_long, failed };

// Creates the file from the template "INS@XXXXXX" in the directory part of
// target, mode 0600, its descriptor closed on exec.  name_too_long: the name
// would not fit (errno ENAMETOOLONG, nothing created).  failed: errno is the
// cause and path names the file (the template when creation itself failed);
// nothing is left behind.
TemporaryResult create_temporary_file(TemporaryFile* file, const char* target);

// Creates a directory of its own from the template "INS@XXXXXX" in the
// directory part of target (mode 0700, checked through its descriptor to be
// the one made), and in it the file, named as target's base name ("./" in
// front when that begins with '-', so that no program reads it as an option),
// mode 0600, its descriptor closed on exec.  Nobody else can replace or
// open the file while it is there: a program given name and started in the
// directory works on this file alone.  Results and errors as for
// create_temporary_file, path naming the directory.
TemporaryResult create_private_file(TemporaryFile* file, const char* target);

// Flushes the file's data and metadata to the disk (fsync), so that a crash
// after the rename that publishes it cannot leave the target empty or
// partly written.  Returns 0, or -1 with errno set.
int flush_temporary_file(const TemporaryFile* file);

// Closes the descriptor, so that a failure that shows only at close (a
// delayed write-back) is seen before anything publishes the file.  Returns
// 0, or -1 with errno set; the descriptor is released either way.
int close_temporary_file(TemporaryFile* file);

// Gives the file `existing` a second name from the template "INS@XXXXXX" in
// the directory part of target, stored in path (kInstallPathMax bytes); a
// name taken by another file is tried again with fresh letters.  Returns 0,
// or -1 with errno set (ENAMETOOLONG when the name would not fit).
int link_temporary_name(const char* existing, const char* target, char* path);

// Renames the file over target.  Returns 0, or -1 with errno set and the file
// still pending.
int publish_temporary_file(TemporaryFile* file, const char* target);

// Closes the descriptor when open and removes the file while it is pending
// (and the private directory with it); errno is left as it was.
void discard_temporary_file(TemporaryFile* file);

}  // namespace brn

#endif
