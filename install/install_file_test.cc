// Tests of install_file: how a target is replaced, what each failure leaves
// behind, the progress lines, -C, -b, -S, the strip program, owner and mode
// with refused permissions, -p, and readers racing a safe replacement.
#include "install/install_file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/operand_directory.h"
#include "install/path_names.h"
#include "tests/support/test_support.h"

using namespace brn;

namespace {

using brn_test::exists;
using brn_test::kNobody;
using brn_test::list_dir;
using brn_test::read_file;
using brn_test::RunOptions;
using brn_test::RunResult;
using brn_test::stat_of;
using brn_test::TempDir;
using brn_test::write_file;

// Supplies the program name that error lines carry, as in "brn_install: error: t: ...". Progress
// lines start with "install:" whatever is set here. Options keep being built from its address, so
// it has to outlive every call.
const CommandContext kContext = {"brn_install", nullptr};

// Defaults with every choice that depends on the test's own user made fixed.
InstallOptions base_options() {
  InstallOptions options = default_install_options(&kContext);
  // Pinned to 0 so that a refused chown or chmod counts as a failure whoever runs the tests. The
  // rows that want such refusals ignored set it to 1 themselves.
  options.ignore_perm_errors = 0;
  return options;
}

// install_file with the target's directory held as a run holds it: the
// directory itself, or the one the target is looked up through.
int install_at(const InstallOptions* options, const char* source, const char* target,
               bool into_directory) {
  std::string text = target;
  const size_t slash = text.rfind('/');
  const size_t offset = into_directory || slash == std::string::npos ? 0 : slash + 1;
  int fd = into_directory ? open_operand_directory(target, text.size())
           : slash == 0   ? open_operand_directory("/", 1)
                          : open_operand_directory(target, resolved_directory_length(target));
  std::string prefix = into_directory ? text + "/" : text;
  TargetName name = {fd, prefix.c_str(), into_directory ? prefix.size() : offset,
                     prefix.c_str() + offset};
  int status = install_file(options, source, &name, into_directory);
  if (fd >= 0) close(fd);
  return status;
}

// One install_file call, made in a child in the test directory.
struct Call {
  // Starts from base_options, so a test sets just what it is about. The mode stays 0755 unless
  // changed, which is what the tests with default options expect of the target.
  InstallOptions options = base_options();
  // Source and target are relative names. They resolve in the test directory because install makes
  // that the child's working directory, which also keeps the expected messages short and free of
  // random paths.
  std::string source = "s";
  std::string target = "t";
  bool into_directory = false;
  std::string stripbin;  // STRIPBIN; unset when empty
  std::string path;      // PATH; the test's own when empty
  bool as_nobody = false;
  // Bytes; a negative value leaves the limit as it is. The limit is set inside the child and so
  // does not touch the test process.
  long file_size_limit = -1;  // RLIMIT_FSIZE, with SIGXFSZ ignored
};

// Any descriptor the listing itself needs is counted too. That does no harm, since install
// compares two counts made the same way.
int open_descriptor_count() { return static_cast<int>(list_dir("/proc/self/fd").size()); }

// Runs the call in a child whose working directory is dir.  The child also
// fails (200, 201) when the call left a descriptor open or a child behind.
RunResult install(const TempDir& dir, const Call& call) {
  RunOptions run;
  run.cwd = dir.path();
  run.as_nobody = call.as_nobody;
  return brn_test::run_in_child(
      [&]() {
        if (call.stripbin.empty()) {
          unsetenv("STRIPBIN");
        } else {
          setenv("STRIPBIN", call.stripbin.c_str(), 1);
        }
        if (!call.path.empty()) setenv("PATH", call.path.c_str(), 1);
        if (call.file_size_limit >= 0) {
          signal(SIGXFSZ, SIG_IGN);
          struct rlimit limit = {static_cast<rlim_t>(call.file_size_limit),
                                 static_cast<rlim_t>(call.file_size_limit)};
          setrlimit(RLIMIT_FSIZE, &limit);
        }
        int descriptors = open_descriptor_count();
        int status = install_at(&call.options, call.source.c_str(), call.target.c_str(),
                                call.into_directory);
        if (open_descriptor_count() != descriptors) {
          fprintf(stderr, "[descriptor left open]");
          return 200;
        }
        if (waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) {
          fprintf(stderr, "[child left behind]");
          return 201;
        }
        return status & 0xff;
      },
      run);
}

// A shell script standing in for the strip program.
std::string write_script(const TempDir& dir, const std::string& name, const std::string& body) {
  std::string path = dir.file(name);
  // Mode 0755 lets the script be executed directly, also by way of a PATH search.
  write_file(path, "#!/bin/sh\n" + body, 0755);
  return path;
}

// Temporary names end in six random characters; tests compare them masked.
std::string mask_temporary_names(std::string text) {
  // Replaces the six characters after each marker, so "INS@a1B2c3/t" becomes "INS@XXXXXX/t". The
  // next search starts behind the marker just handled; starting at it again would find the same
  // one forever.
  for (size_t at = text.find("INS@"); at != std::string::npos; at = text.find("INS@", at + 4)) {
    // Marker and random part take 4 + 6 = 10 bytes. A marker with fewer than six characters behind
    // it is left alone, so the replacement does not run past the text.
    if (at + 10 <= text.size()) text.replace(at + 4, 6, "XXXXXX");
  }
  return text;
}

// The names in dir that are temporary files.
std::vector<std::string> temporary_files(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : list_dir(dir)) {
    // The marker is looked for anywhere in the name, not just at its start, because a target such
    // as "c:t" gets a temporary name beginning "c:INS@".
    if (name.find("INS@") != std::string::npos) found.push_back(name);
  }
  return found;
}

// Keeps the set-user-id, set-group-id and sticky bits along with the permissions and drops the
// file type, so results compare directly with values such as 06755.
mode_t mode_of(const std::string& path) { return stat_of(path).st_mode & 07777; }

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Spins until the clock that stamps inodes has moved past time, so that a
// change made from now on shows in a change time.  At most one clock tick.
void wait_for_clock_past(const struct timespec& time) {
  struct timespec now;
  do {
    // The coarse clock advances in ticks, so an equal reading is not enough: a change made within
    // the same tick would get the same time stamp and go unnoticed.
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
  } while (now.tv_sec < time.tv_sec || (now.tv_sec == time.tv_sec && now.tv_nsec <= time.tv_nsec));
}

// A path of exactly length bytes that names name: "./" repeated in front of
// it, with one more "/" when the length needs it.
std::string padded(const std::string& name, size_t length) {
  // For "t" and 252 the loop stops at 250 bytes of "./", which with the name makes 251, so one
  // more slash is added. For a 250-byte name and 256 three "./" fit exactly. Neither "./" nor a
  // doubled slash changes which file is meant.
  std::string path;
  while (path.size() + name.size() + 2 <= length) path += "./";
  if (path.size() + name.size() < length) path += "/";
  return path + name;
}

// No file called nul or /DEV/NULL is created here, so success shows that the source is recognised
// by its name, in either case of letters, before any attempt to open it could fail.
TEST(InstallFile, NullSourceNamesInstallAnEmptyFile) {
  for (const char* name : {"/dev/null", "nul", "NUL", "/DEV/NULL", "/dev/nul"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    Call call;
    call.source = name;
    RunResult r = install(dir, call);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("t")), "");
    EXPECT_EQ(mode_of(dir.file("t")), 0755u);
  }
}

TEST(InstallFile, DirectoryFormNamesTheTargetAfterTheSourceBaseName) {
  struct Row {
    const char* source;
    const char* directory;
    const char* installed;  // path of the new file, relative to the test directory
    const char* out;
  };
  // The base name starts after the last slash, backslash or drive colon, although the source
  // itself is opened under its full literal name: "x\y" is one file in sub. A slash is put between
  // directory and name even when the directory ends in one, hence "d//s" in the progress line.
  const Row rows[] = {
      {"sub/s", "d", "d/s", "install: sub/s -> d/s\n"},
      {"sub/x\\y", "d", "d/y", "install: sub/x\\y -> d/y\n"},
      {"c:s", "d", "d/s", "install: c:s -> d/s\n"},
      {"s", "d/", "d/s", "install: s -> d//s\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    TempDir dir;
    mkdir(dir.file("sub").c_str(), 0755);
    mkdir(dir.file("d").c_str(), 0755);
    // For the rows with a backslash or a colon this creates a file whose name contains that
    // character, as neither separates directories on the system the test runs on.
    write_file(dir.file(row.source), "content");
    Call call;
    call.source = row.source;
    call.target = row.directory;
    call.into_directory = true;
    call.options.verbose = 1;
    RunResult r = install(dir, call);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file(row.installed)), "content");
  }
}

// Failures found before anything is written: the target and everything else
// in the directory stay as they were.
TEST(InstallFile, RefusalsLeaveEverythingInPlace) {
  // An existing file whose backup name does not fit, in a short directory part.
  const std::string long_target = padded(std::string(250, 'x'), 256);
  const std::string deep_target = padded("t", 252);  // its directory part leaves no room
  const std::string dash_target = "-" + std::string(255, 'x');
  struct Row {
    const char* name;
    std::function<void(const TempDir&, Call*)> prepare;
    int status;
    std::string err;
  };
  const Row rows[] = {
      {"missing source", [](const TempDir&, Call* c) { c->source = "missing"; }, 71,
       "brn_install: error: missing: No such file or directory\n"},
      {"source is a directory",
       [](const TempDir& d, Call* c) {
         mkdir(d.file("sd").c_str(), 0755);
         c->source = "sd";
       },
       71, "brn_install: error: sd: Not a regular file\n"},
      {"null device in the directory form",
       [](const TempDir& d, Call* c) {
         mkdir(d.file("d").c_str(), 0755);
         c->source = "/dev/null";
         c->target = "d";
         c->into_directory = true;
       },
       71, "brn_install: error: /dev/null: Not a regular file\n"},
      {"target is a directory: warned, skipped",
       [](const TempDir& d, Call* c) {
         mkdir(d.file("td").c_str(), 0755);
         c->target = "td";
       },
       0, "brn_install: td: Not a regular file\n"},
      {"target is a directory in the directory form",
       [](const TempDir& d, Call* c) {
         mkdir(d.file("d").c_str(), 0755);
         mkdir(d.file("d/s").c_str(), 0755);
         c->target = "d";
         c->into_directory = true;
       },
       0, "brn_install: d/s: Not a regular file\n"},
      {"empty backup suffix",
       [](const TempDir&, Call* c) {
         c->options.backup = 1;
         c->options.backup_suffix = "";
       },
       71, "brn_install: error: t: backup suffix is empty\n"},
      {"empty backup suffix with -S",
       [](const TempDir&, Call* c) {
         c->options.backup = 1;
         c->options.backup_suffix = "";
         c->options.safe_copy = 1;
       },
       71, "brn_install: error: t: backup suffix is empty\n"},
      {"backup name too long",
       [&](const TempDir& d, Call* c) {
         write_file(d.file(long_target), "old");
         c->target = long_target;
         c->options.backup = 1;
       },
       71,
       "brn_install: error: " + long_target + ": backup filename too long\nbrn_install: error: " +
           long_target + ": File name too long\n"},
      {"backup name too long with -S: one line",
       [&](const TempDir& d, Call* c) {
         write_file(d.file(long_target), "old");
         c->target = long_target;
         c->options.backup = 1;
         c->options.safe_copy = 1;
       },
       71, "brn_install: error: " + long_target + ": backup filename too long\n"},
      {"temporary name too long",
       [&](const TempDir&, Call* c) {
         c->target = deep_target;
         c->options.safe_copy = 1;
       },
       71, "brn_install: error: " + deep_target + ": File name too long\n"},
      // Its name in the private directory would read "./-" and 255 more bytes.
      {"256-byte name beginning with '-', stripped",
       [&](const TempDir& d, Call* c) {
         c->target = dash_target;
         c->options.strip = 1;
         c->stripbin = write_script(d, "strip", ": > \"" + d.file("stripped") + "\"\n");
       },
       71, "brn_install: error: " + dash_target + ": File name too long\n"},
      {"backup rename fails",
       [](const TempDir& d, Call* c) {
         mkdir(d.file("t.old").c_str(), 0755);
         write_file(d.file("t.old/x"), "");
         c->options.backup = 1;
       },
       71,
       "brn_install: error: rename: t to t.old: Is a directory\n"
       "brn_install: error: t: Is a directory\n"},
      {"backup rename fails with -S: one line",
       [](const TempDir& d, Call* c) {
         mkdir(d.file("t.old").c_str(), 0755);
         write_file(d.file("t.old/x"), "");
         c->options.backup = 1;
         c->options.safe_copy = 1;
       },
       71, "brn_install: error: rename: t to t.old: Is a directory\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    write_file(dir.file("s"), "new");
    write_file(dir.file("t"), "old", 0640);
    Call call;
    row.prepare(dir, &call);
    std::vector<std::string> before = list_dir(dir.path());
    RunResult r = install(dir, call);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(list_dir(dir.path()), before);
    EXPECT_EQ(read_file(dir.file("t")), "old");
    EXPECT_EQ(mode_of(dir.file("t")), 0640u);
  }
}

// The suffix is checked whether or not there is something to back up. Here no t exists, so no
// backup would be made, and the call is refused all the same and creates nothing.
TEST(InstallFile, EmptyBackupSuffixIsRefusedAlsoWithoutTarget) {
  TempDir dir;
  write_file(dir.file("s"), "new");
  Call call;
  call.options.backup = 1;
  call.options.backup_suffix = "";
  RunResult r = install(dir, call);
  EXPECT_EQ(r.status, 71);
  EXPECT_EQ(r.err, "brn_install: error: t: backup suffix is empty\n");
  EXPECT_FALSE(exists(dir.file("t")));
}

// The target is named relative to its held directory: a composed name at
// and past the path limit is installed like a short one.
TEST(InstallFile, ComposedTargetPastThePathLimitIsInstalled) {
  for (size_t length : {static_cast<size_t>(PATH_MAX - 8), static_cast<size_t>(PATH_MAX - 5)}) {
    SCOPED_TRACE(length);
    TempDir dir;
    mkdir(dir.file("d").c_str(), 0777);
    write_file(dir.file("abcdef"), "new");
    Call call;
    call.source = "abcdef";
    call.target = padded("d", length);
    call.into_directory = true;
    RunResult r = install(dir, call);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("d/abcdef")), "new");
  }
}

TEST(InstallFile, FailedWriteRemovesTheFileBeingWritten) {
  struct Row {
    const char* name;
    int safe_copy;
    int backup;
    std::string err;
    // Without -S the old t is gone by the time the write fails: removed, or renamed to t.old,
    // where it stays and is not moved back. With -S the old t is still in place.
    std::vector<std::string> left;  // what the directory holds afterwards
  };
  const Row rows[] = {
      {"direct", 0, 0, "brn_install: error: t: File too large\n", {"s"}},
      {"direct with backup", 0, 1, "brn_install: error: t: File too large\n", {"s", "t.old"}},
      {"through a temporary file",
       1,
       0,
       "brn_install: error: INS@XXXXXX: File too large\n",
       {"s", "t"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    write_file(dir.file("s"), std::string(100000, 'n'));
    write_file(dir.file("t"), "old");
    Call call;
    call.options.safe_copy = row.safe_copy;
    call.options.backup = row.backup;
    // Less than the 100000 bytes of the source, so the copy cannot be completed, yet well above
    // what the error message or the other small files need.
    call.file_size_limit = 70000;
    RunResult r = install(dir, call);
    EXPECT_EQ(r.status, 71);
    // The message names the file that was being written, which with -S is the temporary one and
    // not t.
    EXPECT_EQ(mask_temporary_names(r.err), row.err);
    EXPECT_EQ(list_dir(dir.path()), row.left);
    if (row.safe_copy) {
      EXPECT_EQ(read_file(dir.file("t")), "old");
    }
    if (row.backup) {
      EXPECT_EQ(read_file(dir.file("t.old")), "old");
    }
  }
}

// Open and removal failures provoked by running without the permission.
TEST(InstallFile, OpenFailuresAsAnotherUser) {
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "needs root to drop to 65534";
  struct Row {
    const char* name;
    std::function<void(const TempDir&, Call*)> prepare;
    int status;
    std::string err;
    const char* target_after;  // content of call.target afterwards; null: absent
  };
  const Row rows[] = {
      {"source unreadable", [](const TempDir& d, Call*) { chmod(d.file("s").c_str(), 0); }, 71,
       "brn_install: error: s: Permission denied\n", "old"},
      {"target unreadable for the comparison",
       [](const TempDir& d, Call* c) {
         chmod(d.file("t").c_str(), 0);
         c->options.compare = 1;
       },
       71, "brn_install: error: t: Permission denied\n", "old"},
      // Another user's file is never kept, so it is replaced unread.
      {"another user's identical target unreadable for the comparison",
       [](const TempDir& d, Call* c) {
         write_file(d.file("t"), "new", 0600);
         chown(d.file("t").c_str(), 0, 0);
         c->options.compare = 1;
       },
       0, "", "new"},
      {"new target in a directory without write permission",
       [](const TempDir&, Call* c) { c->target = "ro/new"; }, 71,
       "brn_install: error: ro/new: Permission denied\n", nullptr},
      {"temporary file in a directory without write permission",
       [](const TempDir&, Call* c) {
         c->target = "ro/t";
         c->options.safe_copy = 1;
       },
       71, "brn_install: error: ro/INS@XXXXXX: Permission denied\n", "old"},
      {"removal fails, the target is rewritten where it stands",
       [](const TempDir&, Call* c) { c->target = "ro/t"; }, 0, "", "new"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    mkdir(dir.file("ro").c_str(), 0755);
    write_file(dir.file("s"), "new");
    write_file(dir.file("t"), "old");
    write_file(dir.file("ro/t"), "old", 0666);
    chown(dir.file("t").c_str(), kNobody, kNobody);
    Call call;
    call.as_nobody = true;
    call.options.mode = 0666;
    row.prepare(dir, &call);
    RunResult r = install(dir, call);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(mask_temporary_names(r.err), row.err);
    if (row.target_after != nullptr) {
      chmod(dir.file(call.target).c_str(), 0644);
      EXPECT_EQ(read_file(dir.file(call.target)), row.target_after);
    }
    EXPECT_EQ(temporary_files(dir.file("ro")), std::vector<std::string>{});
  }
}

// Source and target one file: the content survives every way of replacing.
TEST(InstallFile, SourceAndTargetOneFileKeepTheContent) {
  struct Row {
    const char* name;
    int compare;
    int backup;
    bool in_read_only_directory;  // the removal fails
    int status;
    const char* err;
  };
  // Removing or renaming the name does not harm the data as long as the source is already open, so
  // both orders of events end with the content intact. When the removal fails, rewriting in place
  // would truncate the very file being read; the call fails instead, unlike in the row for two
  // different files above.
  const Row rows[] = {
      {"-C", 1, 0, false, 0, ""},
      {"removed and written anew", 0, 0, false, 0, ""},
      {"renamed to the backup", 0, 1, false, 0, ""},
      {"removal fails", 0, 0, true, 71, "brn_install: error: ro/f: Permission denied\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Continues instead of skipping the test, so the rows that need no other user still run
    // without root.
    if (row.in_read_only_directory && !brn_test::can_drop_privileges()) continue;
    TempDir dir;
    mkdir(dir.file("ro").c_str(), 0755);
    write_file(dir.file("ro/f"), "precious", 0666);
    Call call;
    call.source = "ro/f";
    call.target = "ro/f";
    call.options.mode = 0666;
    call.options.compare = row.compare;
    call.options.backup = row.backup;
    // Another user is needed for this row because root may remove entries whatever the mode of the
    // directory.
    call.as_nobody = row.in_read_only_directory;
    if (!row.in_read_only_directory) chmod(dir.file("ro").c_str(), 0777);
    RunResult r = install(dir, call);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(read_file(dir.file("ro/f")), "precious");
    if (row.backup) {
      // With -b both names must hold the content: f.old is the renamed original and f the copy
      // written from it.
      EXPECT_EQ(read_file(dir.file("ro/f.old")), "precious");
    }
  }
}

TEST(InstallFile, VerboseLinesComeInOrder) {
  struct Row {
    const char* name;
    bool target_exists;
    std::function<void(Call*)> prepare;
    std::string out;
    std::vector<std::string> left;
  };
  // The order of the lines is part of the expectation: a refused hard link first, then the backup,
  // then the install itself. A backup line appears only when there was a target to back up.
  const Row rows[] = {
      {"new target", false, [](Call*) {}, "install: s -> t\n", {"s", "t"}},
      {"replaced target", true, [](Call*) {}, "install: s -> t\n", {"s", "t"}},
      {"backup",
       true,
       [](Call* c) { c->options.backup = 1; },
       "install: t -> t.old\ninstall: s -> t\n",
       {"s", "t", "t.old"}},
      {"backup without a target",
       false,
       [](Call* c) { c->options.backup = 1; },
       "install: s -> t\n",
       {"s", "t"}},
      {"backup with another suffix",
       true,
       [](Call* c) {
         c->options.backup = 1;
         c->options.backup_suffix = "~";
       },
       "install: t -> t~\ninstall: s -> t\n",
       {"s", "t", "t~"}},
      {"backup through a temporary file",
       true,
       [](Call* c) {
         c->options.backup = 1;
         c->options.safe_copy = 1;
       },
       "install: t -> t.old\ninstall: s -> t\n",
       {"s", "t", "t.old"}},
      {"hard link refused",
       true,
       [](Call* c) {
         c->options.backup = 1;
         c->options.hard_link_files_when_possible = 1;
         // The refusal line has its own switch. The row after this one allows hard links with
         // verbose on but this unset, and prints just the install line.
         c->options.verbose_hard_link_refusal = 1;
       },
       "install: not hard linking 't' to 's' because: not supported on OS/2\n"
       "install: t -> t.old\ninstall: s -> t\n",
       {"s", "t", "t.old"}},
      {"hard link allowed, refusal not asked for",
       false,
       [](Call* c) { c->options.hard_link_files_when_possible = 1; },
       "install: s -> t\n",
       {"s", "t"}},
      {"-C with different content",
       true,
       [](Call* c) { c->options.compare = 1; },
       "install: s -> t\n",
       {"s", "t"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    // The contents "new" and "old" have the same length, so in the -C row the sizes agree and the
    // bytes have to be compared to see that the target must be replaced.
    write_file(dir.file("s"), "new");
    if (row.target_exists) write_file(dir.file("t"), "old");
    Call call;
    call.options.verbose = 1;
    row.prepare(&call);
    RunResult r = install(dir, call);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_dir(dir.path()), row.left);
    EXPECT_EQ(read_file(dir.file("t")), "new");
    EXPECT_EQ(mode_of(dir.file("t")), 0755u);
    // The backup name sorts behind s and t in every row that makes one, so it is the last entry of
    // left, be it "t.old" or "t~".
    if (call.options.backup && row.target_exists) {
      EXPECT_EQ(read_file(dir.file(row.left.back())), "old");
    }
  }
}

TEST(InstallFile, CompareLeavesAnIdenticalTargetButBringsItsModeIntoLine) {
  struct Row {
    const char* name;
    int preserve_times;
    int safe_copy;
    int strip;
    mode_t target_mode;
  };
  // The target is kept in all rows. With -s the comparison is made after stripping, between the
  // stripped temporary file and the old target, so that row needs -S as well.
  const Row rows[] = {
      {"-C", 0, 0, 0, 0600},
      {"-C -p", 1, 0, 0, 0600},
      {"-C -S", 0, 1, 0, 0600},
      {"-C -s, stripped file equal", 0, 1, 1, 0600},
      // Nothing to change at all: not even the inode's change time moves.
      {"-C, mode already right", 0, 0, 0, 0644},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    // The script lives in a directory of its own, so that the listing of the test directory can be
    // compared with exactly s and t.
    TempDir tools;
    write_file(dir.file("s"), "same");
    write_file(dir.file("t"), "same", row.target_mode);
    // The times of source and target are far apart, so a kept target that was given the source's
    // times by -p would show 1500000000 where 1000000000 is expected.
    brn_test::set_times(dir.file("s"), {1500000000, 1}, {1500000000, 2});
    brn_test::set_times(dir.file("t"), {1000000000, 11}, {1000000000, 12});
    struct stat before = stat_of(dir.file("t"));
    // Without the wait, a needless chmod could fall into the same clock tick as the creation and
    // leave the change time looking untouched.
    wait_for_clock_past(before.st_ctim);
    Call call;
    call.options.compare = 1;
    call.options.verbose = 1;
    call.options.mode = 0644;
    call.options.preserve_times = row.preserve_times;
    call.options.safe_copy = row.safe_copy;
    call.options.strip = row.strip;
    // Leaves the file as it was copied, so the stripped file still equals the old target.
    call.stripbin = write_script(tools, "strip", "exit 0\n");
    RunResult r = install(dir, call);
    EXPECT_EQ(r.status, 0);
    // Verbose is on, but a target that is kept gets no progress line, even when its mode is
    // changed.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // Reading for the comparison may move the access time, as any reader's would.
    struct stat after = stat_of(dir.file("t"));
    // The same inode number means the file was neither rewritten under a new name nor removed and
    // created again.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(same_time(after.st_mtim, before.st_mtim));
    if (row.target_mode == 0644) {
      EXPECT_TRUE(same_time(after.st_ctim, before.st_ctim));
    }
    EXPECT_EQ(after.st_mode & 07777, 0644u);
    EXPECT_EQ(read_file(dir.file("t")), "same");
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"s", "t"}));
  }
}

TEST(InstallFile, CompareWithTheNullSource) {
  for (const char* old_content : {"", "x"}) {
    SCOPED_TRACE(old_content);
    TempDir dir;
    write_file(dir.file("t"), old_content);
    ino_t inode = stat_of(dir.file("t")).st_ino;
    Call call;
    call.source = "/dev/null";
    call.options.compare = 1;
    call.options.verbose = 1;
    RunResult r = install(dir, call);
    EXPECT_EQ(r.status, 0);
    // The null source counts as empty content, so the empty target is equal and stays, while "x"
    // differs and is replaced.
    const bool kept = old_content[0] == '\0';
    EXPECT_EQ(r.out, kept ? "" : "install: /dev/null -> t\n");
    EXPECT_EQ(read_file(dir.file("t")), "");
    if (kept) {
      EXPECT_EQ(stat_of(dir.file("t")).st_ino, inode);
    }
    // Holds on both paths: the new file is created with the mode, and the kept one is brought to
    // it.
    EXPECT_EQ(mode_of(dir.file("t")), 0755u);
  }
}

TEST(InstallFile, CompareStopsAtSixteenMebibytes) {
  // The limit is 16 * 1024 * 1024 = 16777216 bytes and is inclusive: that size is still compared,
  // one byte more is replaced without a comparison.
  for (off_t size : {off_t{16777216}, off_t{16777217}}) {
    SCOPED_TRACE(size);
    TempDir dir;
    write_file(dir.file("s"), "");
    write_file(dir.file("t"), "", 0755);
    // Growing both files with truncate makes them equal, all zeros, without writing the data. The
    // different outcomes of the two sizes therefore come from the size alone.
    ASSERT_EQ(truncate(dir.file("s").c_str(), size), 0);
    ASSERT_EQ(truncate(dir.file("t").c_str(), size), 0);
    Call call;
    call.options.compare = 1;
    call.options.verbose = 1;
    RunResult r = install(dir, call);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, size <= 16777216 ? "" : "install: s -> t\n");
    EXPECT_EQ(stat_of(dir.file("t")).st_size, size);
  }
}

// The strip program's working directory and argument show where the file
// was written: in a directory of the run's own next to the target, under
// the target's base name, never readable as an option.
TEST(InstallFile, SafeCopyWritesTheTemporaryFileInTheTargetDirectory) {
  struct Row {
    const char* target;
    bool target_exists;
    const char* stripped;  // working directory and argument, masked
  };
  // The directory part of the target is kept in front of the temporary name, a drive prefix like
  // "c:" included. A base name starting with a dash is passed as "./-t", so the strip program
  // cannot take it for an option.
  const Row rows[] = {
      {"sub/t", true, "sub/INS@XXXXXX t"},     {"t", true, "INS@XXXXXX t"},
      {"c:t", true, "c:INS@XXXXXX t"},         {"sub/t", false, "sub/INS@XXXXXX t"},
      {"sub/-t", true, "sub/INS@XXXXXX ./-t"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.target) + (row.target_exists ? " existing" : " new"));
    TempDir dir;
    TempDir tools;
    mkdir(dir.file("sub").c_str(), 0755);
    write_file(dir.file("s"), "new");
    if (row.target_exists) write_file(dir.file(row.target), "old");
    Call call;
    call.target = row.target;
    call.options.safe_copy = 1;
    call.options.strip = 1;
    call.options.verbose = 1;
    // The shell expansion cuts the test directory off the front of the working directory, leaving
    // for example "sub/INS@a1B2c3", which the masking then makes comparable.
    call.stripbin = write_script(tools, "strip", "echo \"strip ${PWD#" + dir.path() + "/} $1\"\n");
    RunResult r = install(dir, call);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Through a temporary file the progress line follows the copy and strip.
    const std::string strip_line = std::string("strip ") + row.stripped + "\n";
    const std::string install_line = std::string("install: s -> ") + row.target + "\n";
    // The order tells the two cases apart. Replacing an old target is announced when the new file
    // is ready to take its place; a target that did not exist is announced before the copy, -S or
    // not. Both are stripped in a directory of the run's own.
    EXPECT_EQ(mask_temporary_names(r.out),
              row.target_exists ? strip_line + install_line : install_line + strip_line);
    EXPECT_EQ(read_file(dir.file(row.target)), "new");
    EXPECT_EQ(mode_of(dir.file(row.target)), 0755u);
    // Covers the temporary directory itself as well as files, since its name carries the same
    // marker.
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(temporary_files(dir.file("sub")), std::vector<std::string>{});
  }
}

TEST(InstallFile, SafeBackupIsASecondNameOfTheOldTarget) {
  // The backup replaces whatever held its name, a second name of the old
  // target itself included (which leaves a rename nothing to do).  A
  // temporary file left by an earlier run stays as it is.
  enum class Before { none, other_file, same_file, leftover };
  for (Before before : {Before::none, Before::other_file, Before::same_file, Before::leftover}) {
    SCOPED_TRACE(static_cast<int>(before));
    TempDir dir;
    write_file(dir.file("s"), "new");
    write_file(dir.file("t"), "old");
    if (before == Before::other_file) write_file(dir.file("t.old"), "older");
    if (before == Before::same_file) {
      ASSERT_EQ(link(dir.file("t").c_str(), dir.file("t.old").c_str()), 0);
    }
    std::vector<std::string> names = {"s", "t", "t.old"};
    if (before == Before::leftover) {
      write_file(dir.file("INS@leftov"), "left");
      names.insert(names.begin(), "INS@leftov");
    }
    ino_t old_inode = brn_test::stat_of(dir.file("t")).st_ino;
    Call call;
    call.options.safe_copy = 1;
    call.options.backup = 1;
    call.options.verbose = 1;
    RunResult r = install(dir, call);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "install: t -> t.old\ninstall: s -> t\n");
    EXPECT_EQ(read_file(dir.file("t")), "new");
    EXPECT_EQ(read_file(dir.file("t.old")), "old");
    EXPECT_EQ(brn_test::stat_of(dir.file("t.old")).st_ino, old_inode);
    EXPECT_EQ(list_dir(dir.path()), names);
    if (before == Before::leftover) {
      EXPECT_EQ(read_file(dir.file("INS@leftov")), "left");
    }
  }
}

// In a sticky directory another user's target can be given a second name but
// that name could not be removed again: no such name is made, and the backup
// fails as a rename of the target does.
TEST(InstallFile, SafeBackupLeavesNoSecondNameItCannotRemove) {
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "needs root to drop to 65534";
  TempDir dir;
  mkdir(dir.file("sticky").c_str(), 0777);
  // The mode given to mkdir is reduced by the umask, so the sticky bit and write permission for
  // others are set explicitly.
  chmod(dir.file("sticky").c_str(), 01777);
  write_file(dir.file("s"), "new");
  // The file belongs to the test's user but anyone may write it, so others may link to it. The
  // sticky bit still bars them from renaming or removing it.
  write_file(dir.file("sticky/t"), "old", 0666);
  Call call;
  call.as_nobody = true;
  call.target = "sticky/t";
  call.options.safe_copy = 1;
  call.options.backup = 1;
  RunResult r = install(dir, call);
  EXPECT_EQ(r.status, 71);
  EXPECT_EQ(r.err,
            "brn_install: error: rename: sticky/t to sticky/t.old: Operation not permitted\n");
  EXPECT_EQ(read_file(dir.file("sticky/t")), "old");
  // Just t: neither a second name t.old nor a temporary file may remain after the refusal.
  EXPECT_EQ(list_dir(dir.file("sticky")), std::vector<std::string>{"t"});
}

TEST(InstallFile, StripProgramResults) {
  struct Row {
    const char* name;
    const char* script;  // body of the strip program
    int safe_copy;
    int compare;
    int status;
    std::string err;
    std::string target_after;  // "-" when absent
    size_t temporaries_left;
  };
  // The strip program works in a directory of the run's own, next to the
  // target (its parent is ..).  A file it did not finish is never installed.
  const Row rows[] = {
      {"rewrites the file", "printf stripped > \"$1\"\n", 0, 0, 0, "", "stripped", 0},
      {"rewrites the temporary file", "printf stripped > \"$1\"\n", 1, 0, 0, "", "stripped", 0},
      {"exits 3", "exit 3\n", 0, 0, 3, "", "-", 0},
      {"exits 3, temporary file removed", "exit 3\n", 1, 0, 3, "", "old", 0},
      {"ended by a signal", "kill -TERM $$\n", 0, 0, 128 + SIGTERM,
       "brn_install: error: stripping t: STRIP ended by signal 15 (SIGTERM)\n", "-", 0},
      {"removes the file", "rm -f \"$1\"\n", 0, 0, 71,
       "brn_install: error: stripping t: No such file or directory\n", "-", 0},
      {"removes the old target before the comparison", "rm -f ../t\n", 1, 1, 71,
       "brn_install: error: t: No such file or directory\n", "-", 0},
      {"stripped file differs from the old target", "printf stripped > \"$1\"\n", 1, 1, 0, "",
       "stripped", 0},
      {"puts a directory in the target's place", "rm ../t && mkdir ../t && touch ../t/x\n", 1, 0,
       71, "brn_install: error: rename: INS@XXXXXX/t to t: Is a directory\n", "-", 0},
      {"replaces the file by a link", "rm \"$1\" && ln -s ../s \"$1\"\n", 1, 0, 71,
       "brn_install: error: stripping t: Too many levels of symbolic links\n", "old", 0},
      {"makes a second name of the file", "ln \"$1\" ../second\n", 1, 0, 71,
       "brn_install: error: stripping t: Not a regular file\n", "old", 0},
      // What it leaves in its directory goes with the directory; a link
      // there is removed, never followed.
      {"leaves files behind", "printf stripped > \"$1\"; : > t.tmp; ln -s ../s link; mkdir d\n", 1,
       0, 0, "", "stripped", 0},
      {"leaves a tree behind",
       "printf stripped > \"$1\"; mkdir -p d/e; : > d/e/f; ln -s ../../../s d/e/s; ln -s ../.. "
       "d/up\n",
       0, 0, 0, "", "stripped", 0},
      {"leaves a file behind and fails", ": > t.tmp; exit 3\n", 0, 0, 3, "", "-", 0},
      {"leaves a file behind and is killed", ": > t.tmp; kill -KILL $$\n", 1, 0, 128 + SIGKILL,
       "brn_install: error: stripping t: STRIP ended by signal 9 (SIGKILL)\n", "old", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    TempDir tools;
    write_file(dir.file("s"), "new");
    write_file(dir.file("t"), "old");
    Call call;
    call.options.strip = 1;
    call.options.safe_copy = row.safe_copy;
    call.options.compare = row.compare;
    call.stripbin = write_script(tools, "strip", row.script);
    RunResult r = install(dir, call);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, "");
    std::string err = mask_temporary_names(r.err);
    if (size_t at = err.find(call.stripbin); at != std::string::npos) {
      err.replace(at, call.stripbin.size(), "STRIP");
    }
    EXPECT_EQ(err, row.err);
    struct stat st;
    if (row.target_after == "-") {
      EXPECT_TRUE(stat(dir.file("t").c_str(), &st) != 0 || S_ISDIR(st.st_mode));
    } else {
      EXPECT_EQ(read_file(dir.file("t")), row.target_after);
    }
    EXPECT_EQ(temporary_files(dir.path()).size(), row.temporaries_left);
    EXPECT_EQ(read_file(dir.file("s")), "new");
  }
}

TEST(InstallFile, StripProgramIsFoundThroughTheSearchPath) {
  struct Row {
    const char* name;
    const char* stripbin;  // empty: STRIPBIN unset
    const char* script_name;
    int status;
    const char* err;
  };
  const Row rows[] = {
      {"named by STRIPBIN", "my-strip", "my-strip", 0, ""},
      {"default name", "", "strip", 0, ""},
      {"not found", "no-such-strip", "my-strip", 71,
       "brn_install: error: stripping t: cannot run no-such-strip: No such file or directory\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    TempDir tools;
    write_file(dir.file("s"), "new");
    // Changes the content, so the check at the end shows that this script ran and not merely that
    // the copy arrived.
    write_script(tools, row.script_name, "printf stripped > \"$1\"\n");
    Call call;
    call.options.strip = 1;
    call.stripbin = row.stripbin;
    // The tools directory comes first, so that the script called strip is found ahead of a real
    // one in the system directories.
    call.path = tools.path() + ":/usr/bin:/bin";
    RunResult r = install(dir, call);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    // When the program cannot be started the copy is removed again: an unstripped file is not left
    // as the target.
    EXPECT_EQ(brn_test::exists(dir.file("t")), row.status == 0);
    if (row.status == 0) {
      EXPECT_EQ(read_file(dir.file("t")), "stripped");
    }
  }
}

// The strip program inherits no descriptor of the installation.
TEST(InstallFile, StripProgramInheritsNoDescriptors) {
  TempDir dir;
  TempDir tools;
  write_file(dir.file("s"), "new");
  write_file(dir.file("t"), "old");
  Call call;
  call.options.strip = 1;
  call.options.safe_copy = 1;
  // The shell lists its own open descriptors, which are those it inherited plus its own, and
  // writes what each refers to into a file outside the temporary directory, where it survives the
  // clean-up.
  call.stripbin = write_script(
      tools, "strip",
      "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done > " + dir.file("fds") + "\nexit 0\n");
  RunResult r = install(dir, call);
  EXPECT_EQ(r.status, 0);
  const std::string open_files = read_file(dir.file("fds"));
  // The redirection target must show up in its own listing. Without this check an empty listing
  // would satisfy the three that follow.
  EXPECT_NE(open_files.find(dir.file("fds")), std::string::npos) << open_files;
  // The line feed belongs to the search text, so just a path ending in s matches and not a longer
  // name starting with it.
  EXPECT_EQ(open_files.find(dir.file("s\n")), std::string::npos) << open_files;
  EXPECT_EQ(open_files.find(dir.file("t\n")), std::string::npos) << open_files;
  EXPECT_EQ(open_files.find("INS@"), std::string::npos) << open_files;
}

TEST(InstallFile, OwnerAndModeRefusedForAnUnprivilegedUser) {
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "needs root to drop to 65534";
  struct Row {
    const char* name;
    std::function<void(const TempDir&, Call*)> prepare;
    // The same refusal is either a warning with status 0 and the file installed, or an error with
    // 71 and the written file removed.
    int ignore_perm_errors;
    int status;
    std::string err;
    const char* target_after;  // null: absent
    mode_t mode_after;
  };
  auto chown_to_root = [](const TempDir&, Call* c) { c->options.owner_id = 0; };
  auto chown_to_root_safely = [](const TempDir& d, Call* c) {
    write_file(d.file("t"), "old", 0600);
    // The old target belongs to the user running the install, so the refused step is giving the
    // new file to root and nothing earlier.
    chown(d.file("t").c_str(), kNobody, kNobody);
    c->options.owner_id = 0;
    c->options.safe_copy = 1;
  };
  // An identical target that belongs to root, kept because -o and -g name
  // its owner and group already: only its mode needs a change.
  auto chmod_root_file = [](const TempDir& d, Call* c) {
    // Same content as the source, so -C keeps the file, but 0644 is not the wanted 0755. The chmod
    // this calls for is refused to a user who does not own the file.
    write_file(d.file("t"), "new", 0644);
    c->options.compare = 1;
    c->options.owner_id = 0;
    c->options.group_id = 0;
  };
  const Row rows[] = {
      {"owner ignored", chown_to_root, 1, 0,
       "brn_install: t: ignoring chown uid=0 gid=-1 failure: Operation not permitted\n", "new",
       0755},
      {"owner not ignored: target removed", chown_to_root, 0, 71,
       "brn_install: error: t: chown/chgrp: Operation not permitted\n", nullptr, 0},
      {"owner not ignored through a temporary file: old target stays", chown_to_root_safely, 0, 71,
       "brn_install: error: t: chown/chgrp: Operation not permitted\n", "old", 0600},
      {"owner ignored through a temporary file", chown_to_root_safely, 1, 0,
       "brn_install: t: ignoring chown uid=0 gid=-1 failure: Operation not permitted\n", "new",
       0755},
      {"mode ignored", chmod_root_file, 1, 0,
       "brn_install: t: ignoring chmod 0755 failure: Operation not permitted\n", "new", 0644},
      {"mode not ignored: kept target removed", chmod_root_file, 0, 71,
       "brn_install: error: t: chmod: Operation not permitted\n", nullptr, 0},
      {"set-user-id mode ignored shows the full mode",
       [&](const TempDir& d, Call* c) {
         chmod_root_file(d, c);
         // The message must print the mode with its special bits, 04755 and not 0755.
         c->options.mode = 04755;
       },
       1, 0, "brn_install: t: ignoring chmod 04755 failure: Operation not permitted\n", "new",
       0644},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    write_file(dir.file("s"), "new");
    Call call;
    call.as_nobody = true;
    call.options.ignore_perm_errors = row.ignore_perm_errors;
    row.prepare(dir, &call);
    RunResult r = install(dir, call);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    if (row.target_after == nullptr) {
      EXPECT_FALSE(exists(dir.file("t")));
    } else {
      EXPECT_EQ(read_file(dir.file("t")), row.target_after);
      // After an ignored chown the mode is still applied, giving 0755, since the user owns the new
      // file. After an ignored chmod the old 0644 remains.
      EXPECT_EQ(mode_of(dir.file("t")), row.mode_after);
    }
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
  }
}

TEST(InstallFile, OwnerAndGroupAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  struct Row {
    const char* name;
    uid_t owner_before;  // of the identical target
    uid_t owner;
    gid_t group;
    int compare;
    mode_t mode;
    // Where -o or -g is not given, a replaced file gets the installer's own id, 0 here, and not
    // that of the file it replaces. The "group only" row therefore ends with owner 0 and the new
    // group.
    uid_t owner_after;
    gid_t group_after;
    bool kept;  // the same inode afterwards
  };
  // An identical target is kept only where keeping it hands nobody anything:
  // another user's file that would become a set-id root program (its owner
  // could still write to it through a mapping made earlier) is replaced.
  const Row rows[] = {
      {"owner and group", kNobody, kNobody, kNobody, 0, 0755, kNobody, kNobody, false},
      {"group only", kNobody, kUnchangedId, kNobody, 0, 0755, 0, kNobody, false},
      {"another user's file is replaced, not given set-id bits", kNobody, 0, 0, 1, 06755, 0, 0,
       false},
      {"another user's file without -o and -g is replaced", kNobody, kUnchangedId, kUnchangedId, 1,
       02755, 0, 0, false},
      {"another user's file with -o only is replaced", kNobody, kNobody, kUnchangedId, 1, 0755,
       kNobody, 0, false},
      {"-o 0 over another user's file is replaced", kNobody, 0, kUnchangedId, 1, 0755, 0, 0, false},
      {"another user's file whose owner and group -o and -g name is kept", kNobody, kNobody,
       kNobody, 1, 0755, kNobody, kNobody, true},
      {"the installer's own file is kept and given away", 0, kNobody, kNobody, 1, 0755, kNobody,
       kNobody, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    write_file(dir.file("s"), "same");
    write_file(dir.file("t"), "same", row.mode);
    chown(dir.file("t").c_str(), row.owner_before, row.owner_before);
    // Changing the owner clears set-id bits on an executable, so the mode is set again after the
    // chown; otherwise the 06755 row would not start with them.
    chmod(dir.file("t").c_str(), row.mode);
    ino_t inode = stat_of(dir.file("t")).st_ino;
    // Held open, the old file's inode number cannot go to a new file.
    int held = open(dir.file("t").c_str(), O_RDONLY);
    Call call;
    call.options.owner_id = row.owner;
    call.options.group_id = row.group;
    // Content and mode agree in every row, so with -C on, ownership alone decides whether the file
    // is kept. With it off the file is replaced in any case.
    call.options.compare = row.compare;
    call.options.mode = row.mode;
    RunResult r = install(dir, call);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    struct stat st = stat_of(dir.file("t"));
    EXPECT_EQ(st.st_uid, row.owner_after);
    EXPECT_EQ(st.st_gid, row.group_after);
    EXPECT_EQ(st.st_mode & 07777, row.mode);
    // Checks both directions: a file that should be replaced but was kept fails as much as the
    // reverse.
    EXPECT_EQ(st.st_ino == inode, row.kept);
    EXPECT_EQ(read_file(dir.file("t")), "same");
    close(held);
  }
}

TEST(InstallFile, PreserveTimesToTheNanosecond) {
  struct Row {
    const char* name;
    int preserve_times;
    int safe_copy;
    int strip;
  };
  // clang-format off
  const Row rows[] = {
      {"direct", 1, 0, 0},
      {"through a temporary file", 1, 1, 0},
      {"stripped", 1, 1, 1},
      {"without -p: dated now", 0, 0, 0},
      {"without -p through a temporary file: dated now", 0, 1, 0},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    TempDir tools;
    write_file(dir.file("s"), "new");
    write_file(dir.file("t"), "old");
    const struct timespec atime = {1234567890, 123456789};
    const struct timespec mtime = {1300000000, 987654321};
    brn_test::set_times(dir.file("s"), atime, mtime);
    Call call;
    call.options.preserve_times = row.preserve_times;
    call.options.safe_copy = row.safe_copy;
    call.options.strip = row.strip;
    call.stripbin = write_script(tools, "strip", "printf stripped > \"$1\"\n");
    const time_t before = time(nullptr);
    RunResult r = install(dir, call);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    struct stat st = stat_of(dir.file("t"));
    if (row.preserve_times) {
      EXPECT_TRUE(same_time(st.st_atim, atime)) << st.st_atim.tv_sec << "." << st.st_atim.tv_nsec;
      EXPECT_TRUE(same_time(st.st_mtim, mtime)) << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    } else {
      // The file system's clock may lag the system's by a tick.
      EXPECT_GE(st.st_mtim.tv_sec, before - 1);
      EXPECT_GE(st.st_atim.tv_sec, before - 1);
    }
  }
}

// Readers running as another user open and read the target over and over
// while it is replaced through a temporary file: each read must give one
// complete version.
TEST(InstallFileConcurrency, ReadersNeverSeeAPartialOrUnreadableTarget) {
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "needs root to run readers as 65534";
  constexpr int kReaders = 4;
  constexpr int kReplacements = 300;
  TempDir dir;
  const std::string versions[2] = {std::string(200000, 'a'), std::string(150000, 'b') + "end"};
  const std::string sources[2] = {dir.file("v0"), dir.file("v1")};
  const std::string target = dir.file("t");
  write_file(sources[0], versions[0], 0600);
  write_file(sources[1], versions[1], 0600);
  write_file(target, versions[0], 0644);

  int stop[2], ready[2];
  ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  fflush(stdout);
  fflush(stderr);
  std::vector<pid_t> readers;
  for (int i = 0; i < kReaders; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid > 0) {
      readers.push_back(pid);
      continue;
    }
    // Reader: exits 0 after clean reads, 1 on a wrong content, 2 when the
    // target could not be opened, 3 when it could not drop privileges.  It
    // sends one byte on ready after its first read or before it fails.
    close(stop[1]);
    close(ready[0]);
    static char buffer[262144];
    bool announced = false;
    auto finish = [&](int code) {
      if (!announced) (void)!write(ready[1], "r", 1);
      _exit(code);
    };
    if (!brn_test::drop_to_nobody()) finish(3);
    for (;;) {
      struct pollfd poll_stop = {stop[0], POLLIN, 0};
      if (poll(&poll_stop, 1, 0) > 0) finish(0);
      int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) finish(2);
      size_t length = 0;
      ssize_t n;
      while ((n = read(fd, buffer + length, sizeof buffer - length)) > 0) {
        length += static_cast<size_t>(n);
      }
      close(fd);
      bool complete = false;
      for (const std::string& version : versions) {
        complete =
            complete || (length == version.size() && memcmp(buffer, version.data(), length) == 0);
      }
      if (!complete) finish(1);
      if (!announced) {
        (void)!write(ready[1], "r", 1);
        announced = true;
      }
    }
  }
  close(stop[0]);
  close(ready[1]);
  // Start replacing only once every reader is reading.
  int started = 0;
  char byte;
  while (started < kReaders && read(ready[0], &byte, 1) == 1) ++started;
  close(ready[0]);

  InstallOptions options = base_options();
  options.safe_copy = 1;
  options.mode = 0644;
  int failures = 0;
  for (int i = 0; i < kReplacements; ++i) {
    if (install_at(&options, sources[i % 2].c_str(), target.c_str(), false) != 0) ++failures;
  }
  close(stop[1]);
  for (pid_t pid : readers) {
    int wait_status = 0;
    ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
    EXPECT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), 0) << "1: partial content, 2: could not open";
  }
  EXPECT_EQ(started, kReaders);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(read_file(target), versions[(kReplacements - 1) % 2]);
  EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
}

}  // namespace
