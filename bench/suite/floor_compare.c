/* The floor for comparing two files: two 65,536-byte buffers, one read of
   each per block and a memcmp.  Exit status 0 (same), 1 (differ), 2 (error). */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static char a[65536];
static char b[65536];

/* Reads up to size bytes, fewer only at the end of the file. */
static ssize_t read_full(int fd, char *buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, buffer + done, size - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += (size_t)n;
  }
  return (ssize_t)done;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fputs("usage: floor_compare file1 file2\n", stderr);
    return 2;
  }
  int x = open(argv[1], O_RDONLY);
  int y = open(argv[2], O_RDONLY);
  if (x < 0 || y < 0) {
    perror("open");
    return 2;
  }
  for (;;) {
    ssize_t n = read_full(x, a, sizeof a);
    ssize_t m = read_full(y, b, sizeof b);
    if (n < 0 || m < 0) {
      perror("read");
      return 2;
    }
    if (n != m || memcmp(a, b, (size_t)n) != 0) return 1;
    if (n == 0) return 0;
  }
}
