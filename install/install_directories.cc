// Directory mode: creating directory paths component by component.
#include "install/install_directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/reporters.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Makes sure prefix names a directory, creating it when it is missing.
// Returns 0, or 71 after reporting why it cannot be one.
int ensure_directory(const InstallOptions* options, const char* prefix) {
  const CommandContext* context = options->context;
  struct stat status;
  if (stat(prefix, &status) == 0) {
    if (!S_ISDIR(status.st_mode)) {
      return error_plain(context, 71, "%s exists but is not a directory", prefix);
    }
    return 0;
  }
  if (errno != ENOENT) return error_errno(context, 71, "mkdir %s", prefix);
  if (mkdir(prefix, 0755) != 0) {
    // In a parallel build another run may have created the same parent
    // between our stat and mkdir; what matters is that a directory is there.
    int saved = errno;
    if (saved == EEXIST && stat(prefix, &status) == 0 && S_ISDIR(status.st_mode)) return 0;
    errno = saved;
    return error_errno(context, 71, "mkdir %s", prefix);
  }
  if (options->verbose) print_message(context, 0, "install: mkdir %s\n", prefix);
  return 0;
}

// Creates every prefix of path, shortest first.  Each prefix is formed by
// ending the text at a separator for the time of the test; the separator is
// back in place before this returns.
int create_path(const InstallOptions* options, char* path) {
  // A separator at the very start is the root, never examined alone.
  for (char* cut = path[0] != '\0' ? path + 1 : path; *cut != '\0'; ++cut) {
    if (!is_separator(*cut)) continue;
    char separator = *cut;
    *cut = '\0';
    int status = ensure_directory(options, path);
    *cut = separator;
    if (status != 0) return status;
  }
  return ensure_directory(options, path);
}

}  // namespace

int install_directories(const InstallOptions* options, char* const* operands) {
  const CommandContext* context = options->context;
  for (char* const* operand = operands; *operand != nullptr; ++operand) {
    char* path = *operand;
    int status = create_path(options, path);
    if (status != 0) return status;
    if (options->owner_id != kUnchangedId || options->group_id != kUnchangedId) {
      if (chown(path, options->owner_id, options->group_id) != 0) {
        warning_errno(context, "chown %u:%u %s", options->owner_id, options->group_id, path);
      }
    }
    if (chmod(path, options->mode) != 0) {
      warning_errno(context, "chmod %o %s", static_cast<unsigned>(options->mode), path);
    }
  }
  return 0;
}
