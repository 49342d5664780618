// Resolving a directory operand: a symbolic link is followed only when the
// runner, the directory's owner or (for root) root owns it; any depth is
// reached while each name fits; a loop or a missing directory fails with
// the system's error.
#include "install/operand_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using namespace brn;

namespace {

using brn_test::TempDir;

constexpr uid_t kOther = 1234;

// The inode the descriptor holds, or 0.
ino_t inode_of(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 ? st.st_ino : 0;
}

TEST(OperandDirectory, LinksAreFollowedByTheirOwners) {
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "needs root to give links away";
  struct Row {
    const char* name;
    bool as_root;     // else the run is uid 65534's
    uid_t directory;  // owner of the directory holding the link
    mode_t mode;      // its mode
    uid_t link;       // owner of the link
    bool followed;    // else refused with EACCES
  };
  const uid_t nobody = brn_test::kNobody;
  // clang-format off
  const Row rows[] = {
      {"root, another user's link in a sticky directory open to all", true, 0, 01777, nobody, false},
      {"root, another user's link in a directory open to all", true, 0, 0777, nobody, false},
      {"root, a third user's link in a user's directory", true, nobody, 0755, kOther, false},
      {"root, the directory owner's link", true, nobody, 0755, nobody, true},
      {"root, its own link in its own tree", true, 0, 0755, 0, true},
      {"root, its own link in a sticky directory open to all", true, 0, 01777, 0, true},
      {"a user, another user's link in a sticky directory open to all", false, 0, 01777, kOther, false},
      {"a user, another user's link in a directory open to all", false, 0, 0777, kOther, true},
      {"a user, its own link in a sticky directory open to all", false, 0, 01777, nobody, true},
      {"a user, the directory owner's link there", false, kOther, 01777, kOther, true},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("att").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../real", dir.file("att/x").c_str()), 0);
    ASSERT_EQ(lchown(dir.file("att/x").c_str(), row.link, row.link), 0);
    ASSERT_EQ(chown(dir.file("att").c_str(), row.directory, row.directory), 0);
    ASSERT_EQ(chmod(dir.file("att").c_str(), row.mode), 0);
    const ino_t real = brn_test::stat_of(dir.file("real")).st_ino;
    brn_test::RunOptions options;
    options.cwd = dir.path();
    options.as_nobody = !row.as_root;
    brn_test::RunResult result = brn_test::run_in_child(
        [&] {
          for (const char* path : {"att/x", "att/x/", "./att//x/."}) {
            errno = 0;
            int fd = open_operand_directory(path, strlen(path));
            int error = errno;
            bool followed = fd >= 0 && inode_of(fd) == real;
            if (fd >= 0) close(fd);
            if (followed != row.followed) return 1;
            if (!row.followed && (fd >= 0 || error != EACCES)) return 2;
          }
          // The same rule for one name in a held directory.
          int att = open("att", O_PATH | O_DIRECTORY | O_CLOEXEC);
          int fd = open_directory_component(att, "x");
          bool followed = fd >= 0 && inode_of(fd) == real;
          return followed == row.followed ? 0 : 3;
        },
        options);
    EXPECT_EQ(result.status, 0) << result.err;
  }
}

TEST(OperandDirectory, PathsAndTheirFailures) {
  TempDir dir;
  // Deeper than the path limit, each name within it, made level by level.
  std::string deep;
  int level = open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (deep.size() < 5000) {
    const std::string name(200, 'd');
    ASSERT_EQ(mkdirat(level, name.c_str(), 0755), 0);
    int next = openat(level, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(level);
    level = next;
    deep += (deep.empty() ? "" : "/") + name;
  }
  const ino_t deepest = inode_of(level);
  close(level);
  ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
  ASSERT_EQ(symlink("gone", dir.file("dangling").c_str()), 0);
  brn_test::write_file(dir.file("file"), "x");
  struct Row {
    std::string path;
    int error;  // 0: a directory is reached
  };
  const Row rows[] = {
      {"", 0},
      {"/", 0},
      {"loop", ELOOP},
      {"dangling", ENOENT},
      {"file", ENOTDIR},
      {"file/x", ENOTDIR},
      {"missing/x", ENOENT},
      {std::string(256, 'n'), ENAMETOOLONG},
  };
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  int fd = open_operand_directory(deep.c_str(), deep.size());
  EXPECT_EQ(inode_of(fd), deepest);
  if (fd >= 0) close(fd);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    errno = 0;
    int fd = open_operand_directory(row.path.c_str(), row.path.size());
    EXPECT_EQ(fd >= 0 ? 0 : errno, row.error);
    if (fd >= 0) close(fd);
  }
  ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
