// signame_gen: the generated file compiles and names this platform's signals.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using brn_test::RunOptions;
using brn_test::RunResult;
using brn_test::TempDir;

const char kProgram[] = SIGNAME_GEN_PROGRAM;

// The header the generated file includes; here it only has to give NSIG.
const char kShinstance[] =
    "#ifndef SHINSTANCE_H\n"
    "#define SHINSTANCE_H\n"
    "#include <signal.h>\n"
    "#endif\n";

// Checks every listed name this platform has at its number (the name listed
// first where two share one), the real-time ends, and that no entry is
// missing or overlong.  Prints each mismatch and ends with 1 after any.
const char kChecker[] = R"(#include "shinstance.h"
#include <stdio.h>
#include <string.h>

extern const char * const sys_signame[NSIG];

struct listed { int number; const char *name; };

static const struct listed listed[] = {
#define L(sig, name) { sig, name },
#ifdef SIGHUP
L(SIGHUP, "HUP")
#endif
#ifdef SIGINT
L(SIGINT, "INT")
#endif
#ifdef SIGQUIT
L(SIGQUIT, "QUIT")
#endif
#ifdef SIGILL
L(SIGILL, "ILL")
#endif
#ifdef SIGTRAP
L(SIGTRAP, "TRAP")
#endif
#ifdef SIGIOT
L(SIGIOT, "IOT")
#endif
#ifdef SIGFPE
L(SIGFPE, "FPE")
#endif
#ifdef SIGKILL
L(SIGKILL, "KILL")
#endif
#ifdef SIGBUS
L(SIGBUS, "BUS")
#endif
#ifdef SIGSEGV
L(SIGSEGV, "SEGV")
#endif
#ifdef SIGSYS
L(SIGSYS, "SYS")
#endif
#ifdef SIGPIPE
L(SIGPIPE, "PIPE")
#endif
#ifdef SIGALRM
L(SIGALRM, "ALRM")
#endif
#ifdef SIGTERM
L(SIGTERM, "TERM")
#endif
#ifdef SIGURG
L(SIGURG, "URG")
#endif
#ifdef SIGSTOP
L(SIGSTOP, "STOP")
#endif
#ifdef SIGTSTP
L(SIGTSTP, "TSTP")
#endif
#ifdef SIGCONT
L(SIGCONT, "CONT")
#endif
#ifdef SIGCHLD
L(SIGCHLD, "CHLD")
#endif
#ifdef SIGTTIN
L(SIGTTIN, "TTIN")
#endif
#ifdef SIGTTOU
L(SIGTTOU, "TTOU")
#endif
#ifdef SIGIO
L(SIGIO, "IO")
#endif
#ifdef SIGXCPU
L(SIGXCPU, "XCPU")
#endif
#ifdef SIGXFSZ
L(SIGXFSZ, "XFSZ")
#endif
#ifdef SIGVTALRM
L(SIGVTALRM, "VTALRM")
#endif
#ifdef SIGPROF
L(SIGPROF, "PROF")
#endif
#ifdef SIGWINCH
L(SIGWINCH, "WINCH")
#endif
#ifdef SIGUSR1
L(SIGUSR1, "USR1")
#endif
#ifdef SIGUSR2
L(SIGUSR2, "USR2")
#endif
#ifdef SIGBREAK
L(SIGBREAK, "BREAK")
#endif
};

static int failures;

static void expect(int number, const char *name) {
  if (strcmp(sys_signame[number], name) != 0) {
    printf("sys_signame[%d] is \"%s\", not \"%s\"\n", number, sys_signame[number], name);
    ++failures;
  }
}

int main(void) {
  size_t count = sizeof listed / sizeof listed[0];
  for (size_t i = 0; i < count; ++i) {
    size_t first = 0;
    while (listed[first].number != listed[i].number) ++first;
    expect(listed[i].number, listed[first].name);
  }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  expect(SIGRTMIN, "RTMIN");
  expect(SIGRTMAX, "RTMAX");
#endif
  expect(0, "Signal 0");
  for (int i = 0; i < NSIG; ++i) {
    if (sys_signame[i] == NULL || sys_signame[i][0] == '\0' || strlen(sys_signame[i]) > 15) {
      printf("sys_signame[%d] is missing, empty or too long\n", i);
      ++failures;
    }
  }
  return failures != 0;
}
)";

// The C compiler "cc" found through PATH, or "" when there is none.
std::string find_cc() {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/cc";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

TEST(SignameGen, GeneratedFileCompilesWithThisPlatformsNumbers) {
  const std::string cc = find_cc();
  if (cc.empty()) GTEST_SKIP() << "no cc on PATH";

  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  RunResult generated = brn_test::run_program(kProgram, {kProgram, "signames.c"}, options);
  ASSERT_EQ(generated.status, 0) << generated.err;
  brn_test::write_file(dir.file("shinstance.h"), kShinstance);
  brn_test::write_file(dir.file("checker.c"), kChecker);

  // An initializer list longer than NSIG is only a warning in C, hence -Werror.
  const char* path = getenv("PATH");
  options.env = {"TZ=UTC", std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")};
  RunResult compiled = brn_test::run_program(
      cc, {cc, "-Wall", "-Wextra", "-Werror", "-I.", "-o", "checker", "signames.c", "checker.c"},
      options);
  ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;

  RunResult checked = brn_test::run_program(dir.file("checker"), {}, options);
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.out, "");
  EXPECT_EQ(checked.err, "");
}

}  // namespace
