// signame_gen: command-line errors, failed opens and writes, replaced files.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using brn_test::RunOptions;
using brn_test::RunResult;
using brn_test::TempDir;

// Each test runs the generator as a child process in a fresh temporary directory, then checks its
// exit status and both output streams. Usage errors must end with 2, a failed open or write with
// 1, and success with 0 and no output. Where a file could be left behind or overwritten, the
// directory or the file is checked as well.
const char kProgram[] = SIGNAME_GEN_PROGRAM;
const char kSyntaxError[] = "syntax error: Expected exactly one parameter, the output-file!\n";

// args leaves out argv[0], which is put in front here. Relative names in args resolve inside dir,
// because the child starts there.
RunResult run_in(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kProgram};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.cwd = dir.path();
  return brn_test::run_program(kProgram, argv, options);
}

TEST(SignameGen, CommandLineErrorsCreateNoFile) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {"no argument", {}},
      {"two arguments", {"a.c", "b.c"}},
      {"empty argument", {""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    RunResult result = run_in(dir, row.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kSyntaxError);
    EXPECT_EQ(brn_test::list_dir(dir.path()), std::vector<std::string>{});
  }
}

TEST(SignameGen, MissingDirectoryFailsToOpen) {
  TempDir dir;
  RunResult result = run_in(dir, {"missing/signames.c"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "error: failed to open 'missing/signames.c' for writing\n");
  EXPECT_EQ(brn_test::list_dir(dir.path()), std::vector<std::string>{});
}

TEST(SignameGen, ExistingFileIsReplacedWhole) {
  TempDir dir;
  RunResult fresh = run_in(dir, {"fresh.c"});
  ASSERT_EQ(fresh.status, 0);
  const std::string generated = brn_test::read_file(dir.file("fresh.c"));
  ASSERT_EQ(generated.rfind("/* autogenerate */\n", 0), 0u);

  // The old content is three times as long as the generated text, so an overwrite without
  // truncation would leave a tail of x's and fail the comparison.
  brn_test::write_file(dir.file("old.c"), std::string(generated.size() * 3, 'x'));
  RunResult result = run_in(dir, {"old.c"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(brn_test::read_file(dir.file("old.c")), generated);
}

TEST(SignameGen, FailedWriteEndsWithStatusOne) {
  TempDir dir;
  // /dev/full can be opened but refuses written data with ENOSPC, so this reaches the write error
  // and not the open error above.
  RunResult result = run_in(dir, {"/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "error: error writing/closing '/dev/full' after writing it\n");
}

}  // namespace
