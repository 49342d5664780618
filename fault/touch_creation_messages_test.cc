// brn_touch's reports of a failure right after it created a file, byte for
// byte: the close of the new file, the status read that -d, -t and -r need
// before they set its times, and the setting of the times through its
// descriptor.  Reached through the fault build.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

TEST(TouchCreationFailures, MessagesNameTheFileAndTheCause) {
  struct Row {
    const char* failing;  // the wrapped function, failed at its first call
    std::vector<std::string> args;
    const char* err;
  };
  const Row rows[] = {
      {"close",
       {"new"},
       "brn_touch: error: Failed to close 'new' after creation: Input/output error\n"},
      {"close",
       {"-d", "2023-06-01T12:00:00Z", "new"},
       "brn_touch: error: Failed to close 'new' after creation: Input/output error\n"},
      {"fstat",
       {"-d", "2023-06-01T12:00:00Z", "new"},
       "brn_touch: error: Failed to fstat 'new' after creation: Input/output error\n"},
      {"futimens",
       {"-d", "2023-06-01T12:00:00Z", "new"},
       "brn_touch: error: times failed on 'new': Input/output error\n"},
      {"futimens",
       {"-h", "-t", "202306011200", "new"},
       "brn_touch: error: ltimes failed on 'new': Input/output error\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.failing) + " " + row.args.back());
    brn_test::TempDir dir;
    brn_test::RunOptions options;
    options.cwd = dir.path();
    options.env = {"TZ=UTC", "PATH=/usr/bin:/bin", std::string("BRN_FI_FUNC=") + row.failing,
                   "BRN_FI_CALL=1", "BRN_FI_ERRNO=5"};
    std::vector<std::string> argv = {"brn_touch"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    brn_test::RunResult r = brn_test::run_program(BRN_TOUCH_FI, argv, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
  }
}

}  // namespace
