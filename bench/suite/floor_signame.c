/* The floor for writing the signal-name table: the bytes are compiled in
   (signame_bytes.h, made by the runner from the generator's own output), so
   the program only opens, writes and closes the file. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static const char bytes[] = {
#include "signame_bytes.h"
};

int main(int argc, char **argv) {
  if (argc != 2) {
    fputs("usage: floor_signame out\n", stderr);
    return 2;
  }
  int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0 || write(fd, bytes, sizeof bytes) != (ssize_t)sizeof bytes || close(fd) != 0) {
    perror(argv[1]);
    return 1;
  }
  return 0;
}
