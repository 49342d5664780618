// The install idioms of makefiles and packaging recipes: -D and -t, each
// row a command line with the exit status, output and tree it must give.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/hostile/hostile.h"
#include "tests/install/install_cli.h"
#include "tests/support/test_support.h"

namespace {

using brn_test::TempDir;

// Every entry below root, one a line: its path from root, "d" or "f", the
// permission bits in octal, the owner ("me" for the test's own user), and a
// file's content; a symbolic link is its path, "l" and what it holds.
std::vector<std::string> tree_of(const std::string& root, const std::string& rel = "") {
  std::vector<std::string> lines;
  for (const std::string& name : brn_test::list_dir(root + rel)) {
    std::string path = rel + "/" + name;
    struct stat st = brn_test::stat_of(root + path);
    if (S_ISLNK(st.st_mode)) {
      char held[256];
      ssize_t n = readlink((root + path).c_str(), held, sizeof held);
      lines.push_back(path.substr(1) + " l " +
                      std::string(held, n > 0 ? static_cast<size_t>(n) : 0));
      continue;
    }
    char mode[16];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    bool directory = S_ISDIR(st.st_mode);
    std::string owner = st.st_uid == geteuid() ? "me" : std::to_string(st.st_uid);
    std::string line = path.substr(1) + (directory ? " d " : " f ") + mode + " " + owner;
    if (!directory) line += " " + brn_test::read_file(root + path);
    lines.push_back(line);
    if (directory) {
      std::vector<std::string> below = tree_of(root, path);
      lines.insert(lines.end(), below.begin(), below.end());
    }
  }
  return lines;
}

// mkdir cuts the mode by the test process's own mask, so chmod then sets the exact bits. A failed
// ASSERT returns from this helper only; the calling test is marked failed but goes on.
void make_directory(const TempDir& dir, const std::string& name, mode_t mode = 0755) {
  ASSERT_EQ(mkdir(dir.file(name).c_str(), mode), 0) << name;
  ASSERT_EQ(chmod(dir.file(name).c_str(), mode), 0) << name;
}

// One command line and all that it must give. args leaves out the program name, which is put in
// front when the row is run.
struct Idiom {
  const char* name;
  std::vector<std::string> args;
  // Prepares D/, the tree compared afterwards, beside the sources x and y.
  std::function<void(const TempDir&)> setup;
  // In these rows 64 goes with a refused command line, which also prints the usage, and 71 with a
  // file system operation that failed, which prints only the error.
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> tree;  // of D/ afterwards
  // The default lets ordinary rows end at their tree; only the rows that run the program as 65534
  // add true.
  bool as_nobody = false;
};

// Leaves D missing, so the program has to make it or refuse.
void nothing(const TempDir&) {}

// The modes 0750, 0700 and 0600 all differ from the 0755 that new directories and files get under
// mask 022, so a directory that was remade or had its mode reset would show in the tree.
void existing_tree(const TempDir& dir) {
  make_directory(dir, "D");
  make_directory(dir, "D/usr", 0750);
  make_directory(dir, "D/usr/bin", 0700);
  brn_test::write_file(dir.file("D/usr/bin/x"), "old\n", 0600);
}

TEST(DropIn, IdiomsGiveTheirTrees) {
  // clang-format off
  const Idiom idioms[] = {
      {"-Dm755 into a missing tree", {"-Dm755", "x", "D/usr/bin/x"}, nothing, 0, "", "",
       {"usr d 0755 me", "usr/bin d 0755 me", "usr/bin/x f 0755 me file x\n"}},
      {"-D -m 644 with -v reports each directory as -d -v does",
       {"-v", "-D", "-m", "644", "x", "D/share/doc/x"}, nothing, 0,
       "install: mkdir D\ninstall: mkdir D/share\ninstall: mkdir D/share/doc\n"
       "install: x -> D/share/doc/x\n", "",
       {"share d 0755 me", "share/doc d 0755 me", "share/doc/x f 0644 me file x\n"}},
      {"-D -t into a missing tree", {"-D", "-t", "D/a/b", "x", "y"}, nothing, 0, "", "",
       {"a d 0755 me", "a/b d 0755 me", "a/b/x f 0755 me file x\n", "a/b/y f 0755 me file y\n"}},
      {"-D --target-directory= with -v",
       {"-vD", "--target-directory=D/a", "x"}, nothing, 0,
       "install: mkdir D\ninstall: mkdir D/a\ninstall: x -> D/a/x\n", "",
       {"a d 0755 me", "a/x f 0755 me file x\n"}},
      {"-m 644 -t an existing directory", {"-m", "644", "-t", "D", "x", "y"},
       [](const TempDir& d) { make_directory(d, "D"); }, 0, "", "",
       {"x f 0644 me file x\n", "y f 0644 me file y\n"}},
      {"-t with one file", {"-t", "D", "y"}, [](const TempDir& d) { make_directory(d, "D"); },
       0, "", "", {"y f 0755 me file y\n"}},
      {"-D over an existing tree leaves its directories alone",
       {"-D", "-m", "644", "x", "D/usr/bin/x"}, existing_tree, 0, "", "",
       {"usr d 0750 me", "usr/bin d 0700 me", "usr/bin/x f 0644 me file x\n"}},
      {"-D -t over an existing tree", {"-v", "-D", "-t", "D/usr/bin", "y"}, existing_tree, 0,
       "install: y -> D/usr/bin/y\n", "",
       {"usr d 0750 me", "usr/bin d 0700 me", "usr/bin/x f 0600 me old\n",
        "usr/bin/y f 0755 me file y\n"}},
      {"-D with a target that has no directory part", {"-D", "x", "D"}, nothing, 0, "", "", {}},
      {"-D with a target that ends in a separator installs into it", {"-v", "-D", "x", "D/a/"},
       nothing, 0, "install: mkdir D\ninstall: mkdir D/a\ninstall: x -> D/a//x\n", "",
       {"a d 0755 me", "a/x f 0755 me file x\n"}},
      {"-t on a file", {"-t", "D", "x"},
       [](const TempDir& d) { brn_test::write_file(d.file("D"), "a file\n"); }, 64, "",
       "brn_install: error: target directory 'D': Not a directory\n", {}},
      {"-t on a missing directory", {"-t", "D/a", "x", "y"},
       [](const TempDir& d) { make_directory(d, "D"); }, 64, "",
       "brn_install: error: target directory 'D/a': No such file or directory\n", {}},
      {"-t through a file", {"-t", "D/f/a", "x"},
       [](const TempDir& d) {
         make_directory(d, "D");
         brn_test::write_file(d.file("D/f"), "a file\n", 0644);
       }, 64, "", "brn_install: error: target directory 'D/f/a': Not a directory\n", {"f f 0644 me a file\n"}},
      {"-t on a link to a directory", {"-t", "D/l", "x"},
       [](const TempDir& d) {
         make_directory(d, "D");
         make_directory(d, "D/a");
         ASSERT_EQ(symlink("a", d.file("D/l").c_str()), 0);
       }, 0, "", "", {"a d 0755 me", "a/x f 0755 me file x\n", "l l a"}},
      {"-t on a dangling link", {"-t", "D/l", "x"},
       [](const TempDir& d) {
         make_directory(d, "D");
         ASSERT_EQ(symlink("gone", d.file("D/l").c_str()), 0);
       }, 64, "", "brn_install: error: target directory 'D/l': No such file or directory\n", {"l l gone"}},
      {"-D with a component that is a file", {"-D", "x", "D/f/bin/x"},
       [](const TempDir& d) {
         make_directory(d, "D");
         brn_test::write_file(d.file("D/f"), "a file\n", 0644);
       }, 71, "", "brn_install: error: D/f exists but is not a directory\n",
       {"f f 0644 me a file\n"}},
      {"-D -t with a component that is a file", {"-D", "-t", "D/f/bin", "x"},
       [](const TempDir& d) {
         make_directory(d, "D");
         brn_test::write_file(d.file("D/f"), "a file\n", 0644);
       }, 71, "", "brn_install: error: D/f exists but is not a directory\n",
       {"f f 0644 me a file\n"}},
      {"-d with -t is refused", {"-d", "-t", "D", "D/a"}, nothing, 64, "",
       "brn_install: -d and -t may not be specified together\n" + install_cli::kUsage, {}},
      {"-t without a file", {"-t", "D"}, [](const TempDir& d) { make_directory(d, "D"); }, 64,
       "", install_cli::kUsage, {}},
      {"-D as 65534 in a tree it may write", {"-Dm644", "x", "D/w/a/b/x"},
       [](const TempDir& d) {
         make_directory(d, "D");
         make_directory(d, "D/w");
         ASSERT_EQ(chown(d.file("D/w").c_str(), 65534, 65534), 0);
       }, 0, "", "",
       {"w d 0755 65534", "w/a d 0755 65534", "w/a/b d 0755 65534",
        "w/a/b/x f 0644 65534 file x\n"},
       true},
      {"-t as 65534 through a directory it may not search", {"-t", "D/a", "x"},
       [](const TempDir& d) { make_directory(d, "D", 0700); }, 64, "",
       "brn_install: error: target directory 'D/a': Permission denied\n", {}, true},
      {"-D -t as 65534 where it may not write", {"-D", "-t", "D/w/a", "x"},
       [](const TempDir& d) { make_directory(d, "D"); make_directory(d, "D/w"); }, 71, "",
       "brn_install: error: mkdir D/w/a: Permission denied\n", {"w d 0755 me"}, true},
  };
  // clang-format on
  for (const Idiom& idiom : idioms) {
    SCOPED_TRACE(idiom.name);
    if (idiom.as_nobody && !brn_test::can_drop_privileges()) continue;
    TempDir dir;
    brn_test::write_file(dir.file("x"), "file x\n", 0644);
    brn_test::write_file(dir.file("y"), "file y\n", 0644);
    idiom.setup(dir);
    brn_test::RunResult r;
    if (idiom.as_nobody) {
      std::string program = brn_test::program_for_nobody(BRN_INSTALL_PROGRAM);
      std::vector<std::string> argv = {"brn_install"};
      argv.insert(argv.end(), idiom.args.begin(), idiom.args.end());
      brn_test::RunOptions options;
      options.cwd = dir.path();
      options.umask = 022;
      options.as_nobody = true;
      r = brn_test::run_program(program, argv, options);
    } else {
      r = install_cli::run_install(dir.path(), idiom.args);
    }
    EXPECT_EQ(r.status, idiom.status);
    EXPECT_EQ(r.out, idiom.out);
    EXPECT_EQ(r.err, idiom.err);
    std::vector<std::string> tree;
    if (brn_test::exists(dir.file("D")) && S_ISDIR(brn_test::stat_of(dir.file("D")).st_mode)) {
      tree = tree_of(dir.file("D"));
    }
    EXPECT_EQ(tree, idiom.tree);
  }
}

// A backslash separates no component for the system, so -D makes only the
// directories before the last slash: C:\zz and w\x are files of the working
// directory and need none.  -d still makes a backslash prefix.
TEST(DropIn, LeadingDirectoriesAreTheOnesTheSystemResolvesThrough) {
  struct Row {
    std::vector<std::string> args;
    std::string out;
    std::vector<std::string> made;  // entries of the working directory besides x and y
  };
  // clang-format off
  const Row rows[] = {
      {{"-D", "x", "C:\\zz"}, "", {"C:\\zz f 0755 me file x\n"}},
      {{"-D", "x", "w\\x"}, "", {"w\\x f 0755 me file x\n"}},
      {{"-v", "-D", "x", "D/p\\q/r"},
       "install: mkdir D\ninstall: mkdir D/p\\q\ninstall: x -> D/p\\q/r\n",
       {"D d 0755 me", "D/p\\q d 0755 me", "D/p\\q/r f 0755 me file x\n"}},
      {{"-v", "-D", "x", "D/a\\"}, "install: mkdir D\ninstall: x -> D/a\\\n",
       {"D d 0755 me", "D/a\\ f 0755 me file x\n"}},
      {{"-v", "-D", "-t", "D/a\\b", "x"},
       "install: mkdir D\ninstall: mkdir D/a\\b\ninstall: x -> D/a\\b/x\n",
       {"D d 0755 me", "D/a\\b d 0755 me", "D/a\\b/x f 0755 me file x\n"}},
      {{"-v", "-d", "w\\x"}, "install: mkdir w\ninstall: mkdir w\\x\n",
       {"w d 0755 me", "w\\x d 0755 me"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(install_cli::joined(row.args));
    TempDir dir;
    brn_test::write_file(dir.file("x"), "file x\n", 0644);
    brn_test::write_file(dir.file("y"), "file y\n", 0644);
    brn_test::RunResult r = install_cli::run_install(dir.path(), row.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> tree = row.made;
    tree.push_back("x f 0644 me file x\n");
    tree.push_back("y f 0644 me file y\n");
    std::sort(tree.begin(), tree.end());
    std::vector<std::string> found = tree_of(dir.path());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, tree);
  }
}

// Mask 027 turns 0777 into 0750 for the directories that -D makes, while the file keeps the
// default 0755, which the mask does not touch.
TEST(DropIn, LeadingDirectoriesFollowTheMask) {
  TempDir dir;
  brn_test::write_file(dir.file("x"), "file x\n", 0644);
  brn_test::RunResult r = install_cli::run_install(dir.path(), {"-D", "x", "D/a/x"}, {}, 027);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree_of(dir.file("D")),
            (std::vector<std::string>{"a d 0750 me", "a/x f 0755 me file x\n"}));
  // tree_of lists only what is below its root, so the mode of D itself needs its own check.
  EXPECT_EQ(install_cli::mode_of(dir.file("D")), 0750u);
}

TEST(DropIn, ComposedTargetsGoUpToThePathLimitAndMadeNamesKeepTheirs) {
  TempDir dir;
  brn_test::write_file(dir.file("x"), "file x\n", 0644);
  // "<directory>/x" of 300 bytes.
  std::string directory = hostile::make_deep_directory(dir.path(), 298);
  // The path is relative to dir: the program gets it as it stands and runs in dir, while the
  // checks go through dir.file().
  std::string target = directory + "/x";
  // The cases below depend on the exact length: 298 bytes of directory and 2 for "/x".
  ASSERT_EQ(target.size(), 300u);
  brn_test::RunResult r = install_cli::run_install(dir.path(), {"-v", "x", directory});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "install: x -> " + target + "\n");
  EXPECT_EQ(brn_test::read_file(dir.file(target)), "file x\n");
  // The content is the same as after the first run, so it is the mode, 0600 instead of the default
  // 0755, that shows this run wrote the target.
  r = install_cli::run_install(dir.path(), {"-m", "600", "-t", directory, "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(install_cli::mode_of(dir.file(target)), 0600u);

  // The temporary name "<directory>/INS@XXXXXX" of 300 bytes and the backup
  // name of 304 are still refused, and the old target stays.
  brn_test::write_file(dir.file(target), "old\n", 0644);
  // 289 bytes and the 11 of "/INS@XXXXXX" make 300, while the target itself has only 291. It is
  // the temporary name that reaches the limit, not the target.
  std::string short_directory = hostile::make_deep_directory(dir.path(), 289);
  std::string temporary_target = short_directory + "/x";
  brn_test::write_file(dir.file(temporary_target), "old\n", 0644);
  struct Row {
    std::vector<std::string> args;
    std::string err;
    // The target that must still hold "old\n" after the refusal.
    std::string checked;
  };
  const Row rows[] = {
      {{"-S", "x", short_directory},
       "brn_install: error: " + temporary_target + ": File name too long\n",
       temporary_target},
      {{"-b", "x", directory},
       "brn_install: error: " + target +
           ": backup filename too long\nbrn_install: error: " + target + ": File name too long\n",
       target},
  };
  // The rows share one directory, which works because a refused run has to leave the old targets
  // as they were.
  for (const Row& row : rows) {
    SCOPED_TRACE(install_cli::joined(row.args));
    r = install_cli::run_install(dir.path(), row.args);
    EXPECT_EQ(r.status, 71);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(brn_test::read_file(dir.file(row.checked)), "old\n");
  }
  // The refused -S run must leave no temporary file beside the target.
  EXPECT_EQ(brn_test::list_dir(dir.file(short_directory)), std::vector<std::string>{"x"});
}

TEST(DropIn, SafeCopiesOfSeveralFilesKeepComposedNamesPastTheMadeNamesLimit) {
  // Files of 255-byte names into a directory of 248: the composed targets
  // are 504 bytes, their temporary names 259, the longest that fit.  The
  // files wait together for one flush before they take their targets' names.
  TempDir dir;
  const std::string directory(248, 'd');
  ASSERT_EQ(mkdir(dir.file(directory).c_str(), 0755), 0);
  // 255 bytes is the longest single name that common Linux file systems take. The names differ in
  // their letter, and so do the new contents, "new a\n" and "new b\n", so targets that got each
  // other's file would show.
  const std::string names[] = {std::string(255, 'a'), std::string(255, 'b')};
  for (const std::string& name : names) {
    brn_test::write_file(dir.file(name), "new " + name.substr(0, 1) + "\n", 0644);
    brn_test::write_file(dir.file(directory + "/" + name), "old\n", 0644);
  }
  brn_test::RunResult r =
      install_cli::run_install(dir.path(), {"-S", names[0], names[1], directory});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Exactly the two targets: both temporary files have been renamed and none is left over.
  EXPECT_EQ(brn_test::list_dir(dir.file(directory)),
            (std::vector<std::string>{names[0], names[1]}));
  for (const std::string& name : names) {
    EXPECT_EQ(brn_test::read_file(dir.file(directory + "/" + name)),
              "new " + name.substr(0, 1) + "\n");
  }
}

TEST(DropIn, MakefileInstallRuleGivesItsTreeUnderADeepDestdir) {
  if (access("/usr/bin/make", X_OK) != 0) GTEST_SKIP() << "no make";
  TempDir dir;
  // Each file holds its own name and a newline, so the tree shows which source ended up under
  // which target.
  const char* const kFiles[] = {
      "hello", "hello.1", "README", "NEWS", "hello-config.cmake", "hello-config-version.cmake"};
  for (const char* name : kFiles) brn_test::write_file(dir.file(name), std::string(name) + "\n");
  // A DESTDIR of 220 bytes, as in CI workspaces, makes the composed name of
  // the last file 273 bytes long.
  std::string destdir = dir.file("stage/");
  // Pads the last component with "s" up to 220 bytes. The temporary path must be shorter than
  // that, since the unsigned subtraction would otherwise wrap. Neither "stage" nor the directory
  // below it is created here, so the install rule has to make them.
  // "/usr/local/lib/cmake/hello/hello-config-version.cmake" adds 53 bytes, giving 273.
  destdir += std::string(220 - destdir.size(), 's');
  ASSERT_EQ(destdir.size(), 220u);

  std::string program = BRN_INSTALL_PROGRAM;
  std::string program_directory = program.substr(0, program.rfind('/'));
  brn_test::RunOptions options;
  options.cwd = dir.path();
  options.umask = 022;
  // The program's own directory comes first, so the bare name in INSTALL=brn_install resolves to
  // the program under test; the system directories serve the other commands of the rule.
  options.env = {"TZ=UTC", "PATH=" + program_directory + ":/usr/bin:/bin"};
  // Variables given on make's command line override ordinary assignments in the makefile, so
  // INSTALL and DESTDIR hold whatever defaults it sets. -s keeps make from echoing its commands.
  brn_test::RunResult r =
      brn_test::run_program("/usr/bin/make",
                            {"make", "-s", "-f", BRN_DROP_IN_MAKEFILE, "install",
                             "INSTALL=brn_install", "DESTDIR=" + destdir},
                            options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // clang-format off
  const std::vector<std::string> expected = {
      "usr d 0755 me",
      "usr/local d 0755 me",
      "usr/local/bin d 0755 me",
      "usr/local/bin/hello f 0755 me hello\n",
      "usr/local/lib d 0755 me",
      "usr/local/lib/cmake d 0755 me",
      "usr/local/lib/cmake/hello d 0755 me",
      "usr/local/lib/cmake/hello/hello-config-version.cmake f 0644 me hello-config-version.cmake\n",
      "usr/local/lib/cmake/hello/hello-config.cmake f 0644 me hello-config.cmake\n",
      "usr/local/share d 0755 me",
      "usr/local/share/doc d 0755 me",
      "usr/local/share/doc/hello d 0755 me",
      "usr/local/share/doc/hello/NEWS f 0644 me NEWS\n",
      "usr/local/share/doc/hello/README f 0644 me README\n",
      "usr/local/share/man d 0755 me",
      "usr/local/share/man/man1 d 0755 me",
      "usr/local/share/man/man1/hello.1 f 0644 me hello.1\n",
  };
  // clang-format on
  EXPECT_EQ(tree_of(destdir), expected);
  // The top of the staged tree is made by the rule as well and is not among the lines of tree_of.
  EXPECT_EQ(install_cli::mode_of(destdir), 0755u);
}

}  // namespace
