// Races in install -d, install -D and brn_touch, each played at exactly one
// call of the fault-injection builds: another user's move (a swapped
// directory, a planted link or FIFO, an open of a fresh directory) is made
// right at the window, and the programs must neither change anything outside
// the tree nor wait forever.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using brn_test::TempDir;

struct Row {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  // Prepares tree/ (the working directory) and outside/ (what must not change).
  std::function<void(const TempDir&)> setup;
  // The move, for each of the calls that opens the window (one per build of
  // the walk or the update; only the one the program makes is reached).
  std::vector<std::string> actions;
  int status;
  std::string err;
  // Further checks of the tree and of the report's ACTED lines.
  std::function<void(const TempDir&, const std::string& report)> check;
};

void make_tree(const TempDir& dir) {
  mkdir(dir.file("tree").c_str(), 0755);
  mkdir(dir.file("outside").c_str(), 0755);
  brn_test::write_file(dir.file("outside/keep"), "root's\n", 0600);
}

void with_victim_directory(const TempDir& dir) {
  make_tree(dir);
  mkdir(dir.file("tree/a").c_str(), 0755);
  mkdir(dir.file("outside/c").c_str(), 0700);
}

void with_victim_directory_and_source(const TempDir& dir) {
  with_victim_directory(dir);
  brn_test::write_file(dir.file("tree/src"), "source\n", 0644);
}

void nothing_more(const TempDir&, const std::string&) {}

// Moves the directory a/b that the run has just made out of the way and puts
// a link to outside/ in its place.
const char kSwapParent[] = " after rename a/b a/moved ; symlink ../../outside a/b";

TEST(TouchDirectoryRaces, NothingOutsideTheTreeChangesAndNothingWaits) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the moves play another user";
  const time_t kGiven = 1580702706;  // 2020-02-03T04:05:06Z
  const Row rows[] = {
      {"install -d: the first directory made is swapped for a link",
       BRN_INSTALL_FI,
       {"-d", "-o", "65534", "-m", "777", "a/b/c"},
       with_victim_directory,
       {std::string("mkdir 1") + kSwapParent, std::string("mkdirat 1") + kSwapParent},
       71,
       "brn_install: error: mkdir a/b: Not a directory\n",
       nothing_more},
      {"install -d: the parent of the last directory is swapped once it is made",
       BRN_INSTALL_FI,
       {"-d", "-o", "65534", "-m", "777", "a/b/c"},
       with_victim_directory,
       {std::string("mkdir 2") + kSwapParent, std::string("mkdirat 2") + kSwapParent},
       0,
       "",
       [](const TempDir& dir, const std::string&) {
         // Owner and mode went to the directory that was made, wherever it is now.
         struct stat st = brn_test::stat_of(dir.file("tree/a/moved/c"));
         EXPECT_EQ(st.st_mode & 07777, 0777u);
         EXPECT_EQ(st.st_uid, 65534u);
       }},
      // -D makes the leading directories through the same walk.
      {"install -D: the first directory made is swapped for a link",
       BRN_INSTALL_FI,
       {"-D", "-o", "65534", "-m", "4755", "src", "a/b/c/f"},
       with_victim_directory_and_source,
       {std::string("mkdir 1") + kSwapParent, std::string("mkdirat 1") + kSwapParent},
       71,
       "brn_install: error: mkdir a/b: Not a directory\n",
       nothing_more},
      {"install -D -t: the directory named by -t is swapped for a link once it is made",
       BRN_INSTALL_FI,
       {"-D", "-o", "65534", "-m", "4755", "-t", "a/b/c", "src"},
       with_victim_directory_and_source,
       {"mkdir 2 after rename a/b/c a/b/moved ; symlink ../../../outside a/b/c",
        "mkdirat 2 after rename a/b/c a/b/moved ; symlink ../../../outside a/b/c"},
       71,
       "brn_install: error: mkdir a/b/c: Not a directory\n",
       [](const TempDir& dir, const std::string&) {
         EXPECT_EQ(brn_test::list_dir(dir.file("tree/a/b/moved")), std::vector<std::string>{});
       }},
      {"install -d: a made directory is moved away before the walk climbs back out of it",
       BRN_INSTALL_FI,
       {"-d", "-m", "777", "a/b/d/../../c"},
       with_victim_directory,
       {"mkdir 2 after rename a/b moved", "mkdirat 2 after rename a/b moved"},
       71,
       "brn_install: error: mkdir a/b/d/../..: File exists\n",
       [](const TempDir& dir, const std::string&) {
         // ".." of the moved directory is no longer a: c is made nowhere.
         EXPECT_FALSE(brn_test::exists(dir.file("tree/a/c")));
         EXPECT_FALSE(brn_test::exists(dir.file("tree/c")));
       }},
      {"install -d -m 700: another user opens the directory as soon as it is made",
       BRN_INSTALL_FI,
       {"-d", "-m", "700", "d"},
       make_tree,
       {"mkdir 1 after openas 65534 d", "mkdirat 1 after openas 65534 d"},
       0,
       "",
       [](const TempDir& dir, const std::string& report) {
         EXPECT_NE(report.find(" openas 65534 " + std::to_string(EACCES) + "\n"), std::string::npos)
             << report;
         EXPECT_EQ(brn_test::stat_of(dir.file("tree/d")).st_mode & 07777, 0700u);
       }},
      {"brn_touch -h: a link is planted at the missing name before it is created",
       BRN_TOUCH_FI,
       {"-h", "name"},
       make_tree,
       {"open 1 symlink ../outside/nologin name"},
       1,
       "brn_touch: error: Failed to create 'name': File exists\n",
       [](const TempDir& dir, const std::string&) {
         EXPECT_TRUE(S_ISLNK(brn_test::stat_of(dir.file("tree/name")).st_mode));
       }},
      {"brn_touch: a FIFO is planted at the missing name before it is created",
       BRN_TOUCH_FI,
       {"-d", "2020-02-03T04:05:06Z", "name"},
       make_tree,
       {"open 1 mkfifo name"},
       0,
       "",
       [kGiven](const TempDir& dir, const std::string&) {
         // An existing FIFO: its times are set, it is never opened for writing.
         struct stat st = brn_test::stat_of(dir.file("tree/name"));
         EXPECT_TRUE(S_ISFIFO(st.st_mode));
         EXPECT_EQ(st.st_mtime, kGiven);
       }},
      {"brn_touch -d: the new file is moved and a link put at its name once it is closed",
       BRN_TOUCH_FI,
       {"-d", "2020-02-03T04:05:06Z", "name"},
       make_tree,
       {"close 1 after rename name moved ; symlink ../outside/keep name"},
       0,
       "",
       [kGiven](const TempDir& dir, const std::string&) {
         // The file the run made has the times, wherever it is now.
         EXPECT_EQ(brn_test::stat_of(dir.file("tree/moved")).st_mtime, kGiven);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    row.setup(dir);
    std::map<std::string, std::string> before = brn_test::snapshot(dir.file("outside"), true);
    brn_test::RunOptions options;
    options.cwd = dir.file("tree");
    options.umask = 022;
    options.timeout_seconds = 10;
    options.env = {"TZ=UTC", "PATH=/usr/bin:/bin", "BRN_FI_REPORT=" + dir.file("report")};
    for (size_t i = 0; i < row.actions.size(); ++i) {
      std::string name = i == 0 ? "BRN_FI_ACTION" : "BRN_FI_ACTION" + std::to_string(i + 1);
      options.env.push_back(name + "=" + row.actions[i]);
    }
    std::vector<std::string> argv = {row.program};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    brn_test::RunResult result = brn_test::run_program(row.program, argv, options);
    std::string report = brn_test::read_file(dir.file("report"));
    ASSERT_FALSE(result.timed_out) << "the run waited on what was planted";
    ASSERT_NE(report.find("ACTED"), std::string::npos) << "the move was not made:\n" << report;
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(brn_test::snapshot(dir.file("outside"), true), before);
    row.check(dir, report);
  }
}

}  // namespace
