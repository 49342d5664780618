/* The floor for installing many small files into one directory from a held
   descriptor: the directory is opened once; per file, open the source,
   create the target relative to the directory (exclusive), copy with
   copy_file_range until the end, set the mode, close both. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int install_one(int dir_fd, const char *source, mode_t mode) {
  const char *base = strrchr(source, '/');
  base = base ? base + 1 : source;
  int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  int out = openat(dir_fd, base, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    close(in);
    return -1;
  }
  int result = 0;
  for (;;) {
    ssize_t n = copy_file_range(in, NULL, out, NULL, 1 << 30, 0);
    if (n == 0) break;
    if (n < 0) {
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
    fputs("usage: floor_install_held source... dir\n", stderr);
    return 64;
  }
  int dir_fd = open(argv[argc - 1], O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    perror(argv[argc - 1]);
    return 71;
  }
  int status = 0;
  for (int i = 1; i < argc - 1; i++) {
    if (install_one(dir_fd, argv[i], 0644) != 0) {
      perror(argv[i]);
      status = 71;
    }
  }
  return status;
}
