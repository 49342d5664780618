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

struct BatchedFile;

// Puts a file that install_file left in options->batch in its target's
// place, after its flush: the backup when asked, then the rename, with the
// messages of a failure as install_file reports them (its verbose lines were
// printed when it was written).  A failure removes the file.  Returns 0 or 71.
int publish_batched_file(const InstallOptions* options, BatchedFile* file);

}  // namespace brn

#endif
