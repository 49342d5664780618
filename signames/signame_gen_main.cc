// signame_gen: writes the C table of signal names for the platform it was built for.
#include <signal.h>

#include <cstdio>

#include "common/standard_descriptors.h"
#include "signames/signal_table.h"
#include "signames/signame_file.h"

using namespace brn;

namespace {

constexpr char kSyntaxError[] = "syntax error: Expected exactly one parameter, the output-file!\n";
static_assert(sizeof kSyntaxError - 1 == 63, "the syntax-error line is 63 bytes");
static_assert(NSIG <= kMaxSignalCount, "the table holds every signal number");

// The named signals of this platform; the names it lacks are left out.
constexpr SignalNumber kPlatformSignals[] = {
#ifdef SIGHUP
    {"HUP", SIGHUP},
#endif
#ifdef SIGINT
    {"INT", SIGINT},
#endif
#ifdef SIGQUIT
    {"QUIT", SIGQUIT},
#endif
#ifdef SIGILL
    {"ILL", SIGILL},
#endif
#ifdef SIGTRAP
    {"TRAP", SIGTRAP},
#endif
#ifdef SIGIOT
    {"IOT", SIGIOT},
#endif
#ifdef SIGFPE
    {"FPE", SIGFPE},
#endif
#ifdef SIGKILL
    {"KILL", SIGKILL},
#endif
#ifdef SIGBUS
    {"BUS", SIGBUS},
#endif
#ifdef SIGSEGV
    {"SEGV", SIGSEGV},
#endif
#ifdef SIGSYS
    {"SYS", SIGSYS},
#endif
#ifdef SIGPIPE
    {"PIPE", SIGPIPE},
#endif
#ifdef SIGALRM
    {"ALRM", SIGALRM},
#endif
#ifdef SIGTERM
    {"TERM", SIGTERM},
#endif
#ifdef SIGURG
    {"URG", SIGURG},
#endif
#ifdef SIGSTOP
    {"STOP", SIGSTOP},
#endif
#ifdef SIGTSTP
    {"TSTP", SIGTSTP},
#endif
#ifdef SIGCONT
    {"CONT", SIGCONT},
#endif
#ifdef SIGCHLD
    {"CHLD", SIGCHLD},
#endif
#ifdef SIGTTIN
    {"TTIN", SIGTTIN},
#endif
#ifdef SIGTTOU
    {"TTOU", SIGTTOU},
#endif
#ifdef SIGIO
    {"IO", SIGIO},
#endif
#ifdef SIGXCPU
    {"XCPU", SIGXCPU},
#endif
#ifdef SIGXFSZ
    {"XFSZ", SIGXFSZ},
#endif
#ifdef SIGVTALRM
    {"VTALRM", SIGVTALRM},
#endif
#ifdef SIGPROF
    {"PROF", SIGPROF},
#endif
#ifdef SIGWINCH
    {"WINCH", SIGWINCH},
#endif
#ifdef SIGUSR1
    {"USR1", SIGUSR1},
#endif
#ifdef SIGUSR2
    {"USR2", SIGUSR2},
#endif
#ifdef SIGBREAK
    {"BREAK", SIGBREAK},
#endif
};

// Filled by build_signal_table; static, as it is too large for a lean stack.
SignalTable g_table;

}  // namespace

int main(int argc, char** argv) {
  // The output file must never be opened as standard output or error.
  if (!open_closed_standard_descriptors()) return 2;
  if (argc != 2 || argv[1][0] == '\0') {
    fwrite(kSyntaxError, 1, sizeof kSyntaxError - 1, stderr);
    return 2;
  }

  SignalPlatform platform = {};
  platform.nsig = NSIG;
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  // Run-time values where the C library keeps the lowest real-time signals
  // for itself, so they are read here rather than fixed when built.
  platform.rtmin = SIGRTMIN;
  platform.rtmax = SIGRTMAX;
#endif
  platform.numbers = kPlatformSignals;
  platform.number_count = sizeof kPlatformSignals / sizeof kPlatformSignals[0];

  // Cannot fail: NSIG is within the table's bound.
  if (build_signal_table(&platform, &g_table) != 0) return 1;
  return write_signame_file(argv[1], &g_table);
}
