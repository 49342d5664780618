// Whatever the strip program leaves in the directory it works in (scratch
// files, a tree of subdirectories, links, FIFOs, directories it cannot
// search) goes with that directory when the run ends, normally or by a
// signal; what a link there points to stays as it was.
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/install/install_cli.h"
#include "tests/support/test_support.h"

namespace {

// A tree below the working directory: a scratch file, nested
// subdirectories, a FIFO, links to a file and to a directory outside, and
// a subdirectory with no permission bits over a file.
const char kTree[] =
    ": > scratch; mkdir -p sub/deeper; : > sub/deeper/f; mkfifo sub/fifo\n"
    "ln -s ../../outside/keep sub/deeper/keep; ln -s ../outside top-link\n"
    "mkdir sub/closed; : > sub/closed/x; chmod 0 sub/closed\n";
// A chain of 40 nested directories with a file at the bottom.
const char kChain[] =
    "p=.; i=0; while [ $i -lt 40 ]; do p=$p/d; i=$((i+1)); done\n"
    "mkdir -p $p; : > $p/f; ln -s ../../../../outside $p/link\n";
// The strip program ends the run itself, while it is still running: the
// signal is pending before it exits, so brn_install takes it in its wait.
const char kInterrupt[] = "kill -TERM $PPID\n";
const char kStripped[] = "printf stripped > \"$1\"\n";

TEST(StripLeftovers, NothingOfTheRunStaysBesideTheTarget) {
  struct Row {
    const char* name;
    std::string script;  // body of the strip program
    const char* option;  // "-S" or "-v"
    bool as_nobody;
    int signal;       // that ended brn_install (143 as a shell shows SIGTERM), 0 when it exited
    int status;       // when it exited
    const char* dst;  // afterwards; null when absent
  };
  // clang-format off
  const Row rows[] = {
      {"tree, interrupted", std::string(kTree) + kInterrupt, "-v", false, SIGTERM, -1, nullptr},
      {"tree, interrupted, -S", std::string(kTree) + kInterrupt, "-S", false, SIGTERM, -1, "old"},
      {"tree, interrupted, as 65534", std::string(kTree) + kInterrupt, "-v", true, SIGTERM, -1, nullptr},
      {"tree, normal end", std::string(kTree) + kStripped, "-S", false, 0, 0, "stripped"},
      {"tree, normal end, as 65534", std::string(kTree) + kStripped, "-v", true, 0, 0, "stripped"},
      {"tree, strip fails", std::string(kTree) + "exit 3\n", "-v", false, 0, 3, nullptr},
      {"chain, interrupted", std::string(kChain) + kInterrupt, "-S", false, SIGTERM, -1, "old"},
      {"chain, normal end", std::string(kChain) + kStripped, "-v", false, 0, 0, "stripped"},
      {"chain, normal end, as 65534", std::string(kChain) + kStripped, "-v", true, 0, 0, "stripped"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.as_nobody && !brn_test::can_drop_privileges()) continue;
    brn_test::TempDir dir;
    brn_test::write_file(dir.file("src"), "new");
    // With -S the run replaces an old target, otherwise it creates one.
    const bool target_exists = row.option == std::string("-S");
    if (target_exists) brn_test::write_file(dir.file("dst"), "old");
    ASSERT_EQ(0, mkdir(dir.file("outside").c_str(), 0755));
    brn_test::write_file(dir.file("outside/keep"), "keep", 0644);
    brn_test::write_file(dir.file("strip.sh"), "#!/bin/sh\n" + row.script, 0755);
    const std::vector<std::string> before = brn_test::list_dir(dir.path());

    brn_test::RunOptions options;
    options.cwd = dir.path();
    options.as_nobody = row.as_nobody;
    options.env = {"TZ=UTC", "PATH=/usr/bin:/bin", "STRIPBIN=" + dir.file("strip.sh")};
    const std::string program = row.as_nobody ? brn_test::program_for_nobody(BRN_INSTALL_PROGRAM)
                                              : std::string(BRN_INSTALL_PROGRAM);
    brn_test::RunResult r =
        brn_test::run_program(program, {"brn_install", "-s", row.option, "src", "dst"}, options);
    EXPECT_EQ(row.signal, r.signal) << r.err;
    if (row.signal == 0) {
      EXPECT_EQ(row.status, r.status) << r.err;
    }

    std::vector<std::string> expected = before;
    if (row.dst != nullptr && !target_exists) {
      expected.insert(expected.begin(), "dst");
    }
    EXPECT_EQ(expected, brn_test::list_dir(dir.path()));
    if (row.dst != nullptr) {
      EXPECT_EQ(row.dst, brn_test::read_file(dir.file("dst")));
    }
    EXPECT_EQ((std::vector<std::string>{"keep"}), brn_test::list_dir(dir.file("outside")));
    EXPECT_EQ("keep", brn_test::read_file(dir.file("outside/keep")));
    EXPECT_EQ(0644u, install_cli::mode_of(dir.file("outside/keep")));
    EXPECT_EQ(0755u, install_cli::mode_of(dir.file("outside")));
  }
}

}  // namespace
