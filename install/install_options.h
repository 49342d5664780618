// The settings of one brn_install run.
#ifndef BRN_INSTALL_INSTALL_OPTIONS_H
#define BRN_INSTALL_INSTALL_OPTIONS_H

#include <sys/types.h>

#include <cstdint>

#include "common/command_context.h"

namespace brn {

struct InstallBatch;
struct InstallRecord;
struct InstalledFiles;

// Content conversion while copying; readers look only at the sign.
enum class LineEndingConversion : int {
  none = 0,       // bytes copied unchanged
  dos2unix = 1,   // CR LF becomes LF
  unix2dos = -1,  // LF becomes CR LF
};

// Filled by run_install, read by install_file, copy_content and
// install_directories.  Text fields point into the argument vector.
//
// Invariants established before any reader runs: a conversion never comes
// with compare or strip; compare with strip implies safe_copy; strip and
// create_directories are never both set; the ids are resolved numbers.
struct InstallOptions {
  const CommandContext* context;
  uint32_t group_id;  // all ones leaves the group unchanged
  uint32_t owner_id;  // all ones leaves the owner unchanged
  int backup;
  int compare;
  int create_directories;
  int preserve_times;
  int strip;
  int safe_copy;
  int verbose;
  mode_t mode;
  const char* backup_suffix;
  int ignore_perm_errors;
  int hard_link_files_when_possible;
  int verbose_hard_link_refusal;
  int verbose_hard_link_mode_mismatch;  // read by nothing
  LineEndingConversion line_ending_conversion;
  // In the directory form, the files this run has installed so far, which no
  // later file of the run may replace; null otherwise.
  InstalledFiles* installed_files;
  // In the directory form with -S, where the files written over existing
  // targets wait for one flush; null otherwise.
  InstallBatch* batch;
  // -D: the missing leading directories of the target, or the -t directory,
  // are made first.
  int create_leading_directories;
  // -t: the directory form's directory, named before the files; null when
  // it is the last operand.
  const char* target_directory;
  // --record: where a line goes for every path installed or made; null
  // without one.
  InstallRecord* record;
  // --rootless: owners, groups and set-id bits go only into the record.
  // run_install applies it: the ids above are then unchanged and mode has
  // no set-id bits, so the readers need not look at it.
  int rootless;
};

// The file-creation mask as the program found it at start; written once
// before the first run_install call and only read afterwards.
extern mode_t process_umask;

// An id of all ones: leave that id unchanged.
constexpr uint32_t kUnchangedId = 0xffffffffu;

// The record with every default set and the given context;
// ignore_perm_errors is 1 unless the effective user is the superuser.
InstallOptions default_install_options(const CommandContext* context);

}  // namespace brn

#endif
