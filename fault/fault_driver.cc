// Fault-injection driver: runs each scenario once per injection point (the
// N-th call of each library function the scenario reaches, with the errors
// that call can give) against the *_fi programs, and checks after every run
// that the process ended by itself with an allowed status, that standard
// error holds one well-formed diagnostic per reported failure naming the
// file concerned, that the files are in a state the failure rules allow, and
// that nothing was left open.
//
//   fault_driver [--jobs N] [--verbose] [--scenario NAME]... [--list]
//
// Exit status 0 when no run broke a rule, 1 otherwise.  A scenario whose
// plain run (no fault injected) does not succeed is a failure: its failure
// points cannot be judged, so passing over it would hide every one of them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_runner.h"
#include "tests/support/files.h"

#ifndef BRN_TOUCH_FI
#error "BRN_TOUCH_FI, BRN_INSTALL_FI and SIGNAME_GEN_FI name the programs"
#endif

namespace {

using Strings = std::vector<std::string>;
using brn_test::list_dir;
using brn_test::read_file;
using brn_test::remove_tree;

// ---------------------------------------------------------------------------
// Files

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

void write_file(const std::string& path, const std::string& content, mode_t mode) {
  if (int error = brn_test::try_write_file(path, content, mode)) {
    fprintf(stderr, "fault_driver: cannot write %s: %s\n", path.c_str(), strerror(error));
    exit(2);
  }
}

void set_times(const std::string& path, time_t atime, time_t mtime) {
  struct timespec times[2] = {{atime, 0}, {mtime, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

bool lstat_of(const std::string& path, struct stat* st) { return lstat(path.c_str(), st) == 0; }

// ---------------------------------------------------------------------------
// Running a program

struct Injection {
  std::string function;  // empty: no injection
  long call = 0;
  int error = 0;  // 0: a short write
};

struct Report {
  bool fired = false;
  bool exited = false;  // the process reached exit() and reported
  std::map<std::string, long> counts;
  Strings leaks;
};

struct Run {
  int status = -1;
  int signal = 0;
  bool timed_out = false;
  std::string out, err;
  std::string args_text;  // the arguments, joined by blanks
  Report report;
};

constexpr int kTimeoutSeconds = 20;

Report parse_report(const std::string& text, pid_t pid) {
  Report report;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    char kind[16] = {}, name[64] = {};
    int line_pid = 0;
    long value = 0;
    if (sscanf(line.c_str(), "%15s %d", kind, &line_pid) != 2 || line_pid != pid) continue;
    std::string k = kind;
    if (k == "FIRED") {
      report.fired = true;
    } else if (k == "COUNT" && sscanf(line.c_str(), "%*s %*d %63s %ld", name, &value) == 2) {
      report.counts[name] = value;
    } else if (k == "LEAKFD" || k == "LEAKCHILD" || k == "LEAKMEM") {
      report.leaks.push_back(line);
    } else if (k == "EXIT") {
      report.exited = true;
    }
  }
  return report;
}

// Runs program in cwd with exactly its three standard descriptors: standard
// input at its end, standard output and standard error captured.
Run run_program(const std::string& program, const Strings& args, const Strings& env,
                const std::string& cwd) {
  brn_test::RunOptions options;
  options.cwd = cwd;
  options.env = env;
  options.timeout_seconds = kTimeoutSeconds;
  options.only_standard_descriptors = true;
  Strings argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  brn_test::RunResult result = brn_test::run_program(program, argv, options);
  if (!result.start_error.empty()) {
    fprintf(stderr, "fault_driver: %s\n", result.start_error.c_str());
    exit(2);
  }
  Run run;
  run.status = result.status;
  run.signal = result.signal;
  run.timed_out = result.timed_out;
  run.out = std::move(result.out);
  run.err = std::move(result.err);
  return run;
}

// ---------------------------------------------------------------------------
// Scenarios

enum class Program { touch, install, signame };

const char* program_path(Program p) {
  switch (p) {
    case Program::touch:
      return BRN_TOUCH_FI;
    case Program::install:
      return BRN_INSTALL_FI;
    default:
      return SIGNAME_GEN_FI;
  }
}

const char* program_name(Program p) {
  switch (p) {
    case Program::touch:
      return "brn_touch";
    case Program::install:
      return "brn_install";
    default:
      return "signame_gen";
  }
}

// What one run may leave; a scenario's check fills problems.
struct Outcome {
  const Run* run;
  const Injection* injection;
  std::string root;  // the run's directory; the program works in root + "/w"
  time_t started;    // bounds of the run, for the current time
  time_t ended;
  Strings problems;
  // States the failure rules allow that still lose or half-write a file;
  // listed, not counted as failures.
  Strings gaps;

  std::string path(const std::string& name) const { return root + "/w/" + name; }
  void fail(const std::string& what) { problems.push_back(what); }
  void gap(const std::string& what) { gaps.push_back(what); }
  bool injected_into(const char* function) const {
    return injected() && injection->function == function;
  }

  bool injected() const { return run->report.fired; }
  int status() const { return run->status; }
};

struct Scenario {
  const char* name;
  Program program;
  Strings args;
  void (*setup)(const std::string& work, const std::string& root);
  void (*check)(Outcome* outcome);
  // Extra environment (STRIPBIN); "@ROOT@" stands for the run's directory.
  Strings env;
  // The status of the run without a fault.
  int plain_status = 0;
  // Shows that the driver fails a scenario that cannot succeed; run only
  // when named with --scenario.
  bool self_test = false;
};

constexpr char kOld[] = "old content of the target\n";
constexpr char kNew[] = "new content from the source, a little longer than the old one\n";
constexpr char kDos[] = "line one\r\nline two\r\n\rlone cr\r\r\nlast\r";
constexpr char kDosConverted[] = "line one\nline two\n\rlone cr\r\nlast\r";
constexpr char kStripped[] = "stripped\n";
constexpr time_t kOldTime = 1000000000;
constexpr time_t kReferenceTime = 1500000000;
// -d 2020-02-03T04:05:06Z and -t 202002030405.06 with TZ=UTC.
constexpr time_t kGivenTime = 1580702706;
constexpr time_t kLegacyTime = 1577880000;  // 01011200 in 2020, seconds 0

std::string content_name(const std::string& data) {
  if (data == kOld) return "old";
  if (data == kNew) return "new";
  if (data == kDosConverted) return "converted";
  if (data == kStripped) return "stripped";
  if (data.empty()) return "empty";
  return "unknown content (" + std::to_string(data.size()) + " bytes)";
}

// The state of one file: "absent", "old", "new", ...
std::string state_of(const Outcome& o, const std::string& name) {
  bool found = false;
  std::string data = read_file(o.path(name), &found);
  return found ? content_name(data) : "absent";
}

mode_t mode_of(const Outcome& o, const std::string& name) {
  struct stat st;
  return lstat_of(o.path(name), &st) ? (st.st_mode & 07777) : 0;
}

bool one_of(const std::string& s, const Strings& allowed) {
  return std::find(allowed.begin(), allowed.end(), s) != allowed.end();
}

// Temporary files may stay only where the failure rules keep them; why, in
// left_because (null: nowhere).
void no_temporary_files(Outcome* o, const std::string& dir, const char* left_because = nullptr) {
  // mkdirat failing with EEXIST stands for another run that made the
  // directory first: that one is the other run's, not this run's to remove.
  const bool other_runs_directory = o->injected_into("mkdirat") && o->injection->error == EEXIST;
  for (const std::string& name : list_dir(o->path(dir))) {
    if (name.rfind("INS@", 0) != 0) continue;
    struct stat st;
    if (other_runs_directory && lstat_of(o->path(dir + "/" + name), &st) && S_ISDIR(st.st_mode)) {
      continue;
    }
    if (left_because != nullptr) {
      o->gap(std::string(left_because) + " leaves the temporary file " + name);
    } else {
      o->fail("temporary file left: " + name);
    }
  }
}

// Installed files end with the mode of the command line once the run succeeded.
void expect_mode(Outcome* o, const std::string& name, mode_t mode) {
  if (o->status() == 0 && mode_of(*o, name) != mode) {
    char text[64];
    snprintf(text, sizeof text, "mode %04o, expected %04o", mode_of(*o, name), mode);
    o->fail(name + ": " + text);
  }
}

// One target: its state must be among allowed, and the success state after
// status 0.  backup, when given, is checked together with it as "target,backup".
void check_target(Outcome* o, const std::string& target, const std::string& backup,
                  const Strings& allowed, const std::string& success, mode_t mode) {
  std::string state = state_of(*o, target);
  if (!backup.empty()) {
    state += ',';
    state += state_of(*o, backup);
  }
  // A failed rewind removes the file being written like a failed read, and a
  // target whose status could not be read is still backed up: neither an
  // empty target nor a replaced one without its backup is allowed.
  if (!one_of(state, allowed)) o->fail("state " + state + " is not allowed");
  if (o->status() == 0 && state != success) o->fail("status 0 but state " + state);
  expect_mode(o, target, mode);
}

void setup_replace(const std::string& work, const std::string&) {
  write_file(work + "/src", kNew, 0644);
  write_file(work + "/dst", kOld, 0600);
}

void check_direct(Outcome* o) {
  check_target(o, "dst", "", {"old", "new", "absent"}, "new", 0644);
  no_temporary_files(o, ".");
}

void check_backup(Outcome* o) {
  // The backup holds the old content whenever the target is gone.
  check_target(o, "dst", "dst.old", {"old,absent", "absent,old", "new,old"}, "new,old", 0644);
  no_temporary_files(o, ".");
}

// Through a temporary file the backup is a second name of the old file made
// before the final rename: the target is never missing.
void check_safe_backup(Outcome* o) {
  check_target(o, "dst", "dst.old", {"old,absent", "old,old", "new,old"}, "new,old", 0644);
  no_temporary_files(o, ".");
}

void check_safe(Outcome* o) {
  check_target(o, "dst", "", {"old", "new"}, "new", 0644);
  no_temporary_files(o, ".");
}

// Owner and group come after the content; a refused change removes the
// installed file (or, through a temporary file, leaves the old target).
void check_group(Outcome* o, bool safe) {
  if (safe) {
    check_safe(o);
  } else {
    check_direct(o);
  }
  struct stat st;
  if (o->status() == 0 && lstat_of(o->path("dst"), &st) && st.st_gid != 1) {
    o->fail("status 0 but the group was not given");
  }
}
void check_group_direct(Outcome* o) { check_group(o, false); }
void check_group_safe(Outcome* o) { check_group(o, true); }

void check_preserve(Outcome* o) {
  check_direct(o);
  struct stat st;
  // A failure to set the times is deliberately ignored: the times are only
  // promised without a fault.
  if (!o->injected() && lstat_of(o->path("dst"), &st) && st.st_mtime != kOldTime) {
    o->fail("the source's times were not given");
  }
}

void setup_preserve(const std::string& work, const std::string& root) {
  setup_replace(work, root);
  set_times(work + "/src", kOldTime, kOldTime);
}

void setup_equal(const std::string& work, const std::string&) {
  write_file(work + "/src", kNew, 0644);
  write_file(work + "/dst", kNew, 0600);
  set_times(work + "/dst", kOldTime, kOldTime);
}

void check_equal(Outcome* o) {
  check_target(o, "dst", "", {"new", "absent"}, "new", 0644);
  struct stat st;
  // Only without a fault: a failed comparison read or status query makes the
  // target count as different or missing, and rewriting it is then sound.
  if (!o->injected() && lstat_of(o->path("dst"), &st) && st.st_mtime != kOldTime) {
    o->fail("equal target was rewritten");
  }
  no_temporary_files(o, ".");
}

void setup_strip(const std::string& work, const std::string& root) {
  setup_replace(work, root);
  write_file(root + "/strip.sh", "#!/bin/sh\nprintf 'stripped\\n' > \"$1\"\n", 0755);
}

// The strip program's own failure status (not one of ours).
bool strip_failed(const Outcome& o) { return o.status() != 0 && o.status() != 71; }

void check_strip(Outcome* o) {
  check_target(o, "dst", "", {"old", "new", "stripped", "absent"}, "stripped", 0644);
  no_temporary_files(o, ".");
}

void check_strip_safe(Outcome* o) {
  check_target(o, "dst", "", {"old", "stripped"}, "stripped", 0644);
  // A temporary file that is not installed is removed, whatever failed.
  no_temporary_files(o, ".");
}

void setup_dos(const std::string& work, const std::string&) {
  write_file(work + "/src", kDos, 0644);
  write_file(work + "/dst", kOld, 0600);
}

void check_dos(Outcome* o) {
  check_target(o, "dst", "", {"old", "converted", "absent"}, "converted", 0644);
  no_temporary_files(o, ".");
}

void setup_three(const std::string& work, const std::string&) {
  mkdir((work + "/dir").c_str(), 0755);
  for (const char* name : {"one", "two", "three"}) write_file(work + "/" + name, kNew, 0644);
  write_file(work + "/dir/one", kOld, 0600);
}

void check_three(Outcome* o) {
  // Files go in one after another, and the first failure stops the run.
  std::string state =
      state_of(*o, "dir/one") + "," + state_of(*o, "dir/two") + "," + state_of(*o, "dir/three");
  if (!one_of(state, {"old,absent,absent", "absent,absent,absent", "new,absent,absent",
                      "new,new,absent", "new,new,new"})) {
    o->fail("state " + state + " is not allowed");
  }
  if (o->status() == 0 && state != "new,new,new") o->fail("status 0 but state " + state);
  for (const char* name : {"dir/one", "dir/two", "dir/three"}) expect_mode(o, name, 0644);
  no_temporary_files(o, "dir");
}

void setup_three_existing(const std::string& work, const std::string&) {
  mkdir((work + "/dir").c_str(), 0755);
  for (const char* name : {"one", "two", "three"}) {
    write_file(work + "/" + name, kNew, 0644);
    write_file(work + "/dir/" + name, kOld, 0600);
  }
}

// With -S the files written over existing targets take their names after
// one flush, in order: the files before the first that fails are new, the
// others old, and no temporary file stays.  With -b a target is never
// missing and a new one has the old file as its backup.
void check_safe_three(Outcome* o, bool backup) {
  std::string targets, state;
  for (const char* name : {"one", "two", "three"}) {
    std::string target = std::string("dir/") + name;
    std::string one = state_of(*o, target);
    targets += one.substr(0, 1);
    if (backup) one += "," + state_of(*o, target + ".old");
    state += (state.empty() ? "" : " ") + one;
    Strings allowed = backup ? Strings{"old,absent", "old,old", "new,old"} : Strings{"old", "new"};
    if (!one_of(one, allowed)) o->fail(target + ": state " + one + " is not allowed");
    expect_mode(o, target, 0644);
  }
  if (!one_of(targets, {"ooo", "noo", "nno", "nnn"})) o->fail("files out of order: " + state);
  if (o->status() == 0 && targets != "nnn") o->fail("status 0 but state " + state);
  no_temporary_files(o, "dir");
}
void check_safe_three_plain(Outcome* o) { check_safe_three(o, false); }
void check_safe_three_backup(Outcome* o) { check_safe_three(o, true); }

void setup_deep(const std::string& work, const std::string&) { mkdir((work + "/p").c_str(), 0755); }

void check_deep(Outcome* o) {
  // Directories made before a failure stay; each exists only below its parent.
  const char* chain[] = {"p/q", "p/q/r", "p/q/r/s", "p/q/r/s/t"};
  bool missing = false;
  for (const char* dir : chain) {
    struct stat st;
    bool present = lstat_of(o->path(dir), &st);
    if (present && !S_ISDIR(st.st_mode)) o->fail(std::string(dir) + " is not a directory");
    if (present && missing) o->fail(std::string(dir) + " exists below a missing parent");
    if (!present) missing = true;
  }
  bool warned = o->run->err.find("chmod") != std::string::npos;
  struct stat st;
  bool chown_warned = o->run->err.find("chown") != std::string::npos;
  if (o->status() == 0 && !chown_warned && lstat_of(o->path("p/q/r/s/t"), &st) && st.st_gid != 1) {
    o->fail("status 0 but the group was not given");
  }
  if (o->status() == 0 && missing) o->fail("status 0 but the path is incomplete");
  if (o->status() == 0 && !warned) expect_mode(o, "p/q/r/s/t", 0750);
}

// brn_touch: an existing file with old times, a missing one, a reference.
void setup_touch(const std::string& work, const std::string&) {
  write_file(work + "/existing", "keep\n", 0644);
  set_times(work + "/existing", kOldTime, kOldTime);
  write_file(work + "/ref", "", 0644);
  set_times(work + "/ref", kReferenceTime, kReferenceTime);
}

// The times a successful run gives, per time source; 0 for the current time.
void check_touch_times(Outcome* o, time_t expected_existing, time_t expected_new) {
  struct stat st;
  if (!lstat_of(o->path("existing"), &st)) {
    o->fail("existing file is gone");
    return;
  }
  if (read_file(o->path("existing")) != "keep\n") o->fail("existing file's content changed");
  // A second of slack each way: file times come from the precise clock, the
  // bounds from the coarse one.
  bool now_time = st.st_mtime >= o->started - 1 && st.st_mtime <= o->ended + 1;
  bool updated = expected_existing == 0 ? now_time : st.st_mtime == expected_existing;
  if (!updated && st.st_mtime != kOldTime) o->fail("existing file has unexpected times");
  if (o->status() == 0 && !updated) o->fail("status 0 but existing file not updated");

  bool found = false;
  std::string data = read_file(o->path("missing"), &found);
  if (found && !data.empty()) o->fail("created file is not empty");
  if (o->status() == 0 && !found) o->fail("status 0 but missing file not created");
  if (o->status() == 0 && found && expected_new != 0 && lstat_of(o->path("missing"), &st) &&
      st.st_mtime != expected_new) {
    o->fail("status 0 but created file has unexpected times");
  }
}

void check_touch_now(Outcome* o) { check_touch_times(o, 0, 0); }
void check_touch_given(Outcome* o) { check_touch_times(o, kGivenTime, kGivenTime); }
void check_touch_reference(Outcome* o) { check_touch_times(o, kReferenceTime, kReferenceTime); }
void check_touch_legacy(Outcome* o) { check_touch_times(o, kLegacyTime, kLegacyTime); }
void check_touch_adjust(Outcome* o) {
  // The created file's own times are the current time, moved by the delta.
  check_touch_times(o, kOldTime + 30, 0);
}

void setup_signame_new(const std::string&, const std::string&) {}
void setup_signame_existing(const std::string& work, const std::string&) {
  write_file(work + "/out.c", "previous content\n", 0644);
}

// A name longer than PATH_MAX: its message is longer than the reporters'
// first buffer, so it is assembled in allocated memory.
std::string long_path() {
  std::string path;
  while (path.size() <= 4200) path += "component/";
  return path + "file";
}

void setup_nothing(const std::string&, const std::string&) {}

void check_nothing_created(Outcome* o) {
  if (!list_dir(o->path(".")).empty()) o->fail("a file was created");
  if (o->status() == 0) o->fail("the long name was not refused");
}

std::string g_signame_reference;

void check_signame(Outcome* o) {
  // A file that failed to be written stays with what reached it; only a
  // successful run promises the whole table.
  bool found = false;
  std::string data = read_file(o->path("out.c"), &found);
  if (o->status() == 0 && (!found || data != g_signame_reference)) {
    o->fail("status 0 but out.c is not the complete table");
  }
}

// One scenario a line: name, program, arguments, setup, check, environment
// [, plain status, self test].
// clang-format off
const Scenario kScenarios[] = {
    {"install_direct", Program::install, {"-m", "644", "src", "dst"}, setup_replace, check_direct, {}},
    {"install_backup", Program::install, {"-b", "-m", "644", "src", "dst"}, setup_replace, check_backup, {}},
    {"install_safe", Program::install, {"-S", "-m", "644", "src", "dst"}, setup_replace, check_safe, {}},
    // Where the kernel refuses to copy between the files, the read/write loop
    // does the copy; its reads and writes are failed in turn here.
    {"install_direct_read_write", Program::install, {"-m", "644", "src", "dst"}, setup_replace, check_direct, {"BRN_FI_REFUSE_COPY_RANGE=18"}},
    {"install_safe_read_write", Program::install, {"-S", "-m", "644", "src", "dst"}, setup_replace, check_safe, {"BRN_FI_REFUSE_COPY_RANGE=18"}},
    {"install_safe_backup", Program::install, {"-S", "-b", "-m", "644", "src", "dst"}, setup_replace, check_safe_backup, {}},
    {"install_compare_equal", Program::install, {"-C", "-m", "644", "src", "dst"}, setup_equal, check_equal, {}},
    {"install_compare_different", Program::install, {"-C", "-m", "644", "src", "dst"}, setup_replace, check_direct, {}},
    {"install_strip", Program::install, {"-s", "-m", "644", "src", "dst"}, setup_strip, check_strip, {"STRIPBIN=@ROOT@/strip.sh"}},
    {"install_strip_safe", Program::install, {"-S", "-s", "-m", "644", "src", "dst"}, setup_strip, check_strip_safe, {"STRIPBIN=@ROOT@/strip.sh"}},
    {"install_compare_strip", Program::install, {"-C", "-s", "-m", "644", "src", "dst"}, setup_strip, check_strip_safe, {"STRIPBIN=@ROOT@/strip.sh"}},
    {"install_group", Program::install, {"-g", "1", "-m", "644", "src", "dst"}, setup_replace, check_group_direct, {}},
    {"install_safe_group", Program::install, {"-S", "-g", "1", "-m", "644", "src", "dst"}, setup_replace, check_group_safe, {}},
    {"install_preserve", Program::install, {"-p", "-m", "644", "src", "dst"}, setup_preserve, check_preserve, {}},
    {"install_dos2unix", Program::install, {"--dos2unix", "-m", "644", "src", "dst"}, setup_dos, check_dos, {}},
    {"install_three_files", Program::install, {"-m", "644", "one", "two", "three", "dir"}, setup_three, check_three, {}},
    {"install_safe_three_files", Program::install, {"-S", "-m", "644", "one", "two", "three", "dir"}, setup_three_existing, check_safe_three_plain, {}},
    {"install_safe_backup_three", Program::install, {"-S", "-b", "-m", "644", "one", "two", "three", "dir"}, setup_three_existing, check_safe_three_backup, {}},
    // Where no file system is known, each file is flushed on its own.
    {"install_safe_three_fsyncs", Program::install, {"-S", "-m", "644", "one", "two", "three", "dir"}, setup_three_existing, check_safe_three_plain, {"BRN_FI_REFUSE_FSTATFS=38"}},
    {"install_deep_directory", Program::install, {"-d", "-g", "1", "-m", "750", "p/q/r/s/t"}, setup_deep, check_deep, {}},
    {"touch_now", Program::touch, {"existing", "missing"}, setup_touch, check_touch_now, {}},
    {"touch_date", Program::touch, {"-d", "2020-02-03T04:05:06Z", "existing", "missing"}, setup_touch, check_touch_given, {}},
    {"touch_date_local", Program::touch, {"-d", "2020-02-03T04:05:06", "existing", "missing"}, setup_touch, check_touch_given, {}},
    {"touch_stamp", Program::touch, {"-t", "202002030405.06", "existing", "missing"}, setup_touch, check_touch_given, {}},
    {"touch_reference", Program::touch, {"-r", "ref", "existing", "missing"}, setup_touch, check_touch_reference, {}},
    {"touch_adjust", Program::touch, {"-A", "30", "existing", "missing"}, setup_touch, check_touch_adjust, {}},
    {"touch_legacy", Program::touch, {"0101120020", "existing", "missing"}, setup_touch, check_touch_legacy, {}},
    {"touch_now_missing_first", Program::touch, {"missing0", "missing", "existing"}, setup_touch, check_touch_now, {}},
    {"touch_date_missing_first", Program::touch, {"-d", "2020-02-03T04:05:06Z", "missing0", "missing", "existing"}, setup_touch, check_touch_given, {}},
    {"touch_no_dereference", Program::touch, {"-h", "missing0", "missing", "existing"}, setup_touch, check_touch_now, {}},
    {"touch_long_name", Program::touch, {long_path()}, setup_nothing, check_nothing_created, {}, 1},
    {"signame_new", Program::signame, {"out.c"}, setup_signame_new, check_signame, {}},
    {"signame_existing", Program::signame, {"out.c"}, setup_signame_existing, check_signame, {}},
    {"signame_long_name", Program::signame, {long_path()}, setup_nothing, check_nothing_created, {}, 1},
    // No source: the plain run fails.
    {"self_test_plain_run_fails", Program::install, {"-m", "644", "src", "dst"}, setup_nothing, check_direct, {}, 0, true},
};
// clang-format on

// ---------------------------------------------------------------------------
// Errors per function

struct FunctionErrors {
  const char* function;
  std::vector<int> errors;
};

// The errors each call can give that change what a program must do; 0 is a
// short write (half the bytes), -1 a write that stores nothing and reports
// no error.  copy_file_range lists the errors that send a copy back to the
// read/write loop and those of a real fault, which the loop then meets.
// Functions not listed are not failed (their results are deliberately
// ignored, such as flushing the standard streams).
const FunctionErrors kErrors[] = {
    {"open", {EIO, ENOSPC, EACCES, EPERM, EINTR}},
    {"openat", {EIO, ENOSPC, EACCES, EPERM, EINTR}},
    {"read", {EIO, EINTR}},
    {"write", {EIO, ENOSPC, EINTR, 0, -1}},
    {"copy_file_range", {EXDEV, EINVAL, ENOSYS, EOPNOTSUPP, EFBIG, EIO, ENOSPC}},
    {"lseek", {EINVAL, ESPIPE}},
    {"close", {EIO, EINTR, ENOSPC}},
    {"fstat", {EIO, EOVERFLOW}},
    {"fstatat", {EIO, EACCES}},
    {"stat", {EIO, EACCES}},
    {"lstat", {EIO, EACCES}},
    {"rename", {EIO, ENOSPC, EACCES, EPERM}},
    {"renameat", {EIO, ENOSPC, EACCES, EPERM}},
    {"unlink", {EIO, EACCES, EPERM}},
    {"unlinkat", {EIO, EACCES, EPERM}},
    {"mkstemp", {EIO, ENOSPC, EACCES, EEXIST}},
    {"mkdtemp", {EIO, ENOSPC, EACCES, EEXIST}},
    {"ftruncate", {EIO, EPERM}},
    {"mkdir", {EIO, ENOSPC, EACCES, EPERM, EEXIST}},
    {"mkdirat", {EIO, ENOSPC, EACCES, EPERM, EEXIST}},
    {"chown", {EPERM, EIO}},
    {"lchown", {EPERM, EIO}},
    {"chmod", {EPERM, EIO}},
    {"fchown", {EPERM, EIO}},
    {"fchmod", {EPERM, EIO}},
    {"utimensat", {EPERM, EACCES, EIO}},
    {"futimens", {EPERM, EIO}},
    {"utimes", {EPERM, EACCES, EIO}},
    {"lutimes", {EPERM, EACCES, EIO}},
    {"futimes", {EPERM, EIO}},
    {"fsync", {EIO, ENOSPC}},
    // EPERM and EMLINK: a file system without (more) hard links; EEXIST: the
    // name was taken meanwhile.
    {"link", {EIO, ENOSPC, EPERM, EMLINK, EEXIST}},
    {"linkat", {EIO, ENOSPC, EPERM, EMLINK, EEXIST}},
    {"fdatasync", {EIO, ENOSPC}},
    {"syncfs", {EIO, ENOSPC}},
    // A file system that cannot be told is flushed file by file.
    {"fstatfs", {EIO, ENOSYS}},
    {"gettimeofday", {EFAULT}},
    {"clock_gettime", {EINVAL}},
    {"localtime_r", {EOVERFLOW}},
    {"mktime", {EOVERFLOW}},
    {"timegm", {EOVERFLOW}},
    {"posix_spawnp", {ENOMEM, EAGAIN, ENOENT}},
    {"posix_spawn", {ENOMEM, EAGAIN, ENOENT}},
    {"fork", {EAGAIN, ENOMEM}},
    {"execvp", {ENOENT, EACCES}},
    {"waitpid", {EINTR}},
    {"fopen", {EACCES, ENOSPC, EIO, ENOMEM}},
    {"fclose", {EIO, ENOSPC}},
    {"fputs", {EIO, ENOSPC}},
    {"fprintf", {EIO, ENOSPC}},
    {"fwrite", {EIO, ENOSPC}},
    {"fputc", {EIO, ENOSPC}},
    {"malloc", {ENOMEM}},
    {"calloc", {ENOMEM}},
    {"realloc", {ENOMEM}},
};

// How a run names the fault it injected.
std::string injection_name(int error) {
  if (error == 0) return "short";
  if (error == -1) return "nothing written";
  return strerrorname_np(error);
}

const std::vector<int>* errors_of(const std::string& function, Program program) {
  // The stream flushes are the diagnostics' own (results ignored) except in
  // signame_gen, where the flush is how the output file is written.
  static const std::vector<int> kFlush = {EIO, ENOSPC};
  if (function == "fflush") return program == Program::signame ? &kFlush : nullptr;
  // brn_touch and brn_install write their diagnostics with fwrite; a lost
  // diagnostic is allowed and has no other effect.
  if (function == "fwrite" && program != Program::signame) return nullptr;
  for (const FunctionErrors& f : kErrors) {
    if (function == f.function) return &f.errors;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Checking one run

Strings split_lines(const std::string& text) {
  Strings lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The line names path as a word of its own: after a blank or quote, before
// a colon, blank, quote or the end.
bool names(const std::string& line, const std::string& path) {
  for (size_t at = line.find(path); at != std::string::npos; at = line.find(path, at + 1)) {
    char before = at == 0 ? ' ' : line[at - 1];
    size_t end = at + path.size();
    char after = end == line.size() ? ' ' : line[end];
    bool starts = before == ' ' || before == '\'' || before == '/';
    if (starts && (after == ':' || after == ' ' || after == '\'' || after == '/')) return true;
  }
  return false;
}

// Words a diagnostic may name instead of a file: the failing start-up steps.
bool names_no_file(const std::string& line) {
  return contains(line, "calloc failed") || contains(line, "gettimeofday failed") ||
         contains(line, "localtime_r failed") || contains(line, "out of memory!");
}

// Diagnostics that come in pairs: the cause, then the file that failed.
bool is_first_of_pair(const std::string& line) {
  return contains(line, ": error: rename: ") || contains(line, "backup filename too long");
}

void check_diagnostics(const Scenario& s, Outcome* o) {
  const Run& run = *o->run;
  Strings lines = split_lines(run.err);
  std::string prefix = std::string(program_name(s.program)) + ": ";
  for (const std::string& line : lines) {
    if (s.program == Program::install && o->status() == 64) continue;
    bool form = s.program == Program::signame
                    ? line.rfind("error: ", 0) == 0
                    : line.rfind(prefix, 0) == 0 || line == "out of memory!";
    if (!form) o->fail("diagnostic not of the program's form: " + line);
    // The temporary file in the target's directory is named by its own path.
    bool named = names_no_file(line) || contains(line, "INS@");
    for (const std::string& arg : s.args) {
      if (arg[0] == '-') continue;
      // An operand, or one of its leading directories (as -d reports them).
      for (size_t slash = arg.find('/'); slash != std::string::npos;
           slash = arg.find('/', slash + 1)) {
        if (names(line, arg.substr(0, slash))) named = true;
      }
      if (names(line, arg)) named = true;
    }
    if (!named) o->fail("diagnostic names no file: " + line);
  }
  if (!run.err.empty() && run.err.back() != '\n') o->fail("diagnostic without a final newline");

  if (o->status() == s.plain_status && !o->injected()) return;
  if (o->status() == 0) {
    // A failure that was absorbed may leave one warning (owner or mode not
    // given in -d); an error line with status 0 is a contradiction.
    for (const std::string& line : lines) {
      if (contains(line, ": error: ")) o->fail("error reported with status 0: " + line);
    }
    if (lines.size() > 1) o->fail("more than one warning with status 0");
    return;
  }
  bool strip_status = s.program == Program::install && strip_failed(*o);
  if (lines.empty()) {
    // signame_gen writes its diagnostic with fwrite as well: where it wrote
    // no file, the failed fwrite was that of the diagnostic itself.
    bool lost_diagnostic = s.program == Program::signame && o->injected_into("fwrite") &&
                           list_dir(o->path(".")).empty();
    if (!strip_status && !lost_diagnostic) o->fail("failed without a diagnostic");
    return;
  }
  if (s.program == Program::install && o->status() == 64 &&
      contains(lines[0], "wrong number or types of arguments")) {
    // The directory operand's status could not be read: with more than two
    // operands that is a usage error, the usage text following the warning.
    if (!o->injected_into("stat")) o->fail("usage error without a failed status query");
    return;
  }
  size_t expected = is_first_of_pair(lines[0]) && lines.size() == 2 ? 2 : 1;
  if (lines.size() != expected) o->fail(std::to_string(lines.size()) + " diagnostic lines");
  // The message shows the injected cause (a write that stores nothing and
  // reports nothing is told as EIO).
  int error = o->injection->error <= 0 ? EIO : o->injection->error;
  bool plain = contains(run.err, "calloc failed") || contains(run.err, "out of memory!") ||
               contains(run.err, "backup filename too long") || s.program == Program::signame;
  // brn_touch sets the times before it reads a status; when that first call
  // fails, the status query decides, and a real failure there is reported
  // with its own cause.
  if (s.program == Program::touch && o->injected_into("utimensat") &&
      contains(run.err, "Failed to stat '")) {
    plain = true;
  }
  if (o->injected() && !plain && !contains(run.err, strerror(error))) {
    o->fail(std::string("diagnostic does not show the cause (") + strerror(error) + ")");
  }
}

bool allowed_status(Program p, int status) {
  switch (p) {
    case Program::touch:
      return status == 0 || status == 1 || status == 2;
    case Program::signame:
      return status == 0 || status == 1;
    default:
      // 255 is a strip program that could not be started or waited for.
      return status == 0 || status == 71 || status == 255 || status == 64;
  }
}

struct RunResult {
  bool crashed = false;
  bool leaked = false;
  bool unexpected = false;
  bool fired = false;
  bool absorbed = false;  // fired, status 0, nothing reported
  bool gap = false;
  Report report;
  std::string log;
};

std::string replace_root(const std::string& text, const std::string& root) {
  std::string out = text;
  size_t at = out.find("@ROOT@");
  if (at != std::string::npos) out.replace(at, 6, root);
  return out;
}

RunResult run_once(const Scenario& s, const Injection& injection) {
  RunResult result;
  char root_template[] = "/tmp/brn-fault-XXXXXX";
  if (mkdtemp(root_template) == nullptr) {
    perror("fault_driver: mkdtemp");
    exit(2);
  }
  std::string root = root_template;
  std::string work = root + "/w";
  mkdir(work.c_str(), 0755);
  s.setup(work, root);

  std::string report_path = root + "/report";
  Strings env = {"TZ=UTC", "PATH=/usr/bin:/bin", "BRN_FI_REPORT=" + report_path};
  for (const std::string& e : s.env) env.push_back(replace_root(e, root));
  if (!injection.function.empty()) {
    env.push_back("BRN_FI_FUNC=" + injection.function);
    env.push_back("BRN_FI_CALL=" + std::to_string(injection.call));
    env.push_back("BRN_FI_ERRNO=" + std::to_string(injection.error));
  }

  Outcome outcome;
  outcome.root = root;
  outcome.injection = &injection;
  outcome.started = time(nullptr);
  Run run = run_program(program_path(s.program), s.args, env, work);
  for (const std::string& a : s.args) run.args_text += a + " ";
  outcome.ended = time(nullptr);
  outcome.run = &run;
  pid_t pid = 0;
  {
    // The report's lines carry the pid; the first EXIT or COUNT is the program's.
    std::string text = read_file(report_path);
    Strings lines = split_lines(text);
    for (const std::string& line : lines) {
      char kind[16];
      int p = 0;
      if (sscanf(line.c_str(), "%15s %d", kind, &p) == 2 && std::string(kind) == "EXIT") {
        pid = p;
        break;
      }
    }
    if (pid == 0 && !lines.empty()) sscanf(lines[0].c_str(), "%*s %d", &pid);
    run.report = parse_report(text, pid);
  }
  result.report = run.report;
  result.fired = run.report.fired;

  if (run.signal != 0 || run.timed_out || !run.report.exited) {
    result.crashed = true;
    outcome.fail(run.timed_out     ? "hung (killed after timeout)"
                 : run.signal != 0 ? "killed by signal " + std::to_string(run.signal)
                                   : "ended without reaching exit");
  } else {
    if (!allowed_status(s.program, run.status)) {
      outcome.fail("exit status " + std::to_string(run.status) + " is not allowed");
    }
    if (!result.fired && run.status != s.plain_status) {
      outcome.fail("status " + std::to_string(run.status) + " without an injected fault");
    }
    check_diagnostics(s, &outcome);
    s.check(&outcome);
    result.unexpected = !outcome.problems.empty();
    if (!run.report.leaks.empty()) {
      result.leaked = true;
      for (const std::string& leak : run.report.leaks) outcome.fail("leak: " + leak);
    }
  }
  result.absorbed = result.fired && run.status == 0 && run.err.empty();
  result.gap = !outcome.gaps.empty() && outcome.problems.empty();
  if (!outcome.problems.empty() || !outcome.gaps.empty()) {
    std::string what = injection.function.empty()
                           ? std::string("plain run")
                           : injection.function + " call " + std::to_string(injection.call) + " " +
                                 injection_name(injection.error);
    result.log +=
        std::string(s.name) + ": " + what + ": status " + std::to_string(run.status) + "\n";
    for (const std::string& p : outcome.problems) result.log += "    " + p + "\n";
    for (const std::string& g : outcome.gaps) result.log += "    allowed, but: " + g + "\n";
    for (const std::string& line : split_lines(run.err)) result.log += "    stderr: " + line + "\n";
  }
  remove_tree(root);
  return result;
}

struct Tally {
  long runs = 0;
  long points = 0;  // distinct (function, call) pairs that fired
  long crashes = 0;
  long unexpected = 0;
  long leaks = 0;
  long absorbed = 0;
  long gaps = 0;
  bool plain_failed = false;
  std::string functions;  // function:calls reached
};

Tally run_scenario(const Scenario& s, bool verbose, std::string* log) {
  Tally tally;
  Injection none;
  RunResult plain = run_once(s, none);
  ++tally.runs;
  if (plain.crashed || plain.unexpected || plain.leaked) {
    tally.plain_failed = true;
    *log += std::string(s.name) + ": the plain run fails\n" + plain.log;
    return tally;
  }
  for (const auto& [function, count] : plain.report.counts) {
    const std::vector<int>* errors = errors_of(function, s.program);
    if (errors == nullptr) continue;
    long reached = 0;
    for (long call = 1; call <= count; ++call) {
      bool fired_here = false;
      for (int error : *errors) {
        Injection injection{function, call, error};
        RunResult r = run_once(s, injection);
        ++tally.runs;
        fired_here = fired_here || r.fired;
        tally.crashes += r.crashed;
        tally.unexpected += r.unexpected;
        tally.leaks += r.leaked;
        tally.absorbed += r.absorbed;
        tally.gaps += r.gap;
        *log += r.log;
        if (verbose && r.absorbed) {
          *log += std::string(s.name) + ": " + function + " call " + std::to_string(call) + " " +
                  injection_name(error) + ": absorbed (status 0)\n";
        }
      }
      if (fired_here) {
        ++tally.points;
        ++reached;
      }
    }
    tally.functions += " " + function + ":" + std::to_string(reached);
  }
  return tally;
}

// The table of the signal-name generator, as a plain run writes it.
void load_signame_reference() {
  char root_template[] = "/tmp/brn-fault-XXXXXX";
  if (mkdtemp(root_template) == nullptr) return;
  std::string root = root_template;
  Run run = run_program(SIGNAME_GEN_FI, {"out.c"}, {"TZ=UTC", "PATH=/usr/bin:/bin"}, root);
  if (run.status == 0) g_signame_reference = read_file(root + "/out.c");
  remove_tree(root);
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  int jobs = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  std::set<std::string> only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--verbose") {
      verbose = true;
    } else if (a == "--jobs" && i + 1 < argc) {
      jobs = atoi(argv[++i]);
    } else if (a == "--scenario" && i + 1 < argc) {
      only.insert(argv[++i]);
    } else if (a == "--list") {
      for (const Scenario& s : kScenarios) {
        if (!s.self_test) printf("%s\n", s.name);
      }
      return 0;
    } else {
      fprintf(stderr, "usage: fault_driver [--verbose] [--jobs N] [--scenario NAME]... [--list]\n");
      return 2;
    }
  }
  if (jobs < 1) jobs = 1;
  load_signame_reference();

  // One worker process per scenario, at most jobs at a time; each sends its
  // tally and log back through a pipe.
  struct Worker {
    const Scenario* scenario;
    pid_t pid;
    int fd;
    std::string data;
  };
  std::vector<const Scenario*> todo;
  for (const Scenario& s : kScenarios) {
    if (only.empty() ? !s.self_test : only.count(s.name) != 0) todo.push_back(&s);
  }
  if (todo.empty()) {
    fprintf(stderr, "fault_driver: no such scenario\n");
    return 2;
  }
  std::vector<Worker> done;
  std::vector<Worker> running;
  size_t next = 0;
  fflush(stdout);
  while (next < todo.size() || !running.empty()) {
    while (next < todo.size() && static_cast<int>(running.size()) < jobs) {
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) return 2;
      pid_t pid = fork();
      if (pid == 0) {
        close(p[0]);
        std::string log;
        Tally t = run_scenario(*todo[next], verbose, &log);
        char head[512];
        snprintf(head, sizeof head, "%ld %ld %ld %ld %ld %ld %ld %d\n", t.runs, t.points, t.crashes,
                 t.unexpected, t.leaks, t.absorbed, t.gaps, t.plain_failed ? 1 : 0);
        std::string all = head + t.functions + "\n" + log;
        size_t off = 0;
        while (off < all.size()) {
          ssize_t n = write(p[1], all.data() + off, all.size() - off);
          if (n <= 0) break;
          off += static_cast<size_t>(n);
        }
        _exit(0);
      }
      close(p[1]);
      running.push_back({todo[next], pid, p[0], ""});
      ++next;
    }
    std::vector<struct pollfd> fds;
    for (const Worker& w : running) fds.push_back({w.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) <= 0) continue;
    for (size_t i = 0; i < running.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = read(running[i].fd, buf, sizeof buf);
      if (n > 0) {
        running[i].data.append(buf, static_cast<size_t>(n));
        continue;
      }
      close(running[i].fd);
      waitpid(running[i].pid, nullptr, 0);
      done.push_back(running[i]);
      running[i].fd = -1;
    }
    running.erase(
        std::remove_if(running.begin(), running.end(), [](const Worker& w) { return w.fd < 0; }),
        running.end());
  }

  std::map<std::string, const Worker*> by_name;
  for (const Worker& w : done) by_name[w.scenario->name] = &w;
  Tally total;
  std::string logs;
  printf("%-28s %6s %7s %8s %11s %6s %9s %5s\n", "scenario", "runs", "points", "crashes",
         "unexpected", "leaks", "absorbed", "gaps");
  std::string plain_failed;
  for (const Scenario* s : todo) {
    const Worker* w = by_name[s->name];
    Tally t;
    int failed_plain = 0;
    size_t line_end = w->data.find('\n');
    if (line_end == std::string::npos ||
        sscanf(w->data.c_str(), "%ld %ld %ld %ld %ld %ld %ld %d", &t.runs, &t.points, &t.crashes,
               &t.unexpected, &t.leaks, &t.absorbed, &t.gaps, &failed_plain) != 8) {
      printf("%-28s worker died\n", s->name);
      total.crashes += 1;
      continue;
    }
    size_t functions_end = w->data.find('\n', line_end + 1);
    std::string functions = w->data.substr(line_end + 1, functions_end - line_end - 1);
    logs += w->data.substr(functions_end + 1);
    if (failed_plain) {
      printf("%-28s the plain run fails\n", s->name);
      plain_failed += std::string(" ") + s->name;
      continue;
    }
    printf("%-28s %6ld %7ld %8ld %11ld %6ld %9ld %5ld\n", s->name, t.runs, t.points, t.crashes,
           t.unexpected, t.leaks, t.absorbed, t.gaps);
    if (verbose) printf("    calls reached:%s\n", functions.c_str());
    total.runs += t.runs;
    total.points += t.points;
    total.crashes += t.crashes;
    total.unexpected += t.unexpected;
    total.leaks += t.leaks;
    total.absorbed += t.absorbed;
    total.gaps += t.gaps;
  }
  printf("%-28s %6ld %7ld %8ld %11ld %6ld %9ld %5ld\n", "total", total.runs, total.points,
         total.crashes, total.unexpected, total.leaks, total.absorbed, total.gaps);
  printf(
      "points: distinct (function, call) pairs failed; absorbed: runs that ended with status 0\n"
      "and no message after the fault; gaps: states the failure rules allow that still lose\n"
      "or half-write a file (listed below, not failures)\n");
  if (!plain_failed.empty()) printf("plain run fails:%s\n", plain_failed.c_str());
  if (!logs.empty()) printf("\n%s", logs.c_str());
  bool failed = total.crashes + total.unexpected + total.leaks != 0 || !plain_failed.empty();
  return failed ? 1 : 0;
}
