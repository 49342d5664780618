// Looking up group and user names for -g and -o in the system's account
// files.
#ifndef BRN_INSTALL_ACCOUNT_LOOKUP_H
#define BRN_INSTALL_ACCOUNT_LOOKUP_H

#include <cstdint>

namespace brn {

// True with *id set when name is a group in /etc/group; false when it is
// not there or the file cannot be read.
bool find_group_id(const char* name, uint32_t* id);

// True with *id set when name is a user in /etc/passwd; false when it is
// not there or the file cannot be read.
bool find_user_id(const char* name, uint32_t* id);

}  // namespace brn

#endif
