// Shared by the brn_install black-box tests: running the program in a
// directory, and the texts it prints.
#ifndef BRN_TESTS_INSTALL_INSTALL_CLI_H
#define BRN_TESTS_INSTALL_INSTALL_CLI_H

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace install_cli {

inline const std::string kUsage =
    "usage: brn_install [-bCcpSsv] [--[no-]hard-link-files-when-possible]\n"
    "           [--verbose-hard-link-refusal] [--verbose-hard-link-mode-mismatch]\n"
    "           [--[no-]ignore-perm-errors] [-B suffix] [-f flags] [-g group]\n"
    "           [-m mode] [-o owner] [--dos2unix|--unix2dos] file1 file2\n"
    "   or: brn_install [-bCcpSsv] [--[no-]ignore-perm-errors] [-B suffix] [-f flags]\n"
    "           [-g group] [-m mode] [-o owner] file1 ... fileN directory\n"
    "   or: brn_install -d [-v] [-g group] [-m mode] [-o owner] directory ...\n"
    "   or: brn_install --help\n"
    "   or: brn_install --version\n";

// Runs brn_install, started as "brn_install", with args in the directory
// dir.  extra_env is added to the default environment.
inline brn_test::RunResult run_install(const std::string& dir, const std::vector<std::string>& args,
                                       const std::vector<std::string>& extra_env = {},
                                       int mask = 022) {
  std::vector<std::string> argv = {"brn_install"};
  argv.insert(argv.end(), args.begin(), args.end());
  brn_test::RunOptions options;
  options.cwd = dir;
  options.umask = mask;
  options.env = {"TZ=UTC", "PATH=/usr/bin:/bin"};
  options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
  return brn_test::run_program(BRN_INSTALL_PROGRAM, argv, options);
}

// The words joined by blanks, for traces.
inline std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// The permission bits of path.
inline unsigned mode_of(const std::string& path) { return brn_test::stat_of(path).st_mode & 07777; }

}  // namespace install_cli

#endif
