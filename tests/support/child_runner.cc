// The child runner shared by the tests and the fault driver.
#include "tests/support/child_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace brn_test {

// Runs a child with its three standard streams on pipes, feeds its input, gathers its output until
// both pipes close or the time is up, and then reaps it. run_program and run_in_child both go
// through run_child and differ only in the body the child executes; for run_program that body is
// an execve. Setup failures inside the child come back as exit statuses 125, 126 and 127, those
// before it as start_error.
void write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The order matters: once setuid has given up root, the process may no longer change its groups or
// gid. A false result can leave the drop half done, so run_child ends the child then.
bool drop_to_nobody() {
  return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

namespace {

// Writes the child's standard input.  A child that ends without reading it
// (a refused /dev/stdin, say) closes the pipe first: the write's SIGPIPE is
// taken here instead of ending the test.
void write_stdin(int fd, const std::string& data) {
  if (data.empty()) return;
  sigset_t pipe_only, old_mask;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  // A SIGPIPE that was pending before the write is not ours to consume, so it is noted here and
  // left in place below.
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  write_all(fd, data);
  struct timespec no_wait = {0, 0};
  // The zero timeout takes a SIGPIPE the write raised, or returns at once when there is none. It
  // must come before the old mask is restored, which would deliver the signal.
  if (!was_pending) sigtimedwait(&pipe_only, nullptr, &no_wait);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

// Forks; the child gets the pipes as its standard streams, the options'
// directory, mask and user, then runs body and ends with its result.
RunResult run_child(const std::function<int()>& body, const RunOptions& options) {
  RunResult result;
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(in_pipe, O_CLOEXEC) != 0) {
    result.start_error = std::string("pipe: ") + strerror(errno);
    return result;
  }
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    result.start_error = std::string("fork: ") + strerror(errno);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]}) {
      close(fd);
    }
    return result;
  }
  if (pid == 0) {
    dup2(in_pipe[0], STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    if (options.only_standard_descriptors) {
      for (int fd = 3; fd < 1024; ++fd) close(fd);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
    if (options.as_nobody && !drop_to_nobody()) _exit(125);
    if (options.open_files_limit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.open_files_limit),
                             static_cast<rlim_t>(options.open_files_limit)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(124);
    }
    signal(SIGPIPE, SIG_DFL);
    int status = body();
    fflush(stdout);
    fflush(stderr);
    _exit(status);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  write_stdin(in_pipe[1], options.stdin_data);
  close(in_pipe[1]);

  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    long left_ms = options.timeout_seconds * 1000L - elapsed_ms;
    if (left_ms <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    int r = poll(fds, 2, static_cast<int>(left_ms));
    if (r <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& argv,
                      const RunOptions& options) {
  std::vector<std::string> args = argv.empty() ? std::vector<std::string>{program} : argv;
  std::vector<std::string> env =
      options.env.empty() ? std::vector<std::string>{"TZ=UTC", "PATH=/usr/bin:/bin"} : options.env;
  return run_child(
      [&]() {
        std::vector<char*> c_args;
        for (auto& a : args) c_args.push_back(const_cast<char*>(a.c_str()));
        c_args.push_back(nullptr);
        std::vector<char*> c_env;
        for (auto& e : env) c_env.push_back(const_cast<char*>(e.c_str()));
        c_env.push_back(nullptr);
        execve(program.c_str(), c_args.data(), c_env.data());
        // execve returns only when it fails.
        return 127;
      },
      options);
}

RunResult run_in_child(const std::function<int()>& body, const RunOptions& options) {
  return run_child(body, options);
}

}  // namespace brn_test
