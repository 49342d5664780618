/* The floor for touching many existing files: one utimensat per file. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

int main(int argc, char **argv) {
  int status = 0;
  for (int i = 1; i < argc; i++) {
    if (utimensat(AT_FDCWD, argv[i], NULL, 0) != 0) {
      perror(argv[i]);
      status = 1;
    }
  }
  return status;
}
