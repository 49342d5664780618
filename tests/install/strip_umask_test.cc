// A file to strip is installed under any file-creation mask, as a file that
// is not stripped is: the private directory it is written in is the run's
// own, whatever the mask would have left of its bits.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/install/install_cli.h"
#include "tests/support/test_support.h"

namespace {

TEST(StripUmask, AMaskWithoutTheOwnersBitsStillInstalls) {
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "needs root to run as 65534";
  for (const char* strip : std::vector<const char*>{"-s", nullptr}) {
    SCOPED_TRACE(strip != nullptr ? strip : "not stripped");
    brn_test::TempDir dir;
    brn_test::write_file(dir.file("src"), "content\n", 0644);
    brn_test::write_file(dir.file("strip.sh"), "#!/bin/sh\necho stripped > \"$1\"\n", 0755);
    std::vector<std::string> argv = {"brn_install", "-m", "755", "src", "dst"};
    if (strip != nullptr) argv.insert(argv.begin() + 1, strip);
    brn_test::RunOptions options;
    options.cwd = dir.path();
    options.umask = 0277;
    options.as_nobody = true;
    options.env = {"TZ=UTC", "PATH=/usr/bin:/bin", "STRIPBIN=" + dir.file("strip.sh")};
    brn_test::RunResult r =
        brn_test::run_program(brn_test::program_for_nobody(BRN_INSTALL_PROGRAM), argv, options);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(strip != nullptr ? "stripped\n" : "content\n", brn_test::read_file(dir.file("dst")));
    EXPECT_EQ(0755u, install_cli::mode_of(dir.file("dst")));
    EXPECT_EQ((std::vector<std::string>{"dst", "src", "strip.sh"}), brn_test::list_dir(dir.path()));
  }
}

}  // namespace
