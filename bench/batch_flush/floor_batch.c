// Floor for installing many files over existing targets: each source is
// copied to a temporary file in the target directory (copy_file_range),
// given mode 0644 and closed, then made durable in the way MODE names, then
// renamed over its target in command-line order.
//
//   floor_batch MODE DIR SOURCE...
//
// MODE: none (no flush), syncfs (one syncfs of DIR's file system), fsync
// (fsync of every temporary file, one after another), uring (the fsyncs
// submitted together through io_uring; only when built with liburing),
// fsync_each and fdatasync_each (each file flushed and renamed before the
// next is written, as a one-file install does).
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<liburing.h>) && defined(FLOOR_URING)
#include <liburing.h>
#define HAVE_URING 1
#endif

static void die(const char* what) {
  perror(what);
  exit(1);
}

#ifdef HAVE_URING
// Submits one fsync per descriptor and waits for all of them.
static void fsync_together(const int* fds, int n) {
  struct io_uring ring;
  unsigned entries = n < 4096 ? (unsigned)n : 4096;
  int rc = io_uring_queue_init(entries, &ring, 0);
  if (rc != 0) {
    fprintf(stderr, "io_uring_queue_init: %s\n", strerror(-rc));
    exit(1);
  }
  int submitted = 0, completed = 0;
  while (completed < n) {
    struct io_uring_sqe* sqe;
    while (submitted < n && (sqe = io_uring_get_sqe(&ring)) != NULL) {
      io_uring_prep_fsync(sqe, fds[submitted++], 0);
    }
    io_uring_submit(&ring);
    while (completed < submitted) {
      struct io_uring_cqe* cqe;
      rc = io_uring_wait_cqe(&ring, &cqe);
      if (rc != 0 || cqe->res != 0) {
        fprintf(stderr, "fsync: %s\n", strerror(rc != 0 ? -rc : -cqe->res));
        exit(1);
      }
      io_uring_cqe_seen(&ring, cqe);
      ++completed;
    }
  }
  io_uring_queue_exit(&ring);
}
#endif

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: floor_batch MODE DIR SOURCE...\n");
    return 2;
  }
  const char* mode = argv[1];
  const char* dir = argv[2];
  int n = argc - 3;
  int each = strcmp(mode, "fsync_each") == 0 || strcmp(mode, "fdatasync_each") == 0;
  int keep_open = strcmp(mode, "fsync") == 0 || strcmp(mode, "uring") == 0;
#ifndef HAVE_URING
  if (strcmp(mode, "uring") == 0) {
    fprintf(stderr, "floor_batch: built without liburing\n");
    return 2;
  }
#endif
  char(*temporary)[512] = calloc((size_t)n, 512);
  char(*target)[512] = calloc((size_t)n, 512);
  int* fds = calloc((size_t)n, sizeof(int));
  if (temporary == NULL || target == NULL || fds == NULL) die("calloc");
  for (int i = 0; i < n; i++) {
    const char* source = argv[3 + i];
    const char* base = strrchr(source, '/');
    base = base != NULL ? base + 1 : source;
    snprintf(target[i], 512, "%s/%s", dir, base);
    snprintf(temporary[i], 512, "%s/INS@XXXXXX", dir);
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) die(source);
    int out = mkstemp(temporary[i]);
    if (out < 0) die(temporary[i]);
    // Between two file systems the kernel may refuse to copy: read and write.
    ssize_t copied;
    while ((copied = copy_file_range(in, NULL, out, NULL, 1 << 30, 0)) > 0) {
    }
    if (copied < 0) {
      static char buffer[65536];
      while ((copied = read(in, buffer, sizeof buffer)) > 0) {
        if (write(out, buffer, (size_t)copied) != copied) die("write");
      }
      if (copied < 0) die("read");
    }
    close(in);
    if (fchmod(out, 0644) != 0) die("fchmod");
    if (each) {
      int r = mode[1] == 's' ? fsync(out) : fdatasync(out);
      if (r != 0) die(mode);
    }
    if (keep_open) {
      fds[i] = out;
    } else if (close(out) != 0) {
      die("close");
    }
    if (each && rename(temporary[i], target[i]) != 0) die("rename");
  }
  if (each) return 0;
  if (strcmp(mode, "syncfs") == 0) {
    int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0 || syncfs(d) != 0) die("syncfs");
    close(d);
  } else if (strcmp(mode, "fsync") == 0) {
    for (int i = 0; i < n; i++) {
      if (fsync(fds[i]) != 0) die("fsync");
    }
#ifdef HAVE_URING
  } else if (strcmp(mode, "uring") == 0) {
    fsync_together(fds, n);
#endif
  } else if (strcmp(mode, "none") != 0) {
    fprintf(stderr, "floor_batch: unknown mode %s\n", mode);
    return 2;
  }
  for (int i = 0; i < n; i++) {
    if (keep_open && close(fds[i]) != 0) die("close");
    if (rename(temporary[i], target[i]) != 0) die("rename");
  }
  return 0;
}
