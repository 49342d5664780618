// Path names as brn_install reads them: '/' and '\\' both separate
// components, and a leading drive prefix counts as a directory part; the
// system itself descends at '/' only.
#ifndef BRN_INSTALL_PATH_NAMES_H
#define BRN_INSTALL_PATH_NAMES_H

#include <cstddef>

namespace brn {

// Capacity of the names brn_install makes from a target (the temporary and
// backup names), NUL included; a target composed in a directory may reach
// PATH_MAX.
constexpr size_t kInstallPathMax = 260;

// True for either separator of path components.
inline bool is_path_separator(char c) { return c == '/' || c == '\\'; }

// Length of the directory part of path: everything up to and including its
// last separator; without one, a leading drive prefix (an ASCII letter and
// ':'); otherwise 0.  The base name starts at path + this length.
size_t directory_part_length(const char* path);

// Length of the directory that the system looks path up through: the text
// before its last '/', less the slashes that end it; 0 without a '/', or
// when that directory is the root.  A backslash or a drive prefix names no
// directory here.
size_t resolved_directory_length(const char* path);

// True when name is "/dev/null", "nul" or "/dev/nul" in any letter case.
bool is_null_device_name(const char* name);

}  // namespace brn

#endif
