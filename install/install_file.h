// Installing one source file under one target name.
#ifndef BRN_INSTALL_INSTALL_FILE_H
#define BRN_INSTALL_INSTALL_FILE_H

#include "install/install_options.h"

namespace brn {

// Installs source as target, or into the directory target when
// target_is_directory is set.  Returns 0 (also when an existing target that
// is not a regular file was skipped with a warning), 71 after a reported
// failure, or the strip program's non-zero status.
int install_file(const InstallOptions* options, const char* source, const char* target,
                 bool target_is_directory);

}  // namespace brn

#endif
