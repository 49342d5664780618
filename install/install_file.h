// Installing one source file under one target name.
#ifndef BRN_INSTALL_INSTALL_FILE_H
#define BRN_INSTALL_INSTALL_FILE_H

#include "install/install_options.h"
#include "install/written_file.h"

namespace brn {

// Installs source as the target, in the directory the caller holds open as
// target->directory_fd for as long as the run may keep files pending there.
// With target_is_directory the target is the source's base name in that
// directory, shown after target->prefix (its first prefix_length bytes:
// the directory operand and a '/'); otherwise target->name names it there
// and target->prefix is the whole target as given.  Returns 0 (also when an
// existing target that is not a regular file was skipped with a warning),
// 71 after a reported failure, or the strip program's non-zero status.
int install_file(const InstallOptions* options, const char* source, const TargetName* target,
                 bool target_is_directory);

}  // namespace brn

#endif
