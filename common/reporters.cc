// Message assembly and output for the five reporters.
#include "common/reporters.h"

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/sigpipe_shield.h"

namespace brn {

namespace {

enum class MessageKind { error_errno, error_plain, warning_errno, warning_plain, message };

constexpr size_t kStackBufferSize = 4096;

bool is_errno_form(MessageKind kind) {
  return kind == MessageKind::error_errno || kind == MessageKind::warning_errno;
}

bool is_plain_form(MessageKind kind) {
  return kind == MessageKind::error_plain || kind == MessageKind::warning_plain;
}

enum class Fit { fits, too_small, format_error };

// Formats the whole message into buf (size n).  On success *length is the
// message length, newline added for the plain forms.
Fit assemble(char* buf, size_t n, MessageKind kind, const char* program_name, int saved_errno,
             const char* format, va_list args, size_t* length) {
  size_t len = 0;
  if (kind != MessageKind::message) {
    bool error = kind == MessageKind::error_errno || kind == MessageKind::error_plain;
    int r = snprintf(buf, n, error ? "%s: error: " : "%s: ", program_name ? program_name : "");
    if (r < 0) return Fit::format_error;
    if (!(r > 0 && static_cast<size_t>(r) < n - 1)) return Fit::too_small;
    len = static_cast<size_t>(r);
  }

  va_list copy;
  va_copy(copy, args);
  int r = vsnprintf(buf + len, n - len, format, copy);
  va_end(copy);
  if (r < 0) return Fit::format_error;
  len += static_cast<size_t>(r);
  if (kind == MessageKind::message) {
    // An empty text never fits; it is treated as nothing to write.
    if (!(len > 0 && len < n - 1)) return len == 0 ? Fit::format_error : Fit::too_small;
  } else if (is_plain_form(kind)) {
    if (!(len < n - 2)) return Fit::too_small;
  } else if (!(len < n - 1)) {
    return Fit::too_small;
  }

  if (is_errno_form(kind)) {
    r = snprintf(buf + len, n - len, ": %s\n", strerror(saved_errno));
    if (r < 0) return Fit::format_error;
    len += static_cast<size_t>(r);
    if (!(len < n - 1)) return Fit::too_small;
  }

  if (is_plain_form(kind) && (len == 0 || buf[len - 1] != '\n')) {
    buf[len++] = '\n';
    buf[len] = '\0';
  }
  *length = len;
  return Fit::fits;
}

// Writes through the stream; a failure is only noted (a reader that went
// away raised SIGPIPE, which the command's shield must take back).
void write_through(FILE* out, const char* text, size_t length) {
  if (fwrite(text, 1, length, out) != length) note_write_error(errno);
  if (fflush(out) != 0) note_write_error(errno);
}

void emit(MessageKind kind, int stream, const char* text, size_t length) {
  if (kind == MessageKind::message) {
    write_through(stream == 0 ? stdout : stderr, text, length);
    return;
  }
  if (fflush(stdout) != 0) note_write_error(errno);
  write_through(stderr, text, length);
}

// Written without the program name and without any flush.
void write_out_of_memory() {
  static const char kOutOfMemory[] = "out of memory!\n";
  if (write(STDERR_FILENO, kOutOfMemory, sizeof kOutOfMemory - 1) < 0) {
    // Nothing more can be done about a failed diagnostic.
  }
}

void report(MessageKind kind, const CommandContext* ctx, int stream, const char* format,
            va_list args) {
  int saved_errno = errno;
  const char* name = ctx ? ctx->program_name : "";

  char stack_buffer[kStackBufferSize];
  char* buf = stack_buffer;
  size_t n = kStackBufferSize;
  char* heap = nullptr;
  size_t length = 0;
  for (;;) {
    Fit fit = assemble(buf, n, kind, name, saved_errno, format, args, &length);
    if (fit == Fit::fits) {
      emit(kind, stream, buf, length);
      break;
    }
    // A formatter error does not go away with a larger buffer: drop the message.
    if (fit == Fit::format_error) break;
    free(heap);
    heap = nullptr;
    if (n > static_cast<size_t>(-1) / 2) {
      write_out_of_memory();
      break;
    }
    n *= 2;
    heap = static_cast<char*>(malloc(n));
    if (heap == nullptr) {
      write_out_of_memory();
      break;
    }
    buf = heap;
  }
  free(heap);
  if (is_errno_form(kind)) errno = saved_errno;
}

}  // namespace

int verror_errno(const CommandContext* ctx, int exit_code, const char* format, va_list args) {
  report(MessageKind::error_errno, ctx, 1, format, args);
  return exit_code;
}

int verror_plain(const CommandContext* ctx, int exit_code, const char* format, va_list args) {
  report(MessageKind::error_plain, ctx, 1, format, args);
  return exit_code;
}

int error_errno(const CommandContext* ctx, int exit_code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(MessageKind::error_errno, ctx, 1, format, args);
  va_end(args);
  return exit_code;
}

int error_plain(const CommandContext* ctx, int exit_code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(MessageKind::error_plain, ctx, 1, format, args);
  va_end(args);
  return exit_code;
}

void warning_errno(const CommandContext* ctx, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(MessageKind::warning_errno, ctx, 1, format, args);
  va_end(args);
}

void warning_plain(const CommandContext* ctx, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(MessageKind::warning_plain, ctx, 1, format, args);
  va_end(args);
}

void print_message(const CommandContext* ctx, int stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(MessageKind::message, ctx, stream, format, args);
  va_end(args);
}

}  // namespace brn
