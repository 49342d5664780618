// A diagnostic longer than the reporters' first buffer is assembled in
// allocated memory; when that allocation fails, the program writes
// "out of memory!" in its place and still ends with the status the
// diagnostic carried.  Reached through the fault build's wrapped malloc.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// Longer than the 4096-byte first buffer, so its message is too.
std::string long_name() {
  std::string name;
  while (name.size() <= 4200) name += "component/";
  return name + "file";
}

TEST(OutOfMemory, TheDiagnosticGivesWayAndTheStatusStays) {
  struct Row {
    const char* program;
    std::vector<std::string> argv;
  };
  const Row rows[] = {
      {BRN_TOUCH_FI, {"brn_touch", long_name()}},
      {BRN_INSTALL_FI, {"brn_install", "-m", "644", long_name(), "target"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argv[0]);
    brn_test::TempDir dir;
    brn_test::RunOptions options;
    options.cwd = dir.path();
    brn_test::RunResult plain = brn_test::run_program(row.program, row.argv, options);
    ASSERT_NE(plain.status, 0);
    ASSERT_GT(plain.err.size(), 4096u) << plain.err.substr(0, 200);
    // The message's allocation is one of the program's first few.
    bool reached = false;
    for (int call = 1; call <= 20 && !reached; ++call) {
      options.env = {"TZ=UTC", "PATH=/usr/bin:/bin", "BRN_FI_FUNC=malloc",
                     "BRN_FI_CALL=" + std::to_string(call)};
      brn_test::RunResult starved = brn_test::run_program(row.program, row.argv, options);
      if (starved.err != "out of memory!\n") continue;
      reached = true;
      EXPECT_EQ(starved.status, plain.status);
      EXPECT_EQ(starved.out, "");
    }
    EXPECT_TRUE(reached) << "no failed allocation gave \"out of memory!\"";
  }
}

}  // namespace
