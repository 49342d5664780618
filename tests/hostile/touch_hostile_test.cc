// brn_touch against hostile operands: odd names, long paths, symbolic links,
// FIFOs, devices, directories, /proc, full and read-only file systems, and
// closed standard streams.  Nothing may block, and every failure is one line.
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

RunResult touch(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {BRN_TOUCH_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.cwd = dir.path();
  options.timeout_seconds = 20;
  return brn_test::run_program(BRN_TOUCH_PROGRAM, argv, options);
}

constexpr time_t kOld = 1000000000;

void set_old_times(const std::string& path, bool no_follow = false) {
  brn_test::set_times(path, {kOld, 0}, {kOld, 0}, no_follow);
}

TEST(TouchHostileNames, OddNamesAreCreatedAsGiven) {
  for (const std::string& name : hostile::odd_names()) {
    SCOPED_TRACE(name);
    TempDir dir;
    RunResult r = touch(dir, {"--", name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(brn_test::list_dir(dir.path()), std::vector<std::string>{name});
  }
}

TEST(TouchHostileNames, ComponentOverNameMaxIsOneLine) {
  TempDir dir;
  std::string name(256, 'n');
  RunResult r = touch(dir, {name});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "brn_touch: error: Failed to stat '" + name + "': File name too long\n");
  EXPECT_TRUE(brn_test::list_dir(dir.path()).empty());
}

TEST(TouchHostileNames, PathOverPathMaxIsOneLine) {
  TempDir dir;
  std::string path = hostile::over_path_max();
  RunResult r = touch(dir, {path, "after"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "brn_touch: error: Failed to stat '" + path + "': File name too long\n");
  // The next operand is still touched.
  EXPECT_EQ(brn_test::list_dir(dir.path()), std::vector<std::string>{"after"});
}

TEST(TouchHostileFiles, FifoIsTouchedWithoutOpeningIt) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  set_old_times(dir.file("fifo"));
  RunResult r = touch(dir, {"-d", "2020-01-02T03:04:05Z", "fifo"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  struct stat st = brn_test::stat_of(dir.file("fifo"));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mtime, 1577934245);
}

TEST(TouchHostileFiles, DirectoryGetsItsTimes) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  RunResult r = touch(dir, {"-t", "202001020304.05", "sub"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(brn_test::stat_of(dir.file("sub")).st_mtime, 1577934245);
}

TEST(TouchHostileFiles, DeviceNodeGetsItsTimesWithoutBeingOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  TempDir dir;
  // A node of the null device; a touch that opened it would still not block,
  // but one that wrote to it would lose nothing, so only the times tell.
  ASSERT_EQ(mknod(dir.file("null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
  RunResult r = touch(dir, {"-d", "2020-01-02T03:04:05Z", "null"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(brn_test::stat_of(dir.file("null")).st_mtime, 1577934245);
}

TEST(TouchHostileLinks, NoDereferenceTouchesADanglingLinkItself) {
  TempDir dir;
  ASSERT_EQ(symlink("nowhere", dir.file("link").c_str()), 0);
  set_old_times(dir.file("link"), true);
  RunResult r = touch(dir, {"-h", "-d", "2020-01-02T03:04:05Z", "link"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(brn_test::stat_of(dir.file("link")).st_mtime, 1577934245);
  EXPECT_FALSE(brn_test::exists(dir.file("nowhere")));
}

TEST(TouchHostileLinks, LoopingLinkIsOneLine) {
  TempDir dir;
  ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
  RunResult r = touch(dir, {"loop", "other"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "brn_touch: error: Failed to stat 'loop': Too many levels of symbolic links\n");
  EXPECT_TRUE(brn_test::exists(dir.file("other")));
}

TEST(TouchHostileLinks, ReferenceThroughALinkToTheOtherOperand) {
  TempDir dir;
  brn_test::write_file(dir.file("file"), "x");
  set_old_times(dir.file("file"));
  ASSERT_EQ(symlink("file", dir.file("link").c_str()), 0);
  // The reference is read before the file is touched, so its old times win.
  RunResult r = touch(dir, {"-r", "link", "file"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(brn_test::stat_of(dir.file("file")).st_mtime, kOld);
}

TEST(TouchHostileFiles, ProcFileEndsWithoutBlockingAndCreatesNothing) {
  TempDir dir;
  RunResult r = touch(dir, {"-c", "/proc/self/no-such-entry", "/proc/version"});
  EXPECT_FALSE(r.timed_out);
  // Whether /proc takes new times is the kernel's matter; a refusal is one line.
  EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
  EXPECT_LE(hostile::lines_of(r.err).size(), 1u) << r.err;
  EXPECT_FALSE(brn_test::exists("/proc/self/no-such-entry"));
}

TEST(TouchHostileFileSystems, FullFileSystemRefusesANewFileInOneLine) {
  TempDir dir;
  // One inode is the root directory's, the next the filler's.
  hostile::SmallFileSystem fs(dir.file("mnt"), "size=64k,nr_inodes=2");
  if (!fs.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  hostile::fill(dir.file("mnt"));
  RunResult r = touch(dir, {"mnt/new", "mnt/filler"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "brn_touch: error: Failed to create 'mnt/new': No space left on device\n");
  EXPECT_FALSE(brn_test::exists(dir.file("mnt/new")));
}

TEST(TouchHostileFileSystems, ReadOnlyFileSystemIsOneLinePerFile) {
  TempDir dir;
  hostile::SmallFileSystem fs(dir.file("mnt"), "size=64k");
  if (!fs.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  brn_test::write_file(dir.file("mnt/file"), "keep");
  set_old_times(dir.file("mnt/file"));
  ASSERT_TRUE(fs.make_read_only());
  RunResult r = touch(dir, {"-d", "2020-01-02T03:04:05Z", "mnt/file", "mnt/new"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "brn_touch: error: times failed on 'mnt/file': Read-only file system\n"
            "brn_touch: error: Failed to create 'mnt/new': Read-only file system\n");
  EXPECT_EQ(brn_test::stat_of(dir.file("mnt/file")).st_mtime, kOld);
}

TEST(TouchHostileStreams, ClosedStreamsDoNotChangeTheOutcome) {
  TempDir dir;
  // With standard error closed the failure cannot be told, but the status
  // still is, and the good operand is still touched (and stays empty: no
  // diagnostic goes into it).
  for (int closed : {3, 7}) {
    SCOPED_TRACE(closed);
    RunResult r = hostile::run_with_closed_streams(
        BRN_TOUCH_PROGRAM, {BRN_TOUCH_PROGRAM, "good", "no-dir/x", "good"}, closed, dir.path());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(brn_test::list_dir(dir.path()), std::vector<std::string>{"good"});
    EXPECT_EQ(brn_test::read_file(dir.file("good")), "");
  }

  RunResult help = hostile::run_with_closed_streams(BRN_TOUCH_PROGRAM,
                                                    {BRN_TOUCH_PROGRAM, "--help"}, 1, dir.path());
  EXPECT_EQ(help.signal, 0);
  EXPECT_EQ(help.status, 0);
}

}  // namespace
