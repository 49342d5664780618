// brn_install and brn_touch under LD_PRELOAD wrappers: owners, groups and
// modes under fakeroot, times under faketime, each as stat shows them
// through the same wrapper; a preloaded library that does nothing changes
// nothing; and what a static program does when its dynamically linked twin
// cannot be run.  The programs run from a copy of the installed layout (the
// program, and its twin where the program looks for it), readable by uid
// 65534.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using brn_test::RunOptions;
using brn_test::RunResult;
using brn_test::TempDir;

#ifdef BRN_TWIN_RELATIVE
constexpr bool kHasTwins = true;
#else
constexpr bool kHasTwins = false;
#endif

// Creates every directory on path that is missing; ".." steps are resolved
// by the system as it goes.
void make_path(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), 0755);
  }
  mkdir(path.c_str(), 0755);
}

// The programs laid out as installed: bin/ holds the static programs, and
// with_twins puts each twin at the path relative to bin/ that the program
// looks at.  Everything is readable and executable by every user.
struct Layout {
  TempDir root;
  std::string bin;
  std::string twin_dir;
  std::string null_preload;

  explicit Layout(bool with_twins) {
    bin = root.path();
    std::string relative;
#ifdef BRN_TWIN_RELATIVE
    relative = BRN_TWIN_RELATIVE;
#endif
    // As deep as the relative path climbs, so that the twin stays below root.
    for (size_t at = relative.find("../"); at != std::string::npos;
         at = relative.find("../", at + 3)) {
      bin += "/d";
    }
    bin += "/bin";
    make_path(bin);
    copy(BRN_INSTALL_PROGRAM, bin + "/brn_install");
    copy(BRN_TOUCH_PROGRAM, bin + "/brn_touch");
    twin_dir = bin + "/" + relative;
#ifdef BRN_TWIN_RELATIVE
    if (with_twins) {
      make_path(twin_dir);
      copy(BRN_INSTALL_TWIN, twin_dir + "/brn_install");
      copy(BRN_TOUCH_TWIN, twin_dir + "/brn_touch");
    }
#else
    (void)with_twins;
#endif
    null_preload = root.file("libnull_preload.so");
    copy(BRN_NULL_PRELOAD, null_preload);
  }

  static void copy(const std::string& from, const std::string& to) {
    brn_test::write_file(to, brn_test::read_file(from), 0755);
  }
};

// Runs sh -c script in the directory dir, with $I and $T naming
// brn_install and brn_touch of layout, and extra_env added.
RunResult run_script(const Layout& layout, const std::string& dir, const std::string& script,
                     bool as_nobody, std::vector<std::string> extra_env = {}) {
  RunOptions options;
  options.cwd = dir;
  options.umask = 022;
  options.as_nobody = as_nobody;
  options.env = {"TZ=UTC", "PATH=/usr/bin:/bin", "I=" + layout.bin + "/brn_install",
                 "T=" + layout.bin + "/brn_touch"};
  options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
  return brn_test::run_program("/bin/sh", {"sh", "-c", script}, options);
}

bool have(const char* program) { return access(program, X_OK) == 0; }

struct Row {
  const char* name;
  // Shell commands: the setup, then the program's run, then stat.
  const char* script;
  const char* out;
};

// As uid 65534 under fakeroot: what the run gives is what stat shows
// through the same wrapper, as for any dynamically linked program; a
// static program alone would give files that stay 65534's, with a warning.
TEST(PreloadWrappers, FakerootSeesOwnersGroupsAndSetIdModes) {
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "needs root to drop to uid 65534";
  if (!have("/usr/bin/fakeroot")) GTEST_SKIP() << "no fakeroot (Debian package fakeroot)";
  if (getpwnam("daemon") == nullptr) GTEST_SKIP() << "no user daemon";
  Layout layout(true);
  // clang-format off
  const Row rows[] = {
      {"owner and group of another user, set-uid",
       "mkdir D1 && $I -o daemon -g daemon -m 4750 f D1/f; echo $?; stat -c '%U:%G %a' D1/f",
       "0\ndaemon:daemon 4750\n"},
      {"numeric ids, set-uid and set-gid",
       "$I -o 1 -g 1 -m 6755 f t; echo $?; stat -c '%U:%G %a' t",
       "0\ndaemon:daemon 6755\n"},
      {"group alone, set-gid: the owner is the faked root",
       "$I -g daemon -m 2711 f t; echo $?; stat -c '%U:%G %a' t",
       "0\nroot:daemon 2711\n"},
      {"-d -o: the last directory gets owner, group and mode, the parents the faked root",
       "$I -d -o daemon -g daemon -m 2750 D2/a/b; echo $?; stat -c '%U:%G %a %n' D2/a D2/a/b",
       "0\nroot:root 755 D2/a\ndaemon:daemon 2750 D2/a/b\n"},
      {"-C onto identical content: the content stays, owner, group and mode change",
       "cat f >t && $I -C -o daemon -g daemon -m 4750 f t; echo $?; stat -c '%U:%G %a %s' t",
       "0\ndaemon:daemon 4750 6\n"},
      {"-S over an existing target",
       "echo old >t && $I -S -o daemon -g daemon -m 4755 f t; echo $?; stat -c '%U:%G %a' t; cat t",
       "0\ndaemon:daemon 4755\nsource"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    brn_test::write_file(dir.file("f"), "source", 0644);
    chown(dir.file("f").c_str(), brn_test::kNobody, brn_test::kNobody);
    RunResult r = run_script(layout, dir.path(), "exec fakeroot sh -c \"$S\"", true,
                             {std::string("S=") + row.script});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");
  }
}

// Under faketime brn_touch's current time is the faked clock's, for a file
// it creates as for one that exists; -p of brn_install copies the times
// that the wrapper reports for the source.
TEST(PreloadWrappers, FaketimeGivesTheFakedClock) {
  if (!have("/usr/bin/faketime")) GTEST_SKIP() << "no faketime (Debian package faketime)";
  Layout layout(true);
  // clang-format off
  const Row rows[] = {
      {"brn_touch creates a file at the frozen time",
       "faketime -f '2001-02-03 04:05:06' sh -c '$T a; echo $?; stat -c \"%x|%y\" a'",
       "0\n2001-02-03 04:05:06.000000000 +0000|2001-02-03 04:05:06.000000000 +0000\n"},
      {"brn_touch of an existing file",
       "$T -d 2010-01-01T00:00:00Z a && faketime -f '2001-02-03 04:05:06' sh -c '$T a; echo $?; stat -c %y a'",
       "0\n2001-02-03 04:05:06.000000000 +0000\n"},
      {"brn_touch -m of an existing file changes only the modification time",
       "$T -d 2010-01-01T00:00:00Z a && faketime -f '2001-02-03 04:05:06' sh -c '$T -m a; echo $?; stat -c \"%x|%y\" a'",
       "0\n2010-01-01 00:00:00.000000000 +0000|2001-02-03 04:05:06.000000000 +0000\n"},
      {"a clock that runs from the given time",
       "faketime '2001-02-03 04:05:06' sh -c '$T a; echo $?; stat -c %y a' | cut -c1-18",
       "0\n2001-02-03 04:05:0\n"},
      // The wrapper reports every file time that stat and fstat give as its
      // own clock's, so a copy of the source's times is the frozen time.
      {"brn_install -p takes the source's times as the wrapper reports them",
       "$T -d 2010-01-01T00:00:00.25Z f && faketime -f '2001-02-03 04:05:06' $I -p f t; echo $?; "
       "stat -c '%y' f; stat -c '%x|%y' t",
       "0\n2010-01-01 00:00:00.250000000 +0000\n"
       "2001-02-03 04:05:06.000000000 +0000|2001-02-03 04:05:06.000000000 +0000\n"},
      // Told not to fake file times, the wrapper shows the real ones, and
      // -p copies those.
      {"brn_install -p under NO_FAKE_STAT",
       "$T -d 2010-01-01T00:00:00.25Z f && NO_FAKE_STAT=1 faketime -f '2001-02-03 04:05:06' sh -c "
       "'$I -p f t; echo $?; stat -c \"%x|%y\" t'",
       "0\n2010-01-01 00:00:00.250000000 +0000|2010-01-01 00:00:00.250000000 +0000\n"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    brn_test::write_file(dir.file("f"), "source", 0644);
    RunResult r = run_script(layout, dir.path(), row.script, false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");
  }
}

// A preloaded library that does nothing: every output, status and file is
// as in the run without it.
TEST(PreloadWrappers, ALibraryThatDoesNothingChangesNothing) {
  Layout layout(true);
  // clang-format off
  const char* const scripts[] = {
      "$I -m 640 f t; echo $?",
      "$I -o daemon -g daemon -m 4750 f t; echo $?",
      "$I -v -d a/b c; echo $?",
      "$I -C -v f t; $I -C -v f t; echo $?",
      "$I --no-such-option f t; echo $?",
      "$I -m bad f t; echo $?",
      "$I missing t; echo $?",
      "$I --version; echo $?",
      "$T -d 2001-02-03T04:05:06.5Z a f; echo $?",
      "$T -r f -A -01 a; echo $?",
      "$T missing-dir/a; echo $?",
      "$T -x a; echo $?",
  };
  // clang-format on
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    TempDir plain_dir, preload_dir;
    for (TempDir* dir : {&plain_dir, &preload_dir}) {
      brn_test::write_file(dir->file("f"), "source", 0644);
      brn_test::set_times(dir->file("f"), {1000000000, 5}, {1000000000, 7});
    }
    RunResult plain = run_script(layout, plain_dir.path(), script, false);
    RunResult preload = run_script(layout, preload_dir.path(), script, false,
                                   {"LD_PRELOAD=" + layout.null_preload});
    EXPECT_EQ(preload.status, plain.status);
    EXPECT_EQ(preload.out, plain.out);
    EXPECT_EQ(preload.err, plain.err);
    // Times only where the run sets them from the command line.
    bool with_times = std::string(script).find("$T -") == 0;
    EXPECT_EQ(brn_test::snapshot(preload_dir.path(), with_times),
              brn_test::snapshot(plain_dir.path(), with_times));
  }
}

struct MissingTwinRow {
  const char* name;
  // Prepares the layout's twin directory.
  const char* setup;
  const char* env;
  const char* script;
  // The warning, after the program's name and ": "; "" for none.
  const char* warning;
  const char* reason;
};

// When the twin cannot be run, one warning names it and the reason, and
// the static program does the work itself; an empty LD_PRELOAD asks for
// nothing.
TEST(PreloadWrappers, MissingTwinWarnsOnceAndTheStaticProgramCarriesOn) {
  if (!kHasTwins) GTEST_SKIP() << "the programs are linked dynamically and have no twins";
  // clang-format off
  const MissingTwinRow rows[] = {
      {"no twin", "", "LD_PRELOAD=preload", "$I -m 640 f t && stat -c %a t", "brn_install", "No such file or directory"},
      {"no twin", "", "LD_PRELOAD=preload", "$T -d 2001-02-03T04:05:06Z t && stat -c %Y t", "brn_touch", "No such file or directory"},
      {"a twin that is not executable",
       "mkdir -p \"$D\" && echo x >\"$D/brn_install\"", "LD_PRELOAD=preload",
       "$I -m 640 f t && stat -c %a t", "brn_install", "Permission denied"},
      {"empty LD_PRELOAD", "", "LD_PRELOAD=", "$I -m 640 f t && stat -c %a t", "", ""},
  };
  // clang-format on
  for (const MissingTwinRow& row : rows) {
    SCOPED_TRACE(row.name);
    Layout layout(false);
    TempDir dir;
    brn_test::write_file(dir.file("f"), "source", 0644);
    std::string env = row.env;
    if (env == "LD_PRELOAD=preload") env = "LD_PRELOAD=" + layout.null_preload;
    RunResult r = run_script(layout, dir.path(), std::string(row.setup) + "\n" + row.script, false,
                             {env, "D=" + layout.twin_dir});
    EXPECT_EQ(r.status, 0);
    bool touch = std::string(row.script).find("$T") == 0;
    EXPECT_EQ(r.out, touch ? "981173106\n" : "640\n");
    std::string warning;
    if (row.warning[0] != '\0') {
      std::string program = row.warning;
      warning = program + ": LD_PRELOAD not honoured: cannot run " + layout.twin_dir + "/" +
                program + ": " + row.reason + "\n";
    }
    EXPECT_EQ(r.err, warning);
  }
}

// A set-id program does not hand its run on: the system would not load
// the preloaded libraries for it either.
TEST(PreloadWrappers, SetIdProgramDoesNotLookForTheTwin) {
  if (!kHasTwins) GTEST_SKIP() << "the programs are linked dynamically and have no twins";
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "needs root to drop to uid 65534";
  Layout layout(false);
  struct statvfs fs;
  if (statvfs(layout.bin.c_str(), &fs) != 0 || (fs.f_flag & ST_NOSUID) != 0) {
    GTEST_SKIP() << layout.bin << " is on a file system mounted nosuid";
  }
  ASSERT_EQ(chmod((layout.bin + "/brn_install").c_str(), 04755), 0);
  TempDir dir;
  RunResult r = run_script(layout, dir.path(), "$I --version | cut -d' ' -f1-4", true,
                           {"LD_PRELOAD=" + layout.null_preload});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "brn_install - Brindle version\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
