/* The floor for installing many small files into a directory: per file,
   open the source, create the target, copy with a 65,536-byte read/write
   loop, set the mode, close both. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char buffer[65536];
static char target[4096];

static int install_one(const char *source, const char *dir, mode_t mode) {
  const char *base = strrchr(source, '/');
  base = base ? base + 1 : source;
  if ((size_t)snprintf(target, sizeof target, "%s/%s", dir, base) >= sizeof target) return -1;
  int in = open(source, O_RDONLY);
  if (in < 0) return -1;
  int out = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) {
    close(in);
    return -1;
  }
  int result = 0;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 || write(out, buffer, (size_t)n) != n) {
      result = -1;
      break;
    }
  }
  if (fchmod(out, mode) != 0) result = -1;
  if (close(out) != 0) result = -1;
  close(in);
  return result;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fputs("usage: floor_install_many source... dir\n", stderr);
    return 64;
  }
  int status = 0;
  for (int i = 1; i < argc - 1; i++) {
    if (install_one(argv[i], argv[argc - 1], 0644) != 0) {
      perror(argv[i]);
      status = 71;
    }
  }
  return status;
}
