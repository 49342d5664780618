// The run's pending temporary files, as a signal handler finds them.
#include "install/pending_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace brn {

namespace {

// What a signal handler may find; set and cleared by the run's own code.
const WrittenFile* volatile g_writing = nullptr;
const WrittenFile* volatile g_waiting = nullptr;
const size_t* volatile g_waiting_count = nullptr;
int volatile g_second_name_fd = AT_FDCWD;
const char* volatile g_second_name = nullptr;
// Set by the program, whose handler removes the pending files.
bool g_hold_interrupts = false;

}  // namespace

void watch_written_file(const WrittenFile* file) { g_writing = file; }

void watch_second_name(int directory_fd, const char* name) {
  g_second_name_fd = directory_fd;
  g_second_name = name;
}

void watch_waiting_files(const WrittenFile* files, const size_t* count) {
  g_waiting_count = nullptr;
  g_waiting = files;
  g_waiting_count = count;
}

void hold_interrupts_for_handler() { g_hold_interrupts = true; }

void hold_interrupts(sigset_t* saved) {
  if (!g_hold_interrupts) return;
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  sigaddset(&interrupts, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &interrupts, saved);
}

void release_interrupts(const sigset_t* saved) {
  if (!g_hold_interrupts) return;
  int saved_errno = errno;
  pthread_sigmask(SIG_SETMASK, saved, nullptr);
  errno = saved_errno;
}

void remove_pending_files_at_signal() {
  const WrittenFile* writing = g_writing;
  if (writing != nullptr) remove_written_file_at_signal(writing);
  const char* second_name = g_second_name;
  if (second_name != nullptr) unlinkat(g_second_name_fd, second_name, 0);
  const size_t* count = g_waiting_count;
  const WrittenFile* waiting = g_waiting;
  if (count == nullptr || waiting == nullptr) return;
  size_t n = *count;
  std::atomic_signal_fence(std::memory_order_acquire);
  for (size_t i = 0; i < n; ++i) remove_written_file_at_signal(&waiting[i]);
}

}  // namespace brn
