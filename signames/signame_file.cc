// Writing the signal-name table as C source, and reporting what went wrong.
#include "signames/signame_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr char kHeader[] =
    "/* autogenerate */\n"
    "\n"
    "#include \"shinstance.h\"\n"
    "\n"
    "const char * const sys_signame[NSIG] = \n"
    "{\n";
static_assert(sizeof kHeader - 1 == 87, "the header is 87 bytes");

constexpr char kClosing[] = "};\n";

// Formats a message and writes it to standard error with one write.
__attribute__((format(printf, 1, 2))) void report(const char* format, ...) {
  char stack_buffer[512];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = vsnprintf(stack_buffer, sizeof stack_buffer, format, args);
  va_end(args);
  if (length < 0) {
    va_end(copy);
    return;
  }
  const char* text = stack_buffer;
  char* heap_buffer = nullptr;
  size_t size = static_cast<size_t>(length) + 1;
  if (size > sizeof stack_buffer) {
    // A long path: the whole message in one piece all the same.  Without
    // memory it goes out cut short rather than not at all, still ending its
    // line so that the next one does not run on from it.
    heap_buffer = static_cast<char*>(malloc(size));
    if (heap_buffer != nullptr && vsnprintf(heap_buffer, size, format, copy) == length) {
      text = heap_buffer;
    } else {
      length = sizeof stack_buffer - 1;
      stack_buffer[length - 1] = '\n';
    }
  }
  va_end(copy);
  fwrite(text, 1, static_cast<size_t>(length), stderr);
  free(heap_buffer);
}

}  // namespace

int write_signame_file(const char* path, const SignalTable* table) {
  // What fopen's "w" does, but without waiting for a reader when the name is
  // a FIFO: a build must not hang on it.  Once open, writes may block again.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  FILE* file = nullptr;
  if (fd >= 0) {
    // Of the flags this call can change, only O_NONBLOCK was set.
    fcntl(fd, F_SETFL, 0);
    file = fdopen(fd, "w");
    if (file == nullptr) close(fd);
  }
  if (file == nullptr) {
    report("error: failed to open '%s' for writing\n", path);
    return 1;
  }
  // A buffer of our own spares the stream the fstat it makes to size one;
  // the stream is closed before the buffer goes out of scope.
  char buffer[BUFSIZ];
  setvbuf(file, buffer, _IOFBF, sizeof buffer);

  // Individual writes are not checked: a failure stays in the stream's
  // error state, which close_signame_file tests.
  fputs(kHeader, file);
  for (int i = 0; i < table->count; ++i) {
    fprintf(file, "    \"%.*s\",\n", kSignalNameSize - 1, table->names[i]);
  }
  fputs(kClosing, file);
  return close_signame_file(file, path);
}

int close_signame_file(FILE* file, const char* path) {
  // A stream drops its buffer when a write fails, so a later fclose can
  // succeed although bytes were lost: the error state must be asked first.
  bool failed = fflush(file) != 0 || ferror(file) != 0;
  if (fclose(file) != 0) failed = true;
  if (!failed) return 0;
  report("error: error writing/closing '%s' after writing it\n", path);
  return 1;
}
