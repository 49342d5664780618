// A strip program named by a relative path, or found through a relative
// entry of PATH, is found from brn_install's working directory, although it
// runs in a directory of its own.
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

// A name without '/' is searched in PATH as a shell does: relative entries,
// '.' and empty entries from the working directory, in order, skipping what
// is not an executable file.
TEST(StripProgramPath, NameIsSearchedInPathFromTheWorkingDirectory) {
  struct Row {
    const char* path;
    int status;
    const char* content;  // of dst, or the message when it failed
  };
  const std::string not_found =
      "brn_install: error: stripping dst: cannot run mystrip: No such file or directory\n";
  const std::string too_long =
      "brn_install: error: stripping dst: cannot run mystrip: File name too long\n";
  // An entry longer than the path limit, and one with a name longer than the
  // name limit: what was too long is reported, not a missing name.
  const std::string long_entry = "/" + std::string(5000, 'e') + ":nowhere";
  const std::string long_name = "/" + std::string(300, 'n') + ":nowhere";
  const Row rows[] = {
      {"tools:/usr/bin:/bin", 0, "tools\n"},
      {"./tools:/usr/bin:/bin", 0, "tools\n"},
      {".:/usr/bin:/bin", 0, "here\n"},
      {":/usr/bin:/bin", 0, "here\n"},
      {"/usr/bin::/bin", 0, "here\n"},
      {"/usr/bin:/bin:", 0, "here\n"},
      // A file that cannot be run and a directory of the name are passed over.
      {"plain:listed:tools", 0, "tools\n"},
      {"plain:/usr/bin", 71,
       "brn_install: error: stripping dst: cannot run mystrip: Permission denied\n"},
      {"nowhere:/usr/bin:/bin", 71, not_found.c_str()},
      {long_entry.c_str(), 71, too_long.c_str()},
      {long_name.c_str(), 71, too_long.c_str()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    brn_test::TempDir dir;
    brn_test::write_file(dir.file("src"), "content\n");
    for (const char* sub : {"tools", "plain", "listed", "listed/mystrip"}) {
      mkdir(dir.file(sub).c_str(), 0755);
    }
    brn_test::write_file(dir.file("tools/mystrip"), "#!/bin/sh\necho tools > \"$1\"\n", 0755);
    brn_test::write_file(dir.file("mystrip"), "#!/bin/sh\necho here > \"$1\"\n", 0755);
    brn_test::write_file(dir.file("plain/mystrip"), "#!/bin/sh\necho plain > \"$1\"\n", 0644);
    // The test's own PATH in place of the one run_install sets.
    brn_test::RunOptions options;
    options.cwd = dir.path();
    options.env = {"TZ=UTC", std::string("PATH=") + row.path, "STRIPBIN=mystrip"};
    brn_test::RunResult r =
        brn_test::run_program(BRN_INSTALL_PROGRAM, {"brn_install", "-s", "src", "dst"}, options);
    EXPECT_EQ(row.status, r.status);
    if (row.status == 0) {
      EXPECT_EQ("", r.err);
      EXPECT_EQ(row.content, brn_test::read_file(dir.file("dst")));
    } else {
      EXPECT_EQ(row.content, r.err);
      EXPECT_FALSE(brn_test::exists(dir.file("dst")));
    }
  }
}

}  // namespace
