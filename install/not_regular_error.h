// The "Not a regular file" report, as an error and as a warning.
#ifndef BRN_INSTALL_NOT_REGULAR_ERROR_H
#define BRN_INSTALL_NOT_REGULAR_ERROR_H

#include "common/command_context.h"
#include "common/reporters.h"

namespace brn {

// The text that follows the file's name, where an error number's text would
// stand.  Linux has no error number for "not of the right type" whose text
// says so; the nearest one ("Wrong medium type") speaks of something else.
constexpr char kNotRegularFile[] = "Not a regular file";

// "NAME: Not a regular file" as an error line; returns status.
inline int error_not_regular(const CommandContext* ctx, int status, const char* name) {
  return error_plain(ctx, status, "%s: %s", name, kNotRegularFile);
}

// The same as a warning line.
inline void warning_not_regular(const CommandContext* ctx, const char* name) {
  warning_plain(ctx, "%s: %s", name, kNotRegularFile);
}

}  // namespace brn

#endif
