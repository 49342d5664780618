// The brn_install command line: options, the checks between them, owner and
// group, and the choice between the three command forms.
#include "install/run_install.h"

#include <bsd/unistd.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <limits.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/reporters.h"
#include "common/sigpipe_shield.h"
#include "common/version_banner.h"
#include "install/account_lookup.h"
#include "install/install_batch.h"
#include "install/install_directories.h"
#include "install/install_file.h"
#include "install/install_options.h"
#include "install/install_record.h"
#include "install/installed_files.h"
#include "install/not_regular_error.h"
#include "install/operand_directory.h"
#include "install/option_parser.h"
#include "install/path_names.h"

namespace brn {

namespace {

constexpr int kUsageError = 64;
constexpr int kSystemError = 71;
constexpr int kUnresolved = 1;

// Codes of the long options that have no letter, above every char value.
enum : int {
  kHelp = 256,
  kVersion,
  kQuiet,
  kIgnorePermErrors,
  kNoIgnorePermErrors,
  kHardLinkFiles,
  kNoHardLinkFiles,
  kVerboseHardLinkRefusal,
  kQuietHardLinkRefusal,
  kVerboseHardLinkModeMismatch,
  kQuietHardLinkModeMismatch,
  kDos2unix,
  kUnix2dos,
  kRecord,
  kRecordRoot,
  kRootless,
};

const char kShortOptions[] = "B:bCcDdf:g:Mm:o:pSst:v";

}  // namespace

// --suffix names the backup suffix, so it does what -B does: taking its
// argument and then doing something else would leave the user without the
// backup asked for.
const LongOption kInstallLongOptions[] = {
    {"help", OptionArgument::none, kHelp},
    {"version", OptionArgument::none, kVersion},
    {"quiet", OptionArgument::none, kQuiet},
    {"ignore-perm-errors", OptionArgument::none, kIgnorePermErrors},
    {"no-ignore-perm-errors", OptionArgument::none, kNoIgnorePermErrors},
    {"hard-link-files-when-possible", OptionArgument::none, kHardLinkFiles},
    {"no-hard-link-files-when-possible", OptionArgument::none, kNoHardLinkFiles},
    {"verbose-hard-link-refusal", OptionArgument::none, kVerboseHardLinkRefusal},
    {"quiet-hard-link-refusal", OptionArgument::none, kQuietHardLinkRefusal},
    {"verbose-hard-link-mode-mismatch", OptionArgument::none, kVerboseHardLinkModeMismatch},
    {"quiet-hard-link-mode-mismatch", OptionArgument::none, kQuietHardLinkModeMismatch},
    {"dos2unix", OptionArgument::none, kDos2unix},
    {"unix2dos", OptionArgument::none, kUnix2dos},
    {"compare", OptionArgument::none, 'C'},
    {"directory", OptionArgument::none, 'd'},
    {"group", OptionArgument::required, 'g'},
    {"mode", OptionArgument::required, 'm'},
    {"owner", OptionArgument::required, 'o'},
    {"strip", OptionArgument::none, 's'},
    {"suffix", OptionArgument::required, 'B'},
    {"verbose", OptionArgument::none, 'v'},
    // No other name begins with "t", so every abbreviation that worked
    // before still names one option.
    {"target-directory", OptionArgument::required, 't'},
    // Nor with "r": these three only share abbreviations among themselves.
    {"record", OptionArgument::required, kRecord},
    {"record-root", OptionArgument::required, kRecordRoot},
    {"rootless", OptionArgument::none, kRootless},
    {nullptr, OptionArgument::none, 0},
};

namespace {

// The usage text, to standard output (stream 0) or standard error.
void print_usage(const CommandContext* ctx, int stream) {
  const char* name = ctx->program_name;
  print_message(ctx, stream,
                "usage: %s [-bCcpSsv] [--[no-]hard-link-files-when-possible]\n"
                "           [--verbose-hard-link-refusal] [--verbose-hard-link-mode-mismatch]\n"
                "           [--[no-]ignore-perm-errors] [-B suffix] [-f flags] [-g group]\n"
                "           [-m mode] [-o owner] [--dos2unix|--unix2dos] file1 file2\n"
                "   or: %s [-bCcpSsv] [--[no-]ignore-perm-errors] [-B suffix] [-f flags]\n"
                "           [-g group] [-m mode] [-o owner] file1 ... fileN directory\n"
                "   or: %s -d [-v] [-g group] [-m mode] [-o owner] directory ...\n"
                "   or: %s --help\n"
                "   or: %s --version\n",
                name, name, name, name, name);
}

int usage_error(const CommandContext* ctx) {
  print_usage(ctx, 1);
  return kUsageError;
}

// Compiles a -m text and applies it to an empty mode.  Clauses without a
// user class are limited by process_umask; the compiler reads the process's
// mask, so the mask is set to process_umask for the call and put back at
// once.
bool parse_mode(const char* text, mode_t* mode) {
  mode_t saved_mask = umask(process_umask);
  void* compiled = setmode(text);
  umask(saved_mask);
  if (compiled == nullptr) return false;
  *mode = getmode(compiled, 0);
  free(compiled);
  return true;
}

enum class IdKind { group, user };

// Converts text as strtoul does where unsigned long has 32 bits: a value
// above 4294967295 fails with ERANGE, and a minus sign negates modulo 2^32,
// so "-1" gives all ones.  *end is set behind the digits.  Returns false
// with errno set when the conversion fails.
bool convert_id(const char* text, uint32_t* value, const char** end) {
  errno = 0;
  char* digits_end = nullptr;
  unsigned long long number = strtoull(text, &digits_end, 10);
  *end = digits_end;
  if (errno != 0) return false;
  const char* sign = text;
  while (isspace(static_cast<unsigned char>(*sign))) ++sign;
  bool negative = *sign == '-';
  unsigned long long magnitude = negative ? 0 - number : number;
  if (magnitude > 0xffffffffull) {
    errno = ERANGE;
    return false;
  }
  uint32_t low = static_cast<uint32_t>(magnitude);
  *value = negative ? 0u - low : low;
  return true;
}

// A -g or -o text: a name in the account files first, else a decimal
// number.  Returns 0 with *id set and *recorded naming it as found, or 1
// after reporting the failure (all ones, the "unchanged" value, fails
// without a message).  With as_given (--rootless) nothing is looked up: a
// text that is not a number is a name the target system knows.
int resolve_id(const CommandContext* ctx, const char* text, IdKind kind, bool as_given,
               uint32_t* id, RecordId* recorded) {
  *recorded = RecordId{nullptr, 0, false};
  if (!as_given && (kind == IdKind::group ? find_group_id(text, id) : find_user_id(text, id))) {
    *recorded = RecordId{text, *id, true};
    return 0;
  }
  const char* word = kind == IdKind::group ? "group" : "user";
  // An empty text has no digits, yet would convert to 0: the superuser.
  if (*text == '\0') return error_plain(ctx, kUnresolved, "unknown %s %s", word, text);

  uint32_t number = 0;
  const char* end = nullptr;
  bool converted = convert_id(text, &number, &end);
  if (as_given && (!converted || *end != '\0')) {
    recorded->name = text;
    return 0;
  }
  if (!converted) return error_errno(ctx, kUnresolved, "%s", text);
  if (*end != '\0') return error_plain(ctx, kUnresolved, "unknown %s %s", word, text);
  if (number == kUnchangedId) return kUnresolved;
  *id = number;
  *recorded = RecordId{nullptr, number, true};
  return 0;
}

// The installer's own owner or group, named where the account files know it.
// A rootless run stages what the superuser's run would make, so its
// installer is recorded as the superuser.
RecordId installer_id(IdKind kind, bool rootless, char* name, size_t size) {
  uint32_t id = rootless ? 0 : kind == IdKind::group ? getegid() : geteuid();
  bool named =
      kind == IdKind::group ? find_group_name(id, name, size) : find_user_name(id, name, size);
  return RecordId{named ? name : nullptr, id, true};
}

// The paths the run installs into or makes must lie below the record's root,
// or their lines could not name them.  Returns 0, or 64 after naming the
// first that does not.
int check_record_places(const InstallOptions* options, const char* root, int count,
                        char* const* operands) {
  int first = options->create_directories ? 0 : count - 1;
  const char* single = options->create_directories ? nullptr : options->target_directory;
  if (single != nullptr) count = 0;
  for (int i = single != nullptr ? -1 : first; i < count; ++i) {
    const char* path = i < 0 ? single : operands[i];
    char name[PATH_MAX + 2];
    if (place_in_record(root, path, strlen(path), name, sizeof name) != RecordPlace::outside) {
      continue;
    }
    const char* shown = root != nullptr ? root : path[0] == '/' ? "/" : ".";
    return error_plain(options->context, kUsageError, "%s is outside the record root %s", path,
                       shown);
  }
  return 0;
}

// Opens the record and fills it for the run: the owner and group given
// (the installer's where -o or -g is absent) and the mode, as they are to
// be, before --rootless keeps them from being applied.
int start_record(InstallOptions* options, InstallRecord* record, const char* name, const char* root,
                 const RecordId* owner, const RecordId* group, int count, char* const* operands) {
  const CommandContext* ctx = options->context;
  record->fd = -1;
  record->root = root;
  record->mode = options->mode;
  record->with_time = options->preserve_times != 0 && !options->create_directories;
  char user_name[256], group_name[256];
  const bool rootless = options->rootless != 0;
  RecordId own_user = installer_id(IdKind::user, rootless, user_name, sizeof user_name);
  RecordId own_group = installer_id(IdKind::group, rootless, group_name, sizeof group_name);
  const RecordId* given_user = owner->name != nullptr || owner->has_id ? owner : &own_user;
  const RecordId* given_group = group->name != nullptr || group->has_id ? group : &own_group;
  if (!set_record_ids(record->given_ids, given_user, given_group) ||
      !set_record_ids(record->installer_ids, &own_user, &own_group)) {
    return error_plain(ctx, kUsageError, "record %s: owner or group name too long", name);
  }
  int status = check_record_places(options, root, count, operands);
  if (status != 0) return status;
  status = open_install_record(record, ctx, name);
  if (status == 0) options->record = record;
  return status;
}

bool same_file(const struct stat* source, const struct stat* target) {
  // A device or inode number of 0 is one the system does not supply.
  return source->st_dev == target->st_dev && target->st_dev != 0 &&
         source->st_ino == target->st_ino && target->st_ino != 0;
}

int wrong_arguments(const CommandContext* ctx) {
  warning_plain(ctx, "wrong number or types of arguments");
  return usage_error(ctx);
}

// The directory form: each file in turn, stopping at the first that fails,
// all in the directory held as held_fd (opened here from its text when
// -1), which is closed afterwards.  With more than one file, the run
// remembers what it has installed, so that two files of the same base name
// do not replace one another.
int install_into_directory(const InstallOptions* options, int file_count, char** files,
                           const char* directory, int held_fd) {
  if (held_fd < 0) held_fd = open_operand_directory(directory, strlen(directory));
  if (held_fd < 0) return error_errno(options->context, kSystemError, "%s", directory);
  // Every target is shown as the directory, a '/' and the source's base name.
  const size_t length = strlen(directory);
  char* prefix = static_cast<char*>(malloc(length + 2));
  if (prefix == nullptr) {
    close(held_fd);
    return error_errno(options->context, kSystemError, "%s", directory);
  }
  memcpy(prefix, directory, length);
  memcpy(prefix + length, "/", 2);
  const TargetName target = {held_fd, prefix, length + 1, nullptr};
  InstalledFiles installed;
  InstallBatch batch;
  InstallOptions tracked = *options;
  // With -S the files that replace existing targets wait to be flushed
  // together and then take their names in order; one file is installed on
  // its own.
  const bool batched = file_count > 1 && options->safe_copy;
  int status = 0;
  if (file_count > 1) {
    if (make_installed_files(&installed, static_cast<size_t>(file_count))) {
      tracked.installed_files = &installed;
    } else {
      status = error_errno(options->context, kSystemError, "%s", directory);
    }
  }
  if (batched && status == 0) {
    if (make_install_batch(&batch, static_cast<size_t>(file_count))) {
      tracked.batch = &batch;
    } else {
      status = error_errno(options->context, kSystemError, "%s", directory);
    }
  }
  for (int i = 0; i < file_count && status == 0; ++i) {
    status = install_file(&tracked, files[i], &target, true);
    if (tracked.batch != nullptr && status == 0 && install_batch_full(&batch)) {
      status = publish_install_batch(&tracked, &batch, status);
    }
  }
  if (tracked.batch != nullptr) {
    status = publish_install_batch(&tracked, &batch, status);
    release_install_batch(&batch);
  }
  if (tracked.installed_files != nullptr) release_installed_files(&installed);
  free(prefix);
  close(held_fd);
  return status;
}

// The two-operand form: the target's name in the directory that the system
// looks it up through, held as held_fd (-D's walk) or opened here; "/x"
// lies in the root.  A target that names no file in a directory (it ends
// with '/') is named as given, so that its failure is the one the system
// gives for that name; one whose directory cannot be opened fails with the
// walk's reason where its creation would.
int install_single(const InstallOptions* options, const char* source, const char* target,
                   int held_fd) {
  const char* slash = strrchr(target, '/');
  const size_t offset = slash != nullptr ? static_cast<size_t>(slash - target) + 1 : 0;
  TargetName name = {AT_FDCWD, target, 0, target};
  if (target[offset] != '\0') {
    if (held_fd < 0) {
      const size_t length = resolved_directory_length(target);
      held_fd = length == 0 && slash != nullptr ? open_operand_directory("/", 1)
                                                : open_operand_directory(target, length);
    }
    name = TargetName{held_fd, target, offset, target + offset};
    if (held_fd < 0) name.unreachable_errno = errno;
  }
  int status = install_file(options, source, &name, false);
  if (held_fd >= 0) close(held_fd);
  return status;
}

// -D: makes the directory that target names (-t), or the one the system
// looks target up through, and hands it back held in *held_fd (-1 when
// nothing was walked).  A backslash or drive prefix there is part of a
// name in that directory, so no directory is made for it.
int make_target_directories(const InstallOptions* options, const char* target, bool whole_target,
                            int* held_fd) {
  *held_fd = -1;
  if (!options->create_leading_directories) return 0;
  size_t length = whole_target ? strlen(target) : resolved_directory_length(target);
  return make_leading_directories(options, target, length, held_fd);
}

// The status of target, as stat gives it; one too long for a path is read
// through its directory, reached one name at a time.
int target_status_of(const char* target, struct stat* status) {
  if (stat(target, status) == 0) return 0;
  if (errno != ENAMETOOLONG) return -1;
  const char* slash = strrchr(target, '/');
  int fd = open_operand_directory(target, resolved_directory_length(target));
  if (fd < 0) return -1;
  const char* name = slash != nullptr ? slash + 1 : target;
  int result =
      fstatat(fd, name[0] != '\0' ? name : "", status, name[0] != '\0' ? 0 : AT_EMPTY_PATH);
  int saved = errno;
  close(fd);
  errno = saved;
  return result;
}

// The three command forms, and the directory form with -t; operands is
// null-terminated, count >= 1 (>= 2 outside directory mode without -t).
int dispatch(const InstallOptions* options, int count, char** operands) {
  const CommandContext* ctx = options->context;
  if (options->create_directories) return install_directories(options, operands);

  struct stat target_status;
  int held_fd = -1;
  if (options->target_directory != nullptr) {
    const char* directory = options->target_directory;
    int status = make_target_directories(options, directory, true, &held_fd);
    if (status != 0) return status;
    if (held_fd < 0) held_fd = open_operand_directory(directory, strlen(directory));
    // The operands are right in number and kind; what is wrong is the
    // directory, so the message names it and the usage text would add nothing.
    if (held_fd < 0) return error_errno(ctx, kUsageError, "target directory '%s'", directory);
    return install_into_directory(options, count, operands, directory, held_fd);
  }

  const char* target = operands[count - 1];
  if (count == 2) {
    // The form follows from what the target is once its directories are
    // there: "-D f dir/" installs into the directory it made.
    int status = make_target_directories(options, target, false, &held_fd);
    if (status != 0) return status;
  }
  if (target_status_of(target, &target_status) != 0) {
    if (count == 2) return install_single(options, operands[0], target, held_fd);
    return wrong_arguments(ctx);
  }
  if (S_ISDIR(target_status.st_mode)) {
    // The directory -D made is the one "dir/" names; another is opened.
    const size_t length = strlen(target);
    if (held_fd >= 0 && (length == 0 || target[length - 1] != '/')) {
      close(held_fd);
      held_fd = -1;
    }
    return install_into_directory(options, count - 1, operands, target, held_fd);
  }
  if (count > 2) return wrong_arguments(ctx);

  const char* source = operands[0];
  struct stat source_status;
  int status = 0;
  if (stat(source, &source_status) != 0) {
    status = error_errno(ctx, kSystemError, "%s", source);
  } else if (!S_ISREG(target_status.st_mode)) {
    status = error_not_regular(ctx, kSystemError, target);
  } else if (same_file(&source_status, &target_status) && !options->hard_link_files_when_possible) {
    // With hard links allowed, install_file decides what a file named twice means.
    status = error_plain(ctx, kUsageError, "%s and %s are the same file", source, target);
  }
  if (status != 0) {
    if (held_fd >= 0) close(held_fd);
    return status;
  }
  return install_single(options, source, target, held_fd);
}

// The command itself; run_install shields it from SIGPIPE.
int install_command(int argc, char** argv, char** envp, const CommandContext* ctx) {
  InstallOptions options = default_install_options(ctx);
  const char* group_text = nullptr;
  const char* owner_text = nullptr;
  const char* record_name = nullptr;
  const char* record_root = nullptr;

  OptionParser parser;
  start_option_parser(&parser, argc, argv, kShortOptions, kInstallLongOptions, envp, ctx);
  for (int code; (code = next_option(&parser)) != kOptionsDone;) {
    const char* argument = parser.argument;
    switch (code) {
      case 'B':
        options.backup_suffix = argument;
        options.backup = 1;
        break;
      case 'b':
        options.backup = 1;
        break;
      case 'C':
        options.compare = 1;
        break;
      case 'c':
        break;
      case 'D':
        options.create_leading_directories = 1;
        break;
      case 'd':
        options.create_directories = 1;
        break;
      case 'f':
        break;
      case 'g':
        group_text = argument;
        break;
      case 'M':
        break;
      case 'm':
        if (!parse_mode(argument, &options.mode)) {
          return error_plain(ctx, kUsageError, "invalid file mode: %s", argument);
        }
        break;
      case 'o':
        owner_text = argument;
        break;
      case 'p':
        options.preserve_times = 1;
        options.compare = 1;
        break;
      case 'S':
        options.safe_copy = 1;
        options.verbose_hard_link_refusal = 0;
        break;
      case 's':
        options.strip = 1;
        options.verbose_hard_link_refusal = 0;
        break;
      case 't':
        options.target_directory = argument;
        break;
      case 'v':
        options.verbose = 1;
        break;
      case kQuiet:
        options.verbose = 0;
        break;
      case kHelp:
        print_usage(ctx, 0);
        return 0;
      case kVersion:
        return print_version_banner(argc > 0 ? argv[0] : nullptr);
      case kIgnorePermErrors:
        options.ignore_perm_errors = 1;
        break;
      case kNoIgnorePermErrors:
        options.ignore_perm_errors = 0;
        break;
      case kHardLinkFiles:
        options.hard_link_files_when_possible = 1;
        break;
      case kNoHardLinkFiles:
        options.hard_link_files_when_possible = 0;
        break;
      case kVerboseHardLinkRefusal:
        options.verbose_hard_link_refusal = 1;
        break;
      case kQuietHardLinkRefusal:
        options.verbose_hard_link_refusal = 0;
        break;
      case kVerboseHardLinkModeMismatch:
        options.verbose_hard_link_mode_mismatch = 1;
        break;
      case kQuietHardLinkModeMismatch:
        options.verbose_hard_link_mode_mismatch = 0;
        break;
      case kDos2unix:
        options.line_ending_conversion = LineEndingConversion::dos2unix;
        options.verbose_hard_link_refusal = 0;
        break;
      case kUnix2dos:
        options.line_ending_conversion = LineEndingConversion::unix2dos;
        options.verbose_hard_link_refusal = 0;
        break;
      case kRecord:
        record_name = argument;
        break;
      case kRecordRoot:
        record_root = argument;
        break;
      case kRootless:
        options.rootless = 1;
        break;
      default:
        // The parser has reported the bad option.
        return usage_error(ctx);
    }
  }

  // The parser leaves the operands at the end of argv, which ends with the
  // null pointer that directory mode needs as the list's end.
  int operand_count = parser.argc - parser.index;
  char** operands = argv + parser.index;

  if (options.strip && options.create_directories) {
    warning_plain(ctx, "-d and -s may not be specified together");
    return usage_error(ctx);
  }
  if (options.create_directories && options.target_directory != nullptr) {
    warning_plain(ctx, "-d and -t may not be specified together");
    return usage_error(ctx);
  }
  if (operand_count == 0) return usage_error(ctx);
  if (operand_count == 1 && !options.create_directories && options.target_directory == nullptr) {
    return usage_error(ctx);
  }
  if (options.line_ending_conversion != LineEndingConversion::none) {
    if (options.compare) {
      warning_plain(ctx, "-C/-p and --dos2unix/unix2dos may not be specified together");
      return usage_error(ctx);
    }
    if (options.strip) {
      warning_plain(ctx, "-s and --dos2unix/unix2dos may not be specified together");
      return usage_error(ctx);
    }
  } else if (options.compare && options.strip) {
    // A stripped file can only be compared with the old target before it
    // replaces it, which needs the temporary file.
    options.safe_copy = 1;
  }

  // With --rootless the ids are only recorded, and the record keeps the
  // set-id bits the tree does not get: set on a file of the installer's,
  // they would let anybody run it as the installer.
  const bool rootless = options.rootless != 0;
  uint32_t unused_id = kUnchangedId;
  RecordId recorded_group = {nullptr, 0, false};
  RecordId recorded_owner = {nullptr, 0, false};
  if (group_text != nullptr) {
    int status = resolve_id(ctx, group_text, IdKind::group, rootless,
                            rootless ? &unused_id : &options.group_id, &recorded_group);
    if (status != 0) return status;
  }
  if (owner_text != nullptr) {
    int status = resolve_id(ctx, owner_text, IdKind::user, rootless,
                            rootless ? &unused_id : &options.owner_id, &recorded_owner);
    if (status != 0) return status;
  }

  // The record's buffer is large: only a run that keeps a record takes it,
  // from the heap, so that a host's small thread stack is not asked for it.
  InstallRecord* record = nullptr;
  if (record_name != nullptr) {
    record = static_cast<InstallRecord*>(malloc(sizeof *record));
    if (record == nullptr) return error_errno(ctx, kSystemError, "%s", record_name);
    int status = start_record(&options, record, record_name, record_root, &recorded_owner,
                              &recorded_group, operand_count, operands);
    if (status != 0) {
      free(record);
      return status;
    }
  }
  if (rootless) options.mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  int status = dispatch(&options, operand_count, operands);
  if (record != nullptr) {
    status = close_install_record(record, ctx, status);
    free(record);
  }
  return status;
}

}  // namespace

}  // namespace brn

int run_install(int argc, char** argv, char** envp, const CommandContext* ctx) {
  brn::SigpipeShield shield;
  brn::raise_sigpipe_shield(&shield);
  int status = brn::install_command(argc, argv, envp, ctx);
  brn::lower_sigpipe_shield(&shield);
  return status;
}
