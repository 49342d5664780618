// Files that wait to take their targets' places after one flush.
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
#include "install/file_placement.h"
#include "install/pending_files.h"

namespace brn {

namespace {

constexpr int kFailed = 71;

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
  for (size_t i = first; i < batch->count; ++i) discard_written_file(&batch->written[i]);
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
  batch->written = static_cast<WrittenFile*>(calloc(batch->capacity, sizeof(WrittenFile)));
  batch->files = static_cast<BatchedFile*>(calloc(batch->capacity, sizeof(BatchedFile)));
  batch->slots = static_cast<FootprintSlot*>(calloc(batch->slot_count, sizeof(FootprintSlot)));
  if (batch->written == nullptr || batch->files == nullptr || batch->slots == nullptr) {
    int saved = errno;
    free(batch->written);
    free(batch->files);
    free(batch->slots);
    *batch = InstallBatch{};
    batch->flush_fd = -1;
    errno = saved;
    return false;
  }
  watch_waiting_files(batch->written, &batch->count);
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

void read_batch_footprint(const struct stat* source_status, const TargetName* target,
                          const char* backup, const char* suffix, BatchFootprint* footprint) {
  *footprint = BatchFootprint{};
  if (source_status != nullptr) add_footprint_file(footprint, source_status);
  struct stat st;
  const int fd = target->directory_fd;
  add_footprint_name(footprint, target->name);
  if (fstatat(fd, target->name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    add_footprint_file(footprint, &st);
    footprint->linked = S_ISLNK(st.st_mode);
  }
  if (backup == nullptr) return;
  add_footprint_name(footprint, backup);
  for (const char* c = suffix; *c != '\0'; ++c) {
    if (*c == '/') footprint->linked = true;
  }
  if (fstatat(fd, backup, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    footprint->backup_blocked = errno != ENOENT;
    return;
  }
  add_footprint_file(footprint, &st);
  if (S_ISLNK(st.st_mode)) {
    footprint->linked = true;
    // A dangling link is replaced like a file; one that leads to a file
    // stands for that file too.
    if (fstatat(fd, backup, &st, 0) != 0) return;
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

bool may_wait_in_batch(const InstallBatch* batch, const WrittenFile* file,
                       const BatchFootprint* footprint, bool removable) {
  return batch != nullptr && file->replaces && file->kind == WrittenKind::temporary_name &&
         !footprint->backup_blocked && removable && strlen(file->target.name) <= NAME_MAX;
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
  WrittenFile* written = &batch->written[batch->count];
  *written = *file;
  entry->source = source;
  entry->flushed = flushed;
  snprintf(entry->name, sizeof entry->name, "%s", file->target.name);
  written->target.name = entry->name;
  entry->target_status = *target_status;
  // A signal handler counts the entry only once it is whole.
  std::atomic_signal_fence(std::memory_order_release);
  ++batch->count;
}

int publish_install_batch(const InstallOptions* options, InstallBatch* batch, int status) {
  if (batch->count == 0) return status;
  if (flush_batch(batch) != 0) {
    char name[kInstallPathMax];
    snprintf(name, sizeof name, "%s", batch->written[0].path);
    discard_from(batch, 0);
    empty_batch(batch);
    int reported = error_errno(options->context, kFailed, "%s", name);
    return status != 0 ? status : reported;
  }
  for (size_t i = 0; i < batch->count; ++i) {
    BatchedFile* entry = &batch->files[i];
    WrittenFile* file = &batch->written[i];
    Placement place = {options, entry->source, &file->target, &entry->target_status, file, {}};
    int published = put_in_place(&place, true);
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
  watch_waiting_files(nullptr, nullptr);
  if (batch->flush_fd >= 0) close(batch->flush_fd);
  free(batch->written);
  free(batch->files);
  free(batch->slots);
  *batch = InstallBatch{};
  batch->flush_fd = -1;
}

}  // namespace brn
