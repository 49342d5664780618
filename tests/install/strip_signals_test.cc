// The strip program starts with the signal mask of brn_install's caller,
// but with SIGPIPE neither ignored nor blocked, whatever brn_install itself
// does about it while it runs.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/install/install_cli.h"
#include "tests/support/test_support.h"

namespace {

// The hexadecimal signal set of one line of /proc/PID/status.
unsigned long long signal_set(const std::string& status, const std::string& field) {
  size_t at = status.find(field + ":");
  if (at == std::string::npos) return ~0ull;
  return std::stoull(status.substr(at + field.size() + 1), nullptr, 16);
}

unsigned long long bit(int signal_number) { return 1ull << (signal_number - 1); }

// Runs brn_install -s src dst in dir from a caller that blocks the signals
// in blocked and ignores those in ignored.
brn_test::RunResult run_from_caller(const brn_test::TempDir& dir, const std::vector<int>& blocked,
                                    const std::vector<int>& ignored) {
  brn_test::RunOptions options;
  options.cwd = dir.path();
  return brn_test::run_in_child(
      [&]() {
        sigset_t mask;
        sigemptyset(&mask);
        for (int signal_number : blocked) sigaddset(&mask, signal_number);
        sigprocmask(SIG_BLOCK, &mask, nullptr);
        for (int signal_number : ignored) signal(signal_number, SIG_IGN);
        std::string env_strip = "STRIPBIN=" + dir.file("strip.sh");
        char* args[] = {const_cast<char*>("brn_install"), const_cast<char*>("-s"),
                        const_cast<char*>("src"), const_cast<char*>("dst"), nullptr};
        char* env[] = {const_cast<char*>("TZ=UTC"), const_cast<char*>("PATH=/usr/bin:/bin"),
                       env_strip.data(), nullptr};
        execve(BRN_INSTALL_PROGRAM, args, env);
        return 127;
      },
      options);
}

// The status is read by the program the strip program became (exec): the
// shell itself blocks every signal for a moment each time it forks.
TEST(StripSignals, StripProgramStartsWithTheCallersMaskAndADefaultSigpipe) {
  struct Row {
    const char* name;
    std::vector<int> blocked;  // by the caller
    std::vector<int> ignored;  // by the caller
    unsigned long long strip_blocked;
  };
  // clang-format off
  const Row rows[] = {
      {"nothing blocked", {}, {}, 0},
      {"SIGUSR1 and SIGTERM blocked", {SIGUSR1, SIGTERM}, {}, bit(SIGUSR1) | bit(SIGTERM)},
      {"SIGPIPE blocked and ignored", {SIGPIPE, SIGUSR1}, {SIGPIPE}, bit(SIGUSR1)},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    brn_test::TempDir dir;
    brn_test::write_file(dir.file("src"), "content\n");
    brn_test::write_file(dir.file("strip.sh"),
                         "#!/bin/sh\nexec cat /proc/self/status > \"$0.status\"\n", 0755);
    brn_test::RunResult r = run_from_caller(dir, row.blocked, row.ignored);
    ASSERT_EQ(0, r.status) << r.err;
    std::string status = brn_test::read_file(dir.file("strip.sh.status"));
    EXPECT_EQ(row.strip_blocked, signal_set(status, "SigBlk")) << status;
    EXPECT_EQ(0u, signal_set(status, "SigIgn") & bit(SIGPIPE)) << status;
  }
}

}  // namespace
