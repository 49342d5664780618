// brn_install runs at once on the same names: many -S runs replacing one
// target while it is read (every read sees one complete version, and no
// temporary file stays), many -d runs creating the same parents, and
// installs and touches over the same files.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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

// Runs each command line `rounds` times in a child of its own, all children
// at once, in dir.  True when every run of every child ended with status 0.
bool run_all_at_once(const std::string& dir, const std::vector<std::vector<std::string>>& commands,
                     int rounds) {
  std::vector<pid_t> children;
  for (const std::vector<std::string>& command : commands) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 1);
      std::vector<char*> argv;
      for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
      argv.push_back(nullptr);
      for (int round = 0; round < rounds; ++round) {
        pid_t run = fork();
        if (run == 0) {
          execv(argv[0], argv.data());
          _exit(127);
        }
        int status = 0;
        if (run < 0 || waitpid(run, &status, 0) != run || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
          _exit(1);
        }
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  bool all_succeeded = true;
  for (pid_t pid : children) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      all_succeeded = false;
    }
  }
  return all_succeeded;
}

// Installs of different files to one target at once, as two steps of a
// parallel build that install the same file: whichever creates the target
// last wins, and no run fails because another one's file appeared between
// its removal of the target and its create, or because another one moved
// the target to the backup name first.
TEST(ConcurrentInstall, InstallsToOneTargetAllSucceed) {
  constexpr int kRuns = 4;
  constexpr int kRounds = 60;
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
           {}, {"-C"}, {"-b"}, {"-C", "-b"}, {"-C", "-b", "-S"}}) {
    std::string name;
    for (const std::string& option : options) name += option + " ";
    SCOPED_TRACE(name);
    TempDir dir;
    std::set<std::string> versions;
    std::vector<std::vector<std::string>> commands;
    for (int i = 0; i < kRuns; ++i) {
      std::string source = "src" + std::to_string(i);
      brn_test::write_file(dir.file(source), version(i));
      versions.insert(version(i));
      std::vector<std::string> command = {BRN_INSTALL_PROGRAM};
      command.insert(command.end(), options.begin(), options.end());
      command.insert(command.end(), {"-m", "644", source, "t"});
      commands.push_back(command);
    }
    EXPECT_TRUE(run_all_at_once(dir.path(), commands, kRounds));
    EXPECT_EQ(versions.count(brn_test::read_file(dir.file("t"))), 1u);
    EXPECT_EQ(brn_test::stat_of(dir.file("t")).st_mode & 07777, 0644u);
    if (brn_test::exists(dir.file("t.old"))) {
      EXPECT_EQ(versions.count(brn_test::read_file(dir.file("t.old"))), 1u);
    }
  }
}

// "t<n>".  Built by appending: g++ 12 reports a false -Wrestrict overlap
// for a string literal plus a temporary string.
std::string target_name(int n) {
  std::string name = "t";
  name += std::to_string(n);
  return name;
}

TEST(ConcurrentInstall, InstallsAndTouchesOverTheSameTree) {
  TempDir dir;
  constexpr int kTargets = 3;
  constexpr int kInstallers = 6;
  std::set<std::string> versions;
  std::vector<std::vector<std::string>> commands;
  for (int i = 0; i < kInstallers; ++i) {
    std::string source = "src" + std::to_string(i);
    brn_test::write_file(dir.file(source), version(i));
    versions.insert(version(i));
    commands.push_back({BRN_INSTALL_PROGRAM, "-S", "-m", "644", source, target_name(i % kTargets)});
  }
  std::vector<std::string> touch = {BRN_TOUCH_PROGRAM, "-d", "2020-01-02T03:04:05Z"};
  for (int t = 0; t < kTargets; ++t) {
    brn_test::write_file(dir.file(target_name(t)), version(0), 0600);
    touch.push_back(target_name(t));
  }
  for (int i = 0; i < 4; ++i) {
    std::vector<std::string> with_new = touch;
    with_new.push_back("new" + std::to_string(i));
    commands.push_back(with_new);
  }
  EXPECT_TRUE(run_all_at_once(dir.path(), commands, 6));
  for (int t = 0; t < kTargets; ++t) {
    std::string target = dir.file(target_name(t));
    SCOPED_TRACE(target);
    EXPECT_EQ(versions.count(brn_test::read_file(target)), 1u);
    EXPECT_EQ(brn_test::stat_of(target).st_mode & 07777, 0644u);
  }
  for (const std::string& name : brn_test::list_dir(dir.path())) {
    EXPECT_NE(name.rfind("INS@", 0), 0u) << name << " was left behind";
  }
}

}  // namespace
