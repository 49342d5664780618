// signame_gen against hostile output paths: odd names, full devices and file
// systems, special files, closed standard streams.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/hostile/hostile.h"
#include "tests/support/test_support.h"

namespace {

using brn_test::RunOptions;
using brn_test::RunResult;
using brn_test::TempDir;

RunResult signame_gen(const TempDir& dir, const std::string& out) {
  RunOptions options;
  options.cwd = dir.path();
  options.timeout_seconds = 20;
  return brn_test::run_program(SIGNAME_GEN_PROGRAM, {SIGNAME_GEN_PROGRAM, out}, options);
}

std::string reference_table() {
  TempDir dir;
  signame_gen(dir, "out.c");
  return brn_test::read_file(dir.file("out.c"));
}

TEST(SignameHostile, OddNamesGetTheWholeTable) {
  std::string table = reference_table();
  ASSERT_FALSE(table.empty());
  for (const std::string& name : hostile::odd_names()) {
    SCOPED_TRACE(name);
    TempDir dir;
    // A leading dash is no option here: the one argument is the file.
    RunResult r = signame_gen(dir, name);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(brn_test::read_file(dir.file(name)), table);
  }
}

TEST(SignameHostile, FullDeviceIsReportedAtClose) {
  TempDir dir;
  RunResult r = signame_gen(dir, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: error writing/closing '/dev/full' after writing it\n");
}

TEST(SignameHostile, FullFileSystemIsReported) {
  TempDir dir;
  hostile::SmallFileSystem fs(dir.file("mnt"), "size=8k");
  if (!fs.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  hostile::fill(dir.file("mnt"));
  RunResult r = signame_gen(dir, "mnt/out.c");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: error writing/closing 'mnt/out.c' after writing it\n");
}

TEST(SignameHostile, DirectoryOrMissingParentIsOneLine) {
  TempDir dir;
  // A message longer than the program's stack buffer comes out whole.
  const std::string long_path = "missing/" + std::string(592, 'p');
  for (const std::string& out : {std::string("."), std::string("missing/out.c"), long_path}) {
    SCOPED_TRACE(out.size());
    RunResult r = signame_gen(dir, out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: failed to open '" + out + "' for writing\n");
  }
}

TEST(SignameHostile, ProcFileIsRefusedInOneLine) {
  TempDir dir;
  // The superuser may open it for writing; then the writes fail.
  RunResult r = signame_gen(dir, "/proc/version");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(hostile::lines_of(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("'/proc/version'"), std::string::npos) << r.err;
}

TEST(SignameHostile, ClosedStreamsStillWriteTheTable) {
  std::string table = reference_table();
  for (int closed : {3, 7}) {
    SCOPED_TRACE(closed);
    TempDir dir;
    RunResult r = hostile::run_with_closed_streams(
        SIGNAME_GEN_PROGRAM, {SIGNAME_GEN_PROGRAM, "out.c"}, closed, dir.path());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(brn_test::read_file(dir.file("out.c")), table);
  }
}

// Writing the table to a FIFO nobody reads must not hang the build: the
// path is refused like one that cannot be opened, and the FIFO stays.
TEST(SignameHostile, FifoIsRefusedWithoutBlocking) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  RunResult r = signame_gen(dir, "fifo");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: failed to open 'fifo' for writing\n");
  EXPECT_TRUE(S_ISFIFO(brn_test::stat_of(dir.file("fifo")).st_mode));
}

}  // namespace
