/* The floor for touching many missing files: one creating open and one close
   per file, the new file keeping the times it was created with. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
  int status = 0;
  for (int i = 1; i < argc; i++) {
    int fd = open(argv[i], O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0 || close(fd) != 0) {
      perror(argv[i]);
      status = 1;
    }
  }
  return status;
}
