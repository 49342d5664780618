// One run_touch and one run_install call in this process against starting
// the program for the same job (posix_spawn and waitpid), in one run, with
// the ratios printed at the end.
//
//   bench_inprocess [--benchmark_repetitions=N] [other Google Benchmark flags]
//
// With repetitions the ratios use the medians.  The files live in a fresh
// directory under $TMPDIR (or /tmp) that is removed at the end.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "brindle/commands.h"

extern char** environ;

namespace {

std::string g_dir;         // the work directory
std::string g_file;        // an existing file that is touched
std::string g_source;      // a 4 KiB file that is installed
std::string g_target_dir;  // where it is installed
std::string g_installed;   // g_target_dir + "/source"

bool make_work_dir() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/brn-inprocess-bench.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    perror("mkdtemp");
    return false;
  }
  g_dir = name.data();
  g_file = g_dir + "/file";
  g_source = g_dir + "/source";
  g_target_dir = g_dir + "/into";
  g_installed = g_target_dir + "/source";

  static char block[4096];
  memset(block, 'x', sizeof block);
  int fd = open(g_source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = fd >= 0 && write(fd, block, sizeof block) == (ssize_t)sizeof block;
  if (fd >= 0 && close(fd) != 0) ok = false;
  fd = open(g_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || close(fd) != 0) ok = false;
  if (mkdir(g_target_dir.c_str(), 0755) != 0) ok = false;
  if (!ok) perror(g_dir.c_str());
  return ok;
}

void remove_work_dir() {
  unlink(g_installed.c_str());
  rmdir(g_target_dir.c_str());
  unlink(g_source.c_str());
  unlink(g_file.c_str());
  rmdir(g_dir.c_str());
}

// Runs program with argv to its end; its exit status, or -1.
int spawn_and_wait(const char* program, char** argv) {
  pid_t pid;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return -1;
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

char* arg(const char* text) { return const_cast<char*>(text); }

void BM_run_touch(benchmark::State& state) {
  CommandContext context = {"brn_touch", nullptr};
  for (auto _ : state) {
    // A fresh vector each time: the command may reorder its arguments.
    char* argv[] = {arg("brn_touch"), g_file.data(), nullptr};
    if (run_touch(2, argv, environ, &context) != 0) {
      state.SkipWithError("run_touch failed");
      break;
    }
  }
}

void BM_start_brn_touch(benchmark::State& state) {
  for (auto _ : state) {
    char* argv[] = {arg("brn_touch"), g_file.data(), nullptr};
    if (spawn_and_wait(BRN_TOUCH_PROGRAM, argv) != 0) {
      state.SkipWithError("brn_touch failed");
      break;
    }
  }
}

void BM_run_install(benchmark::State& state) {
  CommandContext context = {"brn_install", nullptr};
  for (auto _ : state) {
    char* argv[] = {arg("brn_install"), arg("-m"),           arg("644"),
                    g_source.data(),    g_target_dir.data(), nullptr};
    if (run_install(5, argv, environ, &context) != 0) {
      state.SkipWithError("run_install failed");
      break;
    }
  }
}

void BM_start_brn_install(benchmark::State& state) {
  for (auto _ : state) {
    char* argv[] = {arg("brn_install"), arg("-m"),           arg("644"),
                    g_source.data(),    g_target_dir.data(), nullptr};
    if (spawn_and_wait(BRN_INSTALL_PROGRAM, argv) != 0) {
      state.SkipWithError("brn_install failed");
      break;
    }
  }
}

BENCHMARK(BM_run_touch)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_start_brn_touch)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_run_install)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_start_brn_install)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The real time per call of each benchmark: the median where there are
// repetitions, else the one run.
struct Timing {
  std::string name;
  double time = 0;
  bool from_median = false;
};

std::vector<Timing> g_timings;

void record(const std::string& name, double time, bool median) {
  for (Timing& timing : g_timings) {
    if (timing.name == name) {
      if (median || !timing.from_median) {
        timing.time = time;
        timing.from_median = median;
      }
      return;
    }
  }
  g_timings.push_back({name, time, median});
}

double timing_of(const char* name) {
  for (const Timing& timing : g_timings) {
    if (timing.name == name) return timing.time;
  }
  return 0;
}

// The console output as usual, and the timings kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      record(run.run_name.function_name, run.GetAdjustedRealTime(), aggregate);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void print_ratio(const char* label, const char* in_process, const char* started) {
  double call = timing_of(in_process);
  double start = timing_of(started);
  if (call <= 0 || start <= 0) {
    printf("%-44s not measured\n", label);
    return;
  }
  printf("%-44s %10.2f us %10.2f us %9.1fx\n", label, call, start, start / call);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 64;
  if (!make_work_dir()) return 71;
  set_install_umask(read_process_umask());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  remove_work_dir();

  printf("\n%-44s %13s %13s %10s\n", "in-process call vs program start", "call", "start", "ratio");
  print_ratio("run_touch FILE vs brn_touch FILE", "BM_run_touch", "BM_start_brn_touch");
  print_ratio("run_install -m 644 4KiB DIR vs brn_install", "BM_run_install",
              "BM_start_brn_install");
  return 0;
}
