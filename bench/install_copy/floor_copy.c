/* The floor for copy throughput: one 65,536-byte buffer, one read and one
   write per block, nothing else. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
  static char buffer[65536];
  if (argc != 3) {
    fputs("usage: floor_copy source target\n", stderr);
    return 64;
  }
  int in = open(argv[1], O_RDONLY);
  int out = open(argv[2], O_RDWR | O_CREAT | O_TRUNC, 0600);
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
  return close(out) == 0 ? 0 : 71;
}
