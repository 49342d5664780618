// Replacements that would destroy what a run must keep are refused before
// anything changes: a target the same run has just installed, and a backup
// name that is the source itself.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/install/install_cli.h"
#include "tests/support/test_support.h"

namespace {

using brn_test::list_dir;
using brn_test::read_file;
using brn_test::write_file;

// Every file below dir with its content, one per line.
std::string tree_of(const std::string& dir, const std::string& rel = "") {
  std::string text;
  for (const std::string& name : list_dir(dir + rel)) {
    std::string path = rel + "/" + name;
    if (S_ISDIR(brn_test::stat_of(dir + path).st_mode)) {
      text += tree_of(dir, path);
    } else {
      text += path + " [" + read_file(dir + path) + "]\n";
    }
  }
  return text;
}

TEST(BackupRefusals, SameBaseNameTwiceNeverReplacesWhatTheRunInstalled) {
  struct Row {
    std::vector<std::string> options;
    std::string out;
    bool backup;
  };
  const Row rows[] = {
      {{"-b", "-v"}, "install: d3/f -> d3/f.old\ninstall: d1/f -> d3/f\n", true},
      {{"-S", "-b"}, "", true},
      {{"-b", "-C"}, "", true},
      {{}, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(install_cli::joined(row.options));
    brn_test::TempDir dir;
    for (const char* d : {"d1", "d2", "d3"}) mkdir(dir.file(d).c_str(), 0755);
    write_file(dir.file("d1/f"), "one\n");
    write_file(dir.file("d2/f"), "two\n");
    write_file(dir.file("g"), "g\n");
    write_file(dir.file("d3/f"), "important\n");
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"d1/f", "d2/f", "g", "d3"});
    brn_test::RunResult r = install_cli::run_install(dir.path(), args);
    EXPECT_EQ(64, r.status);
    EXPECT_EQ(row.out, r.out);
    EXPECT_EQ("brn_install: error: will not overwrite just-created 'd3/f' with 'd2/f'\n", r.err);
    // The first file is installed, the old target kept; the run stopped at
    // the refused file.
    std::string expected = "/f [one\n]\n";
    if (row.backup) expected += "/f.old [important\n]\n";
    EXPECT_EQ(expected, tree_of(dir.path() + "/d3"));
  }
}

TEST(BackupRefusals, BackupNameThatIsTheSourceIsRefusedBeforeAnythingChanges) {
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {{"-b", "f1.old", "f1"}, "backup f1.old and source f1.old are the same file"},
      {{"-S", "-b", "f1.old", "f1"}, "backup f1.old and source f1.old are the same file"},
      {{"-B", ".k", "f1.k", "f1"}, "backup f1.k and source f1.k are the same file"},
      // The backup name and the source are one file under two names.
      {{"-b", "link", "f1"}, "backup f1.old and source link are the same file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(install_cli::joined(row.args));
    brn_test::TempDir dir;
    write_file(dir.file("f1"), "old target\n");
    write_file(dir.file("f1.old"), "source\n");
    write_file(dir.file("f1.k"), "source\n");
    ASSERT_EQ(0, link(dir.file("f1.old").c_str(), dir.file("link").c_str()));
    std::string before = tree_of(dir.path());
    brn_test::RunResult r = install_cli::run_install(dir.path(), row.args);
    EXPECT_EQ(64, r.status);
    EXPECT_EQ("brn_install: error: " + row.err + "\n", r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(before, tree_of(dir.path()));
  }
}

}  // namespace
