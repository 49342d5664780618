// Putting a finished file in its target's place: the old target backed up
// when asked (a second name of it, or the target itself renamed), then the
// rename or the exchange of the two names.  Every name is relative to the
// target's held directory; messages show the composed names.
#ifndef BRN_INSTALL_FILE_PLACEMENT_H
#define BRN_INSTALL_FILE_PLACEMENT_H

#include <sys/stat.h>

#include "install/install_options.h"
#include "install/path_names.h"
#include "install/written_file.h"

namespace brn {

// How often a name that other runs keep taking and giving up is tried
// (created, or backed up) before the call gives up on it.
constexpr int kNameAttempts = 16;

// One file's way into its target's name.
struct Placement {
  const InstallOptions* options;
  const char* source;  // for the progress line
  const TargetName* target;
  const struct stat* target_status;  // the old target, as examined
  WrittenFile* file;                 // closed when it is put in place
  // As messages show it; relative to the target's directory from
  // target->prefix_length on.  Made by compose_backup_name.
  char backup_name[kInstallPathMax];
};

// Makes the backup name, the target followed by the suffix.  False when
// it does not fit.
bool compose_backup_name(Placement* place);

enum class BackupResult {
  done,
  name_too_long,
  rename_failed,
  // Another run moved the target away since it was examined.
  target_gone,
  // The old target can have no second name: it leaves the target's name
  // only as the new file takes it.
  no_second_name,
};

// Moves the target to its backup name after the progress line (unless it
// was announced already); with keep_target the backup is a second name of
// the old file where links can be had, and no_second_name leaves it to the
// caller where none can.  Callers report the failure (errno set after
// rename_failed).
BackupResult back_up_target(Placement* place, bool keep_target, bool announced);

// False where a second name of the target could not be removed again: a
// sticky directory that, like the target, is somebody else's (or one whose
// status cannot be read).
bool second_name_removable(const Placement* place);

// The closed file's last steps: the old target backed up when asked, then
// the rename into place, each after its progress line unless announced.
// Any failure removes the file and is reported.  Returns 0 or 71.
int put_in_place(Placement* place, bool announced);

}  // namespace brn

#endif
