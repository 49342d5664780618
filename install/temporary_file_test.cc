// Tests of the temporary-file record: where it is made, and that it either
// takes the target's place or leaves nothing behind.
#include "install/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using namespace brn;

namespace {

TEST(TemporaryFile, MadePrivateInTargetsDirectoryThenPublished) {
  brn_test::TempDir dir;
  std::string target = dir.file("target");
  brn_test::write_file(target, "old");
  TemporaryFile file;
  ASSERT_EQ(create_temporary_file(&file, target.c_str()), TemporaryResult::created);
  EXPECT_EQ(std::string(file.path).rfind(dir.path() + "/INS@", 0), 0u) << file.path;
  struct stat st;
  ASSERT_EQ(fstat(file.fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(fcntl(file.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ASSERT_EQ(write(file.fd, "new", 3), 3);

  ASSERT_EQ(publish_temporary_file(&file, target.c_str()), 0);
  EXPECT_FALSE(file.pending);
  // Once published, discarding only closes.
  discard_temporary_file(&file);
  EXPECT_EQ(file.fd, -1);
  EXPECT_EQ(brn_test::read_file(target), "new");
  EXPECT_EQ(brn_test::list_dir(dir.path()), std::vector<std::string>{"target"});
}

TEST(TemporaryFile, DiscardRemovesItAndKeepsErrno) {
  brn_test::TempDir dir;
  TemporaryFile file;
  ASSERT_EQ(create_temporary_file(&file, dir.file("target").c_str()), TemporaryResult::created);
  errno = EXDEV;
  discard_temporary_file(&file);
  EXPECT_EQ(errno, EXDEV);
  EXPECT_FALSE(file.pending);
  EXPECT_EQ(file.fd, -1);
  EXPECT_TRUE(brn_test::list_dir(dir.path()).empty());
}

TEST(TemporaryFile, FailuresLeaveNothingAndNameWhatFailed) {
  brn_test::TempDir dir;
  TemporaryFile file;
  // A directory part that leaves no room for the template.
  std::string long_target = std::string(250, 'd') + "/x";
  EXPECT_EQ(create_temporary_file(&file, long_target.c_str()), TemporaryResult::name_too_long);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(file.fd, -1);
  EXPECT_FALSE(file.pending);

  std::string missing = dir.file("no/such/target");
  EXPECT_EQ(create_temporary_file(&file, missing.c_str()), TemporaryResult::failed);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(std::string(file.path), dir.file("no/such/INS@XXXXXX"));

  // A failed publication leaves the file pending for the caller to discard.
  ASSERT_EQ(create_temporary_file(&file, dir.file("target").c_str()), TemporaryResult::created);
  EXPECT_EQ(publish_temporary_file(&file, dir.file("no/such/target").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(file.pending);
  discard_temporary_file(&file);
  EXPECT_TRUE(brn_test::list_dir(dir.path()).empty());
}

// The private form: a directory of its own, 0700, holding the file under
// the target's base name; publishing renames it out, discarding removes both.
TEST(TemporaryFile, PrivateFileLivesInADirectoryOfItsOwn) {
  struct Row {
    const char* base;
    const char* name;  // as a program started in the directory is given it
    bool publish;
  };
  const Row rows[] = {{"prog", "prog", true}, {"-dest", "./-dest", true}, {"prog", "prog", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.base) + (row.publish ? " published" : " discarded"));
    brn_test::TempDir dir;
    std::string target = dir.file(row.base);
    TemporaryFile file;
    ASSERT_EQ(create_private_file(&file, target.c_str()), TemporaryResult::created);
    EXPECT_EQ(std::string(file.path).rfind(dir.path() + "/INS@", 0), 0u) << file.path;
    EXPECT_EQ(std::string(file.name), row.name);
    struct stat st;
    ASSERT_EQ(fstat(file.directory_fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(fstat(file.fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(fcntl(file.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ASSERT_EQ(write(file.fd, "new", 3), 3);
    if (row.publish) {
      ASSERT_EQ(publish_temporary_file(&file, target.c_str()), 0);
    }
    discard_temporary_file(&file);
    EXPECT_EQ(file.fd, -1);
    std::vector<std::string> left = brn_test::list_dir(dir.path());
    EXPECT_EQ(left, row.publish ? std::vector<std::string>{row.base} : std::vector<std::string>{});
    if (row.publish) {
      EXPECT_EQ(brn_test::read_file(target), "new");
    }
  }
}

}  // namespace
