// Benchmark driver: copies, converts or compares files with the install
// content routines, opening them the way an installation does.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/command_context.h"
#include "install/content.h"

using namespace brn;

namespace {

int usage() {
  fputs(
      "usage: bench_copy_content [--dos2unix | --unix2dos] source target\n"
      "       bench_copy_content --compare file1 file2\n",
      stderr);
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  CommandContext context = {"bench_copy_content", nullptr};
  InstallOptions options = default_install_options(&context);
  // Index in argv of the first of the two file names: 1 when they stand alone, 2 when an option
  // comes before them.
  int first = 1;
  bool compare = false;
  // Only the argument count decides whether argv[1] is an option: with two arguments both are
  // taken as file names, even one that begins with dashes.
  if (argc == 4) {
    if (strcmp(argv[1], "--dos2unix") == 0) {
      options.line_ending_conversion = LineEndingConversion::dos2unix;
    } else if (strcmp(argv[1], "--unix2dos") == 0) {
      options.line_ending_conversion = LineEndingConversion::unix2dos;
    } else if (strcmp(argv[1], "--compare") == 0) {
      compare = true;
    } else {
      return usage();
    }
    first = 2;
  } else if (argc != 3) {
    return usage();
  }
  const char* source = argv[first];
  const char* target = argv[first + 1];

  int source_fd = open(source, O_RDONLY);
  if (source_fd < 0) {
    perror(source);
    return 71;
  }
  if (compare) {
    int other_fd = open(target, O_RDONLY);
    if (other_fd < 0) {
      perror(target);
      return 71;
    }
    // Every nonzero comparison result becomes exit status 1, which keeps it apart from the 71
    // given when a file cannot be opened.
    int result = compare_content(source_fd, other_fd) == 0 ? 0 : 1;
    close(other_fd);
    close(source_fd);
    return result;
  }
  // A new target is created with 0600, as an installation creates it.
  int target_fd = open(target, O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (target_fd < 0) {
    perror(target);
    return 71;
  }
  int status = copy_content(&options, source_fd, source, target_fd, target);
  // Closing can report a write error that came late, so it counts as a failure, but only when the
  // copy returned 0: an earlier failure keeps its own status.
  if (target_fd >= 0 && close(target_fd) != 0 && status == 0) {
    perror(target);
    status = 71;
  }
  close(source_fd);
  return status;
}
