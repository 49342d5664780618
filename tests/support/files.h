// Files for the tests and the fault driver: reading, writing, listing and
// removing.  Needs nothing but the C library (no GoogleTest), like the
// child runner beside it.
#ifndef BRN_TESTS_SUPPORT_FILES_H
#define BRN_TESTS_SUPPORT_FILES_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace brn_test {

// The whole content of path, "" when it cannot be opened (*found, when
// given, says which).  Opened non-blocking, so a FIFO never hangs the read.
std::string read_file(const std::string& path, bool* found = nullptr);
// Writes content, creating or truncating the file, then sets mode exactly.
// Returns 0, or the errno of the open that failed.
int try_write_file(const std::string& path, const std::string& content, mode_t mode);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);
// The same for the directory open as directory_fd (reached however deep).
std::vector<std::string> list_dir_at(int directory_fd);
// Removes path and everything below it, without following symbolic links;
// directories a test left unsearchable or unwritable are opened up first.
void remove_tree(const std::string& path);

}  // namespace brn_test

#endif
