// Version banner: the name rules and the line's layout.
#include "common/version_banner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using namespace brn;

namespace {

// Points descriptor 1 at a file in a temporary directory while the banner prints, then restores it
// and returns the file's text.
std::string banner_of(const char* invoked_as, int* result) {
  brn_test::TempDir dir;
  std::string path = dir.file("out");
  // Output buffered earlier would otherwise land in the captured file.
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  *result = print_version_banner(invoked_as);
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return brn_test::read_file(path);
}

TEST(VersionBanner, NameRules) {
  char tail[64];
  // Built from the constants the banner itself prints, so the rows hold for any version.
  snprintf(tail, sizeof tail, " - Brindle version %d.%d.%d (%07x-git)\n", brn_version_major,
           brn_version_minor, brn_version_patch, brn_source_revision);
  // "tools/a.b.exe" loses its directory, then only ".exe"; "dir/" has nothing after the separator,
  // so its line starts with the tail.
  const struct {
    const char* invoked_as;
    const char* name;
  } rows[] = {
      {"brn_install", "brn_install"},
      {"C:\\tools\\brn_install.exe", "brn_install"},
      {"/usr/local/bin/brn_touch", "brn_touch"},
      {"tools/a.b.exe", "a.b"},
      {"x:y", "y"},
      {"dir/", ""},
      {nullptr, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.invoked_as ? row.invoked_as : "(null)");
    int result = -1;
    EXPECT_EQ(banner_of(row.invoked_as, &result), std::string(row.name) + tail);
    EXPECT_EQ(result, 0);
  }
}

// %07x pads but never cuts: 0x1a2b gives "0001a2b", while an eight-digit revision keeps all eight.
TEST(VersionBanner, RevisionIsSevenHexDigitsAtLeast) {
  int result = -1;
  std::string line = banner_of("p", &result);
  size_t open = line.find('(');
  size_t dash = line.find("-git)");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(dash, std::string::npos);
  // For "(0001a2b-git)" open is 0 and dash 8, counted from the parenthesis, so 7 characters are
  // taken.
  std::string hex = line.substr(open + 1, dash - open - 1);
  EXPECT_GE(hex.size(), 7u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
