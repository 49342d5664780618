/* The floor for a safe copy: the 65,536-byte read/write loop into a new
   temporary file beside the target, the installed mode (0755, as brn_install
   gives without -m), a flush of the new data (as -S does before it replaces a
   file), then one rename over the target. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

static char buffer[65536];
static char temporary[4096];

int main(int argc, char **argv) {
  if (argc != 3) {
    fputs("usage: floor_safe_copy source target\n", stderr);
    return 64;
  }
  if ((size_t)snprintf(temporary, sizeof temporary, "%s.floor-tmp", argv[2]) >= sizeof temporary)
    return 64;
  int in = open(argv[1], O_RDONLY);
  int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (in < 0 || out < 0) {
    perror("open");
    return 71;
  }
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 || write(out, buffer, (size_t)n) != n) {
      perror("copy");
      return 71;
    }
  }
  if (fchmod(out, 0755) != 0) {
    perror("fchmod");
    return 71;
  }
  if (fsync(out) != 0) {
    perror("fsync");
    return 71;
  }
  if (rename(temporary, argv[2]) != 0) {
    perror("rename");
    return 71;
  }
  return close(out) == 0 ? 0 : 71;
}
