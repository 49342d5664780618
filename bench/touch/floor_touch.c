/* The floor for brn_touch FILE: a static program that makes only the one
 * system call that touching an existing file needs, setting both of its
 * timestamps to the current time. */
#include <fcntl.h>
#include <sys/stat.h>

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  return utimensat(AT_FDCWD, argv[1], 0, 0) == 0 ? 0 : 1;
}
