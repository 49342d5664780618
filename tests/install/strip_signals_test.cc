// The strip program starts with SIGPIPE neither ignored nor blocked, whatever
// brn_install itself does about it while it runs.
#include <string>

#include <gtest/gtest.h>

#include "tests/install/install_cli.h"
#include "tests/support/test_support.h"

namespace {

// The hexadecimal signal set of one line of /proc/PID/status.
unsigned long long signal_set(const std::string& status, const std::string& field) {
  size_t at = status.find(field + ":");
  if (at == std::string::npos) return ~0ull;
  return std::stoull(status.substr(at + field.size() + 1), nullptr, 16);
}

// The status is read by the program the strip program became (exec): the
// shell itself blocks every signal for a moment each time it forks.
TEST(StripSignals, StripProgramGetsSigpipeWithItsDefaultAction) {
  brn_test::TempDir dir;
  brn_test::write_file(dir.file("src"), "content\n");
  brn_test::write_file(dir.file("strip.sh"),
                       "#!/bin/sh\nexec cat /proc/self/status > \"$0.status\"\n", 0755);
  brn_test::RunResult r = install_cli::run_install(dir.path(), {"-s", "src", "dst"},
                                                   {"STRIPBIN=" + dir.file("strip.sh")});
  ASSERT_EQ(0, r.status) << r.err;
  std::string status = brn_test::read_file(dir.file("strip.sh.status"));
  const unsigned long long sigpipe = 1ull << (13 - 1);
  EXPECT_EQ(0u, signal_set(status, "SigBlk") & sigpipe) << status;
  EXPECT_EQ(0u, signal_set(status, "SigIgn") & sigpipe) << status;
}

}  // namespace
