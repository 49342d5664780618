// Test helpers: temporary directories, child processes, files.
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

namespace brn_test {

namespace {

// Gives tests scratch directories, capture of the test process's own output, and file helpers that
// record a test failure instead of returning an error. Temporary directories and redirected
// streams are undone by destructors. The directory named here holds program copies shared by the
// whole process: it stays empty until the first copy is wanted and is removed at exit.
std::string g_programs_dir;

void remove_programs_dir() {
  if (!g_programs_dir.empty()) remove_tree(g_programs_dir);
}

}  // namespace

TempDir::TempDir() {
  char name[] = "/tmp/brn-test-XXXXXX";
  if (mkdtemp(name) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    return;
  }
  // mkdtemp creates the directory with mode 0700; a child running as 65534 must be able to enter
  // it and create files. chmod is not subject to the umask.
  chmod(name, 0777);
  path_ = name;
}

TempDir::~TempDir() {
  if (!path_.empty()) remove_tree(path_);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

bool can_drop_privileges() { return geteuid() == 0; }

CapturedStreams::CapturedStreams(bool shared) {
  // Text buffered before the capture still belongs to the real streams.
  fflush(stdout);
  fflush(stderr);
  saved_out_ = dup(STDOUT_FILENO);
  saved_err_ = dup(STDERR_FILENO);
  out_path_ = dir_.file("out");
  err_path_ = shared ? out_path_ : dir_.file("err");
  int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  // When shared, both descriptors refer to one open file, so the two streams' writes follow each
  // other and do not overwrite.
  int err = shared ? dup(out) : open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  close(out);
  close(err);
}

CapturedStreams::~CapturedStreams() { restore(); }

void CapturedStreams::restore() {
  // A negative descriptor marks streams already restored, which makes the destructor harmless
  // after an explicit call.
  if (saved_out_ < 0) return;
  // The flush must precede the dup2 calls, or captured text would land on the real streams.
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out_, STDOUT_FILENO);
  dup2(saved_err_, STDERR_FILENO);
  close(saved_out_);
  close(saved_err_);
  saved_out_ = saved_err_ = -1;
}

std::string CapturedStreams::out() {
  fflush(stdout);
  return read_file(out_path_);
}

std::string CapturedStreams::err() {
  fflush(stderr);
  return read_file(err_path_);
}

// Copies the program to a place uid 65534 can reach and run, and reuses the copy on later calls.
// Copies are keyed by the last path component alone, so programs sharing that name would share the
// first copy.
std::string program_for_nobody(const std::string& program) {
  if (g_programs_dir.empty()) {
    char name[] = "/tmp/brn-programs-XXXXXX";
    if (mkdtemp(name) == nullptr) return program;
    chmod(name, 0755);
    g_programs_dir = name;
    atexit(remove_programs_dir);
  }
  std::string base = program.substr(program.find_last_of('/') + 1);
  std::string copy = g_programs_dir + "/" + base;
  if (!exists(copy)) {
    write_file(copy, read_file(program), 0755);
  }
  return copy;
}

void write_file(const std::string& path, const std::string& content, mode_t mode) {
  if (int error = try_write_file(path, content, mode)) {
    ADD_FAILURE() << "open " << path << ": " << strerror(error);
  }
}

// lstat makes a dangling symbolic link count as existing.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

struct stat stat_of(const std::string& path) {
  struct stat st;
  // After a failed lstat the caller gets zeroed fields along with the recorded failure.
  memset(&st, 0, sizeof st);
  if (lstat(path.c_str(), &st) != 0) ADD_FAILURE() << "lstat " << path << ": " << strerror(errno);
  return st;
}

void set_times(const std::string& path, struct timespec atime, struct timespec mtime,
               bool no_follow) {
  struct timespec times[2] = {atime, mtime};
  if (utimensat(AT_FDCWD, path.c_str(), times, no_follow ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
    ADD_FAILURE() << "utimensat " << path << ": " << strerror(errno);
  }
}

// Walks the tree with a stack of directories still to list. Keys are relative to root and start
// with a slash, as in "/a/b"; root itself has no entry. Symbolic links are recorded but not
// followed, since stat_of uses lstat. A root-owned 0644 file holding "x" gives "33188 0:0 x", the
// mode being decimal with its file type bits.
std::map<std::string, std::string> snapshot(const std::string& root, bool with_times) {
  std::map<std::string, std::string> entries;
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    std::string rel = pending.back();
    pending.pop_back();
    for (const std::string& name : list_dir(root + rel)) {
      std::string path = rel + "/" + name;
      struct stat st = stat_of(root + path);
      std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                          std::to_string(st.st_gid);
      if (with_times) {
        state += " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
      }
      if (S_ISREG(st.st_mode)) state += " " + read_file(root + path);
      if (S_ISDIR(st.st_mode)) pending.push_back(path);
      entries[path] = state;
    }
  }
  return entries;
}

}  // namespace brn_test
