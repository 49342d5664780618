// The version line printed for --version.
#ifndef BRN_COMMON_VERSION_BANNER_H
#define BRN_COMMON_VERSION_BANNER_H

namespace brn {

// Prints "<name> - Brindle version M.m.p (rrrrrrr-git)\n" to standard output,
// where <name> is invoked_as without its directories and its last extension.
// A null invoked_as counts as empty.  Always returns 0.
int print_version_banner(const char* invoked_as);

// The build's version constants.
extern const int brn_version_major;
extern const int brn_version_minor;
extern const int brn_version_patch;
extern const unsigned int brn_source_revision;

}  // namespace brn

#endif
