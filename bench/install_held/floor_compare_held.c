/* The floor for -C over many files into one directory from a held
   descriptor: the directory is opened once; per file, open the source and
   the target relative to the directory, read the target's status, compare
   the contents when the sizes agree (a copy would follow where they
   differ; the benchmark gives identical files), set the mode where it
   differs, close both. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char a[65536];
static char b[65536];

/* 0 when the same, 1 when different, -1 on error. */
static int compare_one(int dir_fd, const char *source, mode_t mode) {
  const char *base = strrchr(source, '/');
  base = base ? base + 1 : source;
  int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  int target = openat(dir_fd, base, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (target < 0 || fstat(target, &st) != 0) {
    close(in);
    if (target >= 0) close(target);
    return -1;
  }
  int result = 0;
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(in, a, sizeof a, offset);
    if (n <= 0) {
      if (n < 0) result = -1;
      break;
    }
    if (pread(target, b, (size_t)n, offset) != n || memcmp(a, b, (size_t)n) != 0) {
      result = 1;
      break;
    }
    offset += n;
  }
  if (result == 0 && offset != st.st_size) result = 1;
  if (result == 0 && (st.st_mode & 07777) != mode && fchmod(target, mode) != 0) result = -1;
  close(target);
  close(in);
  return result;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fputs("usage: floor_compare_held source... dir\n", stderr);
    return 64;
  }
  int dir_fd = open(argv[argc - 1], O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    perror(argv[argc - 1]);
    return 71;
  }
  int status = 0;
  for (int i = 1; i < argc - 1; i++) {
    int r = compare_one(dir_fd, argv[i], 0644);
    if (r != 0) {
      fprintf(stderr, "%s: %s\n", argv[i], r < 0 ? "failed" : "differs");
      status = 71;
    }
  }
  return status;
}
