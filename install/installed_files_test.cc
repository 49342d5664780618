// The set of installed files finds exactly what was noted, up to its
// capacity, however the slots collide.
#include "install/installed_files.h"

#include <gtest/gtest.h>

using namespace brn;

namespace {

struct stat file(dev_t device, ino_t inode) {
  struct stat st = {};
  st.st_dev = device;
  st.st_ino = inode;
  return st;
}

TEST(InstalledFiles, FindsWhatWasNotedAndNothingElse) {
  InstalledFiles files;
  ASSERT_TRUE(make_installed_files(&files, 1000));
  // Inodes that differ only in high bits, and one inode on two devices.
  for (ino_t i = 1; i <= 999; ++i) {
    struct stat st = file(7, i << 20);
    note_installed(&files, &st);
  }
  struct stat other_device = file(8, 5 << 20);
  note_installed(&files, &other_device);
  struct stat again = file(7, 1 << 20);
  note_installed(&files, &again);
  EXPECT_EQ(1000u, files.count);

  for (ino_t i = 1; i <= 999; ++i) {
    struct stat st = file(7, i << 20);
    EXPECT_TRUE(was_installed(&files, &st)) << i;
  }
  EXPECT_TRUE(was_installed(&files, &other_device));
  for (const struct stat& absent : {file(7, 1000 << 20), file(9, 5 << 20), file(7, 3)}) {
    EXPECT_FALSE(was_installed(&files, &absent));
  }
  // Beyond the capacity nothing more is added; inode 0 is never a file.
  struct stat beyond = file(7, 1);
  note_installed(&files, &beyond);
  EXPECT_FALSE(was_installed(&files, &beyond));
  struct stat unknown = file(7, 0);
  EXPECT_FALSE(was_installed(&files, &unknown));
  release_installed_files(&files);
}

}  // namespace
