// A strip program named by a relative path is found from brn_install's
// working directory, although it runs in a directory of its own.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/install/install_cli.h"
#include "tests/support/test_support.h"

namespace {

TEST(StripProgramPath, RelativeNameIsFoundFromTheWorkingDirectory) {
  struct Row {
    const char* stripbin;
    int status;
    const char* content;  // of dst, or null when there is none
  };
  const Row rows[] = {
      {"tools/strip.sh", 0, "stripped\n"},
      {"./tools/strip.sh", 0, "stripped\n"},
      // Its own failure status, with no message.
      {"./tools/fail.sh", 3, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stripbin);
    brn_test::TempDir dir;
    brn_test::write_file(dir.file("src"), "content\n");
    mkdir(dir.file("tools").c_str(), 0755);
    brn_test::write_file(dir.file("tools/strip.sh"), "#!/bin/sh\necho stripped > \"$1\"\n", 0755);
    brn_test::write_file(dir.file("tools/fail.sh"), "#!/bin/sh\nexit 3\n", 0755);
    brn_test::RunResult r = install_cli::run_install(dir.path(), {"-s", "src", "dst"},
                                                     {std::string("STRIPBIN=") + row.stripbin});
    EXPECT_EQ(row.status, r.status);
    EXPECT_EQ("", r.err);
    if (row.content != nullptr) {
      EXPECT_EQ(row.content, brn_test::read_file(dir.file("dst")));
    } else {
      EXPECT_FALSE(brn_test::exists(dir.file("dst")));
    }
  }
}

}  // namespace
