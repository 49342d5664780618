// brn_install runs at once on the same names: many -S runs replacing one
// target while it is read (every read sees one complete version, and no
// temporary file stays), and many -d runs creating the same parents.
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using brn_test::TempDir;

// Version i: a line repeated so that a copy takes several blocks.
std::string version(int i) {
  std::string line = "version " + std::to_string(i) + "\n";
  std::string content;
  while (content.size() < 200 * 1024) content += line;
  return content;
}

TEST(ConcurrentInstall, SafeCopiesReplaceTheTargetWhole) {
  TempDir dir;
  constexpr int kWriters = 12;
  constexpr int kRounds = 4;
  std::set<std::string> versions;
  for (int i = 0; i < kWriters; ++i) {
    brn_test::write_file(dir.file("src" + std::to_string(i)), version(i));
    versions.insert(version(i));
  }
  brn_test::write_file(dir.file("target"), version(0));

  std::vector<pid_t> writers;
  for (int i = 0; i < kWriters; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 1);
      std::string source = "src" + std::to_string(i);
      for (int round = 0; round < kRounds; ++round) {
        pid_t child = fork();
        if (child == 0) {
          execl(BRN_INSTALL_PROGRAM, BRN_INSTALL_PROGRAM, "-S", source.c_str(), "target",
                static_cast<char*>(nullptr));
          _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
          _exit(1);
        }
      }
      _exit(0);
    }
    writers.push_back(pid);
  }

  // Read while any writer runs; a bounded number of reads keeps a hang from
  // turning into an endless test.
  int running = kWriters;
  int bad_reads = 0;
  for (int reads = 0; running > 0 && reads < 100000; ++reads) {
    std::string content = brn_test::read_file(dir.file("target"));
    if (versions.count(content) == 0) ++bad_reads;
    for (pid_t& pid : writers) {
      int status = 0;
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
        pid = -1;
        --running;
      }
    }
  }
  for (pid_t pid : writers) {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      ADD_FAILURE() << "a writer did not finish";
    }
  }
  EXPECT_EQ(bad_reads, 0);
  EXPECT_EQ(versions.count(brn_test::read_file(dir.file("target"))), 1u);
  std::vector<std::string> expected = {"target"};
  for (int i = 0; i < kWriters; ++i) expected.push_back("src" + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(brn_test::list_dir(dir.path()), expected);
}

TEST(ConcurrentInstall, OverlappingDirectoryPathsAllSucceed) {
  TempDir dir;
  // Every run creates the same parents at the same moment: a run that finds
  // a parent made by another one in between goes on.
  constexpr int kRuns = 16;
  std::vector<pid_t> runs;
  for (int i = 0; i < kRuns; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      std::string leaf = "a/b/c/d/e/f/g/" + std::to_string(i % 4);
      execl(BRN_INSTALL_PROGRAM, BRN_INSTALL_PROGRAM, "-d", "-m", "750", leaf.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    runs.push_back(pid);
  }
  for (pid_t pid : runs) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  for (int i = 0; i < 4; ++i) {
    struct stat st = brn_test::stat_of(dir.file("a/b/c/d/e/f/g/" + std::to_string(i)));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0750u);
  }
}

}  // namespace
