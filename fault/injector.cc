// Fault injector for the *_fi test builds: every wrapped library call is
// counted; the N-th call of one chosen function can fail with a chosen
// error, and the N-th call of any function can run actions first, so that a
// test plays another process's move (a race) at exactly that point.
//
// The programs are linked with -Wl,--wrap=<fn> for each function below, so
// their calls (and those of their libraries) land in __wrap_<fn>, which
// either fails or passes on to __real_<fn>.  Calls the C library makes
// internally are not affected.
//
// Environment, failures:
//   BRN_FI_FUNC    name of the function to fail (as listed in kNames)
//   BRN_FI_CALL    which call of it fails, counted from 1
//   BRN_FI_ERRNO   the error number to fail with; 0 asks write for a short
//                  write (half the bytes), -1 for a write that stores
//                  nothing and reports no error, and EEXIST asks mkdir and mkdirat to create
//                  the directory first, as a concurrent run would
//   BRN_FI_REFUSE_COPY_RANGE  an error number that every copy_file_range
//                  call fails with, as on a file system that cannot copy
//                  in the kernel, so that the read/write loop is reached
//   BRN_FI_REFUSE_EXCHANGE  an error number that every renameat2 with
//                  RENAME_EXCHANGE fails with, as on a file system that
//                  cannot exchange two names
//   BRN_FI_REFUSE_FSTATFS  an error number that every fstatfs call fails
//                  with, so that no file system is known and each file is
//                  flushed on its own
//   BRN_FI_REPORT  file to append the report to: a FIRED line when the
//                  failure is injected, an ACTED line per action run, and at
//                  exit the call counts and anything the process left open
//                  (descriptors, children, blocks from the wrapped allocators)
//   BRN_FI_TRACE   when set, a CALL line "CALL <pid> <function> <N>" for every
//                  counted call as it is made, so that tests can check the
//                  order of a program's effects
//
// Environment, actions (another process's moves):
//   BRN_FI_ACTION, BRN_FI_ACTION2 ... BRN_FI_ACTION9, each
//       <function> <N>[+] [after] <step> [; <step>]...
//   runs the steps in order when the N-th call of <function> (counted as for
//   failures, the 64-bit aliases together) is made, and with "+" at every
//   later call too: before the real call, or right after it returns with
//   "after" (its result and errno are kept).
//   An action and a failure may name the same call; the action runs first.
//   Steps, with paths relative to the working directory of the moment:
//       rename FROM TO         symlink CONTENT LINK    link FROM TO
//       exchange A B           swaps the two names in one step
//                              (renameat2 with RENAME_EXCHANGE)
//       unlink PATH            mkdir PATH              rmdir PATH
//       mkfifo PATH            chmod PATH OCTAL        chown PATH UID GID
//       write PATH TEXT        creates or truncates PATH (mode 0644) and
//                              writes TEXT
//       openas UID PATH        a process of user UID (group UID, no other
//                              groups) opens PATH for reading, as that user
//                              racing the program would; the step fails with
//                              the error the open gave (needs root)
//       map PATH               maps PATH shared and writable and keeps the
//                              mapping, as a process that opened the file
//                              earlier would
//       mapwrite PATH TEXT     writes TEXT at offset 0 through PATH's mapping
//                              (mapped now when no earlier map step did);
//                              the file's size does not change
//   TEXT is one word; \n, \t, \s (blank) and \\ stand for themselves.  A
//   step that fails is reported in its ACTED line and does not stop the
//   others.  The steps run with this process's rights (a test that needs a
//   file of another user chowns it beforehand or with a chown step).
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

enum Fn {
  f_open,
  f_openat,
  f_read,
  f_write,
  f_copy_file_range,
  f_lseek,
  f_close,
  f_fstat,
  f_fstatat,
  f_stat,
  f_lstat,
  f_rename,
  f_renameat,
  f_unlink,
  f_unlinkat,
  f_mkstemp,
  f_mkdir,
  f_chown,
  f_lchown,
  f_chmod,
  f_fchown,
  f_fchmod,
  f_utimensat,
  f_futimens,
  f_utimes,
  f_lutimes,
  f_futimes,
  f_fsync,
  f_fdatasync,
  f_gettimeofday,
  f_clock_gettime,
  f_localtime_r,
  f_mktime,
  f_timegm,
  f_posix_spawnp,
  f_posix_spawn,
  f_fork,
  f_execvp,
  f_waitpid,
  f_fopen,
  f_fclose,
  f_fputs,
  f_fprintf,
  f_fwrite,
  f_fputc,
  f_fflush,
  f_malloc,
  f_calloc,
  f_realloc,
  f_ftruncate,
  f_mkdirat,
  f_mkdtemp,
  f_rmdir,
  f_fchownat,
  f_fchmodat,
  f_link,
  f_linkat,
  f_syncfs,
  f_fstatfs,
  f_count
};

// Names as BRN_FI_FUNC gives them; the 64-bit aliases count as the same function.
const char* const kNames[f_count] = {
    "open",          "openat",      "read",     "write",   "copy_file_range", "lseek",
    "close",         "fstat",       "fstatat",  "stat",    "lstat",           "rename",
    "renameat",      "unlink",      "unlinkat", "mkstemp", "mkdir",           "chown",
    "lchown",        "chmod",       "fchown",   "fchmod",  "utimensat",       "futimens",
    "utimes",        "lutimes",     "futimes",  "fsync",   "fdatasync",       "gettimeofday",
    "clock_gettime", "localtime_r", "mktime",   "timegm",  "posix_spawnp",    "posix_spawn",
    "fork",          "execvp",      "waitpid",  "fopen",   "fclose",          "fputs",
    "fprintf",       "fwrite",      "fputc",    "fflush",  "malloc",          "calloc",
    "realloc",       "ftruncate",   "mkdirat",  "mkdtemp", "rmdir",           "fchownat",
    "fchmodat",      "link",        "linkat",   "syncfs",  "fstatfs"};

long g_counts[f_count];
bool g_ready = false;
int g_target = -1;
long g_call = 0;
int g_errno = 0;
int g_refuse_copy_range = 0;
int g_refuse_fstatfs = 0;
int g_refuse_exchange = 0;
const char* g_report = nullptr;
// BRN_FI_TRACE set: every counted call is reported, in order.
bool g_trace = false;

}  // namespace

extern "C" {
int __real_open(const char* path, int flags, ...);
ssize_t __real_write(int fd, const void* buf, size_t n);
int __real_close(int fd);
int __real_mkdir(const char* path, mode_t mode);
int __real_rename(const char* a, const char* b);
int __real_unlink(const char* p);
int __real_link(const char* a, const char* b);
int __real_rmdir(const char* p);
int __real_chmod(const char* p, mode_t m);
int __real_chown(const char* p, uid_t u, gid_t g);
int __real_fstat(int fd, struct stat* st);
int __real_renameat2(int da, const char* a, int db, const char* b, unsigned fl);
pid_t __real_waitpid(pid_t pid, int* status, int options);
pid_t __real_fork();
void* __real_malloc(size_t n);
void* __real_calloc(size_t count, size_t n);
void* __real_realloc(void* p, size_t n);
void __real_free(void* p);
}

namespace {

void parse_actions();

void init() {
  if (g_ready) return;
  g_ready = true;
  g_report = getenv("BRN_FI_REPORT");
  g_trace = getenv("BRN_FI_TRACE") != nullptr;
  parse_actions();
  const char* refuse = getenv("BRN_FI_REFUSE_COPY_RANGE");
  if (refuse != nullptr) g_refuse_copy_range = static_cast<int>(strtol(refuse, nullptr, 10));
  const char* refuse_exchange = getenv("BRN_FI_REFUSE_EXCHANGE");
  if (refuse_exchange != nullptr) {
    g_refuse_exchange = static_cast<int>(strtol(refuse_exchange, nullptr, 10));
  }
  const char* refuse_fstatfs = getenv("BRN_FI_REFUSE_FSTATFS");
  if (refuse_fstatfs != nullptr)
    g_refuse_fstatfs = static_cast<int>(strtol(refuse_fstatfs, nullptr, 10));
  const char* name = getenv("BRN_FI_FUNC");
  const char* call = getenv("BRN_FI_CALL");
  const char* err = getenv("BRN_FI_ERRNO");
  if (name == nullptr || call == nullptr) return;
  for (int i = 0; i < f_count; ++i) {
    if (strcmp(name, kNames[i]) == 0) g_target = i;
  }
  g_call = strtol(call, nullptr, 10);
  g_errno = err != nullptr ? static_cast<int>(strtol(err, nullptr, 10)) : EIO;
}

void report(const char* line) {
  if (g_report == nullptr) return;
  int fd = __real_open(g_report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  size_t n = strlen(line);
  if (__real_write(fd, line, n) != static_cast<ssize_t>(n)) {
    // The driver sees a missing line as a run that was not reported.
  }
  __real_close(fd);
}

// ---------------------------------------------------------------------------
// Actions

constexpr int kMaxActions = 9;
constexpr int kMaxSteps = 8;
constexpr int kMaxWords = 4;
constexpr size_t kWordBytes = 512;

struct Step {
  int words;
  char word[kMaxWords][kWordBytes];
};

struct Action {
  int fn;
  long call;
  // Run at every call from the call-th on.
  bool every;
  bool after;
  int steps;
  Step step[kMaxSteps];
};

Action g_actions[kMaxActions];
int g_action_count = 0;
// The action whose "after" steps wait for the real call to return.
const Action* g_after_pending = nullptr;

struct Mapping {
  char path[kWordBytes];
  char* data;
  size_t length;
};
constexpr int kMaxMappings = 4;
Mapping g_mappings[kMaxMappings];

// Copies a TEXT word with its escapes undone.
void unescape(char* word) {
  char* out = word;
  for (const char* in = word; *in != '\0'; ++in) {
    if (*in != '\\' || in[1] == '\0') {
      *out++ = *in;
      continue;
    }
    ++in;
    *out++ = *in == 'n' ? '\n' : *in == 't' ? '\t' : *in == 's' ? ' ' : *in;
  }
  *out = '\0';
}

// Reads one action text; a text that does not parse is reported and ignored.
void parse_action(const char* text) {
  if (g_action_count == kMaxActions) return;
  Action* a = &g_actions[g_action_count];
  *a = Action{};
  a->fn = -1;
  // Words, with ";" as a word of its own between steps.
  char words[kMaxSteps * (kMaxWords + 1) + 3][kWordBytes];
  int count = 0;
  const char* p = text;
  while (*p != '\0' && count < static_cast<int>(sizeof words / sizeof words[0])) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    size_t n = 0;
    if (*p == ';') {
      words[count][n++] = *p++;
    } else {
      while (*p != '\0' && *p != ' ' && *p != '\t' && *p != ';' && n + 1 < kWordBytes) {
        words[count][n++] = *p++;
      }
    }
    words[count][n] = '\0';
    ++count;
  }
  int i = 0;
  if (count < 3) goto bad;
  for (int f = 0; f < f_count; ++f) {
    if (strcmp(words[0], kNames[f]) == 0) a->fn = f;
  }
  {
    char* end = nullptr;
    a->call = strtol(words[1], &end, 10);
    a->every = *end == '+';
    if (a->every) ++end;
    if (a->fn < 0 || a->call <= 0 || *end != '\0') goto bad;
  }
  i = 2;
  if (strcmp(words[i], "after") == 0) {
    a->after = true;
    ++i;
  }
  while (i < count && a->steps < kMaxSteps) {
    Step* step = &a->step[a->steps++];
    while (i < count && strcmp(words[i], ";") != 0) {
      if (step->words < kMaxWords) memcpy(step->word[step->words++], words[i], kWordBytes);
      ++i;
    }
    ++i;  // the ";"
    if (step->words == 0) --a->steps;
  }
  ++g_action_count;
  return;
bad:
  char line[160];
  snprintf(line, sizeof line, "ACTED %d unparsed action\n", static_cast<int>(getpid()));
  report(line);
}

void parse_actions() {
  char name[] = "BRN_FI_ACTION0";
  for (int k = 1; k <= kMaxActions; ++k) {
    name[sizeof name - 2] = static_cast<char>('0' + k);
    const char* text = getenv(k == 1 ? "BRN_FI_ACTION" : name);
    if (text != nullptr) parse_action(text);
  }
}

Mapping* mapping_of(const char* path, bool create) {
  for (Mapping& m : g_mappings) {
    if (m.data != nullptr && strcmp(m.path, path) == 0) return &m;
  }
  if (!create) return nullptr;
  for (Mapping& m : g_mappings) {
    if (m.data != nullptr) continue;
    int fd = __real_open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    void* data = MAP_FAILED;
    if (__real_fstat(fd, &st) == 0 && st.st_size > 0) {
      data =
          mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    // The mapping outlives the descriptor, as the other process's would.
    __real_close(fd);
    if (data == MAP_FAILED) return nullptr;
    snprintf(m.path, sizeof m.path, "%s", path);
    m.data = static_cast<char*>(data);
    m.length = static_cast<size_t>(st.st_size);
    return &m;
  }
  return nullptr;
}

// Runs one step; 0 or the errno of its failure.
int run_step(Step* step) {
  char(*w)[kWordBytes] = step->word;
  int n = step->words;
  const char* verb = w[0];
  int r = -1;
  errno = EINVAL;
  if (strcmp(verb, "rename") == 0 && n == 3) {
    r = __real_rename(w[1], w[2]);
  } else if (strcmp(verb, "symlink") == 0 && n == 3) {
    r = symlink(w[1], w[2]);
  } else if (strcmp(verb, "link") == 0 && n == 3) {
    r = __real_link(w[1], w[2]);
  } else if (strcmp(verb, "exchange") == 0 && n == 3) {
    r = __real_renameat2(AT_FDCWD, w[1], AT_FDCWD, w[2], RENAME_EXCHANGE);
  } else if (strcmp(verb, "unlink") == 0 && n == 2) {
    r = __real_unlink(w[1]);
  } else if (strcmp(verb, "mkdir") == 0 && n == 2) {
    r = __real_mkdir(w[1], 0755);
  } else if (strcmp(verb, "rmdir") == 0 && n == 2) {
    r = __real_rmdir(w[1]);
  } else if (strcmp(verb, "mkfifo") == 0 && n == 2) {
    r = mkfifo(w[1], 0666);
  } else if (strcmp(verb, "chmod") == 0 && n == 3) {
    r = __real_chmod(w[1], static_cast<mode_t>(strtol(w[2], nullptr, 8)));
  } else if (strcmp(verb, "chown") == 0 && n == 4) {
    r = __real_chown(w[1], static_cast<uid_t>(strtol(w[2], nullptr, 10)),
                     static_cast<gid_t>(strtol(w[3], nullptr, 10)));
  } else if (strcmp(verb, "write") == 0 && n == 3) {
    unescape(w[2]);
    int fd = __real_open(w[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      size_t len = strlen(w[2]);
      r = __real_write(fd, w[2], len) == static_cast<ssize_t>(len) ? 0 : -1;
      __real_close(fd);
    }
  } else if (strcmp(verb, "openas") == 0 && n == 3) {
    pid_t pid = __real_fork();
    if (pid == 0) {
      gid_t id = static_cast<gid_t>(strtol(w[1], nullptr, 10));
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(EPERM);
      int fd = __real_open(w[2], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      _exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    if (pid > 0 && __real_waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
      r = WEXITSTATUS(status) == 0 ? 0 : -1;
      errno = WEXITSTATUS(status);
    }
  } else if (strcmp(verb, "map") == 0 && n == 2) {
    r = mapping_of(w[1], true) != nullptr ? 0 : -1;
  } else if (strcmp(verb, "mapwrite") == 0 && n == 3) {
    unescape(w[2]);
    Mapping* m = mapping_of(w[1], true);
    if (m != nullptr) {
      size_t len = strlen(w[2]);
      memcpy(m->data, w[2], len < m->length ? len : m->length);
      r = 0;
    }
  }
  return r == 0 ? 0 : errno;
}

void run_action(const Action* a, long n) {
  int saved = errno;
  for (int i = 0; i < a->steps; ++i) {
    Step* step = const_cast<Step*>(&a->step[i]);
    int failed = run_step(step);
    char line[kWordBytes + 128];
    snprintf(line, sizeof line, "ACTED %d %s %ld %s %s %d\n", static_cast<int>(getpid()),
             kNames[a->fn], n, step->word[0], step->words > 1 ? step->word[1] : "", failed);
    report(line);
  }
  errno = saved;
}

// Counts the call and runs the actions due before it; true when this is the
// call to fail (errno is then set).
bool fail(Fn fn) {
  init();
  long n = ++g_counts[fn];
  if (g_trace) {
    char call_line[96];
    snprintf(call_line, sizeof call_line, "CALL %d %s %ld\n", static_cast<int>(getpid()),
             kNames[fn], n);
    int saved = errno;
    report(call_line);
    errno = saved;
  }
  for (int i = 0; i < g_action_count; ++i) {
    const Action* a = &g_actions[i];
    if (a->fn != fn || (a->every ? n < a->call : n != a->call)) continue;
    if (a->after) {
      g_after_pending = a;
    } else {
      run_action(a, n);
    }
  }
  if (fn != g_target || n != g_call) return false;
  // A failed call returns at once: what was to follow it runs now.
  if (g_after_pending != nullptr) {
    const Action* a = g_after_pending;
    g_after_pending = nullptr;
    run_action(a, n);
  }
  char line[128];
  snprintf(line, sizeof line, "FIRED %d %s %ld %d\n", static_cast<int>(getpid()), kNames[fn], n,
           g_errno);
  int saved = errno;
  report(line);
  errno = saved;
  errno = g_errno;
  return true;
}

// Runs the steps of an "after" action once the real call has returned;
// passes the call's result through.
template <typename T>
T done(T result) {
  if (g_after_pending != nullptr) {
    const Action* a = g_after_pending;
    g_after_pending = nullptr;
    run_action(a, g_counts[a->fn]);
  }
  return result;
}

// Blocks from the wrapped allocators that are not yet freed, so that a
// buffer the program forgot shows at exit.  Frees of blocks that the
// C library or libbsd allocated are not in the table and are ignored.
constexpr size_t kLiveSlots = 1 << 14;
void* g_live[kLiveSlots];
long g_live_count = 0;

size_t slot_of(void* p) { return (reinterpret_cast<uintptr_t>(p) >> 4) * 2654435761u % kLiveSlots; }

void remember(void* p) {
  if (p == nullptr) return;
  for (size_t i = slot_of(p), k = 0; k < kLiveSlots; ++k, i = (i + 1) % kLiveSlots) {
    if (g_live[i] == nullptr || g_live[i] == reinterpret_cast<void*>(1)) {
      g_live[i] = p;
      ++g_live_count;
      return;
    }
  }
}

void forget(void* p) {
  if (p == nullptr) return;
  for (size_t i = slot_of(p), k = 0; k < kLiveSlots; ++k, i = (i + 1) % kLiveSlots) {
    if (g_live[i] == nullptr) return;
    if (g_live[i] == p) {
      // A tombstone keeps later entries of the same probe chain reachable.
      g_live[i] = reinterpret_cast<void*>(1);
      --g_live_count;
      return;
    }
  }
}

// At exit: the call counts, then what the process still holds.
__attribute__((destructor)) void report_at_exit() {
  init();
  if (g_report == nullptr) return;
  int pid = static_cast<int>(getpid());
  char line[4200];
  for (int i = 0; i < f_count; ++i) {
    if (g_counts[i] == 0) continue;
    snprintf(line, sizeof line, "COUNT %d %s %ld\n", pid, kNames[i], g_counts[i]);
    report(line);
  }
  DIR* dir = opendir("/proc/self/fd");
  if (dir != nullptr) {
    while (struct dirent* entry = readdir(dir)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      int fd = atoi(entry->d_name);
      if (fd <= 2 || fd == dirfd(dir)) continue;
      char link[64], where[4096];
      snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      ssize_t n = readlink(link, where, sizeof where - 1);
      where[n > 0 ? n : 0] = '\0';
      snprintf(line, sizeof line, "LEAKFD %d %d %s\n", pid, fd, where);
      report(line);
    }
    closedir(dir);
  }
  int status = 0;
  pid_t child = __real_waitpid(-1, &status, WNOHANG);
  if (child != -1) {
    snprintf(line, sizeof line, "LEAKCHILD %d %d\n", pid, static_cast<int>(child));
    report(line);
  }
  if (g_live_count != 0) {
    snprintf(line, sizeof line, "LEAKMEM %d %ld\n", pid, g_live_count);
    report(line);
  }
  snprintf(line, sizeof line, "EXIT %d\n", pid);
  report(line);
}

}  // namespace

// Each wrapper: count, maybe fail the way the function fails, else pass on.
#define WRAP_INT(fn, name, params, args) \
  extern "C" int __real_##name params;   \
  extern "C" int __wrap_##name params {  \
    if (fail(fn)) return -1;             \
    return done(__real_##name args);     \
  }

WRAP_INT(f_fstat, fstat, (int fd, struct stat* st), (fd, st))
WRAP_INT(f_fstat, fstat64, (int fd, struct stat64* st), (fd, st))
WRAP_INT(f_fstatat, fstatat, (int dir, const char* p, struct stat* st, int fl), (dir, p, st, fl))
WRAP_INT(f_fstatat, fstatat64, (int dir, const char* p, struct stat64* st, int fl),
         (dir, p, st, fl))
WRAP_INT(f_stat, stat, (const char* p, struct stat* st), (p, st))
WRAP_INT(f_stat, stat64, (const char* p, struct stat64* st), (p, st))
WRAP_INT(f_lstat, lstat, (const char* p, struct stat* st), (p, st))
WRAP_INT(f_lstat, lstat64, (const char* p, struct stat64* st), (p, st))
WRAP_INT(f_rename, rename, (const char* a, const char* b), (a, b))
WRAP_INT(f_renameat, renameat, (int da, const char* a, int db, const char* b), (da, a, db, b))
WRAP_INT(f_unlink, unlink, (const char* p), (p))
// A directory removed relative to a descriptor is the same step as rmdir,
// and counts as one.
extern "C" int __real_unlinkat(int d, const char* p, int fl);
extern "C" int __wrap_unlinkat(int d, const char* p, int fl) {
  if (fail((fl & AT_REMOVEDIR) != 0 ? f_rmdir : f_unlinkat)) return -1;
  return done(__real_unlinkat(d, p, fl));
}
WRAP_INT(f_mkstemp, mkstemp, (char* t), (t))
WRAP_INT(f_mkstemp, mkstemp64, (char* t), (t))
WRAP_INT(f_chown, chown, (const char* p, uid_t u, gid_t g), (p, u, g))
WRAP_INT(f_lchown, lchown, (const char* p, uid_t u, gid_t g), (p, u, g))
WRAP_INT(f_chmod, chmod, (const char* p, mode_t m), (p, m))
WRAP_INT(f_fchown, fchown, (int fd, uid_t u, gid_t g), (fd, u, g))
WRAP_INT(f_fchmod, fchmod, (int fd, mode_t m), (fd, m))
WRAP_INT(f_utimensat, utimensat, (int d, const char* p, const struct timespec t[2], int fl),
         (d, p, t, fl))
WRAP_INT(f_futimens, futimens, (int fd, const struct timespec t[2]), (fd, t))
WRAP_INT(f_utimes, utimes, (const char* p, const struct timeval t[2]), (p, t))
WRAP_INT(f_lutimes, lutimes, (const char* p, const struct timeval t[2]), (p, t))
WRAP_INT(f_futimes, futimes, (int fd, const struct timeval t[2]), (fd, t))
WRAP_INT(f_fsync, fsync, (int fd), (fd))
WRAP_INT(f_fdatasync, fdatasync, (int fd), (fd))
WRAP_INT(f_gettimeofday, gettimeofday, (struct timeval * tv, void* tz), (tv, tz))
WRAP_INT(f_clock_gettime, clock_gettime, (clockid_t c, struct timespec* ts), (c, ts))
WRAP_INT(f_fflush, fflush, (FILE * f), (f))
WRAP_INT(f_ftruncate, ftruncate, (int fd, off_t n), (fd, n))
WRAP_INT(f_ftruncate, ftruncate64, (int fd, off64_t n), (fd, n))
WRAP_INT(f_rmdir, rmdir, (const char* p), (p))
WRAP_INT(f_fchownat, fchownat, (int d, const char* p, uid_t u, gid_t g, int fl), (d, p, u, g, fl))
WRAP_INT(f_fchmodat, fchmodat, (int d, const char* p, mode_t m, int fl), (d, p, m, fl))
WRAP_INT(f_link, link, (const char* a, const char* b), (a, b))
WRAP_INT(f_linkat, linkat, (int da, const char* a, int db, const char* b, int fl),
         (da, a, db, b, fl))
WRAP_INT(f_syncfs, syncfs, (int fd), (fd))

// Like copy_file_range's refusal: a file system this run cannot tell.
#define WRAP_FSTATFS(name, type)                   \
  extern "C" int __real_##name(int fd, type* st);  \
  extern "C" int __wrap_##name(int fd, type* st) { \
    if (fail(f_fstatfs)) return -1;                \
    if (g_refuse_fstatfs != 0) {                   \
      errno = g_refuse_fstatfs;                    \
      return -1;                                   \
    }                                              \
    return done(__real_##name(fd, st));            \
  }
WRAP_FSTATFS(fstatfs, struct statfs)
WRAP_FSTATFS(fstatfs64, struct statfs64)

extern "C" {

static int open_mode(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}

int __real_openat(int dir, const char* path, int flags, ...);

#define WRAP_OPEN(name)                                 \
  int __wrap_##name(const char* path, int flags, ...) { \
    va_list args;                                       \
    va_start(args, flags);                              \
    int mode = open_mode(flags, args);                  \
    va_end(args);                                       \
    if (fail(f_open)) return -1;                        \
    return done(__real_open(path, flags, mode));        \
  }
WRAP_OPEN(open)
WRAP_OPEN(open64)

#define WRAP_OPENAT(name)                                        \
  int __wrap_##name(int dir, const char* path, int flags, ...) { \
    va_list args;                                                \
    va_start(args, flags);                                       \
    int mode = open_mode(flags, args);                           \
    va_end(args);                                                \
    if (fail(f_openat)) return -1;                               \
    return done(__real_openat(dir, path, flags, mode));          \
  }
WRAP_OPENAT(openat)
WRAP_OPENAT(openat64)

ssize_t __real_read(int fd, void* buf, size_t n);
ssize_t __wrap_read(int fd, void* buf, size_t n) {
  if (fail(f_read)) return -1;
  return done(__real_read(fd, buf, n));
}

// With _FORTIFY_SOURCE the compiler calls these checked entry points in
// place of open, openat and read; they count as those functions.
int __real___open_2(const char* path, int flags);
int __wrap___open_2(const char* path, int flags) {
  if (fail(f_open)) return -1;
  return done(__real___open_2(path, flags));
}
int __real___openat_2(int dir, const char* path, int flags);
int __wrap___openat_2(int dir, const char* path, int flags) {
  if (fail(f_openat)) return -1;
  return done(__real___openat_2(dir, path, flags));
}
ssize_t __real___read_chk(int fd, void* buf, size_t n, size_t size);
ssize_t __wrap___read_chk(int fd, void* buf, size_t n, size_t size) {
  if (fail(f_read)) return -1;
  return done(__real___read_chk(fd, buf, n, size));
}

ssize_t __wrap_write(int fd, const void* buf, size_t n) {
  if (fail(f_write)) {
    // A full disk often takes part of a block before it refuses the rest.
    // A zero count is the short write of a single byte; it sets no errno.
    if (g_errno == 0) return n > 1 ? __real_write(fd, buf, n / 2) : 0;
    if (g_errno == -1) {
      errno = 0;
      return 0;
    }
    return -1;
  }
  return done(__real_write(fd, buf, n));
}

ssize_t __real_copy_file_range(int in, off64_t* in_offset, int out, off64_t* out_offset, size_t n,
                               unsigned flags);
ssize_t __wrap_copy_file_range(int in, off64_t* in_offset, int out, off64_t* out_offset, size_t n,
                               unsigned flags) {
  if (fail(f_copy_file_range)) return -1;
  if (g_refuse_copy_range != 0) {
    errno = g_refuse_copy_range;
    return -1;
  }
  return __real_copy_file_range(in, in_offset, out, out_offset, n, flags);
}

off_t __real_lseek(int fd, off_t offset, int whence);
off_t __wrap_lseek(int fd, off_t offset, int whence) {
  if (fail(f_lseek)) return -1;
  return done(__real_lseek(fd, offset, whence));
}
off64_t __real_lseek64(int fd, off64_t offset, int whence);
off64_t __wrap_lseek64(int fd, off64_t offset, int whence) {
  if (fail(f_lseek)) return -1;
  return done(__real_lseek64(fd, offset, whence));
}

int __wrap_close(int fd) {
  if (fail(f_close)) {
    // Linux releases the descriptor even when close reports an error.
    int saved = errno;
    __real_close(fd);
    errno = saved;
    return -1;
  }
  return done(__real_close(fd));
}

int __wrap_mkdir(const char* path, mode_t mode) {
  if (fail(f_mkdir)) {
    // EEXIST stands for another process creating the directory first.
    if (errno == EEXIST) __real_mkdir(path, mode);
    errno = g_errno;
    return -1;
  }
  return done(__real_mkdir(path, mode));
}

int __real_mkdirat(int dir, const char* path, mode_t mode);
int __wrap_mkdirat(int dir, const char* path, mode_t mode) {
  if (fail(f_mkdirat)) {
    // As for mkdir: EEXIST stands for another process creating it first.
    if (errno == EEXIST) __real_mkdirat(dir, path, mode);
    errno = g_errno;
    return -1;
  }
  return done(__real_mkdirat(dir, path, mode));
}

int __wrap_renameat2(int da, const char* a, int db, const char* b, unsigned fl) {
  if (fail(f_renameat)) return -1;
  if ((fl & RENAME_EXCHANGE) != 0 && g_refuse_exchange != 0) {
    int result = done(-1);
    errno = g_refuse_exchange;
    return result;
  }
  return done(__real_renameat2(da, a, db, b, fl));
}

int __real_mkostemp(char* t, int fl);
int __wrap_mkostemp(char* t, int fl) {
  if (fail(f_mkstemp)) return -1;
  return done(__real_mkostemp(t, fl));
}

char* __real_mkdtemp(char* t);
char* __wrap_mkdtemp(char* t) {
  if (fail(f_mkdtemp)) return nullptr;
  return done(__real_mkdtemp(t));
}

struct tm* __real_localtime_r(const time_t* t, struct tm* out);
struct tm* __wrap_localtime_r(const time_t* t, struct tm* out) {
  if (fail(f_localtime_r)) return nullptr;
  return done(__real_localtime_r(t, out));
}

time_t __real_mktime(struct tm* fields);
time_t __wrap_mktime(struct tm* fields) {
  if (fail(f_mktime)) return static_cast<time_t>(-1);
  return done(__real_mktime(fields));
}

time_t __real_timegm(struct tm* fields);
time_t __wrap_timegm(struct tm* fields) {
  if (fail(f_timegm)) return static_cast<time_t>(-1);
  return done(__real_timegm(fields));
}

// The spawn calls return the error number instead of setting errno.
int __real_posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                        const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);
int __wrap_posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                        const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  if (fail(f_posix_spawnp)) return g_errno;
  return done(__real_posix_spawnp(pid, file, actions, attr, argv, envp));
}
int __real_posix_spawn(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);
int __wrap_posix_spawn(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  if (fail(f_posix_spawn)) return g_errno;
  return done(__real_posix_spawn(pid, file, actions, attr, argv, envp));
}

pid_t __real_fork();
pid_t __wrap_fork() {
  if (fail(f_fork)) return -1;
  return done(__real_fork());
}

int __real_execvp(const char* file, char* const argv[]);
int __wrap_execvp(const char* file, char* const argv[]) {
  if (fail(f_execvp)) return -1;
  return done(__real_execvp(file, argv));
}

pid_t __wrap_waitpid(pid_t pid, int* status, int options) {
  // An interrupted wait leaves the child running; the caller must wait again.
  if (fail(f_waitpid)) return -1;
  return done(__real_waitpid(pid, status, options));
}

FILE* __real_fopen(const char* path, const char* mode);
FILE* __wrap_fopen(const char* path, const char* mode) {
  if (fail(f_fopen)) return nullptr;
  return done(__real_fopen(path, mode));
}
FILE* __real_fopen64(const char* path, const char* mode);
FILE* __wrap_fopen64(const char* path, const char* mode) {
  if (fail(f_fopen)) return nullptr;
  return done(__real_fopen64(path, mode));
}

int __real_fclose(FILE* f);
int __wrap_fclose(FILE* f) {
  if (fail(f_fclose)) {
    // As with a failed final flush, the stream is gone all the same.
    int saved = errno;
    __real_fclose(f);
    errno = saved;
    return EOF;
  }
  return done(__real_fclose(f));
}

// A failed stream write marks the stream as a real one would, so that ferror
// tells the caller.
static void mark_error(FILE* f) { f->_flags |= _IO_ERR_SEEN; }

int __real_fputs(const char* s, FILE* f);
int __wrap_fputs(const char* s, FILE* f) {
  if (fail(f_fputs)) {
    mark_error(f);
    return EOF;
  }
  return done(__real_fputs(s, f));
}

int __wrap_fprintf(FILE* f, const char* format, ...) {
  if (fail(f_fprintf)) {
    mark_error(f);
    return -1;
  }
  va_list args;
  va_start(args, format);
  int r = vfprintf(f, format, args);
  va_end(args);
  return done(r);
}

// fprintf's checked form under _FORTIFY_SOURCE.
int __vfprintf_chk(FILE* f, int flag, const char* format, va_list args);
int __wrap___fprintf_chk(FILE* f, int flag, const char* format, ...) {
  if (fail(f_fprintf)) {
    mark_error(f);
    return -1;
  }
  va_list args;
  va_start(args, format);
  int r = __vfprintf_chk(f, flag, format, args);
  va_end(args);
  return done(r);
}

size_t __real_fwrite(const void* p, size_t size, size_t count, FILE* f);
size_t __wrap_fwrite(const void* p, size_t size, size_t count, FILE* f) {
  if (fail(f_fwrite)) {
    mark_error(f);
    return 0;
  }
  return done(__real_fwrite(p, size, count, f));
}

int __real_fputc(int c, FILE* f);
int __wrap_fputc(int c, FILE* f) {
  if (fail(f_fputc)) {
    mark_error(f);
    return EOF;
  }
  return done(__real_fputc(c, f));
}

void* __wrap_malloc(size_t n) {
  if (fail(f_malloc)) return nullptr;
  void* p = __real_malloc(n);
  remember(p);
  return p;
}

void* __wrap_calloc(size_t count, size_t n) {
  if (fail(f_calloc)) return nullptr;
  void* p = __real_calloc(count, n);
  remember(p);
  return p;
}

void* __wrap_realloc(void* old, size_t n) {
  if (fail(f_realloc)) return nullptr;
  void* p = __real_realloc(old, n);
  if (p != nullptr) {
    forget(old);
    remember(p);
  }
  return p;
}

void __wrap_free(void* p) {
  forget(p);
  __real_free(p);
}

}  // extern "C"
