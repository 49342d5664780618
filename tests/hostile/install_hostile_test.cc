// brn_install against hostile operands: odd names, paths at and over the
// 260-byte buffers and PATH_MAX, symbolic links, FIFOs, devices,
// directories, /proc, full and read-only file systems, strip programs that
// fail, and closed standard streams.  Nothing may block, every failure is
// reported in its own lines, and the old target is never damaged where the
// way of writing promises to keep it.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/hostile/hostile.h"
#include "tests/support/test_support.h"

namespace {

using brn_test::RunOptions;
using brn_test::RunResult;
using brn_test::TempDir;

constexpr char kOld[] = "old target\n";
constexpr char kNew[] = "new content\n";

RunResult install(const TempDir& dir, const std::vector<std::string>& args,
                  const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> argv = {BRN_INSTALL_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.cwd = dir.path();
  options.timeout_seconds = 20;
  options.env = {"TZ=UTC", "PATH=/usr/bin:/bin"};
  options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
  return brn_test::run_program(BRN_INSTALL_PROGRAM, argv, options);
}

std::vector<std::string> temporary_files(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : brn_test::list_dir(dir)) {
    if (name.rfind("INS@", 0) == 0) found.push_back(name);
  }
  return found;
}

TEST(InstallHostileNames, OddNamesInBothForms) {
  for (const std::string& name : hostile::odd_names()) {
    SCOPED_TRACE(name);
    TempDir dir;
    brn_test::write_file(dir.file(name), kNew);
    ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
    // A leading dash needs "--".  The copy's name is as odd, of the same length.
    std::string copy = name;
    copy[0] = 'c';
    RunResult two = install(dir, {"-m", "644", "--", name, copy});
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(brn_test::read_file(dir.file(copy)), kNew);
    // The directory form takes the name behind the last '/' or '\\'.
    RunResult into = install(dir, {"-S", "--", name, "d"});
    EXPECT_EQ(into.status, 0) << into.err;
    std::string base = name.substr(name.find_last_of("/\\") + 1);
    EXPECT_EQ(brn_test::read_file(dir.file("d/" + base)), kNew);
  }
}

TEST(InstallHostileNames, ComposedPathAtThePathLimit) {
  TempDir dir;
  brn_test::write_file(dir.file("f"), kNew);
  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
  // "./" repeated names d by a path of any length below PATH_MAX: "<it>/f"
  // of PATH_MAX - 1 bytes fits with its NUL, and one more byte is installed
  // as well, named relative to the directory the run holds.
  std::string fits, past;
  for (int i = 0; i < (PATH_MAX - 4) / 2; ++i) fits += "./";
  fits += "d";
  past = "./" + fits;
  ASSERT_EQ(fits.size() + 2, static_cast<size_t>(PATH_MAX - 1));
  for (const std::string& directory : {fits, past}) {
    RunResult ok = install(dir, {"f", directory});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(brn_test::read_file(dir.file("d/f")), kNew);
    ASSERT_EQ(unlink(dir.file("d/f").c_str()), 0);
  }
}

// Targets composed past PATH_MAX, every name within the name limit: each
// form installs there, named relative to the directory it holds, and the
// temporary and backup names, which must fit 260 bytes, are refused with
// the whole target in the message and the old target kept.
TEST(InstallHostileNames, ComposedTargetsPastThePathLimit) {
  enum class Form { directory, target_directory, leading, two_operands };
  struct FormRow {
    const char* name;
    Form form;
  };
  struct OptionRow {
    std::vector<std::string> options;
    bool old_target;  // the target is there before the run
    int status;
    const char* err;  // T stands for the target as the messages name it
  };
  // clang-format off
  const FormRow forms[] = {
      {"directory form", Form::directory},
      {"-t", Form::target_directory},
      {"-D, the last directory made by the run", Form::leading},
      {"two operands", Form::two_operands},
  };
  const OptionRow option_rows[] = {
      {{}, false, 0, ""},
      {{}, true, 0, ""},
      {{"-C"}, true, 0, ""},
      {{"-S"}, false, 0, ""},
      {{"-b"}, false, 0, ""},
      {{"-S"}, true, 71, "brn_install: error: T: File name too long\n"},
      {{"-b"}, true, 71, "brn_install: error: T: backup filename too long\nbrn_install: error: T: File name too long\n"},
      {{"-b", "-S"}, true, 71, "brn_install: error: T: File name too long\n"},
  };
  // clang-format on
  for (size_t length : {4095, 4096, 6000}) {
    // "<directory>/f" is the composed target.
    const std::string directory = hostile::deep_path(length - 2);
    const std::string target = directory + "/f";
    for (const FormRow& form : forms) {
      for (const OptionRow& row : option_rows) {
        std::string words = std::to_string(length) + " " + form.name;
        for (const std::string& o : row.options) words += " " + o;
        if (row.old_target) words += ", over an old target";
        SCOPED_TRACE(words);
        TempDir dir;
        brn_test::write_file(dir.file("f"), kNew, 0644);
        // -D makes what is missing: all but the last directory are there,
        // unless an old target is.
        const bool whole = form.form != Form::leading || row.old_target;
        int tree_fd = hostile::open_deep(
            dir.path(), whole ? directory : directory.substr(0, directory.rfind('/')), true);
        ASSERT_GE(tree_fd, 0);
        close(tree_fd);
        if (row.old_target) {
          tree_fd = hostile::open_deep(dir.path(), directory);
          int fd = openat(tree_fd, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
          ASSERT_GE(fd, 0);
          ASSERT_EQ(write(fd, kOld, strlen(kOld)), static_cast<ssize_t>(strlen(kOld)));
          close(fd);
          close(tree_fd);
        }
        std::vector<std::string> args = row.options;
        switch (form.form) {
          case Form::directory:
            args.insert(args.end(), {"f", directory});
            break;
          case Form::target_directory:
            args.insert(args.end(), {"-t", directory, "f"});
            break;
          case Form::leading:
            args.insert(args.end(), {"-D", "f", target});
            break;
          case Form::two_operands:
            args.insert(args.end(), {"f", target});
            break;
        }
        RunResult r = install(dir, args);
        EXPECT_EQ(r.status, row.status);
        std::string err = row.err;
        for (size_t at; (at = err.find("T:")) != std::string::npos;) err.replace(at, 1, target);
        EXPECT_EQ(r.err, err);
        tree_fd = hostile::open_deep(dir.path(), directory);
        EXPECT_GE(tree_fd, 0);
        bool found = false;
        EXPECT_EQ(hostile::read_at(tree_fd, "f", &found), row.status == 0 ? kNew : kOld);
        EXPECT_TRUE(found);
        // Neither a temporary file nor a backup is left.
        EXPECT_EQ(brn_test::list_dir_at(tree_fd), std::vector<std::string>{"f"});
        if (tree_fd >= 0) close(tree_fd);
        // Too deep for the directory's own removal by path names.
        int base_fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        hostile::empty_at(base_fd);
        close(base_fd);
      }
    }
  }
}

TEST(InstallHostileNames, BackupNameOverTheBufferKeepsTheTarget) {
  struct Row {
    std::vector<std::string> options;
    size_t lines;  // a direct write reports the cause and the file
  };
  const Row rows[] = {{{"-b"}, 2}, {{"-b", "-S"}, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.options.size());
    TempDir dir;
    brn_test::write_file(dir.file("src"), kNew);
    // A target of 256 bytes: with ".old" the backup name needs 261.
    std::string parent = hostile::make_deep_directory(dir.path(), 200);
    std::string target = parent + "/" + std::string(255 - parent.size(), 't');
    ASSERT_EQ(target.size(), 256u);
    brn_test::write_file(dir.file(target), kOld);
    std::vector<std::string> args = row.options;
    args.push_back("src");
    args.push_back(target);
    RunResult r = install(dir, args);
    EXPECT_EQ(r.status, 71);
    EXPECT_EQ(hostile::lines_of(r.err).size(), row.lines) << r.err;
    EXPECT_NE(r.err.find("backup filename too long"), std::string::npos) << r.err;
    EXPECT_EQ(brn_test::read_file(dir.file(target)), kOld);
    EXPECT_TRUE(temporary_files(dir.file(parent)).empty());
  }
}

TEST(InstallHostileNames, TemporaryNameAtTheBufferEdge) {
  // "<directory>/f" fits both times; "<directory>/INS@XXXXXX" with its NUL
  // needs 260 bytes, which fit, and then 261, which are refused.
  for (size_t length : {248, 249}) {
    SCOPED_TRACE(length);
    TempDir dir;
    brn_test::write_file(dir.file("src"), kNew);
    std::string parent = hostile::make_deep_directory(dir.path(), length);
    std::string target = parent + "/f";
    brn_test::write_file(dir.file(target), kOld);
    RunResult r = install(dir, {"-S", "src", target});
    if (length == 248) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(brn_test::read_file(dir.file(target)), kNew);
    } else {
      EXPECT_EQ(r.status, 71);
      EXPECT_EQ(r.err, "brn_install: error: " + target + ": File name too long\n");
      EXPECT_EQ(brn_test::read_file(dir.file(target)), kOld);
    }
    EXPECT_EQ(brn_test::list_dir(dir.file(parent)), std::vector<std::string>{"f"});
  }
}

TEST(InstallHostileNames, PathsOverPathMaxAreOneLine) {
  TempDir dir;
  brn_test::write_file(dir.file("src"), kNew);
  std::string path = hostile::over_path_max();
  RunResult source = install(dir, {path, "dst"});
  EXPECT_EQ(source.status, 71);
  EXPECT_EQ(source.err, "brn_install: error: " + path + ": File name too long\n");
  RunResult directories = install(dir, {"-d", path});
  EXPECT_EQ(directories.status, 71);
  EXPECT_EQ(hostile::lines_of(directories.err).size(), 1u);
  EXPECT_NE(directories.err.find("File name too long"), std::string::npos);
}

TEST(InstallHostileFiles, SpecialSourcesAreRefusedWithoutReadingThem) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  // A FIFO would block an open, /dev/zero would never end a copy.
  for (const char* source : {"fifo", "/dev/zero", "sub"}) {
    SCOPED_TRACE(source);
    RunResult r = install(dir, {source, "dst"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 71);
    EXPECT_EQ(r.err, std::string("brn_install: error: ") + source + ": Not a regular file\n");
    EXPECT_FALSE(brn_test::exists(dir.file("dst")));
  }
  // /dev/stdin reading a pipe is a FIFO as well.
  RunOptions piped;
  piped.cwd = dir.path();
  piped.timeout_seconds = 20;
  piped.stdin_data = kNew;
  RunResult r =
      brn_test::run_program(BRN_INSTALL_PROGRAM, {"brn_install", "/dev/stdin", "dst"}, piped);
  EXPECT_EQ(r.status, 71);
  EXPECT_EQ(r.err, "brn_install: error: /dev/stdin: Not a regular file\n");
  EXPECT_FALSE(brn_test::exists(dir.file("dst")));
}

TEST(InstallHostileFiles, SpecialTargetsAreLeftAlone) {
  TempDir dir;
  brn_test::write_file(dir.file("src"), kNew);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  RunResult two = install(dir, {"src", "fifo"});
  EXPECT_FALSE(two.timed_out);
  EXPECT_EQ(two.status, 71);
  EXPECT_EQ(two.err, "brn_install: error: fifo: Not a regular file\n");
  EXPECT_TRUE(S_ISFIFO(brn_test::stat_of(dir.file("fifo")).st_mode));

  // In the directory form a FIFO of the source's name is warned about and
  // kept; the run goes on and succeeds.
  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("d/src").c_str(), 0644), 0);
  RunResult into = install(dir, {"src", "d"});
  EXPECT_FALSE(into.timed_out);
  EXPECT_EQ(into.status, 0);
  EXPECT_EQ(into.err, "brn_install: d/src: Not a regular file\n");
  EXPECT_TRUE(S_ISFIFO(brn_test::stat_of(dir.file("d/src")).st_mode));
}

TEST(InstallHostileFiles, ProcFileIsCopiedWhole) {
  TempDir dir;
  // Its size reads as 0, yet it has content: the copy reads to the end.
  RunResult r = install(dir, {"/proc/self/status", "status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(brn_test::read_file(dir.file("status")).rfind("Name:", 0), 0u);
}

// Root meets a file it may not remove that belongs to another user (here a
// file of that user's process under /proc): it is refused, never rewritten
// where it stands, since its owner could write into whatever root makes of it.
TEST(InstallHostileFiles, AnotherUsersFileRootMayNotRemoveIsNotRewritten) {
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "needs root to drop to 65534";
  int gate[2], ready[2];
  ASSERT_EQ(pipe(gate), 0);
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(gate[1]);
    close(ready[0]);
    char byte = 'r';
    // A change of user makes the process undumpable, and its /proc files
    // root's; dumpable again, they are the new user's.
    if (brn_test::drop_to_nobody() && prctl(PR_SET_DUMPABLE, 1) == 0 &&
        write(ready[1], &byte, 1) == 1) {
      (void)read(gate[0], &byte, 1);
    }
    _exit(0);
  }
  close(gate[0]);
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  const std::string target = "/proc/" + std::to_string(pid) + "/oom_score_adj";
  ASSERT_EQ(brn_test::stat_of(target).st_uid, brn_test::kNobody);
  const std::string before = brn_test::read_file(target);
  TempDir dir;
  brn_test::write_file(dir.file("src"), "500\n");
  for (const char* option : {"-m", "-C"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> args = {option, "src", target};
    if (std::string(option) == "-m") args.insert(args.begin() + 1, "644");
    RunResult r = install(dir, args);
    EXPECT_EQ(r.status, 71);
    EXPECT_EQ(hostile::lines_of(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("brn_install: error: " + target + ": ", 0), 0u) << r.err;
    EXPECT_EQ(brn_test::read_file(target), before);
  }
  close(gate[1]);
  waitpid(pid, nullptr, 0);
}

TEST(InstallHostileLinks, TargetLinkedToTheSourceIsTheSameFile) {
  TempDir dir;
  brn_test::write_file(dir.file("src"), kNew);
  ASSERT_EQ(symlink("src", dir.file("dst").c_str()), 0);
  for (const char* option : {"-C", "-S", "-b"}) {
    SCOPED_TRACE(option);
    RunResult r = install(dir, {option, "src", "dst"});
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "brn_install: error: src and dst are the same file\n");
    EXPECT_EQ(brn_test::read_file(dir.file("src")), kNew);
  }
}

TEST(InstallHostileLinks, LoopingLinkTargetIsOneLine) {
  TempDir dir;
  brn_test::write_file(dir.file("src"), kNew);
  ASSERT_EQ(symlink("dst", dir.file("dst").c_str()), 0);
  RunResult r = install(dir, {"src", "dst"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 71);
  EXPECT_EQ(r.err, "brn_install: error: dst: Too many levels of symbolic links\n");
}

TEST(InstallHostileLinks, DirectoryPathThroughALoopIsOneLine) {
  TempDir dir;
  ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
  RunResult r = install(dir, {"-d", "loop/sub"});
  EXPECT_EQ(r.status, 71);
  EXPECT_EQ(r.err, "brn_install: error: mkdir loop: Too many levels of symbolic links\n");
}

TEST(InstallHostileFileSystems, FullFileSystemKeepsTheOldTarget) {
  // The disk fills in the middle of a block: the write that stores part of
  // it is continued, and the one that stores nothing tells why, naming the
  // file being written.  Through a temporary file the old target stays;
  // written in place, the target is gone, never cut short.
  struct Row {
    std::vector<std::string> options;
    const char* target;
    const char* err;   // the temporary file's random part masked
    const char* left;  // the target's content afterwards; null: no target
  };
  const Row rows[] = {
      {{"-S"}, "mnt/safe", "brn_install: error: mnt/INS@XXXXXX: No space left on device\n", kOld},
      {{}, "mnt/direct", "brn_install: error: mnt/direct: No space left on device\n", nullptr},
      {{"--dos2unix"},
       "mnt/direct",
       "brn_install: error: mnt/direct: No space left on device\n",
       nullptr},
      {{"--unix2dos", "-S"},
       "mnt/safe",
       "brn_install: error: mnt/INS@XXXXXX: No space left on device\n",
       kOld},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.target) + (row.options.empty() ? "" : " " + row.options[0]));
    TempDir dir;
    hostile::SmallFileSystem fs(dir.file("mnt"), "size=64k");
    if (!fs.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    brn_test::write_file(dir.file("src"), std::string(256 * 1024, 'n'));
    brn_test::write_file(dir.file("mnt/safe"), kOld);
    brn_test::write_file(dir.file("mnt/direct"), kOld);
    // Room for a little, not for the whole source.
    hostile::fill(dir.file("mnt"));
    unlink(dir.file("mnt/filler").c_str());
    brn_test::write_file(dir.file("mnt/filler"), std::string(32 * 1024, 'f'));

    std::vector<std::string> args = row.options;
    args.push_back("src");
    args.push_back(row.target);
    RunResult r = install(dir, args);
    EXPECT_EQ(r.status, 71);
    std::string err = r.err;
    size_t at = err.find("INS@");
    if (at != std::string::npos && at + 10 <= err.size()) err.replace(at + 4, 6, "XXXXXX");
    EXPECT_EQ(err, row.err);
    if (row.left != nullptr) {
      EXPECT_EQ(brn_test::read_file(dir.file(row.target)), row.left);
    } else {
      EXPECT_FALSE(brn_test::exists(dir.file(row.target)));
    }
    EXPECT_TRUE(temporary_files(dir.file("mnt")).empty());
  }
}

TEST(InstallHostileFileSystems, ReadOnlyFileSystemKeepsTheOldTarget) {
  TempDir dir;
  hostile::SmallFileSystem fs(dir.file("mnt"), "size=64k");
  if (!fs.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  brn_test::write_file(dir.file("src"), kNew);
  brn_test::write_file(dir.file("mnt/dst"), kOld);
  // Already what -C would install: nothing needs writing.
  brn_test::write_file(dir.file("mnt/same"), kNew, 0755);
  ASSERT_TRUE(fs.make_read_only());
  struct Row {
    std::vector<std::string> options;
    const char* target;
    int status;
  };
  const Row rows[] = {
      {{}, "mnt/dst", 71},           {{"-S"}, "mnt/dst", 71}, {{"-b"}, "mnt/dst", 71},
      {{"-S", "-b"}, "mnt/dst", 71}, {{"-C"}, "mnt/dst", 71}, {{"-C"}, "mnt/same", 0},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.options;
    args.push_back("src");
    args.push_back(row.target);
    std::string words;
    for (const std::string& a : args) words += a + " ";
    SCOPED_TRACE(words);
    RunResult r = install(dir, args);
    EXPECT_EQ(r.status, row.status) << r.err;
    if (row.status == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find("Read-only file system"), std::string::npos) << r.err;
    }
    EXPECT_EQ(brn_test::read_file(dir.file(row.target)), row.status == 0 ? kNew : kOld);
  }
}

// A strip program that cannot start, fails or is killed leaves no unstripped
// file under the target's name (with -S the old target stays); one that
// could not start or was killed gets one line naming it.
TEST(InstallHostileStrip, StripProgramsThatFailOrStallGiveTheirStatus) {
  struct Row {
    const char* script;  // body of the strip program; empty: no such program
    const char* option;  // "-S" or "-v"
    int status;
    const char* err;           // STRIP stands for the program's path
    const char* target_after;  // null: absent
  };
  const Row rows[] = {
      {"", "-v", 71,
       "brn_install: error: stripping dst: cannot run STRIP: No such file or directory\n", nullptr},
      {"", "-S", 71,
       "brn_install: error: stripping dst: cannot run STRIP: No such file or directory\n", kOld},
      {"exit 3", "-v", 3, "", nullptr},
      {"exit 3", "-S", 3, "", kOld},
      {"kill -9 $$", "-v", 137,
       "brn_install: error: stripping dst: STRIP ended by signal 9 (SIGKILL)\n", nullptr},
      {"kill -9 $$", "-S", 137,
       "brn_install: error: stripping dst: STRIP ended by signal 9 (SIGKILL)\n", kOld},
      {"sleep 0.3; exit 0", "-v", 0, "", kNew},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.script) + " " + row.option);
    TempDir dir;
    brn_test::write_file(dir.file("src"), kNew);
    brn_test::write_file(dir.file("dst"), kOld);
    std::string strip = dir.file("strip.sh");
    if (row.script[0] != '\0')
      brn_test::write_file(strip, std::string("#!/bin/sh\n") + row.script + "\n", 0755);
    RunResult r = install(dir, {"-s", row.option, "src", "dst"}, {"STRIPBIN=" + strip});
    EXPECT_EQ(r.status, row.status);
    std::string err = row.err;
    if (size_t at = err.find("STRIP"); at != std::string::npos) err.replace(at, 5, strip);
    EXPECT_EQ(r.err, err);
    if (row.target_after == nullptr) {
      EXPECT_FALSE(brn_test::exists(dir.file("dst")));
    } else {
      EXPECT_EQ(brn_test::read_file(dir.file("dst")), row.target_after);
    }
    EXPECT_TRUE(temporary_files(dir.path()).empty());
  }
}

// The file handed to the strip program never reads as an option, and an
// ignored SIGCHLD inherited from the caller does not lose the strip
// program's status.
TEST(InstallHostileStrip, StripProgramGetsAFileAndItsStatus) {
  TempDir dir;
  brn_test::write_file(dir.file("src"), kNew);
  // Refuses an operand that looks like an option, as strip programs do.
  std::string strip = dir.file("strip.sh");
  brn_test::write_file(
      strip,
      "#!/bin/sh\ncase \"$1\" in -*) echo \"invalid option $1\" >&2; exit 1;; esac\n"
      "printf 'stripped\\n' > \"$1\"\n",
      0755);
  RunResult r = install(dir, {"-s", "-m", "755", "--", "src", "-dest"}, {"STRIPBIN=" + strip});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(brn_test::read_file(dir.file("-dest")), "stripped\n");
  EXPECT_EQ(brn_test::stat_of(dir.file("-dest")).st_mode & 07777, 0755u);

  RunOptions options;
  options.cwd = dir.path();
  r = brn_test::run_in_child(
      [&]() {
        signal(SIGCHLD, SIG_IGN);
        std::string env_strip = "STRIPBIN=" + strip;
        char* args[] = {const_cast<char*>(BRN_INSTALL_PROGRAM),
                        const_cast<char*>("-s"),
                        const_cast<char*>("-m"),
                        const_cast<char*>("755"),
                        const_cast<char*>("src"),
                        const_cast<char*>("out"),
                        nullptr};
        char* env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), env_strip.data(), nullptr};
        execve(BRN_INSTALL_PROGRAM, args, env);
        return 127;
      },
      options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(brn_test::read_file(dir.file("out")), "stripped\n");
  EXPECT_EQ(brn_test::stat_of(dir.file("out")).st_mode & 07777, 0755u);
}

TEST(InstallHostileStreams, ClosedStreamsLeaveTheInstalledFileClean) {
  struct Row {
    std::vector<std::string> options;
    int closed;  // as run_with_closed_streams takes it
  };
  // With descriptors 0, 1 and 2 free, the files opened would take their
  // numbers; a progress line or warning must not end up in the installed
  // file, and a source on descriptor 0 is a source like any other.
  const Row rows[] = {
      {{"-v"}, 3}, {{"-v", "-S"}, 3}, {{"-v", "-b", "-C"}, 3},
      {{"-v"}, 5}, {{"-v", "-S"}, 7}, {{"-m", "644"}, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.options[0] + " " + std::to_string(row.options.size()) + " closed " +
                 std::to_string(row.closed));
    TempDir dir;
    brn_test::write_file(dir.file("src"), kNew);
    ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
    std::vector<std::string> argv = {BRN_INSTALL_PROGRAM};
    argv.insert(argv.end(), row.options.begin(), row.options.end());
    argv.push_back("src");
    argv.push_back("d/dst");
    RunResult r =
        hostile::run_with_closed_streams(BRN_INSTALL_PROGRAM, argv, row.closed, dir.path());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(brn_test::read_file(dir.file("d/dst")), kNew);
    EXPECT_EQ(brn_test::read_file(dir.file("src")), kNew);
  }
}

// A closed pipe on standard output (the build piped the verbose lines into
// a command that has ended) must not end the run halfway: the lines are
// lost, the installation is not.
TEST(InstallHostileStreams, ClosedPipeOnOutputDoesNotCostTheTarget) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-v"}, {"-v", "-S"}, {"-v", "-b"}, {"-v", "-S", "-b"}}) {
    SCOPED_TRACE(options.size());
    TempDir dir;
    brn_test::write_file(dir.file("src"), kNew);
    brn_test::write_file(dir.file("dst"), kOld);
    std::vector<std::string> argv = {BRN_INSTALL_PROGRAM};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("src");
    argv.push_back("dst");
    RunResult r = hostile::run_into_closed_pipe(BRN_INSTALL_PROGRAM, argv, dir.path());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(brn_test::read_file(dir.file("dst")), kNew);
    EXPECT_TRUE(temporary_files(dir.path()).empty());
  }
}

// A dangling link as the target: the new file takes the link's place, and
// the file the link points to is not written.
TEST(InstallHostileLinks, DanglingLinkTargetWritesNothingElsewhere) {
  for (const char* option : {"-C", "-S", "-b"}) {
    SCOPED_TRACE(option);
    TempDir dir;
    brn_test::write_file(dir.file("src"), kNew);
    ASSERT_EQ(symlink("elsewhere", dir.file("dst").c_str()), 0);
    RunResult r = install(dir, {option, "src", "dst"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(brn_test::exists(dir.file("elsewhere")));
    EXPECT_TRUE(S_ISREG(brn_test::stat_of(dir.file("dst")).st_mode));
    EXPECT_EQ(brn_test::read_file(dir.file("dst")), kNew);
  }
}

}  // namespace
