// A small hash set of device and inode pairs.
#include "install/installed_files.h"

#include <cstdint>
#include <cstdlib>

namespace brn {

namespace {

size_t slot_of(const InstalledFiles* files, dev_t device, ino_t inode) {
  uint64_t h =
      (static_cast<uint64_t>(inode) * 0x9e3779b97f4a7c15ull) ^ static_cast<uint64_t>(device);
  // The mask keeps only low bits, so high ones are folded down first. Inodes that are multiples of
  // 1 << 20 have products with 20 zero low bits; without this step they would share one slot per
  // device in a 2048-slot table.
  h ^= h >> 29;
  return static_cast<size_t>(h) & (files->slot_count - 1);
}

}  // namespace

bool make_installed_files(InstalledFiles* files, size_t capacity) {
  *files = {};
  // Doubling from 4 keeps the count a power of two, as the masks need: capacity 3 gives 8 slots,
  // 1000 gives 2048.
  size_t slot_count = 4;
  while (slot_count < capacity * 2) slot_count *= 2;
  auto* slots = static_cast<InstalledFileId*>(calloc(slot_count, sizeof(InstalledFileId)));
  if (slots == nullptr) return false;
  files->slots = slots;
  files->slot_count = slot_count;
  files->capacity = capacity;
  return true;
}

void release_installed_files(InstalledFiles* files) {
  free(files->slots);
  *files = {};
}

bool was_installed(const InstalledFiles* files, const struct stat* status) {
  // The count test also covers an emptied record, whose slots pointer is null.
  if (files->count == 0 || status->st_ino == 0) return false;
  const size_t mask = files->slot_count - 1;
  for (size_t i = slot_of(files, status->st_dev, status->st_ino);; i = (i + 1) & mask) {
    const InstalledFileId& id = files->slots[i];
    // Entries are never removed singly, so a free slot ends the probe chain.
    if (id.inode == 0) return false;
    if (id.inode == status->st_ino && id.device == status->st_dev) return true;
  }
}

void note_installed(InstalledFiles* files, const struct stat* status) {
  if (files->count >= files->capacity || status->st_ino == 0) return;
  // The table is at most half full, so a free slot is always found.
  const size_t mask = files->slot_count - 1;
  for (size_t i = slot_of(files, status->st_dev, status->st_ino);; i = (i + 1) & mask) {
    InstalledFileId& id = files->slots[i];
    // A file noted twice takes one slot and is counted once.
    if (id.inode == status->st_ino && id.device == status->st_dev) return;
    if (id.inode != 0) continue;
    id = {status->st_dev, status->st_ino};
    ++files->count;
    return;
  }
}

}  // namespace brn
