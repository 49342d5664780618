// run_install called in-process hundreds of times: every call gives the
// same status and output as the first, and the process is left as it was.
#include "install/run_install.h"

#include <locale.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/install_options.h"
#include "tests/support/test_support.h"

using namespace brn;

namespace {

struct Case {
  std::vector<std::string> args;  // argv without argv[0]
  std::vector<std::string> env;   // the envp array
  int status;
};

struct Outcome {
  int status = -1;
  std::string out, err;
  unsigned mode = 0;  // of dst, 0 when there is none
  bool operator==(const Outcome&) const = default;
};

Outcome call(const Case& c, const brn_test::TempDir& dir) {
  // Fresh copies each time: the parser reorders argv.
  std::vector<std::string> words = {"brn_install"};
  words.insert(words.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = c.env;
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  Outcome o;
  CommandContext context = {"brn_install", nullptr};
  {
    brn_test::CapturedStreams streams;
    o.status = run_install(static_cast<int>(argv.size()) - 1, argv.data(), envp.data(), &context);
    o.out = streams.out();
    o.err = streams.err();
  }
  struct stat st;
  if (stat(dir.file("dst").c_str(), &st) == 0) o.mode = st.st_mode & 07777;
  unlink(dir.file("dst").c_str());
  return o;
}

struct ProcessState {
  std::vector<std::string> descriptors;
  mode_t mask;
  std::string locale;
  bool thread_locale_is_global;
  bool posixly_correct;
  bool operator==(const ProcessState&) const = default;
};

ProcessState process_state() {
  mode_t mask = umask(022);
  umask(mask);
  return {brn_test::list_dir("/proc/self/fd"), mask, setlocale(LC_ALL, nullptr),
          uselocale(locale_t{}) == LC_GLOBAL_LOCALE, getenv("POSIXLY_CORRECT") != nullptr};
}

TEST(RunInstall, RepeatedCallsGiveTheSameResults) {
  brn_test::TempDir dir;
  brn_test::write_file(dir.file("src"), "content\n", 0644);
  const std::string src = dir.file("src");
  const std::string dst = dir.file("dst");
  const std::vector<Case> cases = {
      {{"--help"}, {}, 0},
      {{"--verb", src, dst}, {}, 64},
      {{"-m", "8", src, dst}, {}, 64},
      {{"-m", "+r", src, dst}, {}, 0},
      {{"--mode=g=u", "-m", "u=rw", src, "--group=no-such-group-x", dst}, {}, 1},
      {{"-o", "4294967296", src, dst}, {}, 1},
      {{src, src}, {}, 64},
      {{src, dir.file("missing"), dst}, {}, 64},
      // POSIXLY_CORRECT counts from the array given, not from the process.
      {{src, "-m", "600", dst}, {"POSIXLY_CORRECT=1"}, 64},
      {{src, "-m", "600", dst}, {"PATH=/bin"}, 0},
      {{"-d", "-m", "700", dir.file("made/sub")}, {}, 0},
      {{"-s", "-d", dir.file("made")}, {}, 64},
  };

  // The mask the mode texts follow is the one the program started with,
  // not the process's current one.
  mode_t saved_umask = process_umask;
  process_umask = 077;
  setenv("POSIXLY_CORRECT", "1", 1);
  mode_t saved_mask = umask(022);

  std::vector<Outcome> first;
  for (const Case& c : cases) first.push_back(call(c, dir));
  ProcessState before = process_state();
  // A few rounds show a call that keeps state or changes its answer.
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < cases.size(); ++i) {
      Outcome got = call(cases[i], dir);
      if (got == first[i]) continue;
      ADD_FAILURE() << "case " << i << " round " << round << ": status " << got.status << "\n"
                    << got.out << got.err;
      round = kRounds;
      break;
    }
  }
  EXPECT_EQ(before, process_state()) << "a call left state behind";

  umask(saved_mask);
  unsetenv("POSIXLY_CORRECT");
  process_umask = saved_umask;

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].status, first[i].status) << first[i].err;
  }
  EXPECT_EQ(0400u, first[3].mode);
  EXPECT_EQ("brn_install: error: unknown group no-such-group-x\n", first[4].err);
  EXPECT_EQ(0600u, first[9].mode);
  EXPECT_EQ(0700u, brn_test::stat_of(dir.file("made/sub")).st_mode & 07777);
}

TEST(RunInstall, EmptyArgumentVectorIsAUsageError) {
  char* argv[] = {nullptr};
  CommandContext context = {"brn_install", nullptr};
  brn_test::CapturedStreams streams;
  EXPECT_EQ(64, run_install(0, argv, nullptr, &context));
  EXPECT_EQ(0u, streams.err().rfind("usage: brn_install ", 0));
  EXPECT_EQ("", streams.out());
}

}  // namespace

namespace {

TEST(RunInstall, ArgumentStringsAreOnlyRead) {
  // String literals live in read-only memory: a write into one ends the call's
  // process.  Only the pointer array may be reordered.
  brn_test::TempDir dir;
  brn_test::write_file(dir.file("src"), "x");
  brn_test::RunOptions options;
  options.cwd = dir.path();
  brn_test::RunResult result = brn_test::run_in_child(
      [] {
        CommandContext ctx = {"brn_install", nullptr};
        char* directories[] = {const_cast<char*>("brn_install"), const_cast<char*>("-d"),
                               const_cast<char*>("a\\b/c//d/"),  const_cast<char*>("-m"),
                               const_cast<char*>("750"),         nullptr};
        char* files[] = {const_cast<char*>("brn_install"), const_cast<char*>("src"),
                         const_cast<char*>("-m"),          const_cast<char*>("600"),
                         const_cast<char*>("a\\b/c//d/"),  nullptr};
        char* envp[] = {nullptr};
        int status = run_install(5, directories, envp, &ctx);
        return status != 0 ? status : run_install(5, files, envp, &ctx);
      },
      options);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(brn_test::read_file(dir.file("a\\b/c/d/src")), "x");
}

}  // namespace

namespace {

// The code the install table gives "--word", or kOptionError.
int long_option_code(const std::string& word) {
  std::string program = "brn_install";
  std::string option = "--" + word;
  char* argv[] = {program.data(), option.data(), nullptr};
  char* envp[] = {nullptr};
  CommandContext context = {"brn_install", nullptr};
  OptionParser parser;
  start_option_parser(&parser, 2, argv, "", kInstallLongOptions, envp, &context);
  brn_test::CapturedStreams streams;
  return next_option(&parser);
}

TEST(InstallLongOptions, EveryAbbreviationThatWorkedStillNamesItsOption) {
  // The shortest abbreviation of each long option before -t's long name was
  // added, and a longer one where a name has several words.
  struct Row {
    const char* abbreviation;
    const char* name;
  };
  // clang-format off
  const Row rows[] = {
      {"he", "help"}, {"vers", "version"}, {"quiet", "quiet"}, {"i", "ignore-perm-errors"},
      {"ign", "ignore-perm-errors"}, {"no-i", "no-ignore-perm-errors"},
      {"ha", "hard-link-files-when-possible"}, {"hard", "hard-link-files-when-possible"},
      {"no-h", "no-hard-link-files-when-possible"},
      {"verbose-hard-link-r", "verbose-hard-link-refusal"},
      {"quiet-hard-link-r", "quiet-hard-link-refusal"},
      {"verbose-hard-link-m", "verbose-hard-link-mode-mismatch"},
      {"quiet-hard-link-m", "quiet-hard-link-mode-mismatch"},
      {"do", "dos2unix"}, {"u", "unix2dos"}, {"c", "compare"}, {"comp", "compare"},
      {"di", "directory"}, {"dir", "directory"}, {"g=x", "group=x"}, {"gro=x", "group=x"},
      {"m=x", "mode=x"}, {"o=x", "owner=x"}, {"st", "strip"}, {"su=x", "suffix=x"},
      {"verbose", "verbose"},
      // The new name itself.
      {"t=d", "target-directory=d"}, {"target=d", "target-directory=d"},
      // The record's names share only abbreviations among themselves.
      {"record=r", "record=r"}, {"record-=d", "record-root=d"}, {"ro", "rootless"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.abbreviation);
    int code = long_option_code(row.name);
    EXPECT_NE(code, kOptionError);
    EXPECT_EQ(long_option_code(row.abbreviation), code);
  }
  EXPECT_EQ(long_option_code("target-directory=d"), 't');
  // Prefixes of names with different meanings stay ambiguous.
  for (const char* ambiguous : {"h", "n", "q", "s", "v", "verb", "ver", "d", "r", "rec=x"}) {
    SCOPED_TRACE(ambiguous);
    EXPECT_EQ(long_option_code(ambiguous), kOptionError);
  }
}

}  // namespace
