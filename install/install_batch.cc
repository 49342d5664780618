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

// Footprint slots a waiting file fills at most: its files and names.
constexpr size_t kSlotsPerFile = kFootprintFiles + kFootprintNames;

uint64_t mixed(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9u;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebu;
  return x ^ (x >> 31);
}

uint64_t file_key(dev_t device, ino_t inode) {
  return mixed(mixed(static_cast<uint64_t>(device)) ^ static_cast<uint64_t>(inode)) | 1;
}

// Names differing only in ASCII case get the same key, and no name gets the
// key of a file.
uint64_t name_key(const char* name) {
  uint64_t hash = 14695981039346656037u;
  for (const char* c = name; *c != '\0'; ++c) {
    unsigned char folded = static_cast<unsigned char>(*c);
    if (folded >= 'A' && folded <= 'Z') folded = static_cast<unsigned char>(folded - 'A' + 'a');
    hash = (hash ^ folded) * 1099511628211u;
  }
  return mixed(hash) & ~static_cast<uint64_t>(1);
}

// The slot of key, or the empty slot where it would go.
FootprintSlot* slot_of(const InstallBatch* batch, uint64_t key) {
  size_t mask = batch->slot_count - 1;
  for (size_t i = static_cast<size_t>(key) & mask;; i = (i + 1) & mask) {
    FootprintSlot* slot = &batch->slots[i];
    if (slot->generation != batch->generation || slot->key == key) return slot;
  }
}

bool holds_key(const InstallBatch* batch, uint64_t key) {
  return slot_of(batch, key)->generation == batch->generation;
}

void add_key(InstallBatch* batch, uint64_t key) {
  FootprintSlot* slot = slot_of(batch, key);
  slot->key = key;
  slot->generation = batch->generation;
}

// No file waits: every slot becomes empty at once.
void empty_batch(InstallBatch* batch) {
  batch->count = 0;
  if (++batch->generation == 0) {
    memset(batch->slots, 0, batch->slot_count * sizeof *batch->slots);
    batch->generation = 1;
  }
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
  batch->slot_count = 16;
  while (batch->slot_count < 2 * kSlotsPerFile * batch->capacity) batch->slot_count *= 2;
  batch->generation = 1;
  batch->files = static_cast<BatchedFile*>(calloc(batch->capacity, sizeof(BatchedFile)));
  batch->slots = static_cast<FootprintSlot*>(calloc(batch->slot_count, sizeof(FootprintSlot)));
  if (batch->files == nullptr || batch->slots == nullptr) {
    int saved = errno;
    free(batch->files);
    free(batch->slots);
    *batch = InstallBatch{};
    batch->flush_fd = -1;
    errno = saved;
    return false;
  }
  g_batch = batch;
  return true;
}

bool install_batch_full(const InstallBatch* batch) { return batch->count == batch->capacity; }

void add_footprint_file(BatchFootprint* footprint, const struct stat* status) {
  footprint->devices[footprint->file_count] = status->st_dev;
  footprint->inodes[footprint->file_count] = status->st_ino;
  ++footprint->file_count;
}

void add_footprint_name(BatchFootprint* footprint, const char* name) {
  footprint->names[footprint->name_count++] = name;
}

void read_batch_footprint(const struct stat* source_status, const char* target, const char* backup,
                          const char* suffix, BatchFootprint* footprint) {
  *footprint = BatchFootprint{};
  if (source_status != nullptr) add_footprint_file(footprint, source_status);
  struct stat st;
  add_footprint_name(footprint, target);
  if (lstat(target, &st) == 0) {
    add_footprint_file(footprint, &st);
    footprint->linked = S_ISLNK(st.st_mode);
  }
  if (backup == nullptr) return;
  add_footprint_name(footprint, backup);
  for (const char* c = suffix; *c != '\0'; ++c) {
    if (*c == '/') footprint->linked = true;
  }
  if (lstat(backup, &st) != 0) {
    footprint->backup_blocked = errno != ENOENT;
    return;
  }
  add_footprint_file(footprint, &st);
  if (S_ISLNK(st.st_mode)) {
    footprint->linked = true;
    // A dangling link is replaced like a file; one that leads to a file
    // stands for that file too.
    if (stat(backup, &st) != 0) return;
    add_footprint_file(footprint, &st);
  }
  footprint->backup_blocked = S_ISDIR(st.st_mode);
}

bool footprint_meets_batch(const InstallBatch* batch, const BatchFootprint* footprint) {
  if (batch->count == 0) return false;
  if (footprint->linked) return true;
  for (size_t i = 0; i < footprint->file_count; ++i) {
    if (holds_key(batch, file_key(footprint->devices[i], footprint->inodes[i]))) return true;
  }
  for (size_t i = 0; i < footprint->name_count; ++i) {
    if (holds_key(batch, name_key(footprint->names[i]))) return true;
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
                  const struct stat* target_status, const BatchFootprint* footprint) {
  for (size_t i = 0; i < footprint->file_count; ++i) {
    add_key(batch, file_key(footprint->devices[i], footprint->inodes[i]));
  }
  for (size_t i = 0; i < footprint->name_count; ++i) add_key(batch, name_key(footprint->names[i]));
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
    empty_batch(batch);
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
  empty_batch(batch);
  return status;
}

void release_install_batch(InstallBatch* batch) {
  discard_from(batch, 0);
  batch->count = 0;
  g_batch = nullptr;
  if (batch->flush_fd >= 0) close(batch->flush_fd);
  free(batch->files);
  free(batch->slots);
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
