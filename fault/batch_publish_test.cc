// brn_install -S with several files over existing targets, read from the
// fault-injection build's call trace: the files are written, then flushed
// together by one syncfs, then renamed in the order of the command line;
// what each kind of failure leaves; the verbose lines of a one-file-at-a-time
// run; and the temporary files removed when a signal ends the run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

#ifndef BRN_INSTALL_FI
#error "BRN_INSTALL_FI names the fault-injection build of brn_install"
#endif

namespace {

using brn_test::TempDir;
using Strings = std::vector<std::string>;

const Strings kFiles = {"one", "two", "three"};

std::string old_of(const std::string& name) { return "old " + name + "\n"; }
std::string new_of(const std::string& name) { return "new content of " + name + "\n"; }

// dir/w holds the sources and dir/w/dir the existing targets.
void set_up(const TempDir& dir) {
  mkdir(dir.file("w").c_str(), 0755);
  mkdir(dir.file("w/dir").c_str(), 0755);
  for (const std::string& name : kFiles) {
    brn_test::write_file(dir.file("w/" + name), new_of(name), 0644);
    brn_test::write_file(dir.file("w/dir/" + name), old_of(name), 0600);
  }
}

Strings environment(const TempDir& dir, const Strings& extra) {
  Strings env = {"TZ=UTC", "PATH=/usr/bin:/bin", "BRN_FI_TRACE=1",
                 "BRN_FI_REPORT=" + dir.file("report")};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

struct Traced {
  brn_test::RunResult run;
  Strings calls;  // "function" each, the injected one as "FIRED function"
};

Traced run_traced(const TempDir& dir, const Strings& args, const Strings& env = {}) {
  brn_test::RunOptions options;
  options.cwd = dir.file("w");
  options.env = environment(dir, env);
  Strings argv = {"brn_install"};
  argv.insert(argv.end(), args.begin(), args.end());
  Traced traced;
  traced.run = brn_test::run_program(BRN_INSTALL_FI, argv, options);
  std::string text = brn_test::read_file(dir.file("report"));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    char kind[16], name[64];
    if (sscanf(line.c_str(), "%15s %*d %63s", kind, name) != 2) continue;
    if (std::string(kind) == "CALL") traced.calls.push_back(name);
    if (std::string(kind) == "FIRED") traced.calls.push_back(std::string("FIRED ") + name);
  }
  return traced;
}

long first_of(const Strings& calls, const std::string& name, long from = 0) {
  for (size_t i = static_cast<size_t>(from); i < calls.size(); ++i) {
    if (calls[i] == name) return static_cast<long>(i);
  }
  return -1;
}
long count_of(const Strings& calls, const std::string& name) {
  return std::count(calls.begin(), calls.end(), name);
}

std::string joined(const Strings& calls) {
  std::string all;
  for (const std::string& c : calls) all += c + " ";
  return all;
}

// "n" or "o" per target, "?" for anything else.
std::string states(const TempDir& dir) {
  std::string s;
  for (const std::string& name : kFiles) {
    std::string data = brn_test::read_file(dir.file("w/dir/" + name));
    s += data == new_of(name) ? "n" : data == old_of(name) ? "o" : "?";
  }
  return s;
}

bool temporary_left(const TempDir& dir) {
  for (const std::string& name : brn_test::list_dir(dir.file("w/dir"))) {
    if (name.rfind("INS@", 0) == 0) return true;
  }
  return false;
}

TEST(BatchPublish, OneFlushThenTheRenamesInCommandLineOrder) {
  // snap1 and snap2 are taken right after the rename that publishes "one"
  // (with -b the rename of the backup's link comes first).
  struct Row {
    const char* name;
    Strings options;
    const char* first_publish;
  };
  const Row rows[] = {
      {"-S", {"-S"}, "renameat 1"},
      {"-S -b", {"-S", "-b"}, "renameat 2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    set_up(dir);
    Strings args = row.options;
    args.insert(args.end(), {"-m", "644", "one", "two", "three", "dir"});
    Traced t = run_traced(dir, args,
                          {std::string("BRN_FI_ACTION=") + row.first_publish +
                           " after link dir/one snap1 ; link dir/two snap2"});
    SCOPED_TRACE(joined(t.calls));
    ASSERT_EQ(t.run.status, 0) << t.run.err;
    EXPECT_EQ(states(dir), "nnn");
    EXPECT_EQ(brn_test::read_file(dir.file("w/snap1")), new_of("one"));
    EXPECT_EQ(brn_test::read_file(dir.file("w/snap2")), old_of("two"));
    EXPECT_FALSE(temporary_left(dir));

    // One syncfs and no flush of a file; every file written and closed
    // before it, every name given after it.
    long flush = first_of(t.calls, "syncfs");
    ASSERT_GE(flush, 0);
    EXPECT_EQ(count_of(t.calls, "syncfs"), 1);
    EXPECT_EQ(count_of(t.calls, "fsync") + count_of(t.calls, "fdatasync"), 0);
    EXPECT_EQ(first_of(t.calls, "openat", flush), -1);
    EXPECT_EQ(first_of(t.calls, "fchmod", flush), -1);
    for (const char* publishing : {"renameat", "linkat"}) {
      long first = first_of(t.calls, publishing);
      if (first >= 0) {
        EXPECT_GT(first, flush) << publishing;
      }
    }
  }
}

// Names that begin with another file's target or backup name are other
// names: the files still wait together for one flush.
TEST(BatchPublish, NamesThatArePrefixesOfEachOtherShareTheFlush) {
  const Strings rows[] = {
      {"lib", "libx"},
      {"libx", "lib"},
      {"lib", "lib.ol"},
      {"lib", "lib.oldx"},
  };
  for (const Strings& files : rows) {
    SCOPED_TRACE(files[0] + " " + files[1]);
    TempDir dir;
    mkdir(dir.file("w").c_str(), 0755);
    mkdir(dir.file("w/dir").c_str(), 0755);
    for (const std::string& name : files) {
      brn_test::write_file(dir.file("w/" + name), new_of(name), 0644);
      brn_test::write_file(dir.file("w/dir/" + name), old_of(name), 0600);
    }
    Traced t = run_traced(dir, {"-S", "-b", "-m", "644", files[0], files[1], "dir"});
    SCOPED_TRACE(joined(t.calls));
    ASSERT_EQ(t.run.status, 0) << t.run.err;
    long flush = first_of(t.calls, "syncfs");
    ASSERT_GE(flush, 0);
    EXPECT_EQ(count_of(t.calls, "syncfs"), 1);
    EXPECT_EQ(count_of(t.calls, "fsync") + count_of(t.calls, "fdatasync"), 0);
    EXPECT_EQ(first_of(t.calls, "openat", flush), -1);
    for (const char* publishing : {"renameat", "linkat"}) {
      long first = first_of(t.calls, publishing);
      ASSERT_GE(first, 0) << publishing;
      EXPECT_GT(first, flush) << publishing;
    }
    for (const std::string& name : files) {
      EXPECT_EQ(brn_test::read_file(dir.file("w/dir/" + name)), new_of(name));
      EXPECT_EQ(brn_test::read_file(dir.file("w/dir/" + name + ".old")), old_of(name));
    }
    EXPECT_FALSE(temporary_left(dir));
  }
}

// Files of the run that are not installed over an existing target are
// written as without -S, and the verbose lines come in the same order as
// when each file is installed by a call of its own.
TEST(BatchPublish, VerboseLinesAsOneFileAtATime) {
  const Strings files = {"one", "four", "two", "three"};
  std::string one_at_a_time;
  {
    TempDir dir;
    set_up(dir);
    brn_test::write_file(dir.file("w/four"), new_of("four"), 0644);
    for (const std::string& file : files) {
      Traced t = run_traced(dir, {"-v", "-S", "-b", "-m", "644", file, "dir"});
      ASSERT_EQ(t.run.status, 0) << t.run.err;
      one_at_a_time += t.run.out;
    }
  }
  TempDir dir;
  set_up(dir);
  brn_test::write_file(dir.file("w/four"), new_of("four"), 0644);
  Strings args = {"-v", "-S", "-b", "-m", "644"};
  args.insert(args.end(), files.begin(), files.end());
  args.push_back("dir");
  Traced t = run_traced(dir, args);
  ASSERT_EQ(t.run.status, 0) << t.run.err;
  EXPECT_EQ(t.run.out, one_at_a_time);
  EXPECT_EQ(t.run.out,
            "install: dir/one -> dir/one.old\n"
            "install: one -> dir/one\n"
            "install: four -> dir/four\n"
            "install: dir/two -> dir/two.old\n"
            "install: two -> dir/two\n"
            "install: dir/three -> dir/three.old\n"
            "install: three -> dir/three\n");
  EXPECT_EQ(t.run.err, "");
  EXPECT_EQ(states(dir), "nnn");
  EXPECT_EQ(brn_test::read_file(dir.file("w/dir/four")), new_of("four"));
  EXPECT_EQ(brn_test::read_file(dir.file("w/dir/two.old")), old_of("two"));
}

// A file named as an earlier file's backup name finds that earlier file's
// old target there, as in a run of one file at a time, also when it is new
// or kept by -C.
TEST(BatchPublish, LaterFileNamedAsAnEarlierFilesBackup) {
  struct Row {
    const char* name;
    Strings options;
    bool backup_exists;  // dir/one.old holds what the source one.old holds
  };
  const Row rows[] = {
      {"new target", {"-v", "-S", "-b"}, false},
      {"-C, identical target", {"-v", "-S", "-C", "-b"}, true},
  };
  const Strings files = {"one", "one.old"};
  const Strings results = {"w/dir/one", "w/dir/one.old", "w/dir/one.old.old"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto prepare = [&row](const TempDir& dir) {
      set_up(dir);
      brn_test::write_file(dir.file("w/one.old"), new_of("one.old"), 0644);
      if (row.backup_exists)
        brn_test::write_file(dir.file("w/dir/one.old"), new_of("one.old"), 0644);
    };
    std::string one_at_a_time;
    Strings contents_one_at_a_time;
    {
      TempDir dir;
      prepare(dir);
      for (const std::string& file : files) {
        Strings args = row.options;
        args.insert(args.end(), {file, "dir"});
        Traced t = run_traced(dir, args);
        ASSERT_EQ(t.run.status, 0) << t.run.err;
        one_at_a_time += t.run.out;
      }
      for (const std::string& name : results) {
        contents_one_at_a_time.push_back(brn_test::read_file(dir.file(name)));
      }
    }
    TempDir dir;
    prepare(dir);
    Strings args = row.options;
    args.insert(args.end(), files.begin(), files.end());
    args.push_back("dir");
    Traced t = run_traced(dir, args);
    ASSERT_EQ(t.run.status, 0) << t.run.err;
    EXPECT_EQ(t.run.out, one_at_a_time);
    EXPECT_EQ(t.run.err, "");
    Strings contents;
    for (const std::string& name : results) contents.push_back(brn_test::read_file(dir.file(name)));
    EXPECT_EQ(contents, contents_one_at_a_time);
    EXPECT_EQ(contents[1], new_of("one.old"));
    EXPECT_FALSE(temporary_left(dir));
  }
}

// A link to an earlier file's target, as the target or as the source of a
// later file, leads to the file this run installed there, as in a run
// without the batch: a target is refused and the run stops there; a source
// gives the new content.
TEST(BatchPublish, LinkToAnEarlierFilesTarget) {
  struct Row {
    const char* name;
    const char* link;  // replaced by a link to dir/one
    const char* to;
    int status;
    const char* out;
    const char* err;
    const char* two;  // dir/two afterwards; null: still the link
    const char* three;
  };
  const Row rows[] = {
      {"target", "w/dir/two", "one", 64, "install: one -> dir/one\n",
       "brn_install: error: will not overwrite just-created 'dir/two' with 'two'\n", nullptr,
       "old three\n"},
      {"source", "w/two", "dir/one", 0,
       "install: one -> dir/one\ninstall: two -> dir/two\ninstall: three -> dir/three\n", "",
       "new content of one\n", "new content of three\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    set_up(dir);
    unlink(dir.file(row.link).c_str());
    ASSERT_EQ(symlink(row.to, dir.file(row.link).c_str()), 0);
    Traced t = run_traced(dir, {"-v", "-S", "-m", "644", "one", "two", "three", "dir"});
    EXPECT_EQ(t.run.status, row.status);
    EXPECT_EQ(t.run.out, row.out);
    EXPECT_EQ(t.run.err, row.err);
    EXPECT_EQ(brn_test::read_file(dir.file("w/dir/one")), new_of("one"));
    struct stat st;
    ASSERT_EQ(lstat(dir.file("w/dir/two").c_str(), &st), 0);
    if (row.two == nullptr) {
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    } else {
      EXPECT_EQ(brn_test::read_file(dir.file("w/dir/two")), row.two);
    }
    EXPECT_EQ(brn_test::read_file(dir.file("w/dir/three")), row.three);
    EXPECT_FALSE(temporary_left(dir));
  }
}

TEST(BatchPublish, FailuresStopTheRunAtTheFailingFile) {
  struct Row {
    const char* name;
    Strings options;
    Strings env;
    bool remove_two;    // the second source is missing
    const char* err;    // the message, with "INS@??????" for the temporary name
    const char* state;  // the targets afterwards, "n" new, "o" old
  };
  const Row rows[] = {
      // A failed flush installs none of them, reported under the first one's
      // temporary name, as a failed flush of one file is.
      {"flush",
       {"-S"},
       {"BRN_FI_FUNC=syncfs", "BRN_FI_CALL=1"},
       false,
       "brn_install: error: dir/INS@??????: Input/output error\n",
       "ooo"},
      {"flush, -b",
       {"-S", "-b"},
       {"BRN_FI_FUNC=syncfs", "BRN_FI_CALL=1"},
       false,
       "brn_install: error: dir/INS@??????: Input/output error\n",
       "ooo"},
      // The files before the failing one are installed, the others not.
      {"rename of the second",
       {"-S"},
       {"BRN_FI_FUNC=renameat", "BRN_FI_CALL=2"},
       false,
       "brn_install: error: rename: dir/INS@?????? to dir/two: Input/output error\n",
       "noo"},
      {"backup of the second",
       {"-S", "-b"},
       {"BRN_FI_FUNC=linkat", "BRN_FI_CALL=2"},
       false,
       "brn_install: error: rename: dir/two to dir/two.old: Input/output error\n",
       "noo"},
      {"second source missing",
       {"-S"},
       {},
       true,
       "brn_install: error: two: No such file or directory\n",
       "noo"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    set_up(dir);
    if (row.remove_two) unlink(dir.file("w/two").c_str());
    Strings env = row.env;
    if (!env.empty()) env.push_back("BRN_FI_ERRNO=5");
    Strings args = row.options;
    args.insert(args.end(), {"-m", "644", "one", "two", "three", "dir"});
    Traced t = run_traced(dir, args, env);
    SCOPED_TRACE(joined(t.calls));
    EXPECT_EQ(t.run.status, 71);
    std::string err = t.run.err;
    size_t at = err.find("INS@");
    if (at != std::string::npos && err.size() >= at + 10) err.replace(at + 4, 6, "??????");
    EXPECT_EQ(err, row.err);
    EXPECT_EQ(states(dir), row.state);
    EXPECT_FALSE(temporary_left(dir));
    // A file installed before the failure was flushed first.
    long first_rename = first_of(t.calls, "renameat");
    if (row.state[0] == 'n') {
      EXPECT_LT(first_of(t.calls, "syncfs"), first_rename);
    }
  }
}

// A sticky directory keeps another user's target from an unprivileged
// installer: the rename of that file fails, and the run stops there as one
// without the batch does, before the next file makes its new target.
TEST(BatchPublish, TargetTheStickyDirectoryKeepsStopsTheRunThere) {
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "needs root to run as 65534";
  TempDir dir;
  set_up(dir);
  ASSERT_EQ(chmod(dir.file("w/dir").c_str(), 01777), 0);
  ASSERT_EQ(chown(dir.file("w/dir/one").c_str(), brn_test::kNobody, brn_test::kNobody), 0);
  ASSERT_EQ(unlink(dir.file("w/dir/three").c_str()), 0);
  brn_test::RunOptions options;
  options.cwd = dir.file("w");
  options.as_nobody = true;
  brn_test::RunResult r = brn_test::run_program(
      brn_test::program_for_nobody(BRN_INSTALL_FI),
      {"brn_install", "-v", "-S", "-m", "644", "one", "two", "three", "dir"}, options);
  EXPECT_EQ(r.status, 71);
  EXPECT_EQ(r.out, "install: one -> dir/one\ninstall: two -> dir/two\n");
  std::string err = r.err;
  size_t at = err.find("INS@");
  if (at != std::string::npos && err.size() >= at + 10) err.replace(at + 4, 6, "??????");
  EXPECT_EQ(err,
            "brn_install: error: rename: dir/INS@?????? to dir/two: Operation not permitted\n");
  EXPECT_EQ(brn_test::read_file(dir.file("w/dir/one")), new_of("one"));
  EXPECT_EQ(brn_test::read_file(dir.file("w/dir/two")), old_of("two"));
  EXPECT_FALSE(brn_test::exists(dir.file("w/dir/three")));
  EXPECT_FALSE(temporary_left(dir));
}

TEST(BatchPublish, UnknownFileSystemFlushesEachFile) {
  TempDir dir;
  set_up(dir);
  Traced t = run_traced(dir, {"-S", "-m", "644", "one", "two", "three", "dir"},
                        {"BRN_FI_REFUSE_FSTATFS=38"});
  SCOPED_TRACE(joined(t.calls));
  ASSERT_EQ(t.run.status, 0) << t.run.err;
  EXPECT_EQ(states(dir), "nnn");
  EXPECT_EQ(count_of(t.calls, "syncfs"), 0);
  EXPECT_EQ(count_of(t.calls, "fsync"), 3);
  // Each file is flushed as it is finished, all of them before any rename.
  long last_fsync = -1;
  for (long at = first_of(t.calls, "fsync"); at >= 0; at = first_of(t.calls, "fsync", at + 1)) {
    last_fsync = at;
  }
  EXPECT_LT(last_fsync, first_of(t.calls, "renameat"));
}

// Starts brn_install_fi in dir/w with the signal ignored (0: none), its
// output thrown away.
pid_t start(const TempDir& dir, const Strings& args, const Strings& env, int ignored) {
  Strings argv = {"brn_install"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp, envp;
  for (const std::string& a : argv) argp.push_back(const_cast<char*>(a.c_str()));
  argp.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::string cwd = dir.file("w");
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (chdir(cwd.c_str()) != 0 || null < 0) _exit(126);
    dup2(null, 1);
    dup2(null, 2);
    if (ignored != 0) signal(ignored, SIG_IGN);
    execve(BRN_INSTALL_FI, argp.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Waits until the child has written to the FIFO path; false after 20 s.
bool reached(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct pollfd p = {fd, POLLIN, 0};
  bool ready = poll(&p, 1, 20000) == 1 && (p.revents & POLLIN) != 0;
  close(fd);
  return ready;
}

// The run is stopped inside the call that would flush the waiting files (the
// action writes to a FIFO nobody reads yet, then blocks on a second), and a
// signal ends it there: every temporary file is gone, the targets are the old
// files, and the process ends by that signal.  A signal the caller ignores
// stays ignored and the run completes.
TEST(BatchPublish, InterruptRemovesTheTemporaryFiles) {
  struct Row {
    const char* name;
    Strings args;
    const char* stop_at;
    int signal_number;
    bool ignored;
    // Stopped right after a temporary file is made: the signal waits until
    // the run has recorded it.
    bool held;
  };
  // clang-format off
  const Row rows[] = {
      {"three files, SIGINT", {"-S", "one", "two", "three", "dir"}, "syncfs 1", SIGINT, false, false},
      {"three files, SIGTERM", {"-S", "one", "two", "three", "dir"}, "syncfs 1", SIGTERM, false, false},
      {"three files, SIGHUP", {"-S", "one", "two", "three", "dir"}, "syncfs 1", SIGHUP, false, false},
      {"one file, SIGTERM", {"-S", "one", "dir/one"}, "fsync 1", SIGTERM, false, false},
      {"-S -s, SIGINT", {"-S", "-s", "one", "dir/one"}, "fsync 1", SIGINT, false, false},
      // Between the second name of one's old target and its rename to the backup.
      {"-S -b, SIGTERM", {"-S", "-b", "one", "two", "three", "dir"}, "renameat 1", SIGTERM, false, false},
      {"SIGHUP ignored", {"-S", "one", "two", "three", "dir"}, "syncfs 1", SIGHUP, true, false},
      {"temporary file made", {"-S", "one", "dir/one"}, "openat 3 after", SIGTERM, false, true},
      {"private directory made", {"-S", "-s", "one", "dir/one"}, "mkdirat 1 after", SIGTERM, false, true},
      {"second name made", {"-S", "-b", "one", "dir/one"}, "linkat 1 after", SIGTERM, false, true},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    set_up(dir);
    brn_test::write_file(dir.file("strip.sh"), "#!/bin/sh\nprintf 'stripped\\n' > \"$1\"\n", 0755);
    ASSERT_EQ(mkfifo(dir.file("w/gate1").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.file("w/gate2").c_str(), 0600), 0);
    Strings env = environment(
        dir, {std::string("BRN_FI_ACTION=") + row.stop_at + " write gate1 x ; write gate2 x",
              "STRIPBIN=" + dir.file("strip.sh")});
    pid_t pid = start(dir, row.args, env, row.ignored ? row.signal_number : 0);
    ASSERT_GT(pid, 0);
    bool stopped = reached(dir.file("w/gate1"));
    if (stopped) {
      EXPECT_TRUE(temporary_left(dir)) << "nothing was pending";
      kill(pid, row.signal_number);
    }
    // Lets a run that goes on, or that holds the signal, pass the second FIFO.
    if (row.ignored || row.held || !stopped) reached(dir.file("w/gate2"));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(temporary_left(dir));
    if (row.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(states(dir), "nnn");
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal_number) << status;
      EXPECT_EQ(states(dir), "ooo");
    }
  }
}

// An old target that can have no second name (links refused, as by
// protected hard links) changes places with the new file in one step and
// then takes the backup name; where names cannot be exchanged, the two
// renames run with the interrupting signals held.  A signal meanwhile ends
// the run only after both: the target is the new file, the backup the old
// one, and no temporary file stays.
TEST(BatchPublish, BackupWithoutASecondNameKeepsTheTargetWhole) {
  struct Row {
    const char* name;
    Strings failure;
    // Where the run is stopped and signalled; null: it runs through.
    const char* stop_at;
  };
  const Strings no_link = {"BRN_FI_FUNC=linkat", "BRN_FI_CALL=1", "BRN_FI_ERRNO=1"};
  Strings no_exchange = no_link;
  no_exchange.push_back("BRN_FI_REFUSE_EXCHANGE=22");
  // clang-format off
  const Row rows[] = {
      {"exchanged", no_link, nullptr},
      {"exchanged, SIGTERM after the exchange", no_link, "renameat 1 after"},
      {"no exchange: two renames", no_exchange, nullptr},
      {"no exchange, SIGTERM after the first rename", no_exchange, "renameat 2 after"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    set_up(dir);
    ASSERT_EQ(mkfifo(dir.file("w/gate1").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.file("w/gate2").c_str(), 0600), 0);
    Strings extra = row.failure;
    if (row.stop_at != nullptr) {
      extra.push_back(std::string("BRN_FI_ACTION=") + row.stop_at +
                      " write gate1 x ; write gate2 x");
    }
    pid_t pid = start(dir, {"-S", "-b", "one", "dir/one"}, environment(dir, extra), 0);
    ASSERT_GT(pid, 0);
    if (row.stop_at != nullptr) {
      ASSERT_TRUE(reached(dir.file("w/gate1")));
      kill(pid, SIGTERM);
      EXPECT_TRUE(reached(dir.file("w/gate2")));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (row.stop_at != nullptr) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(states(dir), "noo");
    EXPECT_EQ(brn_test::read_file(dir.file("w/dir/one.old")), old_of("one"));
    EXPECT_FALSE(temporary_left(dir));
  }
}

}  // namespace
