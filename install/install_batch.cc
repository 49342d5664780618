// Files that wait to take their targets' places after one flush, and their
// removal when a signal ends the program.
#include "install/install_batch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/reporters.h"
#include "install/install_file.h"

namespace brn {

namespace {

constexpr int kFailed = 71;

// What a signal handler may find; set and cleared by the run's own code.
const InstallBatch* volatile g_batch = nullptr;
const WrittenFile* volatile g_writing = nullptr;
// Set by the program, whose handler removes the pending files.
bool g_hold_interrupts = false;
const char* volatile g_second_name = nullptr;

// File systems on which one syncfs writes every file's data and metadata
// to the disk.  Elsewhere (FUSE, network file systems) it may reach no
// further than the page cache, so each file is flushed on its own.
bool synced_whole_by_syncfs(long type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// Keeps a descriptor on fd's file system when one syncfs serves it.
void decide_flush(InstallBatch* batch, int fd) {
  batch->decided = true;
  struct statfs fs;
  struct stat st;
  if (fstatfs(fd, &fs) != 0 || !synced_whole_by_syncfs(static_cast<long>(fs.f_type)) ||
      fstat(fd, &st) != 0) {
    return;
  }
  batch->device = st.st_dev;
  batch->flush_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// Removes the files from the index first on, leaving errno alone.
void discard_from(InstallBatch* batch, size_t first) {
  for (size_t i = first; i < batch->count; ++i) discard_written_file(&batch->files[i].file);
}

// A syncfs for the files that were not flushed when they were sealed.
int flush_batch(const InstallBatch* batch) {
  for (size_t i = 0; i < batch->count; ++i) {
    if (!batch->files[i].flushed) return syncfs(batch->flush_fd);
  }
  return 0;
}

}  // namespace

bool make_install_batch(InstallBatch* batch, size_t capacity) {
  *batch = InstallBatch{};
  batch->flush_fd = -1;
  batch->capacity = capacity < kBatchFiles ? capacity : kBatchFiles;
  batch->files = static_cast<BatchedFile*>(calloc(batch->capacity, sizeof(BatchedFile)));
  if (batch->files == nullptr) return false;
  g_batch = batch;
  return true;
}

bool install_batch_full(const InstallBatch* batch) { return batch->count == batch->capacity; }

bool batch_holds_target(const InstallBatch* batch, const char* target) {
  for (size_t i = 0; i < batch->count; ++i) {
    if (strcmp(batch->files[i].target, target) == 0) return true;
  }
  return false;
}

bool batch_backs_up_to(const InstallBatch* batch, const char* suffix, const char* name) {
  for (size_t i = 0; i < batch->count; ++i) {
    const char* target = batch->files[i].target;
    size_t length = strlen(target);
    if (strncmp(name, target, length) == 0 && strcmp(name + length, suffix) == 0) return true;
  }
  return false;
}

bool batch_replaces_file(const InstallBatch* batch, const struct stat* status) {
  for (size_t i = 0; i < batch->count; ++i) {
    const struct stat* replaced = &batch->files[i].target_status;
    if (replaced->st_dev == status->st_dev && replaced->st_ino == status->st_ino) return true;
  }
  return false;
}

int seal_for_batch(InstallBatch* batch, WrittenFile* file, bool* flushed) {
  if (!batch->decided) decide_flush(batch, file->fd);
  struct stat st;
  const bool reached =
      batch->flush_fd >= 0 && fstat(file->fd, &st) == 0 && st.st_dev == batch->device;
  *flushed = !reached;
  if (!reached && flush_written_file(file) != 0) {
    int saved = errno;
    close_written_file(file);
    errno = saved;
    return -1;
  }
  return close_written_file(file);
}

void add_to_batch(InstallBatch* batch, const WrittenFile* file, bool flushed, const char* source,
                  const struct stat* target_status) {
  BatchedFile* entry = &batch->files[batch->count];
  entry->file = *file;
  entry->source = source;
  entry->flushed = flushed;
  snprintf(entry->target, sizeof entry->target, "%s", file->target);
  entry->file.target = entry->target;
  entry->target_status = *target_status;
  // A signal handler counts the entry only once it is whole.
  std::atomic_signal_fence(std::memory_order_release);
  ++batch->count;
}

int publish_install_batch(const InstallOptions* options, InstallBatch* batch, int status) {
  if (batch->count == 0) return status;
  if (flush_batch(batch) != 0) {
    char name[kInstallPathMax];
    snprintf(name, sizeof name, "%s", written_file_name(&batch->files[0].file));
    discard_from(batch, 0);
    batch->count = 0;
    int reported = error_errno(options->context, kFailed, "%s", name);
    return status != 0 ? status : reported;
  }
  for (size_t i = 0; i < batch->count; ++i) {
    int published = publish_batched_file(options, &batch->files[i]);
    if (published != 0) {
      discard_from(batch, i + 1);
      if (status == 0) status = published;
      break;
    }
  }
  batch->count = 0;
  return status;
}

void release_install_batch(InstallBatch* batch) {
  discard_from(batch, 0);
  batch->count = 0;
  g_batch = nullptr;
  if (batch->flush_fd >= 0) close(batch->flush_fd);
  free(batch->files);
  *batch = InstallBatch{};
  batch->flush_fd = -1;
}

void watch_written_file(const WrittenFile* file) { g_writing = file; }

void watch_second_name(const char* path) { g_second_name = path; }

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
  if (second_name != nullptr) unlink(second_name);
  const InstallBatch* batch = g_batch;
  if (batch == nullptr) return;
  size_t count = batch->count;
  std::atomic_signal_fence(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) remove_written_file_at_signal(&batch->files[i].file);
}

}  // namespace brn
