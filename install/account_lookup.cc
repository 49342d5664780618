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

// Reads the entries of path with read_entry (fgetgrent_r or fgetpwent_r)
// until take(entry) is true for one, and returns whether one was.  The
// reader returns 0, ENOENT at the end, or ERANGE when buf is too small (the
// file is then back at the entry's start).
template <typename Entry, typename Take>
bool find_entry(const char* path, int (*read_entry)(FILE*, Entry*, char*, size_t, Entry**),
                Take take) {
  FILE* file = fopen(path, "re");
  if (file == nullptr) return false;
  char stack_buffer[kEntryBuffer];
  char* buf = stack_buffer;
  size_t size = sizeof stack_buffer;
  char* heap = nullptr;
  bool found = false;
  for (;;) {
    Entry entry;
    Entry* result = nullptr;
    int r = read_entry(file, &entry, buf, size, &result);
    if (r == 0) {
      if (result != nullptr && take(entry)) {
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

// Sets *id to the id_field of the first entry whose name_field is name.
template <typename Entry, typename Id>
bool find_id(const char* path, int (*read_entry)(FILE*, Entry*, char*, size_t, Entry**),
             char* Entry::*name_field, Id Entry::*id_field, const char* name, uint32_t* id) {
  return find_entry(path, read_entry, [&](const Entry& entry) {
    if (strcmp(entry.*name_field, name) != 0) return false;
    *id = entry.*id_field;
    return true;
  });
}

// Copies the name_field of the first entry whose id_field is id into name
// (size bytes); a name that does not fit ends the search unfound.
template <typename Entry, typename Id>
bool find_name(const char* path, int (*read_entry)(FILE*, Entry*, char*, size_t, Entry**),
               char* Entry::*name_field, Id Entry::*id_field, uint32_t id, char* name,
               size_t size) {
  bool fits = false;
  bool found = find_entry(path, read_entry, [&](const Entry& entry) {
    if (entry.*id_field != id) return false;
    size_t length = strlen(entry.*name_field);
    fits = length < size;
    if (fits) memcpy(name, entry.*name_field, length + 1);
    return true;
  });
  return found && fits;
}

}  // namespace

bool find_group_id(const char* name, uint32_t* id) {
  return find_id("/etc/group", fgetgrent_r, &group::gr_name, &group::gr_gid, name, id);
}

bool find_user_id(const char* name, uint32_t* id) {
  return find_id("/etc/passwd", fgetpwent_r, &passwd::pw_name, &passwd::pw_uid, name, id);
}

bool find_group_name(uint32_t id, char* name, size_t size) {
  return find_name("/etc/group", fgetgrent_r, &group::gr_name, &group::gr_gid, id, name, size);
}

bool find_user_name(uint32_t id, char* name, size_t size) {
  return find_name("/etc/passwd", fgetpwent_r, &passwd::pw_name, &passwd::pw_uid, id, name, size);
}

}  // namespace brn
