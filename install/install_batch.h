// Files of a directory-form -S run over existing targets that wait, written
// and closed under their temporary names, to take their targets' places
// together after one flush of their file system.
#ifndef BRN_INSTALL_INSTALL_BATCH_H
#define BRN_INSTALL_INSTALL_BATCH_H

#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "install/install_options.h"
#include "install/written_file.h"

namespace brn {

// As many files as one flush covers; a longer run flushes once per batch,
// so that neither its memory nor its pending temporary files grow with it.
constexpr size_t kBatchFiles = 4096;

// What one file of the run touches, as the batch compares it: the files
// (device and inode) it reads, replaces or makes, and the names in the
// target directory it replaces or makes (the target, the backup name, the
// temporary name).  A later file whose footprint meets a waiting file's, or
// that has a symbolic link at its target or backup name, is examined only
// after the batch has taken its names: it then finds what a run of one file
// at a time finds.  Every other name the later file looks up leads to the
// same file before and after the batch, since the waiting files change
// only the names in their footprints, none of which is a directory.
constexpr size_t kFootprintFiles = 6;
constexpr size_t kFootprintNames = 3;

struct BatchFootprint {
  dev_t devices[kFootprintFiles];
  ino_t inodes[kFootprintFiles];
  size_t file_count;
  const char* names[kFootprintNames];  // the caller's, read when it is used
  size_t name_count;
  // A symbolic link at the target or backup name, which may lead to any
  // name, or a suffix that takes the backup name out of the directory.
  bool linked;
  // The backup name is a directory or cannot be looked up: the file cannot
  // wait, as the backup would fail only after the later files were done.
  bool backup_blocked;
};

// Fills *footprint for a file that reads the file source_status describes
// (null for the null device) and replaces target, backed up to backup
// (relative to the target's directory, null without a backup) made of
// target and suffix: the status of both names, not following a final link
// (and following a link at backup).  Names are those in the target's
// directory: every file of a batch lies in the same one.
void read_batch_footprint(const struct stat* source_status, const TargetName* target,
                          const char* backup, const char* suffix, BatchFootprint* footprint);

// Adds the file status describes (when it is a file: a status read) or a
// name to *footprint, which must have room for it.
void add_footprint_file(BatchFootprint* footprint, const struct stat* status);
void add_footprint_name(BatchFootprint* footprint, const char* name);

// What the batch keeps of a waiting file besides the file itself.
struct BatchedFile {
  const char* source;
  // Flushed on its own when it was closed: the batch's flush does not reach it.
  bool flushed;
  // The target's name in the directory the run holds (the file's target
  // names it from there on).
  char name[NAME_MAX + 1];
  struct stat target_status;  // of the target it replaces
};

// One file or name of a waiting file's footprint, as a hash; two that are
// equal make a later file wait for the batch, which is only ever too
// cautious.  Slots of another generation than the batch's are empty.
struct FootprintSlot {
  uint64_t key;
  uint32_t generation;
};

struct InstallBatch {
  // The waiting files, closed, and what is kept of each.
  WrittenFile* written;
  BatchedFile* files;
  size_t count;
  size_t capacity;
  // The waiting files' footprints, in an open-addressing table of
  // slot_count slots (a power of two, at least twice what they hold).
  FootprintSlot* slots;
  size_t slot_count;
  uint32_t generation;
  // The first file's file system, decided once: when one syncfs makes its
  // files durable, a descriptor on it (dup of that file's), else -1.
  bool decided;
  int flush_fd;
  dev_t device;
};

// Makes room for capacity files (at most kBatchFiles).  False with errno set
// when the memory cannot be had; the batch then needs no release.
bool make_install_batch(InstallBatch* batch, size_t capacity);

// True when the batch has no room for another file.
bool install_batch_full(const InstallBatch* batch);

// True when the batch must take its names before the file of footprint is
// examined: it has a link at its target or backup name, or it shares a
// file or a name with a waiting file (names compared without regard to
// ASCII case, for file systems that ignore it).
bool footprint_meets_batch(const InstallBatch* batch, const BatchFootprint* footprint);

// True when the finished file may wait in the batch: a temporary file that
// replaces a target, with a backup name that no directory takes, in a
// directory from which its second name can be removed again (removable)
// and under a name that fits one component.  Any other file is put in
// place at once, so that its failure stops the run where a run without
// the batch stops.
bool may_wait_in_batch(const InstallBatch* batch, const WrittenFile* file,
                       const BatchFootprint* footprint, bool removable);

// Readies the finished temporary file to wait in the batch: flushed now
// where the batch's flush will not reach it (*flushed set), then closed,
// checked.  Returns 0, or -1 with errno set; the descriptor is released
// either way and the file is still the caller's to discard.
int seal_for_batch(InstallBatch* batch, WrittenFile* file, bool* flushed);

// Moves the sealed file into the batch, which owns it from then on, with
// its footprint; the batch must not be full.
void add_to_batch(InstallBatch* batch, const WrittenFile* file, bool flushed, const char* source,
                  const struct stat* target_status, const BatchFootprint* footprint);

// Flushes the batch's files and puts them in place in their order, given
// status, the run's status so far: the files were all written before any
// failure, so they are installed even after one.  A failed flush installs
// none of them (reported under the first one's temporary name); a file that
// cannot be put in place stops the rest.  Every file not installed is
// removed, and the batch is empty afterwards.  Returns the run's status.
int publish_install_batch(const InstallOptions* options, InstallBatch* batch, int status);

// Removes whatever the batch still holds and releases it.
void release_install_batch(InstallBatch* batch);

}  // namespace brn

#endif
