// What brn_install leaves after a crash: a file system image is served to a
// loop device through a small FUSE file system of this test's own, which
// records every write and flush the file system sends to its disk.  One
// install runs on it per mode; the recorded writes are then replayed onto a
// copy of the image as it was before the install, up to every flush point
// and for a few random subsets of the writes between two flushes (the disk
// may have kept any of them), and each such state is mounted, so that the
// journal is recovered, and the targets are read.
//
// With -S and -S -b every target must be the old file or the new one, whole,
// in every state, both for one file and for several files installed into a
// directory by one call (each file on its own: the files are independent);
// -b and a direct install are shown for the record.
//
//   crash_consistency [--program PATH]
//
// Exits 77 (skipped) without root, FUSE, loop devices or the mkfs tools.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <fcntl.h>
#include <linux/loop.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#ifndef BRN_INSTALL_PROGRAM
#error "BRN_INSTALL_PROGRAM names the program under test"
#endif

namespace {

constexpr int kSkipped = 77;
constexpr size_t kImageSize = 32 << 20;
// Random subsets of the writes between two flushes, per interval.
constexpr int kSubsetsPerInterval = 3;

// ---------------------------------------------------------------------------
// The recording disk: one file, "disk", held in memory.

struct Op {
  bool flush;
  off_t offset;
  std::string data;
};

struct Disk {
  std::mutex lock;
  std::vector<char> image;
  std::vector<Op> log;
} g_disk;

int disk_getattr(const char* path, struct stat* st, struct fuse_file_info*) {
  memset(st, 0, sizeof *st);
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (strcmp(path, "/disk") != 0) return -ENOENT;
  st->st_mode = S_IFREG | 0600;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(kImageSize);
  return 0;
}

int disk_open(const char* path, struct fuse_file_info*) {
  return strcmp(path, "/disk") == 0 ? 0 : -ENOENT;
}

int disk_read(const char*, char* buf, size_t size, off_t offset, struct fuse_file_info*) {
  std::lock_guard<std::mutex> guard(g_disk.lock);
  if (offset >= static_cast<off_t>(kImageSize)) return 0;
  size = std::min(size, kImageSize - static_cast<size_t>(offset));
  memcpy(buf, g_disk.image.data() + offset, size);
  return static_cast<int>(size);
}

int disk_write(const char*, const char* buf, size_t size, off_t offset, struct fuse_file_info*) {
  std::lock_guard<std::mutex> guard(g_disk.lock);
  if (offset + size > kImageSize) return -ENOSPC;
  memcpy(g_disk.image.data() + offset, buf, size);
  g_disk.log.push_back({false, offset, std::string(buf, size)});
  return static_cast<int>(size);
}

int disk_fsync(const char*, int, struct fuse_file_info*) {
  std::lock_guard<std::mutex> guard(g_disk.lock);
  g_disk.log.push_back({true, 0, {}});
  return 0;
}

struct Server {
  struct fuse* fuse = nullptr;
  pthread_t thread;
};

void* serve(void* arg) {
  fuse_loop(static_cast<struct fuse*>(arg));
  return nullptr;
}

bool start_server(const std::string& mountpoint, Server* server) {
  static struct fuse_operations ops = {};
  ops.getattr = disk_getattr;
  ops.open = disk_open;
  ops.read = disk_read;
  ops.write = disk_write;
  ops.fsync = disk_fsync;
  char arg0[] = "crash_consistency";
  char* argv[] = {arg0, nullptr};
  struct fuse_args args = FUSE_ARGS_INIT(1, argv);
  server->fuse = fuse_new(&args, &ops, sizeof ops, nullptr);
  if (server->fuse == nullptr) return false;
  if (fuse_mount(server->fuse, mountpoint.c_str()) != 0) {
    fuse_destroy(server->fuse);
    return false;
  }
  pthread_create(&server->thread, nullptr, serve, server->fuse);
  return true;
}

void stop_server(Server* server) {
  fuse_exit(server->fuse);
  fuse_unmount(server->fuse);
  pthread_join(server->thread, nullptr);
  fuse_destroy(server->fuse);
}

// ---------------------------------------------------------------------------
// Loop devices and mounts.

// Attaches file to a free loop device; returns its descriptor and name.
int attach_loop(const std::string& file, std::string* device) {
  int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) return -1;
  int backing = open(file.c_str(), O_RDWR | O_CLOEXEC);
  int loop_fd = -1;
  // Another process may take the free device first: ask again.
  for (int attempt = 0; backing >= 0 && attempt < 50 && loop_fd < 0; ++attempt) {
    int n = ioctl(control, LOOP_CTL_GET_FREE);
    if (n < 0) break;
    *device = "/dev/loop" + std::to_string(n);
    loop_fd = open(device->c_str(), O_RDWR | O_CLOEXEC);
    if (loop_fd < 0) continue;
    struct loop_config config = {};
    config.fd = static_cast<__u32>(backing);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (ioctl(loop_fd, LOOP_CONFIGURE, &config) != 0) {
      close(loop_fd);
      loop_fd = -1;
    }
  }
  if (backing >= 0) close(backing);
  close(control);
  return loop_fd;
}

void detach_loop(int loop_fd) {
  ioctl(loop_fd, LOOP_CLR_FD, 0);
  close(loop_fd);
}

struct FileSystem {
  const char* name;
  const char* type;
  const char* mkfs;
  const char* options;  // of the mount the install runs on
  const char* replay_options;
};

const FileSystem kFileSystems[] = {
    {"ext4 noauto_da_alloc", "ext4", "mkfs.ext4 -q -F", "noauto_da_alloc", ""},
    {"xfs", "xfs", "mkfs.xfs -q -f", "", "nouuid"},
};

struct Mode {
  const char* name;
  std::vector<std::string> options;
  // Several files into the directory "dir" in one call; else "src" to "dst".
  bool directory_form;
  bool backup;
  bool promised;  // every target must be old or new, whole
};

// clang-format off
const Mode kModes[] = {
    {"-S",        {"-S", "-m", "644"},       false, false, true},
    {"-S -b",     {"-S", "-b", "-m", "644"}, false, true,  true},
    {"-b",        {"-b", "-m", "644"},       false, true,  false},
    {"direct",    {"-m", "644"},             false, false, false},
    {"-S dir",    {"-S", "-m", "644"},       true,  false, true},
    {"-S -b dir", {"-S", "-b", "-m", "644"}, true,  true,  true},
};
// clang-format on

const char* const kDirectoryFiles[] = {"one", "two", "three", "four"};

// The targets a mode installs, relative to the file system's root.
std::vector<std::string> targets_of(const Mode& mode) {
  if (!mode.directory_form) return {"dst"};
  std::vector<std::string> targets;
  for (const char* name : kDirectoryFiles) targets.push_back(std::string("dir/") + name);
  return targets;
}

std::string pattern(const std::string& word, size_t size) {
  std::string s;
  while (s.size() < size) s += word;
  s.resize(size);
  return s;
}
// Each target has contents of its own, so that one file's content under
// another's name does not pass.
std::string old_content(const std::string& target) {
  return pattern("old content of " + target + "\n", 48 * 1024);
}
std::string new_content(const std::string& target) {
  return pattern("new content of " + target + ", from the source\n", 80 * 1024);
}

bool write_whole(const std::string& path, const std::string& data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  return close(fd) == 0 && ok;
}

// "absent", "old", "new", "empty" or "partial" (anything else), with the
// contents of target.
std::string state_of(const std::string& path, const std::string& target) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? "absent" : "unreadable";
  std::string data;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
  close(fd);
  if (data == old_content(target)) return "old";
  if (data == new_content(target)) return "new";
  return data.empty() ? "empty" : "partial";
}

int run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The states one scenario's replay found, as "target" or "target,backup",
// counted per target.
using Tally = std::map<std::string, int>;

struct Scenario {
  std::string work;  // a directory of the test's own
  const FileSystem* fs;
  const Mode* mode;
  std::string program;
  std::string error;
  Tally tally;
};

bool make_file_system(const Scenario& s, const std::string& image) {
  int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(kImageSize)) != 0) return false;
  close(fd);
  // The small image is below xfs's usual minimum, which a test may lift.
  std::string command = std::string("TEST_DEV=1 TEST_DIR=1 QA_CHECK_FS=1 ") + s.fs->mkfs + " " +
                        image + " >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}

// Records the install: the image made, served through the recording disk,
// mounted, prepared and synced (the base of the replay), then the install
// and an unrelated file's fsync, which makes the journal commit whatever it
// holds by then, as a busy system's next commit would.
bool record(Scenario* s, std::vector<char>* base, std::vector<Op>* ops) {
  std::string image = s->work + "/made.img";
  std::string served = s->work + "/served";
  std::string mounted = s->work + "/mnt";
  mkdir(served.c_str(), 0700);
  mkdir(mounted.c_str(), 0755);
  if (!make_file_system(*s, image)) return s->error = "mkfs failed", false;
  {
    std::lock_guard<std::mutex> guard(g_disk.lock);
    g_disk.image.assign(kImageSize, 0);
    g_disk.log.clear();
    int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = fd < 0 ? -1 : pread(fd, g_disk.image.data(), kImageSize, 0);
    if (fd >= 0) close(fd);
    if (n != static_cast<ssize_t>(kImageSize)) return s->error = "cannot read the image", false;
  }
  Server server;
  if (!start_server(served, &server)) return s->error = "FUSE mount failed", false;
  std::string device;
  int loop_fd = attach_loop(served + "/disk", &device);
  bool ok = loop_fd >= 0;
  if (!ok) s->error = "no loop device for the served image";
  if (ok && mount(device.c_str(), mounted.c_str(), s->fs->type, 0, s->fs->options) != 0) {
    s->error = std::string("mount: ") + strerror(errno);
    ok = false;
  }
  if (ok) {
    // The sources lie outside the file system, as a build tree usually does,
    // so that the copy writes the data itself (within one xfs file system
    // it would share the source's blocks).
    std::vector<std::string> args = s->mode->options;
    std::vector<std::string> sources;
    bool prepared = !s->mode->directory_form || mkdir((mounted + "/dir").c_str(), 0755) == 0;
    for (const std::string& target : targets_of(*s->mode)) {
      std::string source =
          s->work + "/" + (s->mode->directory_form ? target.substr(target.rfind('/') + 1) : "src");
      prepared = prepared && write_whole(mounted + "/" + target, old_content(target)) &&
                 write_whole(source, new_content(target));
      sources.push_back(source);
      args.push_back(source);
    }
    args.push_back(s->mode->directory_form ? "dir" : "dst");
    int root = open(mounted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    prepared = prepared && root >= 0 && syncfs(root) == 0;
    size_t base_at = 0;
    {
      std::lock_guard<std::mutex> guard(g_disk.lock);
      *base = g_disk.image;
      base_at = g_disk.log.size();
    }
    int status = prepared ? run(s->program, args, mounted) : -1;
    if (!prepared) s->error = "cannot prepare the files";
    if (prepared && status != 0) s->error = "the install failed: status " + std::to_string(status);
    ok = prepared && status == 0;
    int other = open((mounted + "/other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (other >= 0) {
      ok = write(other, "x", 1) == 1 && fsync(other) == 0 && ok;
      close(other);
    }
    if (root >= 0) {
      syncfs(root);
      close(root);
    }
    umount(mounted.c_str());
    for (const std::string& source : sources) unlink(source.c_str());
    std::lock_guard<std::mutex> guard(g_disk.lock);
    ops->assign(g_disk.log.begin() + static_cast<long>(base_at), g_disk.log.end());
  }
  if (loop_fd >= 0) detach_loop(loop_fd);
  stop_server(&server);
  unlink(image.c_str());
  return ok;
}

// Builds the state (the base and the chosen writes), mounts it and counts
// the state of each target.
void replay(Scenario* s, const std::vector<char>& base, const std::vector<const Op*>& writes) {
  std::string image = s->work + "/state.img";
  std::string mounted = s->work + "/replay";
  mkdir(mounted.c_str(), 0755);
  int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool built =
      fd >= 0 && pwrite(fd, base.data(), base.size(), 0) == static_cast<ssize_t>(base.size());
  for (const Op* op : writes) {
    built = built && pwrite(fd, op->data.data(), op->data.size(), op->offset) ==
                         static_cast<ssize_t>(op->data.size());
  }
  if (fd >= 0) close(fd);
  std::string device;
  int loop_fd = built ? attach_loop(image, &device) : -1;
  bool mounted_state = loop_fd >= 0 && mount(device.c_str(), mounted.c_str(), s->fs->type, 0,
                                             s->fs->replay_options) == 0;
  for (const std::string& target : targets_of(*s->mode)) {
    std::string state = !built           ? "cannot build the state"
                        : loop_fd < 0    ? "no loop device"
                        : !mounted_state ? "unmountable"
                                         : state_of(mounted + "/" + target, target);
    if (mounted_state && s->mode->backup) {
      state += "," + state_of(mounted + "/" + target + ".old", target);
    }
    ++s->tally[state];
  }
  if (mounted_state) umount(mounted.c_str());
  if (loop_fd >= 0) detach_loop(loop_fd);
  unlink(image.c_str());
}

// Every flush point, the end, and random subsets of each interval's writes.
void replay_all(Scenario* s, const std::vector<char>& base, const std::vector<Op>& ops) {
  std::mt19937 random(12345);
  std::vector<const Op*> durable;   // writes before the last flush
  std::vector<const Op*> interval;  // writes since
  auto end_interval = [&]() {
    for (int k = 0; k < kSubsetsPerInterval && interval.size() > 1; ++k) {
      std::vector<const Op*> state = durable;
      for (const Op* op : interval) {
        if (random() % 2 == 0) state.push_back(op);
      }
      replay(s, base, state);
    }
    durable.insert(durable.end(), interval.begin(), interval.end());
    interval.clear();
    replay(s, base, durable);
  };
  for (const Op& op : ops) {
    if (op.flush) {
      end_interval();
    } else {
      interval.push_back(&op);
    }
  }
  end_interval();
}

bool good_for_promise(const std::string& state) {
  return state.rfind("old", 0) == 0 || state.rfind("new", 0) == 0;
}

std::string why_skipped() {
  if (geteuid() != 0) return "needs root (loop devices and mounts)";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  if (access("/dev/loop-control", R_OK | W_OK) != 0) return "no loop devices (/dev/loop-control)";
  if (system("command -v mkfs.ext4 >/dev/null && command -v mkfs.xfs >/dev/null") != 0) {
    return "mkfs.ext4 or mkfs.xfs missing (Debian packages e2fsprogs, xfsprogs)";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = BRN_INSTALL_PROGRAM;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--program") == 0) program = argv[i + 1];
  }
  std::string skip = why_skipped();
  if (!skip.empty()) {
    printf("SKIP: %s\n", skip.c_str());
    return kSkipped;
  }
  // The images live in memory when /dev/shm is there.
  std::string top_template =
      std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/brn-crash-XXXXXX";
  std::vector<char> top(top_template.begin(), top_template.end());
  top.push_back('\0');
  if (mkdtemp(top.data()) == nullptr) {
    perror("crash_consistency: mkdtemp");
    return 2;
  }
  int failures = 0;
  printf("%-22s %-10s %6s  states per target (target[,backup]: count)\n", "file system", "mode",
         "states");
  for (const FileSystem& fs : kFileSystems) {
    for (const Mode& mode : kModes) {
      Scenario s;
      s.work = std::string(top.data()) + "/run";
      mkdir(s.work.c_str(), 0700);
      s.fs = &fs;
      s.mode = &mode;
      s.program = program;
      std::vector<char> base;
      std::vector<Op> ops;
      bool recorded = record(&s, &base, &ops);
      if (!recorded) {
        // Without FUSE in the kernel or a usable loop device nothing can be
        // shown; any other failure is the test's.
        if (s.error.rfind("FUSE", 0) == 0 || s.error.rfind("no loop", 0) == 0) {
          printf("SKIP: %s\n", s.error.c_str());
          return kSkipped;
        }
        printf("%-22s %-10s FAILED: %s\n", fs.name, mode.name, s.error.c_str());
        ++failures;
        continue;
      }
      replay_all(&s, base, ops);
      int runs = 0, broken = 0;
      std::string text;
      for (const auto& [state, count] : s.tally) {
        runs += count;
        text += " " + state + ":" + std::to_string(count);
        if (mode.promised && !good_for_promise(state)) broken += count;
      }
      printf("%-22s %-10s %6d %s%s\n", fs.name, mode.name, runs, text.c_str(),
             broken != 0 ? "   <- a target is neither the old nor the new file" : "");
      if (broken != 0) ++failures;
      rmdir((s.work + "/mnt").c_str());
      rmdir((s.work + "/served").c_str());
      rmdir((s.work + "/replay").c_str());
      rmdir(s.work.c_str());
    }
  }
  rmdir(top.data());
  fflush(stdout);
  return failures == 0 ? 0 : 1;
}
