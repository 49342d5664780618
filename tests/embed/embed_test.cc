// The commands run in-process many times give what the programs give, and
// leave nothing behind in the calling process.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brindle/commands.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

using brn_test::CapturedStreams;
using brn_test::TempDir;
using brn_test::write_file;

enum class Program { touch, install };

struct Case {
  const char* name;
  Program program;
  std::vector<std::string> args;  // argv without argv[0]
  void (*setup)(const std::string& dir);
  std::vector<std::string> extra_env;  // also set in the process for in-process runs
  bool compare_times;
  bool unprivileged_only = false;  // a permission failure that root would not have
};

void no_files(const std::string&) {}

void source_and_target(const std::string& dir) {
  write_file(dir + "/src", "new content\r\nline two\r\n", 0644);
  write_file(dir + "/dst", "old content\n", 0600);
  mkdir((dir + "/into").c_str(), 0755);
  write_file(dir + "/fail_strip", "#!/bin/sh\nexit 3\n", 0755);
}

void timed_files(const std::string& dir) {
  write_file(dir + "/a", "a", 0644);
  write_file(dir + "/ref", "r", 0644);
  brn_test::set_times(dir + "/ref", {1000000000, 123456789}, {1100000000, 987654321});
  brn_test::set_times(dir + "/a", {1200000000, 5}, {1300000000, 7});
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"touch no operand", Program::touch, {}, no_files, {}, false},
      {"touch help", Program::touch, {"--help"}, no_files, {}, false},
      {"touch version", Program::touch, {"--version"}, no_files, {}, false},
      {"touch unknown option", Program::touch, {"-x", "a"}, timed_files, {}, true},
      {"touch missing value", Program::touch, {"a", "--date"}, timed_files, {}, true},
      {"touch bad adjust", Program::touch, {"-A", "1x", "a"}, timed_files, {}, true},
      {"touch date",
       Program::touch,
       {"-d", "2023-06-01T12:00:00.5Z", "a", "new"},
       timed_files,
       {},
       true},
      {"touch reference", Program::touch, {"-r", "ref", "a"}, timed_files, {}, true},
      {"touch missing reference", Program::touch, {"-r", "nope", "a"}, timed_files, {}, true},
      {"touch stamp and adjust",
       Program::touch,
       {"-t", "202301011200.30", "-A", "-0130", "a"},
       timed_files,
       {},
       true},
      {"touch adjust alone", Program::touch, {"-m", "-A", "90", "a"}, timed_files, {}, true},
      {"touch no create", Program::touch, {"-c", "missing"}, no_files, {}, false},
      {"touch create and fail",
       Program::touch,
       {"new", "no/such/dir", "other"},
       no_files,
       {},
       false},
      {"install no operand", Program::install, {}, no_files, {}, false},
      {"install help", Program::install, {"--help"}, no_files, {}, false},
      {"install version", Program::install, {"--version"}, no_files, {}, false},
      {"install bad option",
       Program::install,
       {"--bogus", "src", "dst"},
       source_and_target,
       {},
       false},
      {"install ambiguous option",
       Program::install,
       {"--verb", "src", "dst"},
       source_and_target,
       {},
       false},
      {"install refused mode",
       Program::install,
       {"-m", "8", "src", "dst"},
       source_and_target,
       {},
       false},
      {"install mode",
       Program::install,
       {"-m", "u=rw,go=r", "src", "dst"},
       source_and_target,
       {},
       false},
      {"install into directory",
       Program::install,
       {"-v", "-m", "640", "src", "dst", "into"},
       source_and_target,
       {},
       false},
      {"install backup",
       Program::install,
       {"-b", "-v", "src", "dst"},
       source_and_target,
       {},
       false},
      {"install safe copy",
       Program::install,
       {"-S", "-b", "-B", ".bak", "src", "dst"},
       source_and_target,
       {},
       false},
      {"install compare equal",
       Program::install,
       {"-C", "-m", "600", "dst", "into/dst"},
       source_and_target,
       {},
       false},
      {"install conversion",
       Program::install,
       {"--dos2unix", "src", "dst"},
       source_and_target,
       {},
       false},
      {"install conversion with compare",
       Program::install,
       {"--unix2dos", "-C", "src", "dst"},
       source_and_target,
       {},
       false},
      {"install missing source", Program::install, {"nope", "dst"}, source_and_target, {}, false},
      {"install wrong number",
       Program::install,
       {"src", "dst", "nope"},
       source_and_target,
       {},
       false},
      {"install same file", Program::install, {"src", "./src"}, source_and_target, {}, false},
      {"install unknown group",
       Program::install,
       {"-g", "no-such-group-x", "src", "dst"},
       source_and_target,
       {},
       false},
      {"install all-ones owner",
       Program::install,
       {"-o", "4294967295", "src", "dst"},
       source_and_target,
       {},
       false},
      {"install failing strip",
       Program::install,
       {"-s", "src", "new"},
       source_and_target,
       {"STRIPBIN=./fail_strip"},
       false},
      {"install directories",
       Program::install,
       {"-d", "-v", "-m", "700", "x/y/z", "into/q"},
       source_and_target,
       {},
       false},
      {"install directory over file",
       Program::install,
       {"-d", "src/sub"},
       source_and_target,
       {},
       false},
      {"install posix order",
       Program::install,
       {"src", "-m", "600", "dst"},
       source_and_target,
       {"POSIXLY_CORRECT=1"},
       false},
      {"install owner change",
       Program::install,
       {"-o", "0", "src", "dst"},
       source_and_target,
       {},
       false},
      {"install owner change not ignored",
       Program::install,
       {"--no-ignore-perm-errors", "-o", "0", "src", "dst"},
       source_and_target,
       {},
       false},
      {"touch a file of another user",
       Program::touch,
       {"/proc/version"},
       no_files,
       {},
       false,
       true},
      {"install into a directory of another user",
       Program::install,
       {"src", "/proc/x"},
       source_and_target,
       {},
       false,
       true},
  };
  return all;
}

// Everything below dir that a command may change: names, types, modes,
// owners, contents, link targets, and the times when asked for.
void snapshot(const std::string& dir, const std::string& rel, bool times, std::string* out) {
  std::vector<std::string> names = brn_test::list_dir(dir + rel);
  for (const std::string& name : names) {
    std::string path = dir + rel + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    *out += rel + "/" + name + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) +
            ":" + std::to_string(st.st_gid);
    if (times) {
      *out += " a" + std::to_string(st.st_atim.tv_sec) + "." + std::to_string(st.st_atim.tv_nsec) +
              " m" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    if (S_ISREG(st.st_mode)) *out += " [" + brn_test::read_file(path) + "]";
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
      if (n >= 0) *out += " -> " + std::string(target, static_cast<size_t>(n));
    }
    *out += "\n";
    if (S_ISDIR(st.st_mode)) snapshot(dir, rel + "/" + name, times, out);
  }
}

struct Outcome {
  int status = -1;
  std::string out, err, tree;
  bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& o) {
  return "status " + std::to_string(o.status) + "\n--- stdout\n" + o.out + "--- stderr\n" + o.err +
         "--- tree\n" + o.tree;
}

const char* program_path(Program p) {
  return p == Program::touch ? BRN_TOUCH_PROGRAM : BRN_INSTALL_PROGRAM;
}

const char* program_name(Program p) { return p == Program::touch ? "brn_touch" : "brn_install"; }

std::vector<std::string> child_env(const Case& c) {
  std::vector<std::string> env = {"TZ=UTC", "PATH=/usr/bin:/bin"};
  env.insert(env.end(), c.extra_env.begin(), c.extra_env.end());
  return env;
}

// The programs as the current user can run them: copies outside the build
// tree once the tests have dropped to 65534.
bool g_use_program_copies = false;

Outcome run_separately(const Case& c) {
  TempDir dir;
  c.setup(dir.path());
  std::vector<std::string> argv = {program_name(c.program)};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  brn_test::RunOptions options;
  options.cwd = dir.path();
  options.env = child_env(c);
  options.umask = 022;
  std::string program = program_path(c.program);
  if (g_use_program_copies) program = brn_test::program_for_nobody(program);
  brn_test::RunResult r = brn_test::run_program(program, argv, options);
  Outcome o;
  o.status = r.status;
  o.out = r.out;
  o.err = r.err;
  snapshot(dir.path(), "", c.compare_times, &o.tree);
  return o;
}

// One in-process call in a fresh tree, as run_separately does it.
Outcome run_in_process(const Case& c) {
  TempDir dir;
  c.setup(dir.path());
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
  if (chdir(dir.path().c_str()) != 0) ADD_FAILURE() << "chdir";

  // Fresh copies each call: option parsing may reorder argv.
  std::vector<std::string> words = {program_name(c.program)};
  words.insert(words.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_env(c);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (const std::string& e : c.extra_env) putenv(const_cast<char*>(e.c_str()));

  Outcome o;
  {
    CapturedStreams streams;
    CommandContext context = {program_name(c.program), nullptr};
    int argc = static_cast<int>(argv.size()) - 1;
    o.status = c.program == Program::touch ? run_touch(argc, argv.data(), envp.data(), &context)
                                           : run_install(argc, argv.data(), envp.data(), &context);
    o.out = streams.out();
    o.err = streams.err();
  }
  for (const std::string& e : c.extra_env) unsetenv(e.substr(0, e.find('=')).c_str());
  snapshot(dir.path(), "", c.compare_times, &o.tree);
  if (chdir(cwd) != 0) ADD_FAILURE() << "chdir back";
  return o;
}

// What a command could leave behind in the process.
struct ProcessState {
  std::vector<std::string> descriptors;
  mode_t mask = 0;
  std::string cwd;
  std::vector<std::string> environment;
  std::vector<std::string> dispositions;
  std::vector<int> blocked, pending;
  bool operator==(const ProcessState&) const = default;
};

std::vector<int> members(const sigset_t& set) {
  std::vector<int> signals;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&set, sig) == 1) signals.push_back(sig);
  }
  return signals;
}

ProcessState process_state() {
  ProcessState s;
  s.descriptors = brn_test::list_dir("/proc/self/fd");
  s.mask = read_process_umask();
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) s.cwd = cwd;
  for (char** e = environ; *e != nullptr; ++e) s.environment.push_back(*e);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action;
    if (sigaction(sig, nullptr, &action) != 0) continue;
    s.dispositions.push_back(std::to_string(sig) + ":" +
                             std::to_string(reinterpret_cast<uintptr_t>(action.sa_handler)));
  }
  sigset_t set;
  if (sigprocmask(SIG_BLOCK, nullptr, &set) == 0) s.blocked = members(set);
  if (sigpending(&set) == 0) s.pending = members(set);
  return s;
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer owns the allocator; LeakSanitizer checks at exit instead.
constexpr bool kHeapCountable = false;
long live_allocations() { return 0; }
#else
constexpr bool kHeapCountable = true;

// Every allocation of the test process is counted, so that a call that
// keeps memory shows as a count that grows.  The allocator's caches do not
// hide anything from this count, as they would from its byte figures.
long g_live_allocations = 0;
long live_allocations() { return __atomic_load_n(&g_live_allocations, __ATOMIC_RELAXED); }

}  // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

static void count_allocation(void* pointer, long change) {
  if (pointer != nullptr) __atomic_add_fetch(&g_live_allocations, change, __ATOMIC_RELAXED);
}
void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  count_allocation(p, 1);
  return p;
}
void* calloc(size_t count, size_t size) {
  void* p = __libc_calloc(count, size);
  count_allocation(p, 1);
  return p;
}
void* realloc(void* pointer, size_t size) {
  void* p = __libc_realloc(pointer, size);
  if (pointer == nullptr) count_allocation(p, 1);
  if (pointer != nullptr && size == 0) count_allocation(pointer, -1);
  return p;
}
void* memalign(size_t alignment, size_t size) {
  void* p = __libc_memalign(alignment, size);
  count_allocation(p, 1);
  return p;
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* pointer) {
  count_allocation(pointer, -1);
  __libc_free(pointer);
}
}

namespace {
#endif

// The calls read TZ and the message language from the process environment,
// where the separate runs get a fixed one: the test process gets the same,
// whatever the developer's environment says.
class InProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"TZ", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = getenv(name);
      saved_.push_back({name, value != nullptr, value != nullptr ? value : ""});
      unsetenv(name);
    }
    setenv("TZ", "UTC", 1);
  }
  void TearDown() override {
    for (const Saved& variable : saved_) {
      if (variable.set) {
        setenv(variable.name.c_str(), variable.value.c_str(), 1);
      } else {
        unsetenv(variable.name.c_str());
      }
    }
  }

 private:
  struct Saved {
    std::string name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// Runs every case `rounds` times in-process and compares each call with the
// separate program's outcome.  Returns the number of mismatches.
int compare_all(int rounds, bool unprivileged) {
  int mismatches = 0;
  std::vector<const Case*> chosen;
  for (const Case& c : cases()) {
    if (unprivileged || !c.unprivileged_only) chosen.push_back(&c);
  }
  std::vector<Outcome> expected;
  for (const Case* c : chosen) expected.push_back(run_separately(*c));

  set_install_umask(022);
  mode_t saved_mask = umask(022);
  // A first round lets the C library set up what it keeps for good (stream
  // buffers, name-service and message-catalogue caches).
  for (const Case* c : chosen) run_in_process(*c);
  ProcessState before = process_state();
  long heap_before = live_allocations();
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < chosen.size(); ++i) {
      Outcome got = run_in_process(*chosen[i]);
      if (!(got == expected[i])) {
        if (++mismatches <= 3) {
          ADD_FAILURE() << chosen[i]->name << " round " << round << "\nexpected:\n"
                        << describe(expected[i]) << "got:\n"
                        << describe(got);
        }
      }
    }
  }
  long heap_after = live_allocations();
  ProcessState after = process_state();
  umask(saved_mask);
  EXPECT_EQ(before, after) << "a command left state behind in the process";
  if (kHeapCountable) {
    EXPECT_EQ(heap_before, heap_after) << "allocations outlived the calls";
  }
  return mismatches;
}

// After the warm-up, two rounds show a call that keeps anything: the count
// grows by at least two.
TEST_F(InProcess, RepeatedCallsMatchSeparateRuns) {
  EXPECT_EQ(compare_all(/*rounds=*/2, /*unprivileged=*/false), 0);
}

TEST_F(InProcess, UnprivilegedCallsMatchSeparateRuns) {
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "needs root to drop to 65534";
  // The copies are made while still root; the child only runs them.
  brn_test::program_for_nobody(BRN_TOUCH_PROGRAM);
  brn_test::program_for_nobody(BRN_INSTALL_PROGRAM);
  brn_test::RunOptions options;
  options.as_nobody = true;
  // The build tree may lie where 65534 cannot go back to between calls.
  options.cwd = "/";
  options.timeout_seconds = 240;
  brn_test::RunResult r = brn_test::run_in_child(
      [] {
        g_use_program_copies = true;
        // Failures inside the child are printed by the test framework there
        // and turned into the exit status here.
        int mismatches = compare_all(/*rounds=*/2, /*unprivileged=*/true);
        return mismatches == 0 && !::testing::Test::HasFailure() ? 0 : 1;
      },
      options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// One in-process call in the current directory, with a small environment.
int call_command(Program program, const std::vector<std::string>& args) {
  std::vector<std::string> words = {program_name(program)};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string path = "PATH=/usr/bin:/bin";
  char* envp[] = {path.data(), nullptr};
  CommandContext context = {program_name(program), nullptr};
  int argc = static_cast<int>(argv.size()) - 1;
  return program == Program::touch ? run_touch(argc, argv.data(), envp, &context)
                                   : run_install(argc, argv.data(), envp, &context);
}

// What a call writes to standard output comes where the host's call stands:
// after what the host has buffered before it, before what the host writes
// after it, and the same bytes as the program run on its own.
TEST_F(InProcess, OutputComesWhereTheHostCallsIt) {
  struct Row {
    Program program;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {Program::touch, {"--help"}},
      {Program::touch, {"--version"}},
      {Program::install, {"--help"}},
      {Program::install, {"--version"}},
      {Program::install, {"-v", "-b", "src", "dst"}},
  };
  set_install_umask(022);
  for (const Row& row : rows) {
    Case c = {"output order", row.program, row.args, source_and_target, {}, false};
    SCOPED_TRACE(std::string(program_name(row.program)) + " " + row.args[0]);
    Outcome separate = run_separately(c);

    TempDir dir;
    source_and_target(dir.path());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string out;
    int status = -1;
    {
      CapturedStreams streams;
      fputs("host before|", stdout);
      status = call_command(row.program, row.args);
      fputs("|host after", stdout);
      out = streams.out();
    }
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(separate.status, status);
    EXPECT_EQ("host before|" + separate.out + "|host after", out);
  }
}

bool sigpipe_in(int (*query)(sigset_t*)) {
  sigset_t set;
  return query(&set) == 0 && sigismember(&set, SIGPIPE) == 1;
}
int blocked_set(sigset_t* set) { return sigprocmask(SIG_BLOCK, nullptr, set); }

// A reader that has gone away neither ends the host (SIGPIPE has its
// default action in the child) nor half-does the installation, and the host
// keeps its own SIGPIPE and signal mask.
TEST_F(InProcess, ClosedOutputNeitherKillsTheHostNorTakesItsSigpipe) {
  TempDir dir;
  source_and_target(dir.path());
  brn_test::RunOptions options;
  options.cwd = dir.path();
  options.umask = 022;
  brn_test::RunResult r = brn_test::run_in_child(
      [] {
        int failures = 0;
        auto check = [&failures](bool ok, const char* what) {
          if (ok) return;
          fprintf(stderr, "%s\n", what);
          ++failures;
        };
        set_install_umask(022);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGPIPE);
        int real_out = dup(STDOUT_FILENO);
        int p[2];
        if (pipe(p) != 0) return 90;
        close(p[0]);
        dup2(p[1], STDOUT_FILENO);
        close(p[1]);

        check(call_command(Program::install, {"-v", "-m", "644", "src", "new"}) == 0,
              "install -v: status");
        struct stat st;
        check(stat("new", &st) == 0 && (st.st_mode & 07777) == 0644 &&
                  brn_test::read_file("new") == brn_test::read_file("src"),
              "install -v: the file is not installed whole");
        check(call_command(Program::touch, {"--help"}) == 0, "touch --help: status");
        check(call_command(Program::install, {"--help"}) == 0, "install --help: status");
        check(!sigpipe_in(sigpending), "the calls' SIGPIPE was left pending");
        check(!sigpipe_in(blocked_set), "SIGPIPE was left blocked");

        // The host's own pending SIGPIPE is still there after a call that
        // raised one too.
        sigprocmask(SIG_BLOCK, &only, nullptr);
        raise(SIGPIPE);
        check(call_command(Program::install, {"-v", "src", "new2"}) == 0, "blocked: status");
        check(sigpipe_in(sigpending), "the host's pending SIGPIPE was taken");
        check(sigpipe_in(blocked_set), "the host's mask was changed");
        struct timespec no_wait = {0, 0};
        sigtimedwait(&only, nullptr, &no_wait);
        // One the call raised while the host blocks SIGPIPE is taken back.
        check(call_command(Program::install, {"-v", "src", "new3"}) == 0, "blocked: status");
        check(!sigpipe_in(sigpending), "the call's SIGPIPE was left to the host");
        sigprocmask(SIG_UNBLOCK, &only, nullptr);

        clearerr(stdout);
        dup2(real_out, STDOUT_FILENO);
        close(real_out);
        return failures;
      },
      options);
  EXPECT_EQ(0, r.signal);
  EXPECT_EQ(0, r.status) << r.err;
}

// A host that ignores SIGCHLD lets the system reap the strip program, so the
// call cannot learn its status: that is said in words, and the unstripped
// file is not installed.
TEST_F(InProcess, StripProgramReapedByTheHostIsReported) {
  TempDir dir;
  source_and_target(dir.path());
  write_file(dir.file("ok_strip"), "#!/bin/sh\nexit 0\n", 0755);
  brn_test::RunOptions options;
  options.cwd = dir.path();
  brn_test::RunResult r = brn_test::run_in_child(
      [] {
        signal(SIGCHLD, SIG_IGN);
        setenv("STRIPBIN", "./ok_strip", 1);
        set_install_umask(022);
        return call_command(Program::install, {"-s", "src", "out"});
      },
      options);
  EXPECT_EQ(71, r.status);
  EXPECT_EQ("brn_install: error: stripping out: waiting for ./ok_strip: No child processes\n",
            r.err);
  EXPECT_FALSE(brn_test::exists(dir.file("out")));
  for (const std::string& name : brn_test::list_dir(dir.path())) {
    EXPECT_EQ(name.find("INS@"), std::string::npos) << name;
  }
}

// A host with standard input closed: the files brn_touch creates and the
// directories brn_install -d walks take descriptor 0 for a moment, and each
// is closed again, also where a backslash names a prefix of its own and
// where the walk stops at a file.
TEST_F(InProcess, AHostWithStandardInputClosedKeepsNoDescriptor) {
  TempDir dir;
  brn_test::RunOptions options;
  options.cwd = dir.path();
  brn_test::RunResult r = brn_test::run_in_child(
      [] {
        close(STDIN_FILENO);
        std::vector<std::string> before = brn_test::list_dir("/proc/self/fd");
        int failures = call_command(Program::touch, {"new1", "new2"}) != 0;
        failures +=
            call_command(Program::touch, {"-d", "2023-06-01T12:00:00Z", "new3", "new4"}) != 0;
        failures += brn_test::list_dir("/proc/self/fd") != before;
        failures += fcntl(STDIN_FILENO, F_GETFD) != -1;
        for (const char* name : {"new1", "new2", "new3", "new4"})
          failures += !brn_test::exists(name);
        failures += call_command(Program::install, {"-d", "a\\b/c", "a\\b\\d", "a\\b/c"}) != 0;
        failures += call_command(Program::install, {"-d", "new1\\x"}) != 71;
        failures += brn_test::list_dir("/proc/self/fd") != before;
        failures += fcntl(STDIN_FILENO, F_GETFD) != -1;
        for (const char* name : {"a", "a\\b/c", "a\\b\\d"}) failures += !brn_test::exists(name);
        return failures;
      },
      options);
  EXPECT_EQ(0, r.status) << r.err;
}

// The catalogue that translates an option error is read for that message and
// unmapped again, however many errors a host's calls report.
TEST_F(InProcess, TranslatedOptionErrorsLeaveNoCatalogueMapped) {
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("LANGUAGE", "de", 1);
  auto mapped_catalogues = [] {
    std::string maps = brn_test::read_file("/proc/self/maps");
    int count = 0;
    for (size_t at = maps.find("libc.mo"); at != std::string::npos;
         at = maps.find("libc.mo", at + 1)) {
      ++count;
    }
    return count;
  };
  std::string first_err;
  for (int round = 0; round < 3; ++round) {
    for (const char* option : {"--bogus", "--verb", "-x"}) {
      CapturedStreams streams;
      call_command(Program::install, {option, "a", "b"});
      if (first_err.empty()) first_err = streams.err();
    }
  }
  if (first_err.rfind("brn_install: error: brn_install: unrecognized option", 0) == 0) {
    GTEST_SKIP() << "no German catalogue of the C library here";
  }
  EXPECT_EQ(0, mapped_catalogues());
}

sigset_t g_mask_in_handler;
volatile sig_atomic_t g_interrupted = 0;
void record_mask(int) {
  sigprocmask(SIG_BLOCK, nullptr, &g_mask_in_handler);
  g_interrupted = 1;
}

// While a call runs only SIGPIPE is blocked, so a host's SIGINT is never held
// back, and the strip program starts with the host's mask, SIGPIPE
// unblocked.  The strip program interrupts the call that waits for it: the
// host's handler then runs inside the call, with the call's mask and SIGINT.
TEST_F(InProcess, OnlySigpipeIsBlockedDuringACall) {
  if (access("/usr/bin/perl", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/perl";
  TempDir dir;
  source_and_target(dir.path());
  // Perl, not a shell, which would clear its own mask at start; the strip
  // program runs in a directory of the call's own, so the name is absolute.
  write_file(dir.file("mask_strip"),
             "#!/usr/bin/perl\n"
             "kill('INT', getppid());\n"
             "open(my $in, '<', '/proc/self/status');\n"
             "open(my $out, '>', '" +
                 dir.file("strip_mask") +
                 "');\n"
                 "print $out grep(/^SigBlk/, <$in>);\n",
             0755);
  brn_test::RunOptions options;
  options.cwd = dir.path();
  brn_test::RunResult r = brn_test::run_in_child(
      [] {
        struct sigaction action = {};
        action.sa_handler = record_mask;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setenv("STRIPBIN", "./mask_strip", 1);
        set_install_umask(022);
        if (call_command(Program::install, {"-s", "src", "out"}) != 0) return 1;
        if (g_interrupted == 0) return 2;
        return members(g_mask_in_handler) == std::vector<int>{SIGINT, SIGPIPE} ? 0 : 3;
      },
      options);
  EXPECT_EQ(0, r.status) << "1: the install failed, 2: SIGINT was not delivered, 3: the call "
                            "blocked more than SIGPIPE\n"
                         << r.err;
  EXPECT_EQ("SigBlk:\t0000000000000000\n", brn_test::read_file(dir.file("strip_mask")));
}

#if !defined(__SANITIZE_ADDRESS__)
// The first calls in a process keep only what the header states: nothing,
// except the C library's time-zone data at the first time conversion and
// its locale data at the first option-parser message in a language; later
// calls keep nothing more, in the same language or time zone.  Run in a
// process of its own, so that no earlier call has set anything up.
TEST_F(InProcess, FirstCallsKeepOnlyWhatTheHeaderStates) {
  if (getenv("BRN_EMBED_FRESH_PROCESS") == nullptr) {
    brn_test::RunOptions options;
    options.env = {"TZ=UTC", "PATH=/usr/bin:/bin", "BRN_EMBED_FRESH_PROCESS=1"};
    brn_test::RunResult r = brn_test::run_program(
        "/proc/self/exe",
        {"embed_test", "--gtest_filter=InProcess.FirstCallsKeepOnlyWhatTheHeaderStates"}, options);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    return;
  }
  // A message language, over the fixture's environment.
  setenv("LANG", "C.UTF-8", 1);
  struct Row {
    Program program;
    std::vector<std::string> args;
    const char* lc_all;  // set for the call when not null
    bool first_may_keep;
  };
  const Row rows[] = {
      {Program::install, {"-g", "root", "src", "dst"}, nullptr, false},
      {Program::install, {"-o", "root", "src", "dst"}, nullptr, false},
      {Program::install, {"-g", "no-such-group-x", "src", "dst"}, nullptr, false},
      {Program::install, {"-S", "-b", "-m", "640", "src", "dst"}, nullptr, false},
      // One file at a time, each way of writing it.
      {Program::install, {"-m", "644", "src", "dst"}, nullptr, false},
      {Program::install, {"-C", "-b", "-m", "600", "src", "dst"}, nullptr, false},
      {Program::install, {"-v", "-p", "src", "into"}, nullptr, false},
      {Program::install, {"-S", "-v", "src", "into"}, nullptr, false},
      {Program::install, {"-D", "src", "deep/er/dst"}, nullptr, false},
      {Program::install, {"--dos2unix", "src", "dst"}, nullptr, false},
      {Program::install, {"-d", "x/y"}, nullptr, false},
      {Program::touch, {"a", "-c", "missing"}, nullptr, false},
      {Program::install, {"--bogus", "src", "dst"}, "C", false},
      // The message language of the environment (C.UTF-8) is set up once...
      {Program::install, {"--bogus", "src", "dst"}, nullptr, true},
      // ...and serves every later message in it.
      {Program::install, {"--verb", "src", "dst"}, nullptr, false},
      {Program::touch, {"-d", "2023-06-01T12:00:00", "a"}, nullptr, true},
      {Program::touch, {"-t", "202301011200.30", "a"}, nullptr, false},
  };
  TempDir dir;
  source_and_target(dir.path());
  brn_test::write_file(dir.file("a"), "a");
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  set_install_umask(022);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(program_name(row.program)) + " " + row.args[0] + " " + row.args[1]);
    if (row.lc_all != nullptr) setenv("LC_ALL", row.lc_all, 1);
    long kept[3];
    for (long& k : kept) {
      CapturedStreams streams;
      long before = live_allocations();
      call_command(row.program, row.args);
      k = live_allocations() - before;
    }
    if (row.lc_all != nullptr) unsetenv("LC_ALL");
    if (!row.first_may_keep) {
      EXPECT_EQ(0, kept[0]);
    }
    EXPECT_EQ(0, kept[1]);
    EXPECT_EQ(0, kept[2]);
  }
  ASSERT_EQ(chdir("/"), 0);
}
#endif

}  // namespace
