// Group and user names, read from /etc/group and /etc/passwd.
//
// The name service is not used.  The statically linked program cannot use
// it safely: for a name the files do not hold, the C library goes on to load
// the other services' shared modules (systemd, LDAP, ...) and with them a
// second, shared C library, which crashes the process.  The files are what
// its built-in "files" service reads, and reading them here gives the
// program and the embedding library the same answers.
//
// The entries are parsed into buffers of this call (the reentrant readers),
// so nothing stays allocated after a lookup: the plain readers keep a buffer
// of the C library's for good.
#include "install/account_lookup.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brn {

namespace {

// Room for an entry's strings; a longer entry gets a heap buffer that grows.
constexpr size_t kEntryBuffer = 4096;
// Beyond this an entry is taken as broken and the search ends.
constexpr size_t kEntryBufferMax = size_t{1} << 24;

// Reads entries of file until read_entry yields one that matches.  The
// reader sets *matched and *id; it returns 0, ENOENT at the end, or ERANGE
// when buf is too small (the file is then back at the entry's start).
template <typename ReadEntry>
bool search(const char* path, ReadEntry read_entry) {
  FILE* file = fopen(path, "re");
  if (file == nullptr) return false;
  char stack_buffer[kEntryBuffer];
  char* buf = stack_buffer;
  size_t size = sizeof stack_buffer;
  char* heap = nullptr;
  bool found = false;
  for (;;) {
    bool matched = false;
    int r = read_entry(file, buf, size, &matched);
    if (r == 0) {
      if (matched) {
        found = true;
        break;
      }
      continue;
    }
    if (r != ERANGE || size >= kEntryBufferMax) break;
    size *= 2;
    char* bigger = static_cast<char*>(realloc(heap, size));
    if (bigger == nullptr) break;
    heap = bigger;
    buf = heap;
  }
  free(heap);
  fclose(file);
  return found;
}

}  // namespace

bool find_group_id(const char* name, uint32_t* id) {
  return search("/etc/group", [&](FILE* file, char* buf, size_t size, bool* matched) {
    struct group entry;
    struct group* result = nullptr;
    int r = fgetgrent_r(file, &entry, buf, size, &result);
    if (r == 0 && result != nullptr && strcmp(entry.gr_name, name) == 0) {
      *id = entry.gr_gid;
      *matched = true;
    }
    return r;
  });
}

bool find_user_id(const char* name, uint32_t* id) {
  return search("/etc/passwd", [&](FILE* file, char* buf, size_t size, bool* matched) {
    struct passwd entry;
    struct passwd* result = nullptr;
    int r = fgetpwent_r(file, &entry, buf, size, &result);
    if (r == 0 && result != nullptr && strcmp(entry.pw_name, name) == 0) {
      *id = entry.pw_uid;
      *matched = true;
    }
    return r;
  });
}

}  // namespace brn
