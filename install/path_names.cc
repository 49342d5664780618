// Path names as brn_install reads them.
#include "install/path_names.h"

#include <strings.h>

#include <cstring>

namespace brn {

// Splits a path behind its last separator of either kind, or else behind a drive prefix, and
// recognises null-device names by comparing the whole string without regard to case.
size_t directory_part_length(const char* path) {
  const char* slash = strrchr(path, '/');
  // Starting at the last slash finds only a later backslash; in a\b/c there is none, so the slash
  // decides and the length is 4.
  const char* backslash = strrchr(slash != nullptr ? slash : path, '\\');
  const char* last = backslash != nullptr ? backslash : slash;
  if (last != nullptr) return static_cast<size_t>(last - path) + 1;
  const char letter = path[0];
  const bool is_letter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
  return is_letter && path[1] == ':' ? 2 : 0;
}

size_t resolved_directory_length(const char* path) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return 0;
  size_t length = static_cast<size_t>(slash - path);
  while (length > 0 && path[length - 1] == '/') --length;
  return length;
}

bool is_null_device_name(const char* name) {
  return strcasecmp(name, "/dev/null") == 0 || strcasecmp(name, "nul") == 0 ||
         strcasecmp(name, "/dev/nul") == 0;
}

}  // namespace brn
