// Reporters: every error, warning, verbose line and usage text goes out here.
//
// Each call assembles its whole message in memory (a 4096-byte stack buffer
// first, doubling heap buffers only for longer messages) and hands it to the
// stream with one write.  Standard output is flushed before anything is
// written to standard error.  No reporter ends the process.
#ifndef BRN_COMMON_REPORTERS_H
#define BRN_COMMON_REPORTERS_H

#include <cstdarg>

#include "common/command_context.h"

namespace brn {

// "<program>: error: <text>: <strerror(errno)>\n".  Returns exit_code;
// errno is left as it was at entry.
int error_errno(const CommandContext* ctx, int exit_code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// "<program>: error: <text>", a newline added unless the text ends with one.
// Returns exit_code.
int error_plain(const CommandContext* ctx, int exit_code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// "<program>: <text>: <strerror(errno)>\n"; errno is left as it was at entry.
void warning_errno(const CommandContext* ctx, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// "<program>: <text>", a newline added unless the text ends with one.
void warning_plain(const CommandContext* ctx, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The text alone: to standard output when stream is 0, else standard error.
void print_message(const CommandContext* ctx, int stream, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// va_list forms of the above, for callers that pass on their own arguments.
int verror_errno(const CommandContext* ctx, int exit_code, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int verror_plain(const CommandContext* ctx, int exit_code, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

}  // namespace brn

#endif
