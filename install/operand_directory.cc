// Resolving a directory a run installs into, once and component by
// component, with the rule for symbolic links that others may plant.
#include "install/operand_directory.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brn {

namespace {

// As many links as the system follows in one lookup.
constexpr int kLinkLimit = 40;

constexpr int kLookup = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void close_keeping_errno(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// True when the link, found in the directory open as directory_fd, may be
// followed: root follows only links of its own or of the directory's owner,
// since anybody else who may write there could point it anywhere; another
// user meets the system's own rule for sticky directories that everybody
// may write.
bool may_follow(int directory_fd, const struct stat* link) {
  const uid_t me = geteuid();
  if (link->st_uid == me) return true;
  struct stat directory;
  if (fstat(directory_fd, &directory) != 0) return false;
  if (link->st_uid == directory.st_uid) return true;
  if (me == 0) return false;
  const mode_t open_to_all = S_ISVTX | S_IWOTH;
  return (directory.st_mode & open_to_all) != open_to_all;
}

// The path still to resolve, on the heap: a link's text goes in front of
// what follows it, so it may grow past any fixed size.
struct Remaining {
  char* text;
  size_t length;
  size_t at;
};

// Puts link in place of the component that ends at end.  False with errno
// set when memory cannot be had.
bool splice(Remaining* rest, size_t end, const char* link, size_t link_length) {
  size_t tail = rest->length - end;
  char* text = static_cast<char*>(malloc(link_length + 1 + tail + 1));
  if (text == nullptr) return false;
  memcpy(text, link, link_length);
  text[link_length] = '/';
  memcpy(text + link_length + 1, rest->text + end, tail);
  text[link_length + 1 + tail] = '\0';
  free(rest->text);
  rest->text = text;
  rest->length = link_length + 1 + tail;
  rest->at = 0;
  return true;
}

// Follows the link name in *fd by the rule above: its text replaces the
// component that ends at end, and an absolute one starts again at the root.
// Returns 0, or -1 with errno set.
int follow(int* fd, const char* name, Remaining* rest, size_t end, int* links) {
  if (++*links > kLinkLimit) {
    errno = ELOOP;
    return -1;
  }
  // The link is held, so the owner checked is that of the text read.
  int link_fd = openat(*fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (link_fd < 0) return -1;
  struct stat link;
  char text[PATH_MAX];
  ssize_t length = -1;
  if (fstat(link_fd, &link) == 0) {
    if (!S_ISLNK(link.st_mode)) {
      errno = ENOTDIR;
    } else if (!may_follow(*fd, &link)) {
      errno = EACCES;
    } else {
      length = readlinkat(link_fd, "", text, sizeof text);
      if (length >= static_cast<ssize_t>(sizeof text)) {
        errno = ENAMETOOLONG;
        length = -1;
      }
    }
  }
  close_keeping_errno(link_fd);
  if (length < 0) return -1;
  if (length == 0) {
    errno = ENOENT;
    return -1;
  }
  if (text[0] == '/') {
    int root = open("/", kLookup);
    if (root < 0) return -1;
    close(*fd);
    *fd = root;
  }
  return splice(rest, end, text, static_cast<size_t>(length)) ? 0 : -1;
}

// Resolves rest from the directory open as fd (taken over).  Returns the
// descriptor of the directory reached, or -1 with errno set.
int resolve(int fd, Remaining* rest) {
  int links = 0;
  while (fd >= 0) {
    while (rest->at < rest->length && rest->text[rest->at] == '/') ++rest->at;
    if (rest->at == rest->length) break;
    size_t end = rest->at;
    while (end < rest->length && rest->text[end] != '/') ++end;
    size_t name_length = end - rest->at;
    if (name_length > NAME_MAX) {
      close(fd);
      errno = ENAMETOOLONG;
      return -1;
    }
    char name[NAME_MAX + 1];
    memcpy(name, rest->text + rest->at, name_length);
    name[name_length] = '\0';
    int next = openat(fd, name, kLookup);
    if (next >= 0) {
      close(fd);
      fd = next;
      rest->at = end;
      continue;
    }
    // Without following it, a link is no directory: it is looked at.
    if (errno != ENOTDIR || follow(&fd, name, rest, end, &links) != 0) {
      close_keeping_errno(fd);
      return -1;
    }
  }
  return fd;
}

// Resolves the first length bytes of text from start_fd (taken over).
int resolve_text(int start_fd, const char* text, size_t length) {
  if (start_fd < 0) return -1;
  Remaining rest = {static_cast<char*>(malloc(length + 1)), length, 0};
  if (rest.text == nullptr) {
    close_keeping_errno(start_fd);
    return -1;
  }
  memcpy(rest.text, text, length);
  rest.text[length] = '\0';
  int fd = resolve(start_fd, &rest);
  int saved = errno;
  free(rest.text);
  errno = saved;
  return fd;
}

}  // namespace

int open_operand_directory(const char* path, size_t length) {
  int start = open(length > 0 && path[0] == '/' ? "/" : ".", kLookup);
  return resolve_text(start, path, length);
}

int open_directory_component(int directory_fd, const char* name) {
  if (name[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  // A directory itself, as most are, takes one lookup.
  int fd = openat(directory_fd, name, kLookup);
  if (fd >= 0 || errno != ENOTDIR) return fd;
  int start =
      directory_fd == AT_FDCWD ? open(".", kLookup) : fcntl(directory_fd, F_DUPFD_CLOEXEC, 0);
  return resolve_text(start, name, strlen(name));
}

}  // namespace brn
