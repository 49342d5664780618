// Signal-name source file: the traditional table byte for byte, and failed writes.
#include "signames/signame_file.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "signames/signal_table.h"
#include "tests/support/test_support.h"

namespace {

using brn_test::CapturedStreams;
using brn_test::TempDir;

// The traditional numbering, BREAK included, with 7 and 29 unnamed.
const SignalNumber kTraditionalNumbers[] = {
    {"HUP", 1},     {"INT", 2},   {"QUIT", 3},   {"ILL", 4},   {"TRAP", 5},  {"IOT", 6},
    {"FPE", 8},     {"KILL", 9},  {"BUS", 10},   {"SEGV", 11}, {"SYS", 12},  {"PIPE", 13},
    {"ALRM", 14},   {"TERM", 15}, {"URG", 16},   {"STOP", 17}, {"TSTP", 18}, {"CONT", 19},
    {"CHLD", 20},   {"TTIN", 21}, {"TTOU", 22},  {"IO", 23},   {"XCPU", 24}, {"XFSZ", 25},
    {"VTALRM", 26}, {"PROF", 27}, {"WINCH", 28}, {"USR1", 30}, {"USR2", 31}, {"BREAK", 32},
};
// With nsig 64 the table has entries 0 to 63, so the real-time range 33..63 ends on the last one
// and BREAK at 32 sits just below it. The range splits at 33 + (63 - 33) / 2 = 48: entry 48 is
// RTMIN+15 and entry 49 is RTMAX-14.
const SignalPlatform kTraditional = {64, 33, 63, kTraditionalNumbers,
                                     sizeof kTraditionalNumbers / sizeof kTraditionalNumbers[0]};

// Spelled out rather than built from the table, so that a change in either the naming or the
// formatting shows up as a difference. The short-write test also relies on its first 100 bytes.
const char kTraditionalSource[] =
    "/* autogenerate */\n"
    "\n"
    "#include \"shinstance.h\"\n"
    "\n"
    "const char * const sys_signame[NSIG] = \n"
    "{\n"
    "    \"Signal 0\",\n"
    "    \"HUP\",\n"
    "    \"INT\",\n"
    "    \"QUIT\",\n"
    "    \"ILL\",\n"
    "    \"TRAP\",\n"
    "    \"IOT\",\n"
    "    \"7\",\n"
    "    \"FPE\",\n"
    "    \"KILL\",\n"
    "    \"BUS\",\n"
    "    \"SEGV\",\n"
    "    \"SYS\",\n"
    "    \"PIPE\",\n"
    "    \"ALRM\",\n"
    "    \"TERM\",\n"
    "    \"URG\",\n"
    "    \"STOP\",\n"
    "    \"TSTP\",\n"
    "    \"CONT\",\n"
    "    \"CHLD\",\n"
    "    \"TTIN\",\n"
    "    \"TTOU\",\n"
    "    \"IO\",\n"
    "    \"XCPU\",\n"
    "    \"XFSZ\",\n"
    "    \"VTALRM\",\n"
    "    \"PROF\",\n"
    "    \"WINCH\",\n"
    "    \"29\",\n"
    "    \"USR1\",\n"
    "    \"USR2\",\n"
    "    \"BREAK\",\n"
    "    \"RTMIN\",\n"
    "    \"RTMIN+1\",\n"
    "    \"RTMIN+2\",\n"
    "    \"RTMIN+3\",\n"
    "    \"RTMIN+4\",\n"
    "    \"RTMIN+5\",\n"
    "    \"RTMIN+6\",\n"
    "    \"RTMIN+7\",\n"
    "    \"RTMIN+8\",\n"
    "    \"RTMIN+9\",\n"
    "    \"RTMIN+10\",\n"
    "    \"RTMIN+11\",\n"
    "    \"RTMIN+12\",\n"
    "    \"RTMIN+13\",\n"
    "    \"RTMIN+14\",\n"
    "    \"RTMIN+15\",\n"
    "    \"RTMAX-14\",\n"
    "    \"RTMAX-13\",\n"
    "    \"RTMAX-12\",\n"
    "    \"RTMAX-11\",\n"
    "    \"RTMAX-10\",\n"
    "    \"RTMAX-9\",\n"
    "    \"RTMAX-8\",\n"
    "    \"RTMAX-7\",\n"
    "    \"RTMAX-6\",\n"
    "    \"RTMAX-5\",\n"
    "    \"RTMAX-4\",\n"
    "    \"RTMAX-3\",\n"
    "    \"RTMAX-2\",\n"
    "    \"RTMAX-1\",\n"
    "    \"RTMAX\",\n"
    "};\n";

// Line number (from 1) of text, without its newline.
std::string line_of(const std::string& text, int number) {
  size_t start = 0;
  // Skips number - 1 newlines. The loop must stop at npos, because adding one to it would wrap to
  // 0 and start again at the top of the text.
  for (int i = 1; i < number && start != std::string::npos; ++i) {
    start = text.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  // Tells a text with too few newlines from a line that is merely empty.
  if (start == std::string::npos) return "<missing>";
  // Without a closing newline find gives npos, and the oversized length makes substr run to the
  // end of the text.
  return text.substr(start, text.find('\n', start) - start);
}

// Shared by the tests, so each one that writes it builds it first.
SignalTable g_table;

TEST(WriteSignameFile, TraditionalTableByteForByte) {
  ASSERT_EQ(build_signal_table(&kTraditional, &g_table), 0);
  TempDir dir;
  const std::string path = dir.file("signames.c");
  CapturedStreams streams;
  EXPECT_EQ(write_signame_file(path.c_str(), &g_table), 0);
  // Success must be silent.
  EXPECT_EQ(streams.err(), "");
  streams.restore();

  const std::string text = brn_test::read_file(path);
  EXPECT_EQ(text, kTraditionalSource);
  // 87 bytes of header, 861 of entries (8 around each of 64 names, and 349 in the names) and 3 of
  // closing line.
  EXPECT_EQ(text.size(), 951u);
  // 6 header lines, 64 entries and the closing line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 71);
  EXPECT_EQ(line_of(text, 5), "const char * const sys_signame[NSIG] = ");

  // Entry n is on line n + 7.
  struct Row {
    int entry;
    const char* line;
  };
  // clang-format off
  const Row rows[] = {
      {0, "    \"Signal 0\","},
      {7, "    \"7\","},
      {29, "    \"29\","},
      {33, "    \"RTMIN\","},
      {48, "    \"RTMIN+15\","},
      {49, "    \"RTMAX-14\","},
      {62, "    \"RTMAX-1\","},
      {63, "    \"RTMAX\","},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "entry " << row.entry);
    EXPECT_EQ(line_of(text, row.entry + 7), row.line);
  }
  EXPECT_EQ(line_of(text, 71), "};");
}

// A stream forgets the bytes of a failed write, and fclose then succeeds:
// only the stream's error state still tells of the loss.
TEST(CloseSignameFile, EarlierWriteFailureIsReported) {
  TempDir dir;
  const std::string path = dir.file("signames.c");
  // Mode "r" does not create a file, so it has to exist before fopen.
  brn_test::write_file(path, "");
  // A stream opened only for reading refuses the fputs below and sets its error state, with
  // nothing left in the buffer for a flush or close to fail on.
  FILE* file = fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(fputs("lost", file), EOF);

  CapturedStreams streams;
  // This call also closes file, on the failure path too, so the test must not close it again.
  EXPECT_EQ(close_signame_file(file, path.c_str()), 1);
  EXPECT_EQ(streams.err(), "error: error writing/closing '" + path + "' after writing it\n");
}

TEST(WriteSignameFile, ShortWriteIsReportedAndItsFileKept) {
  ASSERT_EQ(build_signal_table(&kTraditional, &g_table), 0);
  TempDir dir;
  const std::string path = dir.file("signames.c");
  // The signal setting and the size limit apply to a whole process, so they are confined to a
  // child and cannot disturb other tests.
  brn_test::RunResult result = brn_test::run_in_child([&]() {
    // By default SIGXFSZ ends the process; ignored, it lets the write past the limit fail with an
    // error that the stream records.
    signal(SIGXFSZ, SIG_IGN);
    // 100 bytes are the 87 of the header and 13 of the first entry, which is cut just before its
    // closing quote.
    const struct rlimit limit = {100, 100};
    // 99 keeps a failed setup apart from the 0 and 1 that write_signame_file returns.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 99;
    return write_signame_file(path.c_str(), &g_table);
  });
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "error: error writing/closing '" + path + "' after writing it\n");
  // The partial file is not removed: it holds exactly the bytes that fitted under the limit.
  EXPECT_EQ(brn_test::read_file(path), std::string(kTraditionalSource, 100));
}

}  // namespace
