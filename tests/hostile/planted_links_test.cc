// Symbolic links another user planted in a directory it may write, met by
// root on the way to the directories of an install (those of -d and -D, the
// directory operand, -t's and the two-operand target's parent): followed
// only when they belong to root or to the directory's owner, else the
// operand is refused with the system's words for such a link, and nothing
// outside changes.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using brn_test::TempDir;

const uid_t kOther = brn_test::kNobody;

// att/ is a directory the other user may write (mode, owner), holding x, a
// link owned by link_owner to outside/d, root's own directory.
// With old_file, outside/d/src is there already, root's own.
void plant(const TempDir& dir, uid_t att_owner, mode_t att_mode, uid_t link_owner, bool old_file) {
  mkdir(dir.file("outside").c_str(), 0755);
  mkdir(dir.file("outside/d").c_str(), 0755);
  if (old_file) brn_test::write_file(dir.file("outside/d/src"), "root's old file\n", 0644);
  mkdir(dir.file("att").c_str(), 0755);
  brn_test::write_file(dir.file("src"), "content\n", 0644);
  ASSERT_EQ(symlink("../outside/d", dir.file("att/x").c_str()), 0);
  ASSERT_EQ(lchown(dir.file("att/x").c_str(), link_owner, link_owner), 0);
  ASSERT_EQ(chown(dir.file("att").c_str(), att_owner, att_owner), 0);
  ASSERT_EQ(chmod(dir.file("att").c_str(), att_mode), 0);
}

TEST(PlantedLinks, RootFollowsOnlyLinksOfRootOrOfTheDirectorysOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "the rule is root's";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    uid_t att_owner;
    mode_t att_mode;
    uid_t link_owner;
    int status;
    std::string err;
    // outside/d's mode afterwards, and whether outside/d/src is there.
    mode_t outside_mode;
    bool outside_file;
    // outside/d/src is root's old file before the run.
    bool old_file = false;
  };
  const std::string refused_d = "brn_install: error: mkdir att/x: Permission denied\n";
  const std::string refused_into = "brn_install: error: att/x: Permission denied\n";
  const std::string refused_t = "brn_install: error: target directory 'att/x': Permission denied\n";
  const std::string refused_parent = "brn_install: error: att/x/src: Permission denied\n";
  // clang-format off
  const Row rows[] = {
      {"-d, the other user's link in root's directory open to all", {"-d", "-m", "777", "att/x"}, 0, 01777, kOther, 71, refused_d, 0755, false},
      {"-d, the other user's link in root's directory it may write", {"-d", "-m", "777", "att/x"}, 0, 0777, kOther, 71, refused_d, 0755, false},
      {"-d, below the other user's link", {"-d", "-m", "777", "att/x/y"}, 0, 01777, kOther, 71, refused_d, 0755, false},
      {"-D, the other user's link on the way", {"-D", "-m", "644", "src", "att/x/src"}, 0, 01777, kOther, 71, refused_d, 0755, false},
      {"-d, the link of the directory's owner", {"-d", "-m", "777", "att/x"}, kOther, 0755, kOther, 0, "", 0777, false},
      {"-D, the link of the directory's owner", {"-D", "-m", "644", "src", "att/x/src"}, kOther, 0755, kOther, 0, "", 0755, true},
      {"-d, root's own link in root's tree", {"-d", "-m", "777", "att/x"}, 0, 0755, 0, 0, "", 0777, false},
      {"directory operand, the other user's link", {"-m", "644", "src", "att/x"}, 0, 01777, kOther, 71, refused_into, 0755, false},
      {"directory operand, the link of the directory's owner", {"-m", "644", "src", "att/x"}, kOther, 0755, kOther, 0, "", 0755, true},
      {"directory operand, root's own link in root's tree", {"-m", "644", "src", "att/x"}, 0, 0755, 0, 0, "", 0755, true},
      {"-t, the other user's link", {"-m", "644", "-t", "att/x", "src"}, 0, 01777, kOther, 64, refused_t, 0755, false},
      {"-t, the link of the directory's owner", {"-m", "644", "-t", "att/x", "src"}, kOther, 0755, kOther, 0, "", 0755, true},
      {"-t, root's own link in root's tree", {"-m", "644", "-t", "att/x", "src"}, 0, 0755, 0, 0, "", 0755, true},
      {"the target's parent, the other user's link", {"-m", "644", "src", "att/x/src"}, 0, 01777, kOther, 71, refused_parent, 0755, false},
      {"the target's parent, the other user's link to an old file", {"-m", "644", "src", "att/x/src"}, 0, 01777, kOther, 71, refused_parent, 0755, true, true},
      {"the target's parent, the link of the directory's owner", {"-m", "644", "src", "att/x/src"}, kOther, 0755, kOther, 0, "", 0755, true},
      {"the target's parent, root's own link in root's tree", {"-m", "644", "src", "att/x/src"}, 0, 0755, 0, 0, "", 0755, true},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    plant(dir, row.att_owner, row.att_mode, row.link_owner, row.old_file);
    const std::map<std::string, std::string> before = brn_test::snapshot(dir.file("outside"), true);
    std::vector<std::string> argv = {BRN_INSTALL_PROGRAM};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    brn_test::RunOptions options;
    options.cwd = dir.path();
    options.umask = 022;
    options.env = {"TZ=UTC", "PATH=/usr/bin:/bin"};
    brn_test::RunResult r = brn_test::run_program(BRN_INSTALL_PROGRAM, argv, options);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(brn_test::stat_of(dir.file("outside/d")).st_mode & 07777, row.outside_mode);
    EXPECT_EQ(brn_test::exists(dir.file("outside/d/src")), row.outside_file);
    EXPECT_FALSE(brn_test::exists(dir.file("outside/d/y")));
    // Refused: not a byte, mode or time outside changes.
    if (row.status != 0) {
      EXPECT_EQ(brn_test::snapshot(dir.file("outside"), true), before);
    }
  }
}

}  // namespace
