// Defaults of the install options record.
#include "install/install_options.h"

#include <unistd.h>

namespace brn {

InstallOptions default_install_options(const CommandContext* context) {
  // Value-initialising clears whatever is not assigned below, so the remaining flags start at 0
  // and installed_files, batch and target_directory start as null.
  InstallOptions options = {};
  options.context = context;
  options.group_id = kUnchangedId;
  options.owner_id = kUnchangedId;
  options.mode = 0755;
  options.backup_suffix = ".old";
  options.ignore_perm_errors = geteuid() != 0 ? 1 : 0;
  options.line_ending_conversion = LineEndingConversion::none;
  return options;
}

}  // namespace brn
