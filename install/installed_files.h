// The files one brn_install run has installed, so that a later file of the
// same run never replaces one of them.
#ifndef BRN_INSTALL_INSTALLED_FILES_H
#define BRN_INSTALL_INSTALLED_FILES_H

#include <sys/stat.h>

#include <cstddef>

namespace brn {

struct InstalledFileId {
  dev_t device;
  ino_t inode;
};

// A set of files by device and inode, of a capacity fixed when it is made.
struct InstalledFiles {
  InstalledFileId* slots;  // open addressing; inode 0 marks a free slot
  size_t slot_count;       // a power of two, at least twice the capacity
  size_t count;
  size_t capacity;
};

// Makes room for capacity files in one allocation.  Returns false with errno
// set when the memory cannot be had; *files is then empty and needs no
// release.
bool make_installed_files(InstalledFiles* files, size_t capacity);

// Releases what make_installed_files allocated.
void release_installed_files(InstalledFiles* files);

// True when the file of status is in the set.
bool was_installed(const InstalledFiles* files, const struct stat* status);

// Adds the file of status; beyond the capacity, or with an inode of 0 (one
// the system does not supply), nothing is added.
void note_installed(InstalledFiles* files, const struct stat* status);

}  // namespace brn

#endif
