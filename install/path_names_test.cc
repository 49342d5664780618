// Tests of the path splitting shared by the target name and the temporary
// file's directory, of the directory the system resolves a path through, and
// of the null-device names.
#include "install/path_names.h"

#include <cstring>

#include <gtest/gtest.h>

using namespace brn;

namespace {

TEST(DirectoryPartLength, LastSeparatorOfEitherKindOrDrivePrefix) {
  struct Row {
    const char* path;
    size_t length;
  };
  const Row rows[] = {
      {"x", 0},      {"", 0},       {"/x", 1},   {"d/", 2},   {"a/b", 2}, {"a\\b", 2},
      {"a/b\\c", 4}, {"a\\b/c", 4}, {"a//b", 3}, {"c:x", 2},  {"Z:x", 2}, {"c:", 2},
      {"c:d/x", 4},  {"1:x", 0},    {":x", 0},   {"cc:x", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(directory_part_length(row.path), row.length);
  }
}

TEST(ResolvedDirectoryLength, TextBeforeTheLastSlashWithoutItsSlashes) {
  struct Row {
    const char* path;
    size_t length;
  };
  const Row rows[] = {
      {"x", 0},      {"", 0},       {"/x", 0},    {"//x", 0},    {"d/", 1},     {"d//", 1},
      {"a/b", 1},    {"a//b", 1},   {"a\\b", 0},  {"C:\\zz", 0}, {"c:x", 0},    {"c:/x", 2},
      {"a/b\\c", 1}, {"a\\b/c", 3}, {"a/b\\", 1}, {"./x", 1},    {"a/b/c/", 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(resolved_directory_length(row.path), row.length);
  }
}

TEST(IsNullDeviceName, ThreeNamesInAnyCase) {
  for (const char* name : {"/dev/null", "/DEV/NULL", "nul", "NUL", "/dev/nul", "/Dev/Nul"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_null_device_name(name));
  }
  for (const char* name : {"", "null", "/dev/null/", "nul.txt", "./nul", "/dev/zero"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_null_device_name(name));
  }
}

}  // namespace
