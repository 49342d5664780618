// Reporters: layouts, buffer boundaries, allocation, errno and stream order.
#include "common/reporters.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using namespace brn;

// With --wrap=malloc the linker resolves this name to the real malloc. C linkage keeps both names
// unmangled, as the linker expects them.
extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size);

namespace {

const CommandContext kContext = {"brn_test", nullptr};

using brn_test::CapturedStreams;

// The reporters' allocations, seen through the link-time seam: this binary
// is linked with --wrap=malloc, so every malloc call of the project's code
// lands in __wrap_malloc.  While a test watches one reporter call, each
// allocation is recorded, and refused when g_refuse is set.
std::vector<size_t> g_allocations;
bool g_watching = false;
bool g_refuse = false;

// Watches the calls made while it lives.
struct Watch {
  // The destructor clears the flag instead of restoring an earlier value, so two of these must not
  // be nested: the end of the inner one would stop the recording for the outer one too. Copying is
  // deleted for the same reason.
  Watch() { g_watching = true; }
  ~Watch() { g_watching = false; }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
};

class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_allocations.clear();
    g_refuse = false;
  }
  void TearDown() override { g_refuse = false; }
};

TEST_F(ReporterTest, LayoutsOfTheFiveReporters) {
  struct Row {
    const char* name;
    // A lambda without captures converts to this plain function pointer. The errno rows set errno
    // inside the lambda, right before the reporter, so that setting up the capture cannot change
    // it in between.
    void (*call)();
    const char* expected_err;
    const char* expected_out;
  };
  static const Row rows[] = {
      {"error_errno",
       [] {
         errno = ENOENT;
         error_errno(&kContext, 71, "open %s", "f");
       },
       "brn_test: error: open f: No such file or directory\n", ""},
      {"error_errno keeps a trailing newline",
       [] {
         // The errno forms append the error text after the formatted text whatever that ends with,
         // so this newline stays in the middle of the output.
         errno = EACCES;
         error_errno(&kContext, 1, "text\n");
       },
       "brn_test: error: text\n: Permission denied\n", ""},
      {"error_plain adds a newline", [] { error_plain(&kContext, 2, "No file %s", "x"); },
       "brn_test: error: No file x\n", ""},
      {"error_plain keeps one newline", [] { error_plain(&kContext, 2, "line\n"); },
       "brn_test: error: line\n", ""},
      {"warning_errno",
       [] {
         errno = EPERM;
         warning_errno(&kContext, "chown %d", 5);
       },
       "brn_test: chown 5: Operation not permitted\n", ""},
      {"warning_plain adds a newline", [] { warning_plain(&kContext, "careful"); },
       "brn_test: careful\n", ""},
      {"warning_plain keeps one newline", [] { warning_plain(&kContext, "careful\n"); },
       "brn_test: careful\n", ""},
      {"print_message to stdout", [] { print_message(&kContext, 0, "as %s", "is"); }, "", "as is"},
      {"print_message to stderr", [] { print_message(&kContext, 1, "usage\n"); }, "usage\n", ""},
      {"print_message any non-zero flag", [] { print_message(&kContext, -3, "x"); }, "x", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CapturedStreams streams;
    row.call();
    EXPECT_EQ(streams.err(), row.expected_err);
    EXPECT_EQ(streams.out(), row.expected_out);
  }
}

TEST_F(ReporterTest, ErrorReportersReturnTheirCodeAndErrnoFormsKeepErrno) {
  CapturedStreams streams;
  for (int code : {0, 1, 2, 64, 71, -1}) {
    SCOPED_TRACE(code);
    errno = EXDEV;
    EXPECT_EQ(error_errno(&kContext, code, "x"), code);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(error_plain(&kContext, code, "x"), code);
    // Set afresh because only the errno forms promise to restore errno; the error_plain call above
    // may have changed it.
    errno = ERANGE;
    warning_errno(&kContext, "x");
    EXPECT_EQ(errno, ERANGE);
  }
}

// Sizes are of the complete message as written.
TEST_F(ReporterTest, BufferBoundaries) {
  const std::string prefix = "brn_test: error: ";  // 17 characters
  const std::string suffix = ": Permission denied\n";
  struct Row {
    const char* name;
    int kind;  // 0 error_errno, 1 error_plain, 2 print_message
    size_t total;
    // The heap buffer sizes requested, in order; empty when the stack buffer was enough.
    std::vector<size_t> allocations;
  };
  // A message may have at most two bytes less than its buffer: 4094 of 4096. One byte more starts
  // the doubling at 8192, and 100000 bytes do not fit 65536, so the last request is 131072.
  const Row rows[] = {
      {"errno form 4094 from the stack", 0, 4094, {}},
      {"errno form 4095 in 8192 bytes", 0, 4095, {8192}},
      {"plain form 4093 + newline from the stack", 1, 4094, {}},
      {"plain form 4094 + newline in 8192 bytes", 1, 4095, {8192}},
      {"message 4094 from the stack", 2, 4094, {}},
      {"message 4095 in 8192 bytes", 2, 4095, {8192}},
      {"message 100000 after doublings", 2, 100000, {8192, 16384, 32768, 65536, 131072}},
      {"errno form 100000 after doublings", 0, 100000, {8192, 16384, 32768, 65536, 131072}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_allocations.clear();
    CapturedStreams streams;
    std::string expected;
    if (row.kind == 0) {
      // Pads the text so that the whole message has the wanted size: for 4094 it is 4094 - 17 - 20
      // = 4057 characters.
      std::string text(row.total - prefix.size() - suffix.size(), 'e');
      errno = EACCES;
      {
        // The inner block ends the watch right after the call, so building the expected string
        // cannot add to the recorded sizes.
        Watch watch;
        error_errno(&kContext, 1, "%s", text.c_str());
      }
      expected = prefix + text + suffix;
      EXPECT_EQ(streams.err(), expected);
    } else if (row.kind == 1) {
      // The 1 is for the newline that the reporter adds itself.
      std::string text(row.total - prefix.size() - 1, 'p');
      {
        Watch watch;
        error_plain(&kContext, 1, "%s", text.c_str());
      }
      expected = prefix + text + "\n";
      EXPECT_EQ(streams.err(), expected);
    } else {
      std::string text(row.total, 'm');
      {
        Watch watch;
        print_message(&kContext, 0, "%s", text.c_str());
      }
      expected = text;
      EXPECT_EQ(streams.out(), expected);
    }
    EXPECT_EQ(expected.size(), row.total);
    EXPECT_EQ(g_allocations, row.allocations);
  }
}

// A program name that does not fit the first buffer is never written past
// it: the message is formatted again in a larger one and written whole.
TEST_F(ReporterTest, ALongProgramNameGoesToALargerBuffer) {
  struct Row {
    size_t name_length;
    std::vector<size_t> allocations;
  };
  // The plain form adds 9 characters after the name, 1 for the text and then a newline. A name of
  // 4084 makes 4094 before the newline, one too many for the stack buffer. From 5000 on, the name
  // alone overflows it, and the attempt ends before the text is formatted.
  const Row rows[] = {
      {4083, {}},  // "NAME: error: x" is the 4093 characters the stack takes
      {4084, {8192}},
      {5000, {8192}},
      {100000, {8192, 16384, 32768, 65536, 131072}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name_length);
    std::string name(row.name_length, 'n');
    const CommandContext context = {name.c_str(), nullptr};
    g_allocations.clear();
    CapturedStreams streams;
    {
      Watch watch;
      error_plain(&context, 1, "x");
    }
    std::string err = streams.err();
    streams.restore();
    // Compared without printing a name of 100000 characters.
    EXPECT_EQ(err.size(), name.size() + 11);
    EXPECT_TRUE(err == name + ": error: x\n");
    EXPECT_EQ(g_allocations, row.allocations);
  }
}

TEST_F(ReporterTest, OutOfMemoryDropsTheMessageAndKeepsCodeAndErrno) {
  // Longer than the 4096-byte stack buffer, so each reporter below has to ask for heap memory.
  std::string text(5000, 'x');
  CapturedStreams streams;
  // Takes effect only while a Watch lives, so the test's other allocations still succeed.
  g_refuse = true;
  errno = ENOSPC;
  {
    Watch watch;
    EXPECT_EQ(error_errno(&kContext, 71, "%s", text.c_str()), 71);
  }
  EXPECT_EQ(errno, ENOSPC);
  {
    Watch watch;
    EXPECT_EQ(error_plain(&kContext, -1, "%s", text.c_str()), -1);
  }
  errno = EIO;
  {
    Watch watch;
    warning_errno(&kContext, "%s", text.c_str());
  }
  EXPECT_EQ(errno, EIO);
  {
    Watch watch;
    print_message(&kContext, 1, "%s", text.c_str());
  }
  // Four elements of 8192, one per call: a refused request ends the attempt and is not repeated.
  EXPECT_EQ(g_allocations, std::vector<size_t>(4, 8192));
  EXPECT_EQ(streams.err(), "out of memory!\nout of memory!\nout of memory!\nout of memory!\n");
  EXPECT_EQ(streams.out(), "");
}

TEST_F(ReporterTest, BufferedStandardOutputComesOutBeforeADiagnostic) {
  CapturedStreams streams(/*shared=*/true);
  fputs("first ", stdout);  // still in the stream's buffer
  // The diagnostic forms flush standard output before they write, which puts the buffered text
  // first.
  error_plain(&kContext, 1, "second");
  EXPECT_EQ(streams.out(), "first brn_test: error: second\n");
}

TEST_F(ReporterTest, PrintMessageLeavesTheOtherStreamAlone) {
  CapturedStreams streams(/*shared=*/true);
  fputs("pending ", stdout);
  // Unlike the diagnostics, a plain message does not flush standard output, so the pending text
  // only appears with the fflush below, after this one.
  print_message(&kContext, 1, "to stderr ");
  fflush(stdout);
  EXPECT_EQ(streams.out(), "to stderr pending ");
}

}  // namespace

// Takes its C linkage from the declaration at the top. The size is recorded before the refusal is
// decided, so refused requests are listed too.
void* __wrap_malloc(size_t size) {
  if (!g_watching) return __real_malloc(size);
  g_watching = false;  // recording may allocate too
  g_allocations.push_back(size);
  g_watching = true;
  return g_refuse ? nullptr : __real_malloc(size);
}
