// Group and user names, read from /etc/group and /etc/passwd.
//
// The name service is not used.  The statically linked program cannot use
// it safely: for a name the files do not hold, the C library goes on to load
// the other services' shared modules (systemd, LDAP, ...) and with them a
// second, shared C library, which crashes the process.  The files are what
// its built-in "files" service reads, and reading them here gives the
// program and the embedding library the same answers, with nothing left
// allocated by the other modules.
#include "install/account_lookup.h"

#include <grp.h>
#include <pwd.h>

#include <cstdio>
#include <cstring>

bool find_group_id(const char* name, uint32_t* id) {
  FILE* file = fopen("/etc/group", "re");
  if (file == nullptr) return false;
  bool found = false;
  while (const struct group* entry = fgetgrent(file)) {
    if (strcmp(entry->gr_name, name) == 0) {
      *id = entry->gr_gid;
      found = true;
      break;
    }
  }
  fclose(file);
  return found;
}

bool find_user_id(const char* name, uint32_t* id) {
  FILE* file = fopen("/etc/passwd", "re");
  if (file == nullptr) return false;
  bool found = false;
  while (const struct passwd* entry = fgetpwent(file)) {
    if (strcmp(entry->pw_name, name) == 0) {
      *id = entry->pw_uid;
      found = true;
      break;
    }
  }
  fclose(file);
  return found;
}
