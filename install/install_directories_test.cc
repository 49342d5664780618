// Tests of directory mode: which prefixes are created and reported, the
// failures that stop a run, owner and mode of the whole path, and many runs
// creating the same path at once.
#include "install/install_directories.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using namespace brn;

namespace {

using brn_test::TempDir;

const CommandContext kContext = {"brn_install", nullptr};

// Mutable copies of the operands with the closing null pointer, as the
// argument vector would hand them over.
struct Operands {
  explicit Operands(const std::vector<std::string>& texts) : storage(texts) {
    for (std::string& text : storage) pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
  char* const* get() { return pointers.data(); }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

// Runs install_directories in a child working in dir.
brn_test::RunResult run_directories(const TempDir& dir, const InstallOptions& options,
                                    const std::vector<std::string>& operands,
                                    bool as_nobody = false) {
  brn_test::RunOptions run_options;
  run_options.cwd = dir.path();
  run_options.umask = 022;
  run_options.as_nobody = as_nobody;
  return brn_test::run_in_child(
      [&] {
        Operands list(operands);
        return install_directories(&options, list.get());
      },
      run_options);
}

bool is_directory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

mode_t mode_of(const std::string& path) { return brn_test::stat_of(path).st_mode & 07777; }

struct Case {
  const char* name;
  std::function<void(const TempDir&)> setup;
  std::vector<std::string> operands;
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> directories;  // exist afterwards
  std::vector<std::string> missing;      // do not exist afterwards
};

void make_dirs(const TempDir& dir, std::initializer_list<const char*> names) {
  for (const char* name : names) mkdir(dir.file(name).c_str(), 0755);
}

TEST(InstallDirectories, CreatesEachMissingPrefixInOrder) {
  const Case cases[] = {
      {"parent exists",
       [](const TempDir& d) { make_dirs(d, {"a"}); },
       {"a/b/d"},
       0,
       "install: mkdir a/b\ninstall: mkdir a/b/d\n",
       "",
       {"a/b", "a/b/d"},
       {}},
      {"all exist: no line",
       [](const TempDir& d) {
         make_dirs(d, {"a", "a/b"});
       },
       {"a/b"},
       0,
       "",
       "",
       {"a/b"},
       {}},
      {"backslash separates",
       [](const TempDir&) {},
       {"a\\b"},
       0,
       "install: mkdir a\ninstall: mkdir a\\b\n",
       "",
       {"a", "a\\b"},
       {}},
      {"trailing separator is examined too",
       [](const TempDir&) {},
       {"a/b/"},
       0,
       "install: mkdir a\ninstall: mkdir a/b\n",
       "",
       {"a/b"},
       {}},
      {"doubled separator",
       [](const TempDir&) {},
       {"a//b"},
       0,
       "install: mkdir a\ninstall: mkdir a//b\n",
       "",
       {"a/b"},
       {}},
      {"several operands",
       [](const TempDir&) {},
       {"x", "y/z"},
       0,
       "install: mkdir x\ninstall: mkdir y\ninstall: mkdir y/z\n",
       "",
       {"x", "y/z"},
       {}},
      {"symbolic link to a directory is a directory",
       [](const TempDir& d) {
         make_dirs(d, {"real"});
         symlink("real", d.file("link").c_str());
       },
       {"link/n"},
       0,
       "install: mkdir link/n\n",
       "",
       {"real/n"},
       {}},
      {"regular file in the way stops the run",
       [](const TempDir& d) { brn_test::write_file(d.file("a"), "x"); },
       {"a/b", "c"},
       71,
       "",
       "brn_install: error: a exists but is not a directory\n",
       {},
       {"c"}},
      {"created parents stay after a failure",
       [](const TempDir& d) { brn_test::write_file(d.file("f"), "x"); },
       {"p/q", "f/r"},
       71,
       "install: mkdir p\ninstall: mkdir p/q\n",
       "brn_install: error: f exists but is not a directory\n",
       {"p/q"},
       {}},
      {"empty operand",
       [](const TempDir&) {},
       {"", "c"},
       71,
       "",
       "brn_install: error: mkdir : No such file or directory\n",
       {},
       {"c"}},
      {"dangling symbolic link at a prefix",
       [](const TempDir& d) { symlink("nowhere", d.file("a").c_str()); },
       {"a/b"},
       71,
       "",
       "brn_install: error: mkdir a: File exists\n",
       {},
       {"nowhere"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.setup(dir);
    InstallOptions options = default_install_options(&kContext);
    options.verbose = 1;
    brn_test::RunResult result = run_directories(dir, options, c.operands);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    for (const std::string& name : c.directories) EXPECT_TRUE(is_directory(dir.file(name))) << name;
    for (const std::string& name : c.missing)
      EXPECT_FALSE(brn_test::exists(dir.file(name))) << name;
  }
}

TEST(InstallDirectories, AbsolutePathNeverExaminesAnEmptyRoot) {
  TempDir dir;
  InstallOptions options = default_install_options(&kContext);
  options.verbose = 1;
  std::string path = dir.file("n/m");
  brn_test::RunResult result = run_directories(dir, options, {path});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "install: mkdir " + dir.file("n") + "\ninstall: mkdir " + path + "\n");
  EXPECT_EQ(result.err, "");
}

TEST(InstallDirectories, OperandTextIsRestored) {
  TempDir dir;
  brn_test::write_file(dir.file("file"), "x");
  InstallOptions options = default_install_options(&kContext);
  std::vector<std::string> texts = {dir.file("a\\b/c/"), dir.file("file/x/y")};
  Operands list(texts);
  brn_test::CapturedStreams streams;
  EXPECT_EQ(install_directories(&options, list.get()), 71);
  streams.restore();
  EXPECT_EQ(streams.err(),
            "brn_install: error: " + dir.file("file") + " exists but is not a directory\n");
  EXPECT_STREQ(list.pointers[0], texts[0].c_str());
  EXPECT_STREQ(list.pointers[1], texts[1].c_str());
}

TEST(InstallDirectories, OperandsInReadOnlyMemoryAreOnlyRead) {
  // String literals, as an embedding host may pass them: writing into one
  // ends the process.
  static const char* const kOperands[] = {"a\\b/c/", "p//q", "p/r", nullptr};
  TempDir dir;
  InstallOptions options = default_install_options(&kContext);
  options.verbose = 1;
  brn_test::RunOptions run_options;
  run_options.cwd = dir.path();
  run_options.umask = 022;
  brn_test::RunResult result =
      brn_test::run_in_child([&] { return install_directories(&options, kOperands); }, run_options);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "install: mkdir a\ninstall: mkdir a\\b\ninstall: mkdir a\\b/c\ninstall: mkdir p\n"
            "install: mkdir p//q\ninstall: mkdir p/r\n");
  EXPECT_TRUE(is_directory(dir.file("a\\b/c")));
  EXPECT_TRUE(is_directory(dir.file("p/q")));
}

TEST(InstallDirectories, ALinkAsTheWholePathIsFollowed) {
  TempDir dir;
  make_dirs(dir, {"real"});
  symlink("real", dir.file("link").c_str());
  InstallOptions options = default_install_options(&kContext);
  options.mode = 0700;
  brn_test::RunResult result = run_directories(dir, options, {"link", "link/"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(mode_of(dir.file("real")), 0700u);
  EXPECT_TRUE(S_ISLNK(brn_test::stat_of(dir.file("link")).st_mode));
}

TEST(InstallDirectories, NewDirectoriesEndWithTheirModes) {
  // Made private first, each directory ends with its mode however the path
  // is written: parents 0755 less the mask, the whole path the given mode.
  TempDir dir;
  InstallOptions options = default_install_options(&kContext);
  options.mode = 02750;
  brn_test::RunResult result = run_directories(dir, options, {"x/y//z/", "x\\w"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(mode_of(dir.file("x")), 0755u);
  EXPECT_EQ(mode_of(dir.file("x/y")), 0755u);
  EXPECT_EQ(mode_of(dir.file("x/y/z")), 02750u);
  EXPECT_EQ(mode_of(dir.file("x\\w")), 02750u);

  // Parents made in a set-group-id directory inherit the bit as they would
  // from mkdir.
  make_dirs(dir, {"shared"});
  chmod(dir.file("shared").c_str(), 02775);
  options.mode = 0750;
  result = run_directories(dir, options, {"shared/p/q"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(mode_of(dir.file("shared/p")), 02755u);
  EXPECT_EQ(mode_of(dir.file("shared/p/q")), 0750u);
}

TEST(InstallDirectories, ParentsKeepAnInheritedSetGroupIdBitForAnyInstaller) {
  // An installer outside the directory's group cannot set the bit with
  // chmod; made with their final mode, the parents keep what mkdir gave, and
  // the directories below them get the shared group.
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "needs root to run as 65534";
  TempDir dir;
  make_dirs(dir, {"sg"});
  ASSERT_EQ(chown(dir.file("sg").c_str(), 65534, 0), 0);
  ASSERT_EQ(chmod(dir.file("sg").c_str(), 02775), 0);
  InstallOptions options = default_install_options(&kContext);
  brn_test::RunResult result = run_directories(dir, options, {"sg/n/m"}, true);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  struct stat parent = brn_test::stat_of(dir.file("sg/n"));
  EXPECT_EQ(parent.st_mode & 07777, 02755u);
  EXPECT_EQ(parent.st_gid, 0u);
  struct stat leaf = brn_test::stat_of(dir.file("sg/n/m"));
  EXPECT_EQ(leaf.st_gid, 0u);
  EXPECT_EQ(leaf.st_uid, 65534u);

  // A whole path asked for with the bit keeps the one mkdir gave it.
  options.mode = 02755;
  result = run_directories(dir, options, {"sg/s"}, true);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(mode_of(dir.file("sg/s")), 02755u);
}

TEST(InstallDirectories, DotDotAfterAMadeDirectoryIsTheOneItWasMadeIn) {
  // att belongs to another user; the walk holds it when it makes att/new,
  // and ".." right after that is att again, not a lookup to be refused.
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "needs root to give att away";
  struct Row {
    const char* operand;
    std::string out;
    std::vector<std::string> directories;
  };
  const Row rows[] = {
      {"att/new/../x",
       "install: mkdir att/new\ninstall: mkdir att/new/../x\n",
       {"att/new", "att/x"}},
      {"att/new//../x", "install: mkdir att/new\ninstall: mkdir att/new//../x\n", {"att/x"}},
      {"att/a/b/../c",
       "install: mkdir att/a\ninstall: mkdir att/a/b\ninstall: mkdir att/a/b/../c\n",
       {"att/a/b", "att/a/c"}},
      {"new/../y", "install: mkdir new\ninstall: mkdir new/../y\n", {"new", "y"}},
      // Each ".." climbs back one of the directories the walk came down.
      {"att/a/b/../../x",
       "install: mkdir att/a\ninstall: mkdir att/a/b\ninstall: mkdir att/a/b/../../x\n",
       {"att/a/b", "att/x"}},
      {"att/new/./../y", "install: mkdir att/new\ninstall: mkdir att/new/./../y\n", {"att/y"}},
      // A backslash ends a name of its own: "..\\z" is made in att/new.
      {"att/new/..\\z",
       "install: mkdir att/new\ninstall: mkdir att/new/..\\z\n",
       {"att/new/..\\z"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.operand);
    TempDir dir;
    make_dirs(dir, {"att"});
    ASSERT_EQ(chown(dir.file("att").c_str(), 65534, 65534), 0);
    InstallOptions options = default_install_options(&kContext);
    options.verbose = 1;
    options.mode = 0750;
    brn_test::RunResult result = run_directories(dir, options, {row.operand});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, "");
    for (const std::string& name : row.directories)
      EXPECT_TRUE(is_directory(dir.file(name))) << name;
    EXPECT_EQ(brn_test::stat_of(dir.file("att")).st_uid, 65534u);
    EXPECT_EQ(mode_of(dir.file("att")), 0755u);
  }

  // The whole path named through ".." is att itself, which gets the mode as
  // any existing directory named by -d does.
  TempDir dir;
  make_dirs(dir, {"att"});
  ASSERT_EQ(chown(dir.file("att").c_str(), 65534, 65534), 0);
  InstallOptions options = default_install_options(&kContext);
  options.mode = 0750;
  brn_test::RunResult result = run_directories(dir, options, {"att/new/.."});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(mode_of(dir.file("att")), 0750u);
  EXPECT_EQ(mode_of(dir.file("att/new")), 0755u);
}

TEST(InstallDirectories, AFailedOpenOfAWalkedDirectoryIsReported) {
  // With one descriptor left, the first directory of the walk takes it and
  // the next cannot be opened.
  TempDir dir;
  make_dirs(dir, {"a"});
  InstallOptions options = default_install_options(&kContext);
  brn_test::RunOptions run_options;
  run_options.cwd = dir.path();
  run_options.umask = 022;
  brn_test::RunResult result = brn_test::run_in_child(
      [&] {
        Operands list({"a/b/c"});
        int lowest = dup(0);
        close(lowest);
        struct rlimit limit = {static_cast<rlim_t>(lowest) + 1, static_cast<rlim_t>(lowest) + 1};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 99;
        return install_directories(&options, list.get());
      },
      run_options);
  EXPECT_EQ(result.status, 71);
  EXPECT_EQ(result.err, "brn_install: error: mkdir a/b: Too many open files\n");
}

TEST(InstallDirectories, OnlyTheWholePathGetsTheMode) {
  TempDir dir;
  make_dirs(dir, {"old"});
  chmod(dir.file("old").c_str(), 0711);
  InstallOptions options = default_install_options(&kContext);
  options.mode = 0700;
  brn_test::RunResult result = run_directories(dir, options, {"old/new/leaf", "old"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // Parents get 0755 less the mask; a path that existed gets the mode too.
  EXPECT_EQ(mode_of(dir.file("old/new")), 0755u);
  EXPECT_EQ(mode_of(dir.file("old/new/leaf")), 0700u);
  EXPECT_EQ(mode_of(dir.file("old")), 0700u);

  // Without -m the default 0755 is applied to an existing directory.
  chmod(dir.file("old").c_str(), 0711);
  options.mode = 0755;
  EXPECT_EQ(run_directories(dir, options, {"old"}).status, 0);
  EXPECT_EQ(mode_of(dir.file("old")), 0755u);
}

TEST(InstallDirectories, StatusFailuresOtherThanMissingAreReported) {
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "needs root to run as 65534";
  TempDir dir;
  make_dirs(dir, {"locked", "closed"});
  chmod(dir.file("locked").c_str(), 0700);  // not searchable by 65534
  chmod(dir.file("closed").c_str(), 0755);  // searchable, not writable
  InstallOptions options = default_install_options(&kContext);
  brn_test::RunResult result = run_directories(dir, options, {"locked/x/y"}, true);
  EXPECT_EQ(result.status, 71);
  EXPECT_EQ(result.err, "brn_install: error: mkdir locked/x: Permission denied\n");
  result = run_directories(dir, options, {"closed/x"}, true);
  EXPECT_EQ(result.status, 71);
  EXPECT_EQ(result.err, "brn_install: error: mkdir closed/x: Permission denied\n");
}

TEST(InstallDirectories, ChownOnlyForTheIdsGiven) {
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "needs root to change owners";
  struct Row {
    const char* name;
    uint32_t owner_id;
    uint32_t group_id;
    uid_t owner_after;
    gid_t group_after;
  };
  const Row rows[] = {
      {"no ids", kUnchangedId, kUnchangedId, 0, 0},
      {"owner only", 65534, kUnchangedId, 65534, 0},
      {"group only", kUnchangedId, 65534, 0, 65534},
      {"both", 65534, 65534, 65534, 65534},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    InstallOptions options = default_install_options(&kContext);
    options.owner_id = row.owner_id;
    options.group_id = row.group_id;
    brn_test::RunResult result = run_directories(dir, options, {"p/q"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    struct stat leaf = brn_test::stat_of(dir.file("p/q"));
    EXPECT_EQ(leaf.st_uid, row.owner_after);
    EXPECT_EQ(leaf.st_gid, row.group_after);
    // The parent created on the way keeps the creator's ids.
    EXPECT_EQ(brn_test::stat_of(dir.file("p")).st_uid, 0u);
  }
}

TEST(InstallDirectories, RefusedChownOnlyWarnsAndModeIsStillSet) {
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "needs root to run as 65534";
  TempDir dir;
  InstallOptions options = default_install_options(&kContext);
  options.group_id = 0;
  options.mode = 0750;
  brn_test::RunResult result = run_directories(dir, options, {"d"}, true);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "brn_install: chown 4294967295:0 d: Operation not permitted\n");
  EXPECT_EQ(mode_of(dir.file("d")), 0750u);

  // A directory of another owner: both changes are refused, both only warn.
  make_dirs(dir, {"theirs"});
  options.owner_id = 0;
  options.group_id = kUnchangedId;
  result = run_directories(dir, options, {"theirs", "mine"}, true);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "brn_install: chown 0:4294967295 theirs: Operation not permitted\n"
            "brn_install: chmod 750 theirs: Operation not permitted\n"
            "brn_install: chown 0:4294967295 mine: Operation not permitted\n");
  EXPECT_EQ(mode_of(dir.file("theirs")), 0755u);
  EXPECT_EQ(mode_of(dir.file("mine")), 0750u);
}

TEST(InstallDirectories, ConcurrentRunsCreatingTheSamePathAllSucceed) {
  // Runs of a parallel build race to create the same parents; the losers of
  // each mkdir must accept the directory the winner made.
  constexpr int kRuns = 24;
  constexpr int kRounds = 8;
  InstallOptions options = default_install_options(&kContext);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    TempDir dir;
    std::string path = dir.file("a/b/c/d/e/f/g/h/i/j/k/l");
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kRuns; ++i) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // Every child waits at the gate until all have been started.
        close(gate[1]);
        char byte;
        while (read(gate[0], &byte, 1) > 0) {
        }
        Operands list({path});
        _exit(install_directories(&options, list.get()));
      }
      children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t pid : children) {
      int wait_status = 0;
      ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
      EXPECT_TRUE(WIFEXITED(wait_status));
      EXPECT_EQ(WEXITSTATUS(wait_status), 0);
    }
    EXPECT_TRUE(is_directory(path));
  }
}

}  // namespace
