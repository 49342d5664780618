// brn_install's command line: every refusal with its exact message, stream
// and status, the order of the checks, --help, --version and translation.
#include <libintl.h>
#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/install/install_cli.h"
#include "tests/support/test_support.h"

namespace {

using install_cli::kUsage;

struct Row {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// A directory with a source, another regular file, a directory and a named
// pipe; "dst" is never there to begin with, and no row may create it.
void check(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(install_cli::joined(row.args));
    brn_test::TempDir dir;
    brn_test::write_file(dir.file("src"), "source\n");
    brn_test::write_file(dir.file("other"), "other\n");
    mkdir(dir.file("into").c_str(), 0755);
    mkfifo(dir.file("pipe").c_str(), 0644);
    brn_test::RunResult r = install_cli::run_install(dir.path(), row.args);
    EXPECT_EQ(row.status, r.status);
    EXPECT_EQ(row.out, r.out);
    EXPECT_EQ(row.err, r.err);
    EXPECT_FALSE(brn_test::exists(dir.file("dst")));
    EXPECT_EQ("other\n", brn_test::read_file(dir.file("other")));
  }
}

const std::string kError = "brn_install: error: ";
const std::string kParser = "brn_install: error: brn_install: ";

TEST(CommandLine, ParserRefusalsPrintTheMessageThenTheUsage) {
  check({
      {{"--bogus", "src", "dst"}, 64, "", kParser + "unrecognized option '--bogus'\n" + kUsage},
      {{"--bogus=1", "src", "dst"}, 64, "", kParser + "unrecognized option '--bogus=1'\n" + kUsage},
      {{"-x", "src", "dst"}, 64, "", kParser + "invalid option -- 'x'\n" + kUsage},
      {{"-vCx", "src", "dst"}, 64, "", kParser + "invalid option -- 'x'\n" + kUsage},
      {{"src", "dst", "-m"}, 64, "", kParser + "option requires an argument -- 'm'\n" + kUsage},
      {{"src", "dst", "--owner"},
       64,
       "",
       kParser + "option '--owner' requires an argument\n" + kUsage},
      {{"src", "dst", "--suffix"},
       64,
       "",
       kParser + "option '--suffix' requires an argument\n" + kUsage},
      {{"--verb", "src", "dst"},
       64,
       "",
       kParser +
           "option '--verb' is ambiguous; possibilities: '--verbose-hard-link-refusal' "
           "'--verbose-hard-link-mode-mismatch' '--verbose'\n" +
           kUsage},
      {{"--no", "src", "dst"},
       64,
       "",
       kParser +
           "option '--no' is ambiguous; possibilities: '--no-ignore-perm-errors' "
           "'--no-hard-link-files-when-possible'\n" +
           kUsage},
      {{"--strip=yes", "src", "dst"},
       64,
       "",
       kParser + "option '--strip' doesn't allow an argument\n" + kUsage},
      // A bad option ends the run before a later --help is looked at.
      {{"--bogus", "--help"}, 64, "", kParser + "unrecognized option '--bogus'\n" + kUsage},
  });
}

TEST(CommandLine, ChecksAfterParsingComeInTheirOrder) {
  const std::string both_d_s = "brn_install: -d and -s may not be specified together\n" + kUsage;
  const std::string compare_conv =
      "brn_install: -C/-p and --dos2unix/unix2dos may not be specified together\n" + kUsage;
  const std::string strip_conv =
      "brn_install: -s and --dos2unix/unix2dos may not be specified together\n" + kUsage;
  check({
      {{}, 64, "", kUsage},
      {{"src"}, 64, "", kUsage},
      {{"-d"}, 64, "", kUsage},
      {{"-d", "-s", "x"}, 64, "", both_d_s},
      // -d with -s comes before the operand count.
      {{"-s", "-d"}, 64, "", both_d_s},
      {{"--dos2unix", "-p", "src", "dst"}, 64, "", compare_conv},
      {{"--unix2dos", "-s", "src", "dst"}, 64, "", strip_conv},
      {{"--dos2unix", "-C", "-s", "src", "dst"}, 64, "", compare_conv},
      {{"--dos2unix", "-C"}, 64, "", kUsage},
      // Conversion checks apply in directory mode too.
      {{"-d", "--unix2dos", "--compare", "x"}, 64, "", compare_conv},
      // The operands and the option combinations are checked before the group.
      {{"-g", "no-such-group-x", "src"}, 64, "", kUsage},
      {{"-g", "no-such-group-x", "--dos2unix", "-C", "src", "dst"}, 64, "", compare_conv},
  });
}

TEST(CommandLine, RefusedModeAndFileChecksPrintNoUsage) {
  check({
      {{"-m", "8", "src", "dst"}, 64, "", kError + "invalid file mode: 8\n"},
      // A refused mode ends the run before later options are read.
      {{"-m", "8", "--bogus", "src", "dst"}, 64, "", kError + "invalid file mode: 8\n"},
      {{"missing", "other"}, 71, "", kError + "missing: No such file or directory\n"},
      {{"src", "pipe"}, 71, "", kError + "pipe: Not a regular file\n"},
      {{"src", "src"}, 64, "", kError + "src and src are the same file\n"},
      {{"src", "./src"}, 64, "", kError + "src and ./src are the same file\n"},
      {{"src", "other", "missing"},
       64,
       "",
       "brn_install: wrong number or types of arguments\n" + kUsage},
      {{"src", "into", "other"},
       64,
       "",
       "brn_install: wrong number or types of arguments\n" + kUsage},
  });
}

TEST(CommandLine, HelpAndVersionEndTheRunAtOnce) {
  brn_test::TempDir dir;
  brn_test::RunResult help = install_cli::run_install(dir.path(), {"-v", "--help", "--bogus"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ(kUsage, help.out);
  EXPECT_EQ("", help.err);

  // The banner is named after the word the program was started as.
  brn_test::RunOptions options;
  options.cwd = dir.path();
  brn_test::RunResult version = brn_test::run_program(
      BRN_INSTALL_PROGRAM, {"tools/brn_install.exe", "--vers", "--help", "x"}, options);
  EXPECT_EQ(0, version.status);
  EXPECT_EQ("", version.err);
  EXPECT_EQ(0u, version.out.rfind("brn_install - Brindle version ", 0)) << version.out;
  EXPECT_EQ(1u, std::count(version.out.begin(), version.out.end(), '\n')) << version.out;
  EXPECT_NE(std::string::npos, version.out.find("-git)\n")) << version.out;
}

TEST(CommandLine, ParserMessagesUseTheLibraryCatalogue) {
  // German is picked through LANGUAGE, which the C library honours with any
  // locale but "C"; the expected text is the catalogue's own.
  locale_t german = newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (german == locale_t{}) GTEST_SKIP() << "no C.UTF-8 locale";
  setenv("LANGUAGE", "de", 1);
  locale_t previous = uselocale(german);
  std::string invalid = dgettext("libc", "%s: invalid option -- '%c'\n");
  std::string ambiguous = dgettext("libc", "%s: option '%s%s' is ambiguous; possibilities:");
  uselocale(previous);
  freelocale(german);
  unsetenv("LANGUAGE");
  if (invalid == "%s: invalid option -- '%c'\n") GTEST_SKIP() << "no German C library catalogue";

  brn_test::TempDir dir;
  const std::vector<std::string> env = {"LC_ALL=C.UTF-8", "LANGUAGE=de"};
  brn_test::RunResult r = install_cli::run_install(dir.path(), {"-x", "a", "b"}, env);
  char expected[512];
  snprintf(expected, sizeof expected, invalid.c_str(), "brn_install", 'x');
  EXPECT_EQ(64, r.status);
  EXPECT_EQ(kError + expected + kUsage, r.err);

  r = install_cli::run_install(dir.path(), {"--qu", "a", "b"}, env);
  snprintf(expected, sizeof expected, ambiguous.c_str(), "brn_install", "--", "qu");
  EXPECT_EQ(kError + expected +
                " '--quiet' '--quiet-hard-link-refusal' '--quiet-hard-link-mode-mismatch'\n" +
                kUsage,
            r.err);
}

}  // namespace
