// Readers of a target that brn_install -S -b replaces over and over, reading
// as another user: the target is there, whole and readable at every moment,
// because the backup is made as a second name of the old file before the
// new one takes the target's name.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

std::string version(int i) {
  std::string line = "version " + std::to_string(i) + " of the installed file\n";
  std::string content;
  while (content.size() < 200 * 1024) content += line;
  return content;
}

struct ReadCounts {
  long reads = 0, missing = 0, unreadable = 0, partial = 0;
};

// Reads path until stop exists (at most max_reads times), counting what it
// finds wrong.
ReadCounts read_until(const std::string& path, const std::string& stop, long max_reads) {
  const std::string versions[] = {version(0), version(1), version(2)};
  ReadCounts counts;
  std::string data;
  char buf[65536];
  while (counts.reads < max_reads && access(stop.c_str(), F_OK) != 0) {
    ++counts.reads;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      ++(errno == ENOENT ? counts.missing : counts.unreadable);
      continue;
    }
    data.clear();
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    close(fd);
    if (n < 0) {
      ++counts.unreadable;
    } else if (data != versions[0] && data != versions[1] && data != versions[2]) {
      ++counts.partial;
    }
  }
  return counts;
}

TEST(SafeBackupReaders, TargetIsNeverMissingPartialOrUnreadable) {
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "reading as another user needs root";
  brn_test::TempDir dir;
  for (int i = 0; i < 3; ++i) brn_test::write_file(dir.file("v" + std::to_string(i)), version(i));
  brn_test::write_file(dir.file("dst"), version(0));
  const std::string stop = dir.file("stop");

  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  fflush(stdout);
  pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    close(pipe_fds[0]);
    if (!brn_test::drop_to_nobody()) _exit(1);
    // Ready: the replacements start only once the reader reads.
    if (write(pipe_fds[1], "R", 1) != 1) _exit(1);
    ReadCounts c = read_until(dir.file("dst"), stop, 5000000);
    char line[128];
    int len =
        snprintf(line, sizeof line, "%ld %ld %ld %ld", c.reads, c.missing, c.unreadable, c.partial);
    if (write(pipe_fds[1], line, static_cast<size_t>(len)) != len) _exit(1);
    _exit(0);
  }
  close(pipe_fds[1]);
  char ready = 0;
  ASSERT_EQ(read(pipe_fds[0], &ready, 1), 1);

  constexpr int kReplacements = 200;
  int failed_runs = 0;
  for (int round = 0; round < kReplacements; ++round) {
    std::string source = dir.file("v" + std::to_string(1 + round % 2));
    pid_t child = fork();
    if (child == 0) {
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 1);
      execl(BRN_INSTALL_PROGRAM, BRN_INSTALL_PROGRAM, "-S", "-b", "-m", "644", source.c_str(),
            dir.file("dst").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      ++failed_runs;
    }
  }
  brn_test::write_file(stop, "");

  std::string report;
  char buf[128];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;)
    report.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader failed";
  ReadCounts c;
  ASSERT_EQ(
      sscanf(report.c_str(), "%ld %ld %ld %ld", &c.reads, &c.missing, &c.unreadable, &c.partial), 4)
      << report;

  EXPECT_EQ(failed_runs, 0);
  EXPECT_GT(c.reads, 0);
  EXPECT_EQ(c.missing, 0) << "of " << c.reads << " reads";
  EXPECT_EQ(c.unreadable, 0) << "of " << c.reads << " reads";
  EXPECT_EQ(c.partial, 0) << "of " << c.reads << " reads";
  // The last version is installed and the one before it is the backup;
  // no temporary name is left.
  EXPECT_EQ(brn_test::read_file(dir.file("dst")), version(2));
  EXPECT_EQ(brn_test::read_file(dir.file("dst.old")), version(1));
  EXPECT_EQ(brn_test::list_dir(dir.path()),
            (std::vector<std::string>{"dst", "dst.old", "stop", "v0", "v1", "v2"}));
}

}  // namespace
