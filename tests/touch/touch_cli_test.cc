// Black-box tests of brn_touch: the built program runs in a fresh temporary
// directory; standard output, standard error (byte for byte), the exit
// status and the resulting timestamps (to the nanosecond) are checked.
// Every run gets its TZ explicitly.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/version_banner.h"
#include "tests/support/test_support.h"

using namespace brn;

namespace {

using brn_test::RunOptions;
using brn_test::RunResult;

// The text --help must print, compared in full, so a change to the program's usage text has to be
// made here as well, together with the length of 1075 that HelpWritesTheWholeUsageText checks.
const char kUsage[] =
    "Usage: brn_touch [options] [MMDDhhmm[YY]] <file1> [.. [fileN]]\n"
    "\n"
    "Options:\n"
    "  -A [-][[hh]mm]SS, --adjust=[-][[hh]mm]SS\n"
    "    Adjust timestamps by given delta.\n"
    "  -a, --time=atime, --time=access\n"
    "    Only change the accessed timestamp.\n"
    "  -c, --no-create\n"
    "    Ignore missing files and don't create them. (default create empty file)\n"
    "  -d YYYY-MM-DDThh:mm:SS[.frac][tz], --date=YYYY-MM-DDThh:mm:SS[.frac][tz]\n"
    "    Set the timestamps to the given one.\n"
    "  -f\n"
    "    Ignored for compatbility reasons.\n"
    "  -h, --no-dereference\n"
    "    Don't follow links, touch links. (Not applicable to -r.)\n"
    "  -m, --time=mtime, --time=modify\n"
    "    Only changed the modified timestamp.\n"
    "  -r <file>, --reference=<file>\n"
    "    Take the timestamps from <file>.\n"
    "  -t [[CC]YY]MMDDhhmm[.SS]\n"
    "    Set the timestamps to the given one.\n"
    "\n"
    "Note. For compatibility reasons the first file can be taken to be a 8 or 10\n"
    "      character long timestamp if it matches the given pattern and none of\n"
    "      the -A, -d, --date, -r, --reference, or -t options are given.  So, use\n"
    "      absolute or relative paths when specifying more than one file.\n";

// A zone written out as a POSIX rule: one hour ahead of UTC, two from the last Sunday in March
// until 03:00 on the last Sunday in October. A rule in this form needs no zone database on the
// machine.
const char kCet[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// The fractional times files get before a run.
constexpr struct timespec kAtime0 = {1500000000, 111111111};
// The two times differ in both fields, so swapped access and modification times are noticed.
// Neither nanosecond value is a multiple of 1000, so a time that was rewritten through
// microseconds is noticed too.
constexpr struct timespec kMtime0 = {1400000000, 222222222};

// -d 2023-06-01T12:00:00.25Z
const char kDate[] = "2023-06-01T12:00:00.25Z";
// The .25 of kDate is 250000000 ns, and noon UTC on that day is second 1685620800. The fraction
// lets a test see that it was not dropped.
constexpr struct timespec kDateTime = {1685620800, 250000000};

// Builds the whole line with prefix and newline, so the expected output of a run with several
// failures is just the lines joined with +.
std::string error(const std::string& text) { return "brn_touch: error: " + text + "\n"; }

// Negative seconds are accepted: NoDereferenceTouchesTheLinkNotItsTarget uses at(-1) and at(-2) as
// markers in its table.
struct timespec at(long long seconds, long nanoseconds = 0) {
  struct timespec t;
  t.tv_sec = static_cast<time_t>(seconds);
  t.tv_nsec = nanoseconds;
  return t;
}

// Moves whole seconds only and leaves tv_nsec alone, which is the behaviour expected of -A, so no
// carry between the fields is needed. The argument is a copy, so the shared constants stay as they
// are.
struct timespec plus(struct timespec t, long long seconds) {
  t.tv_sec += static_cast<time_t>(seconds);
  return t;
}

// The nanoseconds are padded to nine digits; without that at(1000, 1) would read as 1000.1 instead
// of 1000.000000001.
std::string show(struct timespec t) {
  char buf[64];
  snprintf(buf, sizeof buf, "%lld.%09ld", static_cast<long long>(t.tv_sec), t.tv_nsec);
  return buf;
}

::testing::AssertionResult same_time(const char* actual_expr, const char* expected_expr,
                                     struct timespec actual, struct timespec expected) {
  // Both fields must match exactly. Tests that can only know a time roughly use is_run_instant or
  // compare seconds instead.
  if (actual.tv_sec == expected.tv_sec && actual.tv_nsec == expected.tv_nsec) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << actual_expr << " is " << show(actual) << ", expected "
                                       << expected_expr << " = " << show(expected);
}

// EXPECT_PRED_FORMAT2 hands same_time the source text of both arguments ahead of their values, so
// a failure names the expression as well as the two times.
#define EXPECT_TIME(actual, expected) EXPECT_PRED_FORMAT2(same_time, actual, expected)

// The start instant of a run: read with microseconds, between before and after.
::testing::AssertionResult is_run_instant(struct timespec t, struct timespec before,
                                          struct timespec after) {
  long long ns = t.tv_sec * 1000000000LL + t.tv_nsec;
  // The program's reading is cut down to a microsecond, so it can lie just below before: with
  // before at .000001900 and the clock read at .000001950, the file gets .000001000. Less than
  // 1000 ns is lost, so this margin is enough. The upper end needs none, because cutting only
  // lowers the value.
  long long lo = before.tv_sec * 1000000000LL + before.tv_nsec - 1000;
  long long hi = after.tv_sec * 1000000000LL + after.tv_nsec;
  // The remainder check tells a time set from the microsecond reading apart from one stamped with
  // finer nanoseconds by the kernel, which could otherwise fall within the same bounds.
  if (ns < lo || ns > hi || t.tv_nsec % 1000 != 0) {
    return ::testing::AssertionFailure() << show(t) << " is not a microsecond instant between "
                                         << show(before) << " and " << show(after);
  }
  return ::testing::AssertionSuccess();
}

// Reads the wall clock. Tests call it right before and right after a run to enclose the instant
// the program takes for itself.
struct timespec clock_now() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

class TouchCli : public ::testing::Test {
 protected:
  struct Run {
    std::vector<std::string> args;  // after argv[0]
    std::string tz = "UTC";
    bool as_nobody = false;
    std::string argv0 = "brn_touch";
    mode_t umask = 022;
  };

  RunResult run(const Run& run_line) {
    RunOptions options;
    options.cwd = dir_.path();
    options.env = {"TZ=" + run_line.tz};
    options.as_nobody = run_line.as_nobody;
    options.umask = static_cast<int>(run_line.umask);
    std::string program = BRN_TOUCH_PROGRAM;
    if (run_line.as_nobody) program = brn_test::program_for_nobody(program);
    std::vector<std::string> argv = {run_line.argv0};
    argv.insert(argv.end(), run_line.args.begin(), run_line.args.end());
    return brn_test::run_program(program, argv, options);
  }
  RunResult run(std::vector<std::string> args, const std::string& tz = "UTC") {
    Run run_line;
    run_line.args = std::move(args);
    run_line.tz = tz;
    return run(run_line);
  }

  std::string path(const std::string& name) const { return dir_.file(name); }

  // Removes the files and links in the test's directory; a subdirectory
  // (unlink refuses it) stays for the next row.
  void clear_dir() {
    // unlink removes a symbolic link and not what it points to. It does not remove directories,
    // and its result is not checked, so a test that made a subdirectory would find it still there
    // afterwards.
    for (const std::string& name : brn_test::list_dir(dir_.path())) unlink(path(name).c_str());
  }

  // A file with the fractional times kAtime0, kMtime0 (or the ones given).
  void make_file(const std::string& name, struct timespec atime = kAtime0,
                 struct timespec mtime = kMtime0, mode_t mode = 0644) {
    // The content goes in first because writing updates the modification time; set_times has to
    // come last. Calling make_file again on an existing name resets its content, mode and times,
    // which the loops below use to start each row afresh.
    brn_test::write_file(path(name), "content", mode);
    brn_test::set_times(path(name), atime, mtime);
  }
  // A symbolic link with fractional times of its own.
  void make_link(const std::string& name, const std::string& target,
                 struct timespec atime = at(1300000000, 333333333),
                 struct timespec mtime = at(1200000000, 444444444)) {
    // symlink fails if the name already exists, so a loop must clear the directory or test for the
    // link first. A failed ASSERT here leaves only make_link; the calling test goes on.
    ASSERT_EQ(symlink(target.c_str(), path(name).c_str()), 0);
    brn_test::set_times(path(name), atime, mtime, true);
  }

  // stat_of uses lstat, so for a symbolic link this and mtime give the link's own times. A missing
  // name aborts the test, which is why some tests assert existence first.
  struct timespec atime(const std::string& name) {
    return brn_test::stat_of(path(name)).st_atim;
  }
  struct timespec mtime(const std::string& name) {
    return brn_test::stat_of(path(name)).st_mtim;
  }
  bool exists(const std::string& name) { return brn_test::exists(path(name)); }

  // Fits only files that make_file gave its default times; for others use expect_times with the
  // times they were given.
  void expect_untouched(const std::string& name) {
    SCOPED_TRACE("untouched " + name);
    EXPECT_TIME(atime(name), kAtime0);
    EXPECT_TIME(mtime(name), kMtime0);
  }
  // The trace adds the file name to a failure, since the expressions EXPECT_TIME prints are the
  // same for each file.
  void expect_times(const std::string& name, struct timespec a, struct timespec m) {
    SCOPED_TRACE("times of " + name);
    EXPECT_TIME(atime(name), a);
    EXPECT_TIME(mtime(name), m);
  }

  // The checks are EXPECTs, so one failing run reports its signal, timeout, status and both
  // outputs together. A run that was killed or timed out cannot pass on its output alone.
  static void expect_result(const RunResult& r, int status, const std::string& out,
                            const std::string& err) {
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
  }
  // Success also means silence: a run with status 0 that wrote anything to either stream fails
  // here.
  static void expect_success(const RunResult& r) { expect_result(r, 0, "", ""); }

  // Lives as long as the fixture object, so the files of a test are removed when that test is
  // done, whether it passed or not.
  brn_test::TempDir dir_;
};

// The numbers come from the version constants of the program's own header, so a new version needs
// no edit here. The revision is printed in hexadecimal, padded with zeros to at least seven
// digits.
std::string banner(const std::string& name) {
  char buf[256];
  snprintf(buf, sizeof buf, "%s - Brindle version %d.%d.%d (%07x-git)\n", name.c_str(),
           brn_version_major, brn_version_minor, brn_version_patch, brn_source_revision);
  return buf;
}

// ---------------------------------------------------------------------------
// Usage text and version

TEST_F(TouchCli, HelpWritesTheWholeUsageText) {
  // Checks the expected text itself before any run, so an accidental edit of kUsage is caught
  // here. sizeof also counts the terminating null, hence the 1 taken off.
  ASSERT_EQ(sizeof kUsage - 1, 1075u);
  // Help takes effect when the reader reaches it: the bad options after it raise no error, and the
  // options and operands before it have no effect on any file.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"},
           {"--help", "f"},
           {"--help", "-x", "--bogus"},
           {"-a", "-c", "--help"},
           {"f", "--help", "g"},
           {"-d", kDate, "--help", "-d", "bad"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = run(args);
    expect_result(r, 0, kUsage, "");
    EXPECT_EQ(r.out.size(), 1075u);
    EXPECT_FALSE(exists("f"));
    EXPECT_FALSE(exists("g"));
  }
}

// The counterpart of the rows above: arguments are read from left to right, so an error that comes
// before --help ends the run with status 2 and no usage text.
TEST_F(TouchCli, HelpAfterAFailingOptionIsNotReached) {
  expect_result(run({"-d", "bad", "--help"}), 2, "",
                error("Malformed timestamp 'bad' given to -d: expected to start with 4 digit "
                      "year followed by a dash"));
  expect_result(run({"-x", "--help"}), 2, "", error("Unknown option: -x (x)"));
}

TEST_F(TouchCli, NoOtherPathPrintsTheUsage) {
  // The vector type is spelled out because plain empty braces could initialise either overload of
  // run.
  expect_result(run(std::vector<std::string>{}), 2, "", error("No file specified"));
  expect_result(run({"-a", "-c"}), 2, "", error("No file specified"));
  expect_result(run({"--"}), 2, "", error("No file specified"));
  expect_result(run({"-h"}), 2, "", error("No file specified"));
}

TEST_F(TouchCli, VersionBannerUsesTheNameItWasStartedBy) {
  struct Row {
    std::vector<std::string> args;
    std::string argv0;
    std::string name;
  };
  // The expected name is what follows the last slash, backslash or colon, less a final .exe:
  // "tools/a.b.exe" gives "a.b" and "dir/" gives an empty name. The rows also show that -V works
  // inside a group such as -cV, and that what follows it, as in -Vx or --bogus, is not read.
  const Row rows[] = {
      {{"-V"}, "brn_touch", "brn_touch"},
      {{"--version"}, "brn_touch", "brn_touch"},
      {{"--version"}, "/usr/local/bin/brn_touch", "brn_touch"},
      {{"-V"}, "C:\\tools\\brn_touch.exe", "brn_touch"},
      {{"-V"}, "tools/a.b.exe", "a.b"},
      {{"-V"}, "x:y", "y"},
      {{"-V"}, "dir/", ""},
      {{"-a", "-V", "f"}, "other_name", "other_name"},
      {{"-Vx"}, "brn_touch", "brn_touch"},
      {{"-cV"}, "brn_touch", "brn_touch"},
      {{"f", "--version", "--bogus"}, "brn_touch", "brn_touch"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argv0 + " " + ::testing::PrintToString(row.args));
    Run run_line;
    run_line.args = row.args;
    run_line.argv0 = row.argv0;
    expect_result(run(run_line), 0, banner(row.name), "");
    EXPECT_FALSE(exists("f"));
  }
  // The long form takes no value, so with "=1" it is treated as an unknown option.
  expect_result(run({"--version=1"}), 2, "", error("Unknown option: --version=1"));
}

// ---------------------------------------------------------------------------
// Option grammar

TEST_F(TouchCli, DefaultTimeIsOneMicrosecondInstantForEveryFile) {
  make_file("a");
  make_file("b");
  struct timespec before = clock_now();
  expect_success(run({"a", "b", "new"}));
  struct timespec after = clock_now();
  // The access time of the first file stands for the whole run: if the clock were read again per
  // file or per field, one of the comparisons below could differ.
  struct timespec t = atime("a");
  EXPECT_TRUE(is_run_instant(t, before, after));
  expect_times("a", t, t);
  expect_times("b", t, t);
  // A created file keeps the times of its creation; it is empty.
  ASSERT_TRUE(exists("new"));
  EXPECT_EQ(brn_test::read_file(path("new")), "");
  EXPECT_EQ(brn_test::stat_of(path("new")).st_mode & 07777, 0644u);  // 0666 less umask 022
}

TEST_F(TouchCli, ShortLettersGroupAndTakeTheirValues) {
  struct Row {
    std::vector<std::string> args;
    bool change_access, change_modification;
  };
  const std::string d = kDate;
  // Of -a, -m and --time the last one given decides, so -am changes only the modification time and
  // -ma only the access time. A letter that takes a value uses the rest of its group, or the next
  // argument if nothing is left: in -aTmtime the T takes "mtime" and so overrides the a.
  const Row rows[] = {
      {{"-d", d, "f"}, true, true},
      {{"-d" + d, "f"}, true, true},
      {{"--date=" + d, "f"}, true, true},
      {{"--date", d, "f"}, true, true},
      {{"f", "-d", d}, true, true},
      {{"-ad" + d, "f"}, true, false},
      {{"-ad", d, "f"}, true, false},
      {{"-acf", "-d", d, "f"}, true, false},
      {{"-fmh", "-d", d, "f"}, false, true},
      {{"-a", "-m", "-d", d, "f"}, false, true},
      {{"-am", "-d", d, "f"}, false, true},
      {{"-ma", "-d", d, "f"}, true, false},
      {{"-m", "-a", "-d", d, "f"}, true, false},
      {{"-m", "--time=atime", "-d", d, "f"}, true, false},
      {{"--time=access", "-d", d, "f"}, true, false},
      {{"--time", "mtime", "-d", d, "f"}, false, true},
      {{"--time=modify", "-d", d, "f"}, false, true},
      {{"-T", "atime", "-d", d, "f"}, true, false},
      {{"-Tmodify", "-d", d, "f"}, false, true},
      {{"-aTmtime", "-d", d, "f"}, false, true},
      {{"-d", d, "-a", "f"}, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    // Made again for each row; otherwise a row that changed nothing could pass on the times the
    // previous row had set.
    make_file("f");
    expect_success(run(row.args));
    // The time that was not selected must still equal its old value to the nanosecond, not merely
    // be close to it.
    expect_times("f", row.change_access ? kDateTime : kAtime0,
                 row.change_modification ? kDateTime : kMtime0);
  }
}

TEST_F(TouchCli, AValueMayBeginWithADash) {
  make_file("f");
  // -A takes the next argument whatever it begins with.
  expect_success(run({"-d", kDate, "-A", "-10", "f"}));
  // The shift applies to the given date, not to the file's old times: 1685620800.25 becomes
  // 1685620790.25.
  expect_times("f", plus(kDateTime, -10), plus(kDateTime, -10));
  // -r takes "-x" as the name of the reference file.
  make_file("-x", at(1000, 1), at(2000, 2));
  expect_success(run({"-r", "-x", "f"}));
  expect_times("f", at(1000, 1), at(2000, 2));
}

TEST_F(TouchCli, AdjustFormsAreTheSame) {
  // 10, 0010 and 000010 are the forms SS, mmSS and hhmmSS of the same ten seconds. A second -A
  // replaces the first; if they were added, the row with 99 would move the times by 109 seconds.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-A10", "f"},
           {"-A", "10", "f"},
           {"--adjust=10", "f"},
           {"--adjust", "10", "f"},
           {"-A", "99", "-A", "0010", "f"},  // the last -A wins
           {"f", "-A000010"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(args));
    make_file("f");
    expect_success(run(args));
    expect_times("f", plus(kAtime0, 10), plus(kMtime0, 10));
  }
}

TEST_F(TouchCli, DoubleDashEndsTheOptions) {
  make_file("a");
  // Only the first "--" is special; the later one is an operand like "-x", "--help" and "-". If
  // "--help" were still taken as an option, the run would print the usage and fail the check for
  // silence.
  expect_success(run({"-c", "-d", kDate, "a", "--", "-x", "b", "--help", "--", "-"}));
  expect_times("a", kDateTime, kDateTime);
  // -c still holds: nothing after "--" existed, nothing was created.
  EXPECT_EQ(brn_test::list_dir(dir_.path()), std::vector<std::string>{"a"});

  expect_success(run({"-d", kDate, "--", "-x", "--help", "-", "--"}));
  // The list is in byte order, where "-" comes before letters, so "--help" stands ahead of "-x".
  // The "a" is left from the first half of the test.
  EXPECT_EQ(brn_test::list_dir(dir_.path()),
            (std::vector<std::string>{"-", "--", "--help", "-x", "a"}));
  for (const char* name : {"-", "--", "--help", "-x"}) expect_times(name, kDateTime, kDateTime);
}

TEST_F(TouchCli, EqualsFormsTakeAnEmptyValueAndNotTheNextArgument) {
  const std::string d = kDate;
  struct Row {
    std::vector<std::string> args;
    std::string err;
    int status;
  };
  // An equals sign with nothing after it still supplies a value, the empty one. If the program
  // took the next argument instead, the first row would succeed and create f. The empty reference
  // name fails in stat and gives status 1; the other rows are malformed values with status 2.
  const Row rows[] = {
      {{"--date=", d, "f"},
       error("Malformed timestamp '' given to -d: expected to start with 4 digit year followed "
             "by a dash"),
       2},
      {{"--adjust=", "10", "f"}, error("Invalid -A value (length): "), 2},
      {{"--reference=", "f"}, error("Failed to stat '' (-r option): No such file or directory"), 1},
      {{"--time=", "atime", "f"}, error("Unknown --time value: "), 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    expect_result(run(row.args), row.status, "", row.err);
    EXPECT_FALSE(exists("f"));
  }
}

TEST_F(TouchCli, UnknownOptions) {
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  // For short options the message names the offending letter and, in parentheses, the rest of the
  // group from that letter on: -acqrs passes a and c and reports "-q (qrs)". A lone "-" leaves
  // both empty. Long options are shown whole, including any "=value".
  const Row rows[] = {
      {{"-x", "f"}, "Unknown option: -x (x)"},
      {{"-xyz", "f"}, "Unknown option: -x (xyz)"},
      {{"-acx", "f"}, "Unknown option: -x (x)"},
      {{"-acqrs", "f"}, "Unknown option: -q (qrs)"},
      {{"-D", "f"}, "Unknown option: -D (D)"},
      {{"-H", "f"}, "Unknown option: -H (H)"},
      {{"-v", "f"}, "Unknown option: -v (v)"},
      {{"f", "-", "g"}, "Unknown option: - ()"},
      {{"-"}, "Unknown option: - ()"},
      {{"--bogus", "f"}, "Unknown option: --bogus"},
      {{"--dat", kDate, "f"}, "Unknown option: --dat"},  // no abbreviations
      {{"--Date=x", "f"}, "Unknown option: --Date=x"},
      {{"--datex=1", "f"}, "Unknown option: --datex=1"},
      {{"--no-create=yes", "f"}, "Unknown option: --no-create=yes"},
      {{"--no-dereference=1", "f"}, "Unknown option: --no-dereference=1"},
      {{"--help=1", "f"}, "Unknown option: --help=1"},
      {{"--version=", "f"}, "Unknown option: --version="},
      {{"--no-create-x", "f"}, "Unknown option: --no-create-x"},
      {{"--=x", "f"}, "Unknown option: --=x"},
      {{"---", "f"}, "Unknown option: ---"},
      {{"--a", "f"}, "Unknown option: --a"},
      {{"f", "-d", kDate, "--atime"}, "Unknown option: --atime"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    expect_result(run(row.args), 2, "", error(row.message));
    // The run ends before any file is touched.
    EXPECT_FALSE(exists("f"));
    EXPECT_FALSE(exists("g"));
  }
}

TEST_F(TouchCli, MissingValues) {
  struct Row {
    std::vector<std::string> args;
    char letter;
  };
  // The option stands last in each row, so no argument is left for it to take. The message uses
  // the short letter even when the long name was given: --adjust is reported as -A and --time as
  // -T.
  const Row rows[] = {
      {{"f", "-A"}, 'A'},     {{"f", "--adjust"}, 'A'}, {{"f", "-d"}, 'd'},
      {{"f", "--date"}, 'd'}, {{"f", "-r"}, 'r'},       {{"f", "--reference"}, 'r'},
      {{"f", "-t"}, 't'},     {{"f", "-T"}, 'T'},       {{"f", "--time"}, 'T'},
      {{"f", "-acd"}, 'd'},   {{"f", "-mt"}, 't'},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    expect_result(run(row.args), 2, "",
                  error(std::string("Option -") + row.letter + " requires a value"));
    EXPECT_FALSE(exists("f"));
  }
}

TEST_F(TouchCli, TimeValues) {
  // The words must match exactly: no other case, no trailing blank, no shortened or longer form.
  // An empty argument counts as a value here and is rejected as unknown, not reported as missing.
  for (const char* value : {"bad", "", "ATIME", "atime ", "m", "accessed", "modified"}) {
    SCOPED_TRACE(value);
    expect_result(run({"--time", value, "f"}), 2, "",
                  error(std::string("Unknown --time value: ") + value));
    expect_result(run({std::string("--time=") + value, "f"}), 2, "",
                  error(std::string("Unknown --time value: ") + value));
    expect_result(run({"-T", value, "f"}), 2, "",
                  error(std::string("Unknown --time value: ") + value));
  }
  // One check after the loop covers all the runs, since an f created by any of them would still be
  // there.
  EXPECT_FALSE(exists("f"));
}

TEST_F(TouchCli, ValueErrorsEndTheRunWithTheirStatus) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Row rows[] = {
      {{"-A", "1", "f"}, 2, "Invalid -A value (length): 1"},
      {{"-A", "+10", "f"}, 2, "Invalid -A value (length): +10"},
      {{"-A1x", "f"}, 2, "Malformed second part of -A value: 1x"},
      {{"--adjust=0x0000", "f"}, 2, "Malformed hour part of -A value: 0x0000"},
      {{"-t", "0601120", "f"}, 2, "Invalid timestamp given to -t: 0601120"},
      {{"-t", "060112.00", "f"}, 1, "Invalid timestamp (-t) '060112.00': wrong length (9)"},
      {{"-t20230601120000", "f"}, 1, "Invalid timestamp (-t) '20230601120000': wrong length (14)"},
      {{"-t", "0601120000.61", "f"},
       2,
       "Invalid timestamp (-t) '0601120000.61': malformed seconds part"},
      {{"-d", "2023-06-01T12:00:00+01:00", "f"},
       2,
       "Malformed timestamp '2023-06-01T12:00:00+01:00' given to -d: expected to 'Z' (zulu) or "
       "nothing at end of timestamp"},
      {{"-d", "1969-12-31T23:59:59Z", "f"},
       1,
       "timegm failed on '1969-12-31T23:59:59Z': Value too large for defined data type"},
      {{"-d", "1969-12-31T23:59:59", "f"},
       1,
       "mktime failed on '1969-12-31T23:59:59': Value too large for defined data type"},
      {{"-d", "@-1", "f"},
       1,
       "Invalid timestamp '@-1' given to -d: seconds since the epoch out of range"},
      {{"--date=@9223372036854775808", "f"},
       1,
       "Invalid timestamp '@9223372036854775808' given to -d: seconds since the epoch out of "
       "range"},
      {{"-d", "@x", "f"},
       2,
       "Malformed timestamp '@x' given to -d: expected seconds since the epoch after '@'"},
      {{"-r", "missing", "f"},
       1,
       "Failed to stat 'missing' (-r option): No such file or directory"},
      // The first error decides; later options are not read.
      {{"-A", "1", "-d", "bad", "f"}, 2, "Invalid -A value (length): 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    expect_result(run(row.args), row.status, "", error(row.message));
    EXPECT_FALSE(exists("f"));
  }
}

// ---------------------------------------------------------------------------
// Creation, -c

TEST_F(TouchCli, NoCreateLeavesMissingFilesMissing) {
  make_file("old");
  // The date stands after "missing" and still applies to "old", so the options have to be read to
  // the end before the first file is handled.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-c", "missing", "-d", kDate, "old"},
           {"--no-create", "missing", "-d", kDate, "old"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(args));
    make_file("old");
    expect_success(run(args));
    EXPECT_FALSE(exists("missing"));
    expect_times("old", kDateTime, kDateTime);
  }
  // With nothing left to do the run still counts as a success and prints nothing.
  expect_success(run({"-c", "missing"}));
  EXPECT_FALSE(exists("missing"));
}

TEST_F(TouchCli, CreatedFileGetsAGivenTime) {
  expect_success(run({"-d", kDate, "new"}));
  expect_times("new", kDateTime, kDateTime);
  EXPECT_EQ(brn_test::read_file(path("new")), "");
  // An existing file is not truncated.
  expect_success(run({"-d", kDate, "old"}));
  // The file was created empty, so it needs some content before the next run can show that nothing
  // is cut off.
  brn_test::write_file(path("old"), "keep");
  expect_success(run({"old"}));
  EXPECT_EQ(brn_test::read_file(path("old")), "keep");
}

TEST_F(TouchCli, CreatedFileWithAdjustIsShiftedFromItsCreationTime) {
  struct timespec before = clock_now();
  expect_success(run({"-A", "-010000", "new"}));
  struct timespec after = clock_now();
  struct timespec m = mtime("new");
  // The value -010000 is one hour back, 3600 seconds. The creation time is stamped by the kernel,
  // whose clock may lag the one read here, so a second is allowed on either side.
  EXPECT_GE(m.tv_sec, before.tv_sec - 3600 - 1);
  EXPECT_LE(m.tv_sec, after.tv_sec - 3600 + 1);
  EXPECT_TIME(atime("new"), m);  // a new file's two times are the same
}

// ---------------------------------------------------------------------------
// The mend: a timestamp that does not change is left exactly as it is.

TEST_F(TouchCli, AccessOnlyWithTheCurrentTimeKeepsTheModificationTimeExactly) {
  make_file("f");
  struct timespec before = clock_now();
  expect_success(run({"-a", "f"}));
  struct timespec after = clock_now();
  EXPECT_TRUE(is_run_instant(atime("f"), before, after));
  // A program that read this time and wrote it back in microseconds would leave 222222000 ns in
  // place of 222222222.
  EXPECT_TIME(mtime("f"), kMtime0);

  // The same check with the roles exchanged: -m must leave the access time exactly as it was.
  make_file("g");
  before = clock_now();
  expect_success(run({"-m", "g"}));
  after = clock_now();
  EXPECT_TIME(atime("g"), kAtime0);
  EXPECT_TRUE(is_run_instant(mtime("g"), before, after));
}

// ---------------------------------------------------------------------------
// -h

TEST_F(TouchCli, NoDereferenceTouchesTheLinkNotItsTarget) {
  const struct timespec link_a = at(1300000000, 333333333);
  const struct timespec link_m = at(1200000000, 444444444);
  // Not checked: following the link reads it, and the kernel may update its
  // access time.
  const struct timespec any = at(-1);
  // Marks a link time that must be the run's own instant. The check below recognises both markers
  // by tv_sec alone, so no row may expect a real time of -1 or -2 seconds.
  const struct timespec run_instant = at(-2);
  struct Row {
    std::vector<std::string> args;
    struct timespec link_a, link_m, target_a, target_m;
  };
  const Row rows[] = {
      {{"-h", "-d", kDate, "link"}, kDateTime, kDateTime, kAtime0, kMtime0},
      {{"--no-dereference", "-d", kDate, "link"}, kDateTime, kDateTime, kAtime0, kMtime0},
      // One time of the link only; the other stays exact.
      {{"-hm", "-d", kDate, "link"}, link_a, kDateTime, kAtime0, kMtime0},
      // Without -h the target changes and the link does not.
      {{"-d", kDate, "link"}, any, link_m, kDateTime, kDateTime},
      // -A with -h moves the link's own times.
      {{"-h", "-A", "0100", "link"}, plus(link_a, 60), plus(link_m, 60), kAtime0, kMtime0},
      {{"-h", "link"}, run_instant, run_instant, kAtime0, kMtime0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    // Needed for each row, because make_link cannot replace a link that is already there.
    clear_dir();
    make_file("target");
    make_link("link", "target", link_a, link_m);
    struct timespec before = clock_now();
    expect_success(run(row.args));
    struct timespec after = clock_now();
    expect_times("target", row.target_a, row.target_m);
    const std::pair<struct timespec, struct timespec> link_times[] = {{atime("link"), row.link_a},
                                                                      {mtime("link"), row.link_m}};
    for (const auto& [actual, expected] : link_times) {
      // A marker selects the kind of check: -2 asks for an instant between before and after, -1
      // skips the check, and anything else must match exactly.
      if (expected.tv_sec == run_instant.tv_sec) {
        EXPECT_TRUE(is_run_instant(actual, before, after));
      } else if (expected.tv_sec != any.tv_sec) {
        EXPECT_TIME(actual, expected);
      }
    }
  }
}

TEST_F(TouchCli, DanglingLinks) {
  make_link("dangling", "nowhere");
  expect_success(run({"-h", "-d", kDate, "dangling"}));
  EXPECT_FALSE(exists("nowhere"));
  EXPECT_TIME(mtime("dangling"), kDateTime);
  // Followed, the link leads to a missing file, which is created.
  expect_success(run({"-d", kDate, "dangling"}));
  // An ASSERT, because expect_times would abort on a missing file without saying so plainly.
  ASSERT_TRUE(exists("nowhere"));
  expect_times("nowhere", kDateTime, kDateTime);
}

// A followed link to a missing file: the file it names is created like any
// other, 0666 less the mask, owned by whoever runs; a failure names the
// operand as given, then the reason.
TEST_F(TouchCli, CreatingThroughADanglingLink) {
  // Root's and not writable by others.
  ASSERT_EQ(mkdir(path("locked").c_str(), 0755), 0);
  struct Row {
    std::vector<std::string> args;
    std::string link_target;
    mode_t umask;
    bool as_nobody;
    int status;
    std::string err;
    mode_t mode;  // of the created file; 0 for none
  };
  // clang-format off
  const Row rows[] = {
      {{"link"},               "new",        022, false, 0, "", 0644},
      {{"-d", kDate, "link"},  "new",        027, false, 0, "", 0640},
      {{"-A", "0100", "link"}, "new",        0,   false, 0, "", 0666},
      {{"-m", "link"},         "new",        077, true,  0, "", 0600},
      {{"link"},               "nodir/new",  022, false, 1, error("Failed to create 'link': No such file or directory"), 0},
      {{"-d", kDate, "link"},  "locked/new", 022, true,  1, error("Failed to create 'link': Permission denied"), 0},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args) + " through a link to " + row.link_target);
    if (row.as_nobody && !brn_test::can_drop_privileges()) continue;
    clear_dir();
    make_link("link", row.link_target);
    Run run_line;
    run_line.args = row.args;
    run_line.umask = row.umask;
    run_line.as_nobody = row.as_nobody;
    expect_result(run(run_line), row.status, "", row.err);
    EXPECT_TRUE(S_ISLNK(brn_test::stat_of(path("link")).st_mode));
    if (row.mode == 0) {
      EXPECT_FALSE(exists(row.link_target));
      continue;
    }
    struct stat st = brn_test::stat_of(path(row.link_target));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, row.mode);
    EXPECT_EQ(st.st_uid, row.as_nobody ? brn_test::kNobody : geteuid());
    EXPECT_EQ(st.st_size, 0);
  }
}

// After a missing file a run tries the next operands as new files first;
// whatever turns out to be there instead is handled as it always is.
TEST_F(TouchCli, MissingAndExistingOperandsInOneRun) {
  make_file("old1");
  make_file("old2");
  make_link("dangling", "target");
  make_link("link", "old2");
  // Opening a fifo for writing normally waits until someone reads from it, so a program that
  // simply opened each operand to create it would hang on this one.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  // The operands are arranged so that each kind of existing entry comes right after a missing
  // file: old1 after new2, dangling after new3, fifo after new4 and link after new5. That puts
  // each of them on the path where the program first expects a new file.
  expect_success(run(
      {"-d", kDate, "new1", "new2", "old1", "new3", "dangling", "new4", "fifo", "new5", "link"}));
  // The links are listed by where they lead: "target" must have been created through dangling, and
  // "old2" must have been touched through link.
  for (const char* name :
       {"new1", "new2", "new3", "new4", "new5", "old1", "target", "fifo", "old2"}) {
    SCOPED_TRACE(name);
    expect_times(name, kDateTime, kDateTime);
  }
  // The fifo must not have been replaced by a regular file, and old1 below must not have been
  // emptied by being opened as a new file.
  EXPECT_TRUE(S_ISFIFO(brn_test::stat_of(path("fifo")).st_mode));
  EXPECT_EQ(brn_test::read_file(path("old1")), "content");

  // With -h the links themselves get the times, and nothing is made through them.
  clear_dir();
  make_link("dangling", "target");
  expect_success(run({"-h", "-d", kDate, "new1", "dangling", "new2"}));
  EXPECT_FALSE(exists("target"));
  for (const char* name : {"new1", "dangling", "new2"}) {
    SCOPED_TRACE(name);
    expect_times(name, kDateTime, kDateTime);
  }
}

// ---------------------------------------------------------------------------
// -r

TEST_F(TouchCli, ReferenceTimesToTheNanosecond) {
  const struct timespec ref_a = at(1600000000, 123456789);
  const struct timespec ref_m = at(1550000000, 987654321);
  make_file("ref", ref_a, ref_m);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-r", "ref", "f"},
           {"-rref", "f"},
           {"--reference=ref", "f"},
           {"--reference", "ref", "f"},
           {"-h", "-r", "reflink", "f"},  // -r follows links even with -h
           {"-r", "reflink", "f"},
           {"-d", kDate, "-r", "ref", "f"},  // the last absolute time wins
       }) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // The link is made in the first round only and then kept, since creating it a second time
    // would fail.
    if (!exists("reflink")) make_link("reflink", "ref");
    make_file("f");
    expect_success(run(args));
    expect_times("f", ref_a, ref_m);
  }
  // The reverse order of the last row above: here the date comes after the reference and wins, so
  // neither option has a fixed priority.
  make_file("f");
  expect_success(run({"-r", "ref", "-d", kDate, "f"}));
  expect_times("f", kDateTime, kDateTime);

  // With -a or -m only the matching time is taken from the reference; the other keeps the file's
  // own value.
  make_file("f");
  expect_success(run({"-a", "-r", "ref", "f"}));
  expect_times("f", ref_a, kMtime0);
  make_file("f");
  expect_success(run({"-r", "ref", "-m", "f"}));
  expect_times("f", kAtime0, ref_m);

  // A new file gets the reference's times too.
  expect_success(run({"-r", "ref", "new"}));
  expect_times("new", ref_a, ref_m);
  // Checked last, so it covers all the runs above: being read as a reference, directly or through
  // the link, must not change the file's times.
  expect_times("ref", ref_a, ref_m);
}

// ---------------------------------------------------------------------------
// -A

TEST_F(TouchCli, AdjustAloneMovesEachFilesOwnTimesKeepingTheFraction) {
  make_file("a");
  // Fractions at both ends of the range: 999999999 and 1 ns must come through a shift unchanged,
  // without a carry into the seconds.
  make_file("b", at(1000000000, 999999999), at(900000000, 1));
  // The value -0130 is minus one minute and thirty seconds, so 1000000000 becomes 999999910.
  expect_success(run({"-A", "-0130", "a", "b"}));
  expect_times("a", plus(kAtime0, -90), plus(kMtime0, -90));
  expect_times("b", at(999999910, 999999999), at(899999910, 1));

  make_file("a");
  // Parts above 59 are accepted and simply added up: 0160 is one minute and 60 seconds, 120 in
  // all. The next value, 999999, is 99 hours, 99 minutes and 99 seconds, or 362439 seconds.
  expect_success(run({"-a", "-A", "0160", "a"}));
  expect_times("a", plus(kAtime0, 120), kMtime0);
  make_file("a");
  expect_success(run({"--time=mtime", "-A", "999999", "a"}));
  expect_times("a", kAtime0, plus(kMtime0, 99 * 3600 + 99 * 60 + 99));
  make_file("a");
  // A shift of zero must leave the file exact to the nanosecond.
  expect_success(run({"-A", "00", "a"}));
  expect_untouched("a");
}

TEST_F(TouchCli, AdjustBeforeOrAfterAnAbsoluteTime) {
  const struct timespec ref_a = at(1600000000, 123456789);
  const struct timespec ref_m = at(1550000000, 987654321);
  make_file("ref", ref_a, ref_m);
  struct Row {
    std::vector<std::string> args;
    struct timespec a, m;
  };
  // -t 202306011200.00 is 2023-06-01 12:00:00 UTC.
  const struct timespec t_time = at(1685620800);
  // The shift is kept aside and added to whichever absolute time holds at the end, so its place on
  // the command line does not matter. A time excluded by -a or -m is neither set nor shifted. In
  // the last row the second -A replaces 99 by 0, leaving the date as given.
  const Row rows[] = {
      {{"-A", "30", "-d", kDate, "f"}, plus(kDateTime, 30), plus(kDateTime, 30)},
      {{"-d", kDate, "-A", "30", "f"}, plus(kDateTime, 30), plus(kDateTime, 30)},
      {{"-A30", "-t", "202306011200.00", "f"}, plus(t_time, 30), plus(t_time, 30)},
      {{"-t", "202306011200.00", "--adjust=-0130", "f"}, plus(t_time, -90), plus(t_time, -90)},
      {{"-A", "30", "-r", "ref", "f"}, plus(ref_a, 30), plus(ref_m, 30)},
      {{"-r", "ref", "-A", "-30", "f"}, plus(ref_a, -30), plus(ref_m, -30)},
      {{"-a", "-A", "30", "-d", kDate, "f"}, plus(kDateTime, 30), kMtime0},
      {{"-d", kDate, "-A", "30", "-m", "f"}, kAtime0, plus(kDateTime, 30)},
      {{"-A", "99", "-d", kDate, "-A", "00", "f"}, kDateTime, kDateTime},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    make_file("f");
    expect_success(run(row.args));
    expect_times("f", row.a, row.m);
  }
}

// ---------------------------------------------------------------------------
// -t and -d in a zone with daylight saving

TEST_F(TouchCli, LocalTimesFollowTheZone) {
  struct Row {
    std::vector<std::string> args;
    std::string tz;
    struct timespec t;
  };
  // Noon on June 1st is 10:00 UTC in the summer zone, 7200 seconds less than in the UTC row; the
  // January rows differ by 3600. The calendar form takes a comma or a point before the fraction
  // and keeps microseconds, so .123456789 becomes 123456000 ns, while the @ form keeps all nine
  // digits.
  const Row rows[] = {
      {{"-d", "2023-06-01T12:00:00", "f"}, "UTC", at(1685620800)},
      {{"-d", "2023-06-01T12:00:00", "f"}, kCet, at(1685613600)},
      {{"-d", "2023-01-15 08:30:45,5", "f"}, kCet, at(1673767845, 500000000)},
      {{"-d", "2023-06-01t12:00:00.123456789z", "f"}, kCet, at(1685620800, 123456000)},
      {{"-t", "202306011200.30", "f"}, kCet, at(1685613630)},
      {{"-t", "202301151230", "f"}, kCet, at(1673782200)},
      {{"0601120099", "f"}, kCet, at(928231200)},  // 1999-06-01 12:00 CEST
      {{"0601120099", "f"}, "UTC", at(928238400)},
      // Seconds since the epoch are UTC in any zone, to the nanosecond.
      {{"-d", "@0", "f"}, kCet, at(0)},
      {{"-d", "@1700000000.5", "f"}, kCet, at(1700000000, 500000000)},
      {{"--date=@1700000000.123456789", "f"}, "UTC", at(1700000000, 123456789)},
      {{"-d@1700000000", "-A", "-0130", "f"}, kCet, at(1700000000 - 90)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args) + " TZ=" + row.tz);
    make_file("f");
    expect_success(run(row.args, row.tz));
    expect_times("f", row.t, row.t);
  }
}

// A shift beyond the largest time stays at it: the system then keeps the
// largest time the file system holds, as for the unshifted time.
TEST_F(TouchCli, ShiftBeyondTheLargestTimeStaysAtIt) {
  make_file("largest");
  // The largest time a file can hold depends on the file system, so the test asks for the maximum
  // and reads back what was stored instead of assuming a number.
  brn_test::set_times(path("largest"), at(LLONG_MAX), at(LLONG_MAX));
  make_file("f");
  // Adding 10 to the largest 64-bit value would overflow; a sum that wrapped around would turn
  // into a time far in the past.
  expect_success(run({"-d", "@9223372036854775807", "-A", "10", "f"}));
  expect_times("f", mtime("largest"), mtime("largest"));
  // Now the shift starts from the file's own time, already the largest the file system holds, and
  // again must not move it.
  make_file("f", mtime("largest"), mtime("largest"));
  expect_success(run({"-A", "10", "f"}));
  expect_times("f", mtime("largest"), mtime("largest"));
}

// ---------------------------------------------------------------------------
// The legacy first operand

TEST_F(TouchCli, LegacyTimestampOperand) {
  struct Row {
    std::vector<std::string> args;
    long long seconds;  // 0: January 1st 12:00 of the current year
  };
  // The digits are MMDDhhmm with an optional YY. A year of 38 means 2038 and 39 means 1939, so the
  // rows sit on both sides of the turn: one lies beyond the range of a signed 32-bit time, the
  // other before the epoch.
  const Row rows[] = {
      {{"0601120099", "f"}, 928238400},
      {{"0601120038", "f"}, 2159006400},
      {{"0115120039", "f"}, -977054400},  // 1939-01-15 12:00
      {{"01011200", "f"}, 0},
      {{"-c", "0601120099", "f"}, 928238400},
      {{"-acmhf", "0601120099", "f"}, 928238400},  // the last of -a, -m wins: -m
      {{"0601120099", "-a", "f"}, 928238400},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    make_file("f");
    long long expected = row.seconds;
    // The eight-digit form carries no year, so the expected instant is worked out from today's
    // date. gmtime_r and timegm match the zone of the run, which is UTC by default; only the year
    // of today's date is kept.
    if (expected == 0) {
      time_t t = time(nullptr);
      struct tm fields;
      gmtime_r(&t, &fields);
      fields.tm_mon = 0;
      fields.tm_mday = 1;
      fields.tm_hour = 12;
      fields.tm_min = 0;
      fields.tm_sec = 0;
      expected = timegm(&fields);
    }
    expect_success(run(row.args));
    // These flags recognise particular rows by their arguments. A new row that selects one time in
    // another way needs them extended, or both times will be expected to change.
    bool only_m = row.args[0] == "-acmhf";
    bool only_a = row.args.size() == 3 && row.args[1] == "-a";
    expect_times("f", only_m ? kAtime0 : at(expected), only_a ? kMtime0 : at(expected));
    // The timestamp operand must have been used up as a time and not also created as a file.
    EXPECT_EQ(brn_test::list_dir(dir_.path()), std::vector<std::string>{"f"});
  }
}

TEST_F(TouchCli, LegacyOperandIsAFileWhenAloneOrWithATimeOption) {
  // Taking the only operand as a time would leave no file to touch, so it is a file name even
  // though it fits the pattern.
  expect_success(run({"01011200"}));
  EXPECT_TRUE(exists("01011200"));

  // One row for each option that supplies or shifts a time, with --date placed after the operands:
  // the decision can only be made once all the options have been read.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-d", kDate, "0601120099", "f"},
           {"0601120099", "f", "--date", kDate},
           {"-t", "202306011200.15", "0601120099", "f"},
           {"-A", "00", "0601120099", "f"},
           {"-r", "ref", "0601120099", "f"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(args));
    clear_dir();
    // Only the last row reads ref, but it is made for each so that one expected listing fits all
    // of them.
    make_file("ref", kDateTime, kDateTime);
    expect_success(run(args));
    EXPECT_EQ(brn_test::list_dir(dir_.path()),
              (std::vector<std::string>{"0601120099", "f", "ref"}));
  }
  // Without the pattern both operands are files.
  clear_dir();
  // Read as MMDDhhmmYY this has minute 60, which is out of range, so the name is not a timestamp
  // although it has ten digits.
  expect_success(run({"0601126099", "f"}));
  EXPECT_EQ(brn_test::list_dir(dir_.path()), (std::vector<std::string>{"0601126099", "f"}));
}

TEST_F(TouchCli, LegacyOperandConversionFailure) {
  // One second east of UTC, local 1970-01-01 00:00:00 is the instant -1.
  expect_result(run({"0101000070", "f"}, "XXX-0:00:01"), 1, "",
                error("mktime failed on '0101000070': Value too large for defined data type"));
  // The conversion fails before any file is handled, and the operand does not fall back to being a
  // file name.
  EXPECT_FALSE(exists("f"));
  EXPECT_FALSE(exists("0101000070"));
}

// ---------------------------------------------------------------------------
// Failing files

TEST_F(TouchCli, AFailingFileDoesNotStopTheOthers) {
  make_file("a");
  make_file("b");
  make_file("plain");
  // The two bad paths fail at different steps. For nodir/x the stat finds nothing, so the program
  // goes on to create the file and that fails; for plain/x the stat itself fails because plain is
  // not a directory. The messages come in operand order, and the status is 1 although three files
  // succeeded.
  expect_result(run({"-d", kDate, "a", "nodir/x", "b", "plain/x", "c"}), 1, "",
                error("Failed to create 'nodir/x': No such file or directory") +
                    error("Failed to stat 'plain/x': Not a directory"));
  expect_times("a", kDateTime, kDateTime);
  expect_times("b", kDateTime, kDateTime);
  expect_times("c", kDateTime, kDateTime);
  EXPECT_FALSE(exists("nodir"));

  // The first file fails to be created; the other two are still touched.
  make_file("b");
  make_file("c");
  expect_result(run({"nodir/x", "b", "c"}), 1, "",
                error("Failed to create 'nodir/x': No such file or directory"));
  // The run was given no time, so it is enough that b has left its old one; c must then match b
  // exactly, since both get the one instant of the run.
  EXPECT_NE(mtime("b").tv_sec, kMtime0.tv_sec);
  EXPECT_TIME(atime("c"), atime("b"));
  EXPECT_TIME(mtime("c"), mtime("b"));

  // An empty name counts as a missing file, which -c passes over silently; without -c the attempt
  // to create it fails.
  expect_result(run({"-c", ""}), 0, "", "");
  expect_result(run({""}), 1, "", error("Failed to create '': No such file or directory"));
}

TEST_F(TouchCli, SymbolicLinkLoop) {
  // The link points to itself, so following it fails with an error other than "not found", and the
  // program must report that instead of trying to create the file. With -h the link is not
  // followed and can be touched.
  ASSERT_EQ(symlink("loop", path("loop").c_str()), 0);
  expect_result(run({"loop"}), 1, "",
                error("Failed to stat 'loop': Too many levels of symbolic links"));
  expect_success(run({"-h", "-d", kDate, "loop"}));
  EXPECT_TIME(mtime("loop"), kDateTime);
}

// ---------------------------------------------------------------------------
// Permissions, as uid 65534

class TouchCliAsNobody : public TouchCli {
 protected:
  // A skip in SetUp also keeps the test body from running, so the bodies can rely on being root.
  void SetUp() override {
    if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "needs root to drop to uid 65534";
  }
  RunResult run_as_nobody(std::vector<std::string> args) {
    Run run_line;
    run_line.args = std::move(args);
    run_line.as_nobody = true;
    return run(run_line);
  }
};

TEST_F(TouchCliAsNobody, RootOwnedReadOnlyFileFails) {
  make_file("f", kAtime0, kMtime0, 0644);
  // Confirms what the test depends on: if the file belonged to uid 65534, setting its times would
  // succeed.
  ASSERT_EQ(brn_test::stat_of(path("f")).st_uid, 0u);
  // Setting the current time takes ownership or write permission, and mode 0644 gives this user
  // neither. The failure therefore reads "Permission denied", unlike the one for a given time in
  // GivenTimesNeedOwnership.
  expect_result(run_as_nobody({"f"}), 1, "", error("times failed on 'f': Permission denied"));
  expect_untouched("f");
  expect_result(run_as_nobody({"-a", "f"}), 1, "", error("times failed on 'f': Permission denied"));
  expect_untouched("f");
}

TEST_F(TouchCliAsNobody, RootOwnedWritableFileSucceedsThroughTheRetry) {
  // Mode 0666 lets the user write without owning the file. That is enough to set the time to now,
  // but not to set a chosen instant, even if that instant is the present one read in microseconds.
  make_file("f", kAtime0, kMtime0, 0666);
  struct timespec before = clock_now();
  expect_success(run_as_nobody({"f"}));
  struct timespec after = clock_now();
  // The retry sets the kernel's current time (its coarse clock, which may lag
  // the fine one a little).
  struct timespec m = mtime("f");
  // Compared in whole seconds with one second allowed below; is_run_instant does not fit, because
  // the kernel's time need not fall on a microsecond.
  EXPECT_TRUE(m.tv_sec >= before.tv_sec - 1 && m.tv_sec <= after.tv_sec) << show(m);
  EXPECT_TIME(atime("f"), m);

  // The retry sets both times, even when -a asked for one.
  make_file("g", kAtime0, kMtime0, 0666);
  expect_success(run_as_nobody({"-a", "g"}));
  // The modification time moves although only -a was given, and the line below shows that it
  // equals the access time.
  EXPECT_NE(mtime("g").tv_sec, kMtime0.tv_sec);
  EXPECT_TIME(atime("g"), mtime("g"));
}

TEST_F(TouchCliAsNobody, GivenTimesNeedOwnership) {
  make_file("f", kAtime0, kMtime0, 0666);
  // Write permission does not help with a time chosen by the caller. The current time must not be
  // put in its place, so the file has to stay exactly as it was.
  expect_result(run_as_nobody({"-d", kDate, "f"}), 1, "",
                error("times failed on 'f': Operation not permitted"));
  expect_untouched("f");
  make_file("target", kAtime0, kMtime0, 0666);
  make_link("link", "target");
  // With -h the link's own owner counts, which is root here. The message says ltimes instead of
  // times for a link that is not followed.
  expect_result(run_as_nobody({"-h", "-d", kDate, "link"}), 1, "",
                error("ltimes failed on 'link': Operation not permitted"));
  expect_untouched("target");
  // A file of its own: the others are still done, the status is 1.
  expect_result(run_as_nobody({"-d", kDate, "f", "mine", "target"}), 1, "",
                error("times failed on 'f': Operation not permitted") +
                    error("times failed on 'target': Operation not permitted"));
  expect_times("mine", kDateTime, kDateTime);
  // The program created this file as uid 65534, which the open mode of the directory allows, and
  // as its owner could give it the chosen time.
  EXPECT_EQ(brn_test::stat_of(path("mine")).st_uid, brn_test::kNobody);
}

}  // namespace
