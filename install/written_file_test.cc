// Tests of the record of the file being written: where it is made, and that
// it either takes the target's place or leaves nothing behind.
#include "install/written_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using namespace brn;

namespace {

// A target named relative to the working directory, as a whole path.
TargetName at(const std::string& path) {
  return TargetName{AT_FDCWD, path.c_str(), 0, path.c_str()};
}

TEST(WrittenFile, TemporaryNameInTargetsDirectoryThenKept) {
  brn_test::TempDir dir;
  std::string target = dir.file("target");
  brn_test::write_file(target, "old");
  WrittenFile file;
  TargetName name = at(target);
  ASSERT_EQ(create_temporary_file(&file, &name, true), WrittenResult::created);
  EXPECT_EQ(std::string(file.path).rfind(dir.path() + "/INS@", 0), 0u) << file.path;
  struct stat st;
  ASSERT_EQ(fstat(file.fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(fcntl(file.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ASSERT_EQ(write(file.fd, "new", 3), 3);

  ASSERT_EQ(close_written_file(&file), 0);
  EXPECT_EQ(file.fd, -1);
  ASSERT_EQ(keep_written_file(&file), 0);
  EXPECT_EQ(file.kind, WrittenKind::none);
  // Once kept, discarding does nothing.
  discard_written_file(&file);
  EXPECT_EQ(brn_test::read_file(target), "new");
  EXPECT_EQ(brn_test::list_dir(dir.path()), std::vector<std::string>{"target"});
}

TEST(WrittenFile, DiscardRemovesItAndKeepsErrno) {
  brn_test::TempDir dir;
  WrittenFile file;
  std::string target = dir.file("target");
  TargetName name = at(target);
  ASSERT_EQ(create_temporary_file(&file, &name, true), WrittenResult::created);
  errno = EXDEV;
  discard_written_file(&file);
  EXPECT_EQ(errno, EXDEV);
  EXPECT_EQ(file.kind, WrittenKind::none);
  EXPECT_EQ(file.fd, -1);
  EXPECT_TRUE(brn_test::list_dir(dir.path()).empty());
}

// A file written in place is the target itself: keeping it only closes it,
// discarding it removes the target.
TEST(WrittenFile, InPlaceKindsEndUnderTheTargetsOwnName) {
  for (WrittenKind kind :
       {WrittenKind::in_place, WrittenKind::created_in_place, WrittenKind::kept}) {
    for (bool keep : {true, false}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + (keep ? " kept" : " discarded"));
      brn_test::TempDir dir;
      std::string target = dir.file("target");
      brn_test::write_file(target, "new");
      WrittenFile file;
      TargetName name = at(target);
      adopt_written_target(&file, kind, open(target.c_str(), O_RDONLY), &name);
      if (keep) {
        ASSERT_EQ(close_written_file(&file), 0);
        ASSERT_EQ(keep_written_file(&file), 0);
      } else {
        discard_written_file(&file);
      }
      EXPECT_EQ(file.kind, WrittenKind::none);
      EXPECT_EQ(brn_test::list_dir(dir.path()),
                keep ? std::vector<std::string>{"target"} : std::vector<std::string>{});
    }
  }
}

TEST(WrittenFile, FailuresLeaveNothingAndNameWhatFailed) {
  brn_test::TempDir dir;
  WrittenFile file;
  // A directory part that leaves no room for the template.
  std::string long_target = std::string(250, 'd') + "/x";
  TargetName long_name = at(long_target);
  EXPECT_EQ(create_temporary_file(&file, &long_name, true), WrittenResult::name_too_long);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(file.fd, -1);
  EXPECT_EQ(file.kind, WrittenKind::none);

  std::string missing = dir.file("no/such/target");
  TargetName missing_name = at(missing);
  EXPECT_EQ(create_temporary_file(&file, &missing_name, true), WrittenResult::failed);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(std::string(file.path), dir.file("no/such/INS@XXXXXX"));

  // A failed rename leaves the file for the caller to discard, its name
  // still there for the message.
  std::string unreachable = dir.file("no/such/target");
  std::string target = dir.file("target");
  TargetName name = at(target);
  ASSERT_EQ(create_temporary_file(&file, &name, true), WrittenResult::created);
  file.target.name = unreachable.c_str();
  ASSERT_EQ(close_written_file(&file), 0);
  EXPECT_EQ(keep_written_file(&file), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(file.kind, WrittenKind::temporary_name);
  std::string temporary = file.path;
  discard_written_file(&file);
  EXPECT_EQ(std::string(file.path), temporary);
  EXPECT_TRUE(brn_test::list_dir(dir.path()).empty());
}

// The private form: a directory of its own, 0700, holding the file under
// the target's base name; keeping renames it out, discarding removes both.
TEST(WrittenFile, PrivateFileLivesInADirectoryOfItsOwn) {
  struct Row {
    const char* base;
    const char* name;  // as a program started in the directory is given it
    bool keep;
  };
  const Row rows[] = {{"prog", "prog", true}, {"-dest", "./-dest", true}, {"prog", "prog", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.base) + (row.keep ? " kept" : " discarded"));
    brn_test::TempDir dir;
    std::string target = dir.file(row.base);
    WrittenFile file;
    TargetName name = at(target);
    ASSERT_EQ(create_private_file(&file, &name, false), WrittenResult::created);
    EXPECT_EQ(std::string(file.own_name).rfind(dir.path() + "/INS@", 0), 0u) << file.own_name;
    EXPECT_EQ(std::string(file.name), row.name);
    struct stat st;
    ASSERT_EQ(fstat(file.directory_fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(fstat(file.fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(fcntl(file.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ASSERT_EQ(write(file.fd, "new", 3), 3);
    if (row.keep) {
      ASSERT_EQ(close_written_file(&file), 0);
      ASSERT_EQ(keep_written_file(&file), 0);
    }
    discard_written_file(&file);
    EXPECT_EQ(file.fd, -1);
    EXPECT_EQ(file.directory_fd, -1);
    std::vector<std::string> left = brn_test::list_dir(dir.path());
    EXPECT_EQ(left, row.keep ? std::vector<std::string>{row.base} : std::vector<std::string>{});
    if (row.keep) {
      EXPECT_EQ(brn_test::read_file(target), "new");
    }
  }
}

}  // namespace
