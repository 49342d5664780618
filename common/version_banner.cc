// The version line and the build's version constants.
#include "common/version_banner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/sigpipe_shield.h"

namespace brn {

const int brn_version_major = BRN_VERSION_MAJOR;
const int brn_version_minor = BRN_VERSION_MINOR;
const int brn_version_patch = BRN_VERSION_PATCH;
const unsigned int brn_source_revision = BRN_SOURCE_REVISION;

int print_version_banner(const char* invoked_as) {
  const char* name = invoked_as ? invoked_as : "";
  // Drive letters and both kinds of separator end a directory part.
  for (const char* sep = strpbrk(name, "\\/:"); sep != nullptr; sep = strpbrk(name, "\\/:")) {
    name = sep + 1;
  }
  const char* dot = strrchr(name, '.');
  size_t length = dot ? static_cast<size_t>(dot - name) : strlen(name);
  if (printf("%.*s - Brindle version %d.%d.%d (%07x-git)\n", static_cast<int>(length), name,
             brn_version_major, brn_version_minor, brn_version_patch, brn_source_revision) < 0) {
    note_write_error(errno);
  }
  if (fflush(stdout) != 0) note_write_error(errno);
  return 0;
}

}  // namespace brn
