// The three command forms, the same file named twice, and options whose
// effect shows in what gets installed.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/install/install_cli.h"
#include "tests/support/test_support.h"

namespace {

using brn_test::exists;
using brn_test::read_file;
using brn_test::write_file;

// Each test runs brn_install on small real files and compares its exit status, both output streams
// and the files it leaves behind. The fixture is built anew for every test: two files with
// distinct contents, so a result shows which source it came from, and an empty directory to
// install into. Operands are relative names that resolve inside the temporary directory, while the
// checks use full paths. Runs within one test share that directory, so a loop has to reset
// whatever an earlier round changed before its checks mean anything.
class CommandForms : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_.file("a"), "file a\n", 0644);
    write_file(dir_.file("b"), "file b\n", 0644);
    mkdir(dir_.file("into").c_str(), 0755);
  }
  brn_test::RunResult run(const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}) {
    // Entries in env have the form NAME=value, as in POSIXLY_CORRECT=1.
    return install_cli::run_install(dir_.path(), args, env);
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

  brn_test::TempDir dir_;
};

TEST_F(CommandForms, TwoOperandsInstallUnderTheSecondName) {
  brn_test::RunResult r = run({"-v", "a", "new"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("install: a -> new\n", r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ("file a\n", read_file(file("new")));

  // --quiet after -v turns the progress lines off again.
  r = run({"-v", "--quiet", "b", "new"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.out);
  // The first run left the text of a here, so finding the text of b proves that the silent run
  // still installed.
  EXPECT_EQ("file b\n", read_file(file("new")));
}

TEST_F(CommandForms, FilesGoIntoAnExistingDirectoryInOrder) {
  brn_test::RunResult r = run({"-v", "b", "a", "into"});
  EXPECT_EQ(0, r.status) << r.err;
  // The operands are given out of alphabetical order, so these lines show that files are handled
  // as listed, not sorted.
  EXPECT_EQ("install: b -> into/b\ninstall: a -> into/a\n", r.out);
  EXPECT_EQ("file a\n", read_file(file("into/a")));
  EXPECT_EQ("file b\n", read_file(file("into/b")));
}

TEST_F(CommandForms, FirstFailingFileStopsTheDirectoryForm) {
  brn_test::RunResult r = run({"a", "missing", "b", "into"});
  EXPECT_EQ(71, r.status);
  EXPECT_EQ("brn_install: error: missing: No such file or directory\n", r.err);
  // Nothing is rolled back: a came before the failure and stays, while b came after it and is
  // never reached.
  EXPECT_TRUE(exists(file("into/a")));
  EXPECT_FALSE(exists(file("into/b")));
}

TEST_F(CommandForms, DirectoryModeCreatesEachOperand) {
  brn_test::RunResult r = run({"-d", "-m", "700", "x/y", "into", "z"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  // x is only the missing parent of x/y, so the test asks that it exists and leaves its mode open.
  EXPECT_TRUE(S_ISDIR(brn_test::stat_of(file("x")).st_mode));
  EXPECT_EQ(0700u, install_cli::mode_of(file("x/y")));
  // into existed before the run, so this shows that -m also applies to a directory that did not
  // have to be made.
  EXPECT_EQ(0700u, install_cli::mode_of(file("into")));
  EXPECT_EQ(0700u, install_cli::mode_of(file("z")));
}

TEST_F(CommandForms, OneFileUnderTwoNamesIsRefusedUnlessHardLinksAreAllowed) {
  ASSERT_EQ(0, link(file("a").c_str(), file("hard").c_str()));
  ASSERT_EQ(0, symlink("a", file("soft").c_str()));
  // The four names reach one file by the same name, another spelling, a second directory entry and
  // a symbolic link, so comparing the operands as text would catch only the first.
  for (const std::string other : {"a", "./a", "hard", "soft"}) {
    SCOPED_TRACE(other);
    brn_test::RunResult r = run({"a", other});
    EXPECT_EQ(64, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("brn_install: error: a and " + other + " are the same file\n", r.err);
  }

  // With hard links allowed the pair goes on to be installed, which says
  // why it makes no link and copies instead.
  brn_test::RunResult r =
      run({"--hard-link-files-when-possible", "--verbose-hard-link-refusal", "a", "a"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("install: not hard linking 'a' to 'a' because: not supported on OS/2\n", r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ("file a\n", read_file(file("a")));
}

// In the directory form a source that is its own target is not refused: it
// is written anew from the open source, so the content stays.
TEST_F(CommandForms, SourceNamedAgainInTheDirectoryFormKeepsItsContent) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"a", "."},
        std::vector<std::string>{"-b", "-m", "600", "a", "."}}) {
    SCOPED_TRACE(install_cli::joined(args));
    write_file(file("a"), "file a\n", 0644);
    brn_test::RunResult r = run(args);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ("file a\n", read_file(file("a")));
  }
  // These two checks belong to the last round, the only one with -b and -m; that row must stay
  // last.
  EXPECT_EQ(0600u, install_cli::mode_of(file("a")));
  EXPECT_EQ("file a\n", read_file(file("a.old")));
}

TEST_F(CommandForms, PosixlyCorrectKeepsOperandsAndOptionsInOrder) {
  brn_test::RunResult r = run({"a", "-m", "600", "new"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0600u, install_cli::mode_of(file("new")));

  // Now option parsing stops at the first operand, so a, -m, 600 and other all count as operands.
  // Four operands need a directory at the end, and other is none.
  r = run({"a", "-m", "600", "other"}, {"POSIXLY_CORRECT=1"});
  EXPECT_EQ(64, r.status);
  EXPECT_EQ("brn_install: wrong number or types of arguments\n" + install_cli::kUsage, r.err);
  EXPECT_FALSE(exists(file("other")));
}

TEST_F(CommandForms, DoubleDashEndsTheOptionsWhereverItStands) {
  const std::vector<std::vector<std::string>> rows = {
      {"--", "a", "new"},
      {"a", "--", "new"},
      {"a", "new", "--"},
      {"-m", "600", "--", "a", "new"},
      {"a", "-m", "600", "--", "new"},
      {"a", "new", "-m", "600", "--"},
  };
  for (const std::vector<std::string>& args : rows) {
    SCOPED_TRACE(install_cli::joined(args));
    // Without this, the file left by the previous round would satisfy the content check even if
    // the run installed nothing. In the first round there is nothing to remove, and the result is
    // ignored.
    unlink(file("new").c_str());
    brn_test::RunResult r = run(args);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ("file a\n", read_file(file("new")));
  }
}

TEST_F(CommandForms, CompareWithStripInstallsThroughATemporaryFile) {
  // The strip program logs the name it is given and whether the old target
  // is still in place beside its directory: it is when the copy is safe.
  write_file(
      file("strip"),
      "#!/bin/sh\necho \"$1 $(cat ../dst 2>/dev/null || echo gone)\" >> \"" + file("log") + "\"\n",
      0755);
  const std::vector<std::string> env = {"STRIPBIN=" + file("strip")};
  write_file(file("dst"), "old\n", 0644);

  brn_test::RunResult r = run({"-C", "-s", "a", "dst"}, env);
  EXPECT_EQ(0, r.status) << r.err;
  // The shell drops the newline that ends the old target's text and echo adds one back, so "old\n"
  // is logged as "dst old\n".
  EXPECT_EQ("dst old\n", read_file(file("log")));
  EXPECT_EQ("file a\n", read_file(file("dst")));

  // The script appends to its log, so the first run's line has to go or the next comparison would
  // see two lines.
  unlink(file("log").c_str());
  write_file(file("dst"), "old\n", 0644);
  r = run({"-s", "a", "dst"}, env);
  EXPECT_EQ(0, r.status) << r.err;
  // Without -C the old target is already away when strip runs, so cat fails and the fallback word
  // is logged.
  EXPECT_EQ("dst gone\n", read_file(file("log")));
}

TEST_F(CommandForms, LaterOptionsOverrideEarlierOnes) {
  const std::string refusal =
      "install: not hard linking 'into/a' to 'a' because: not supported on OS/2\n";
  // This strip program succeeds and leaves the file untouched, so the rows differ only in what the
  // options print.
  const std::vector<std::string> env = {"STRIPBIN=/bin/true"};
  struct Row {
    std::vector<std::string> options;
    std::string out;
  };
  // The refusal line appears only if linking is still wanted after all options are read. The first
  // two rows hold the same options in opposite order and differ in outcome, so the order decides.
  const std::vector<Row> rows = {
      {{"--verbose-hard-link-refusal", "-s"}, ""},
      {{"-s", "--verbose-hard-link-refusal"}, refusal},
      {{"--verbose-hard-link-refusal", "--unix2dos"}, ""},
      {{"--verbose-hard-link-refusal", "--no-hard-link-files-when-possible"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(install_cli::joined(row.options));
    std::vector<std::string> args = {"--hard-link-files-when-possible"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.insert(args.end(), {"a", "into"});
    brn_test::RunResult r = run(args, env);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(row.out, r.out);
  }

  write_file(file("text"), "one\ntwo\n", 0644);
  brn_test::RunResult r = run({"--dos2unix", "--unix2dos", "text", "converted"});
  EXPECT_EQ(0, r.status) << r.err;
  // Only the later conversion applies: each of the two line ends gains a carriage return, taking
  // the text from 8 bytes to 10.
  EXPECT_EQ("one\r\ntwo\r\n", read_file(file("converted")));
}

TEST_F(CommandForms, SuffixNamesTheBackupLikeB) {
  struct Row {
    std::vector<std::string> options;
    std::string backup;
  };
  const std::vector<Row> rows = {
      {{"-b"}, "dst.old"},
      {{"-B", ".x"}, "dst.x"},
      {{"--suffix=.bak"}, "dst.bak"},
      {{"--suffix", "~"}, "dst~"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(install_cli::joined(row.options));
    // Each round replaces dst with the text of a, so without this reset the second backup would
    // hold "file a\n" instead of the old text.
    write_file(file("dst"), "old\n", 0644);
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"a", "dst"});
    brn_test::RunResult r = run(args);
    EXPECT_EQ(0, r.status) << r.err;
    // The suffix is added to the whole target name, and -B or --suffix makes a backup without -b.
    EXPECT_EQ("old\n", read_file(file(row.backup)));
    EXPECT_EQ("file a\n", read_file(file("dst")));
  }
}

}  // namespace
