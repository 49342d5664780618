// Files of a directory-form -S run over existing targets that wait, written
// and closed under their temporary names, to take their targets' places
// together after one flush of their file system; and the removal of every
// temporary file the run holds when a signal ends the program.
#ifndef BRN_INSTALL_INSTALL_BATCH_H
#define BRN_INSTALL_INSTALL_BATCH_H

#include <limits.h>
#include <signal.h>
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
// (null without a backup) made of target and suffix: the status of both
// names, not following a final link (and following a link at backup).
void read_batch_footprint(const struct stat* source_status, const char* target, const char* backup,
                          const char* suffix, BatchFootprint* footprint);

// Adds the file status describes (when it is a file: a status read) or a
// name to *footprint, which must have room for it.
void add_footprint_file(BatchFootprint* footprint, const struct stat* status);
void add_footprint_name(BatchFootprint* footprint, const char* name);

struct BatchedFile {
  WrittenFile file;  // closed, its target the name below
  const char* source;
  // Flushed on its own when it was closed: the batch's flush does not reach it.
  bool flushed;
  // A file waits here only when its temporary name fit beside the target, so
  // the target is that directory part and a base name of at most NAME_MAX.
  char target[kInstallPathMax + NAME_MAX];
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

// The file an install_file call is writing, removed with the batch's on a
// signal; null when there is none.
void watch_written_file(const WrittenFile* file);

// The second name of an old target that is to become its backup, removed
// with them on a signal; null when there is none.
void watch_second_name(const char* path);

// Holds SIGINT, SIGTERM and SIGHUP while a temporary file is made and
// recorded: one that comes meanwhile is delivered as the creating call
// returns, before the file is recorded, and would leave it behind.  *saved
// gets the mask that release_interrupts puts back (errno stays as it was).
// Both do nothing until hold_interrupts_for_handler was called: a host of
// the library has no handler to wait for, and its signals stay its own.
void hold_interrupts(sigset_t* saved);
void release_interrupts(const sigset_t* saved);

// Called by the program once its handler removes pending files at a signal.
void hold_interrupts_for_handler();

// Removes every temporary file this process holds (the batch's, the one
// being written and a backup's second name), with async-signal-safe calls
// only: for a signal handler of the program that then ends it.
void remove_pending_files_at_signal();

}  // namespace brn

#endif
