/* The floor for installing one small file: the system calls the job cannot
   do without (open, read, write, fchmod, close) in a static program.
   Usage: floor_install MODE SOURCE DIRECTORY, MODE in octal. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv) {
  static char buffer[65536];
  static char target[4096];
  if (argc != 4) return 64;
  mode_t mode = (mode_t)strtol(argv[1], NULL, 8);
  const char *slash = strrchr(argv[2], '/');
  const char *base = slash ? slash + 1 : argv[2];
  if ((size_t)snprintf(target, sizeof target, "%s/%s", argv[3], base) >= sizeof target) return 64;

  int in = open(argv[2], O_RDONLY);
  int out = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0) return 71;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 || write(out, buffer, (size_t)n) != n) return 71;
  }
  if (fchmod(out, mode) != 0) return 71;
  close(in);
  return close(out) == 0 ? 0 : 71;
}
