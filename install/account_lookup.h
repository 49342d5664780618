// Looking up group and user names for -g and -o in the system's account
// files, and the names of ids for the record of installed paths.
#ifndef BRN_INSTALL_ACCOUNT_LOOKUP_H
#define BRN_INSTALL_ACCOUNT_LOOKUP_H

#include <cstddef>
#include <cstdint>

namespace brn {

// True with *id set when name is a group in /etc/group; false when it is
// not there or the file cannot be read.
bool find_group_id(const char* name, uint32_t* id);

// True with *id set when name is a user in /etc/passwd; false when it is
// not there or the file cannot be read.
bool find_user_id(const char* name, uint32_t* id);

// True with the name of the first group with that id copied into name
// (size bytes, NUL included); false when there is none or it does not fit.
bool find_group_name(uint32_t id, char* name, size_t size);

// The same for the first user with that id.
bool find_user_name(uint32_t id, char* name, size_t size);

}  // namespace brn

#endif
