// brn_install -d run as a build runs it: each row a command line with the
// user and the descriptors it starts with, and the status, messages and
// modes it must give.  A run that cannot make or reach a directory says so;
// it never ends with status 0 and nothing done.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/install/install_cli.h"
#include "tests/support/test_support.h"

namespace {

using brn_test::TempDir;

// "$" in a row's words stands for the test directory's absolute path.
std::string expand(const std::string& text, const std::string& dir) {
  std::string out;
  for (char c : text) out += c == '$' ? dir : std::string(1, c);
  return out;
}

void make_directory(const TempDir& dir, const char* name, mode_t mode, uid_t owner) {
  ASSERT_EQ(mkdir(dir.file(name).c_str(), 0700), 0) << name;
  ASSERT_EQ(chown(dir.file(name).c_str(), owner, owner), 0) << name;
  ASSERT_EQ(chmod(dir.file(name).c_str(), mode), 0) << name;
}

void nothing(const TempDir&) {}

// A directory of 65534's own that it may search and write but not read.
void own_unreadable(const TempDir& d) { make_directory(d, "u", 0311, brn_test::kNobody); }

void existing(const TempDir& d) { make_directory(d, "old", 0755, geteuid()); }

struct Row {
  const char* name;
  std::vector<std::string> args;
  std::function<void(const TempDir&)> setup;
  bool as_nobody;
  int open_files_limit;  // -1: the test's own
  int status;
  std::string err;
  std::vector<std::pair<std::string, unsigned>> modes;  // afterwards
  std::vector<std::string> missing;                     // afterwards
};

TEST(DirectoryMode, RunsUnderTheirConditionsGiveTheirResults) {
  // clang-format off
  const Row rows[] = {
      {"-m 700 on one's own directory one may not read, as 65534",
       {"-d", "-m", "700", "u"}, own_unreadable, true, -1, 0, "", {{"u", 0700}}, {}},
      {"-m 700 below one's own directory one may not read, as 65534",
       {"-d", "-m", "700", "u/v/w"}, own_unreadable, true, -1, 0, "",
       {{"u", 0311}, {"u/v", 0755}, {"u/v/w", 0700}}, {}},
      {"an absolute path with no descriptor to spare",
       {"-d", "$/new/leaf"}, nothing, false, 3, 71,
       "brn_install: error: mkdir $/new/leaf: Too many open files\n", {}, {"new"}},
      {"an existing absolute path with no descriptor to spare",
       {"-d", "-m", "700", "$/old"}, existing, false, 3, 71,
       "brn_install: error: mkdir $/old: Too many open files\n", {{"old", 0755}}, {}},
      {"a relative path with no descriptor to spare",
       {"-d", "new"}, nothing, false, 3, 71,
       "brn_install: error: mkdir new: Too many open files\n", {}, {"new"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.as_nobody && !brn_test::can_drop_privileges()) continue;
    if (row.open_files_limit >= 0 && !BRN_STATIC_PROGRAMS) continue;
    TempDir dir;
    row.setup(dir);
    std::vector<std::string> argv = {"brn_install"};
    for (const std::string& arg : row.args) argv.push_back(expand(arg, dir.path()));
    brn_test::RunOptions options;
    options.cwd = dir.path();
    options.umask = 022;
    options.as_nobody = row.as_nobody;
    options.open_files_limit = row.open_files_limit;
    std::string program = BRN_INSTALL_PROGRAM;
    if (row.as_nobody) program = brn_test::program_for_nobody(program);
    brn_test::RunResult r = brn_test::run_program(program, argv, options);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expand(row.err, dir.path()));
    for (const auto& [name, mode] : row.modes) {
      EXPECT_EQ(install_cli::mode_of(dir.file(name)), mode) << name;
    }
    for (const std::string& name : row.missing) {
      EXPECT_FALSE(brn_test::exists(dir.file(name))) << name;
    }
  }
}

}  // namespace
