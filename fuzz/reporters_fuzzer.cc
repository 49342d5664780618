// Fuzzes the reporters with messages of every length around the buffer
// sizes, checking each line byte for byte, the returned status, errno, and
// the "out of memory!" path.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/reporters.h"
#include "fuzz/fuzz_support.h"

using namespace brn;

extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size);

namespace {

// The fuzzer is linked with --wrap=malloc: while g_starve is set, every
// malloc call of the project's code fails, as an exhausted heap would.
bool g_starve = false;

// Runs call with standard output and standard error sent to one memory file;
// returns what was written.
template <typename Call>
std::string capture(Call call) {
  int sink = memfd_create("sink", 0);
  if (sink < 0) abort();
  fflush(stdout);
  fflush(stderr);
  int saved_out = dup(1), saved_err = dup(2);
  dup2(sink, 1);
  dup2(sink, 2);
  call();
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  std::string out;
  lseek(sink, 0, SEEK_SET);
  char buf[65536];
  for (ssize_t n; (n = read(sink, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(sink);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brn_fuzz::keep_standard_streams();
  if (size < 5) return 0;
  int kind = data[0] % 5;
  // Lengths cluster around the first buffer (4096) and its doublings.
  size_t length = (static_cast<size_t>(data[1]) << 8 | data[2]) % 20000;
  if (data[3] & 0x80) length = 4080 + data[3] % 32;
  int error = data[3] % 134;
  bool starve = data[4] & 1;
  bool padded = data[4] & 2;
  bool final_newline = data[4] & 4;
  std::string pattern(reinterpret_cast<const char*>(data) + 5, size - 5);
  pattern = pattern.substr(0, pattern.find('\0'));
  if (pattern.empty()) pattern = "x";
  std::string text;
  while (text.size() < length) text += pattern;
  text.resize(length);
  if (final_newline && !text.empty()) text.back() = '\n';
  if (text.empty()) text = "y";

  const CommandContext context = {"prog", nullptr};
  std::string body = text;
  // The text arrives whole (%s) or as a padded field (%*s) of the same length.
  const char* format = padded ? "%*s" : "%s";
  int width = static_cast<int>(text.size());
  int result = -1;
  std::string out = capture([&] {
    g_starve = starve;
    errno = error;
    switch (kind) {
      case 0:
        result = padded ? error_errno(&context, 71, format, width, text.c_str())
                        : error_errno(&context, 71, format, text.c_str());
        break;
      case 1:
        result = padded ? error_plain(&context, 64, format, width, text.c_str())
                        : error_plain(&context, 64, format, text.c_str());
        break;
      case 2:
        if (padded) {
          warning_errno(&context, format, width, text.c_str());
        } else {
          warning_errno(&context, format, text.c_str());
        }
        break;
      case 3:
        if (padded) {
          warning_plain(&context, format, width, text.c_str());
        } else {
          warning_plain(&context, format, text.c_str());
        }
        break;
      default:
        if (padded) {
          print_message(&context, 1, format, width, text.c_str());
        } else {
          print_message(&context, 1, format, text.c_str());
        }
        break;
    }
    g_starve = false;
    if ((kind == 0 || kind == 2) && errno != error) abort();
  });

  bool errno_form = kind == 0 || kind == 2;
  bool plain_form = kind == 1 || kind == 3;
  std::string prefix = kind == 4 ? "" : kind <= 1 ? "prog: error: " : "prog: ";
  std::string expected = prefix + body;
  // The first buffer (4096 bytes) takes 4094 characters; a plain form keeps
  // room for the newline it may add, whether or not it adds one.
  bool fits = plain_form ? expected.size() <= 4093 : true;
  if (errno_form) expected += std::string(": ") + strerror(error) + "\n";
  if (plain_form && expected.back() != '\n') expected += "\n";
  if (expected.size() > 4094) fits = false;
  if (starve && !fits) expected = "out of memory!\n";
  if (out != expected) abort();
  if (kind == 0 && result != 71) abort();
  if (kind == 1 && result != 64) abort();
  return 0;
}

void* __wrap_malloc(size_t size) { return g_starve ? nullptr : __real_malloc(size); }
