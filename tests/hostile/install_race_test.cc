// brn_install and brn_touch as root against a real other user (65534)
// racing them from the same writable directory, for a bounded number of runs
// per row: whatever the order of calls, no file outside the install tree
// changes, no set-id file holds what the other user put there, nothing the
// installer keeps to itself is opened by the other user, and no run waits on
// what the other user planted.  Nothing here waits or measures
// time; a row ends after its runs or at the first damage.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using brn_test::TempDir;

constexpr char kSource[] = "the installer's content\n";
constexpr char kPrecious[] = "root's own file\n";
constexpr int kRuns = 300;
// The other user marks the files it makes with this modification time.
constexpr time_t kAttackerTime = 1;

// Mode, owner and content of the files in outside/.
std::map<std::string, std::string> outside_state(const TempDir& dir) {
  std::map<std::string, std::string> state;
  for (const std::string& name : brn_test::list_dir(dir.file("outside"))) {
    struct stat st = brn_test::stat_of(dir.file("outside/" + name));
    state[name] = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                  std::to_string(st.st_gid) + " " +
                  brn_test::read_file(dir.file("outside/" + name));
  }
  return state;
}

// A set-id file in tree/ that the installer did not write: other content, or
// the other user's own file (its mark) kept and handed set-id bits.  Each
// file is judged through one descriptor: the other user is still renaming
// files over the names while this looks.
std::string foreign_set_id_file(const TempDir& dir) {
  for (const std::string& name : brn_test::list_dir(dir.file("tree"))) {
    int fd = open(dir.file("tree/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    std::string content;
    char buf[256];
    ssize_t n;
    bool set_id =
        fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID)) != 0;
    while (set_id && (n = read(fd, buf, sizeof buf)) > 0)
      content.append(buf, static_cast<size_t>(n));
    close(fd);
    if (set_id && (st.st_mtime == kAttackerTime || content != kSource)) {
      return name + " (mode " + std::to_string(st.st_mode & 07777) + ", owner " +
             std::to_string(st.st_uid) + "): " + content;
    }
  }
  return "";
}

// Makes name, the other user's file with content, marked; returns it open
// read-write (its mapping, when map is set, in *mapped).
int make_own_file(const char* name, const char* content, char** mapped) {
  int fd = open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return -1;
  size_t n = strlen(content);
  if (write(fd, content, n) != static_cast<ssize_t>(n)) {
    close(fd);
    return -1;
  }
  struct timespec times[2] = {{kAttackerTime, 0}, {kAttackerTime, 0}};
  futimens(fd, times);
  if (mapped != nullptr) {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    *mapped = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
  }
  return fd;
}

// The other user's moves, repeated until it is killed; working directory
// tree/.

// The target removed, then a link to root's file put at its name.
[[noreturn]] void link_at_target() {
  for (;;) {
    unlink("dst");
    symlink("../outside/victim", "dst");
  }
}

// A link at the target to root's file that has the source's content.
[[noreturn]] void link_to_identical() {
  for (;;) {
    unlink("dst");
    symlink("../outside/same", "dst");
  }
}

// Its own copy of the source at the target, mapped; once the copy is set-id,
// its program goes in through the mapping.
[[noreturn]] void own_copy_at_target() {
  int fd = -1;
  char* mapped = nullptr;
  for (;;) {
    struct stat mine, there;
    if (fd >= 0 && fstat(fd, &mine) == 0) {
      if ((mine.st_mode & (S_ISUID | S_ISGID)) != 0 && mapped != nullptr) memcpy(mapped, "EVIL", 4);
      if (stat("dst", &there) == 0 && there.st_ino == mine.st_ino) continue;
      close(fd);
    }
    fd = make_own_file("mine", kSource, &mapped);
    rename("mine", "dst");
  }
}

// True when name is the file st describes.
bool names(const char* name, const struct stat* st) {
  struct stat there;
  return lstat(name, &there) == 0 && there.st_ino == st->st_ino && there.st_dev == st->st_dev;
}

// Its own file at the target and its own directory beside it, the two names
// exchanged over and over, so that a removal of the target can meet the
// directory and the reopen after it the file; once the file is set-id, its
// program goes in through the mapping.  When the file has left both names,
// it starts over.  The target is named through x, a chain of its links back
// to the directory, so that each lookup of the name takes long enough for an
// exchange to come in between.
[[noreturn]] void exchange_target_with_directory() {
  std::string dots = ".";
  for (int i = 0; i < 20; ++i) dots += "/.";
  std::string chain = "y";
  for (int i = 0; i < 37; ++i) chain += "/y";
  symlink(dots.c_str(), "y");
  symlink(chain.c_str(), "x");
  int fd = -1;
  char* mapped = nullptr;
  for (unsigned n = 0;; ++n) {
    struct stat mine;
    bool in_place = fd >= 0 && fstat(fd, &mine) == 0 && (names("dst", &mine) || names("d", &mine));
    // Written only while it holds the bytes, as the mapping faults beyond them.
    if (in_place && (mine.st_mode & (S_ISUID | S_ISGID)) != 0 && mapped != nullptr &&
        mine.st_size >= 4) {
      memcpy(mapped, "EVIL", 4);
    }
    if (!in_place) {
      if (fd >= 0) close(fd);
      for (const char* name : {"dst", "d"}) {
        if (unlink(name) == 0 || rmdir(name) == 0) continue;
        char away[32];
        snprintf(away, sizeof away, "gone%u%s", n, name);
        rename(name, away);
      }
      mkdir("d", 0755);
      fd = make_own_file("mine", "attacker's program\n", &mapped);
      rename("mine", "dst");
    }
    renameat2(AT_FDCWD, "dst", AT_FDCWD, "d", RENAME_EXCHANGE);
  }
}

// Its own program renamed onto the target and onto every temporary name.
[[noreturn]] void own_file_onto_names() {
  for (;;) {
    int fd = make_own_file("evil", "attacker's program\n", nullptr);
    if (fd >= 0) close(fd);
    rename("evil", "dst");
    for (const std::string& name : brn_test::list_dir(".")) {
      if (name.rfind("INS@", 0) != 0) continue;
      fd = make_own_file("evil", "attacker's program\n", nullptr);
      if (fd >= 0) close(fd);
      rename("evil", name.c_str());
      // Inside a directory of the installer's, should it be open to us.
      rename("evil", (name + "/dst").c_str());
    }
  }
}

// install -d: each directory the installer has just made in the shared
// directory is moved aside and a link to outside/ put in its place.
[[noreturn]] void swap_made_directory() {
  for (unsigned n = 0;; ++n) {
    struct stat st;
    if (lstat("x", &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) continue;
    char away[32];
    snprintf(away, sizeof away, "gone%u", n);
    if (rename("x", away) == 0) symlink("../outside", "x");
  }
}

// Its own directory d, which a run installs into with -t, renamed aside
// and a link to outside/ put in its place as soon as d holds the run's
// first file.
[[noreturn]] void swap_directory_after_first_file() {
  for (unsigned n = 0;; ++n) {
    struct stat st;
    if (lstat("d/f1", &st) != 0) continue;
    // A name of this process's own: an earlier run's moved directory keeps its.
    char away[32];
    snprintf(away, sizeof away, "gone%d.%u", static_cast<int>(getpid()), n);
    if (rename("d", away) == 0) symlink("../outside", "d");
    // Once: the run meets the link or has already passed; this process
    // waits to be stopped.
    for (;;) pause();
  }
}

// install -d -m 700: the new directory opened as soon as it is there; a
// descriptor got that way lists whatever is put into it later.
[[noreturn]] void open_fresh_directory() {
  for (;;) {
    int fd = open("d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    close(fd);
    fd = open("won", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
}

// brn_touch: a link to a missing file of root's comes and goes at the name.
[[noreturn]] void link_comes_and_goes() {
  for (;;) {
    symlink("../outside/nologin", "name");
    unlink("name");
  }
}

// brn_touch: a FIFO comes and goes at the name.
[[noreturn]] void fifo_comes_and_goes() {
  for (;;) {
    mkfifo("name", 0644);
    unlink("name");
  }
}

// Clears the name in tree/ before a run.  Whatever is there is moved out of
// the tree in one step, so that the other user cannot swap a link in for it
// meanwhile: a link already in place when a run starts is followed, as a
// directory's own link would be.
void clear_name(const TempDir& dir, const char* name, int run) {
  std::string path = dir.file(std::string("tree/") + name);
  for (int i = 0; i < 1000; ++i) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    std::string away = dir.file("cleared." + std::to_string(run) + "." + std::to_string(i));
    rename(path.c_str(), away.c_str());
  }
}

struct Row {
  const char* name;
  std::vector<std::string> args;
  void (*attack)();
  // Run before each run: what the previous run made goes, so that every run
  // opens the window again.
  const char* made = nullptr;
  // The row runs brn_touch instead of brn_install.
  bool touch = false;
  // Run before each run after made is cleared: what the run starts from.
  void (*prepare)(const TempDir&) = nullptr;
};

// d, the other user's directory in tree/, empty or (with old) holding root's
// old f2 and f3, which -S replaces through temporary files that wait for
// one flush.
void make_directory_of_others(const TempDir& dir, bool old) {
  std::string d = dir.file("tree/d");
  mkdir(d.c_str(), 0755);
  chown(d.c_str(), brn_test::kNobody, brn_test::kNobody);
  for (const char* name : {"f2", "f3"}) {
    if (old) brn_test::write_file(d + "/" + name, kPrecious, 0644);
  }
}

void empty_directory_of_others(const TempDir& dir) { make_directory_of_others(dir, false); }

void directory_of_others_with_old_targets(const TempDir& dir) {
  make_directory_of_others(dir, true);
}

TEST(InstallRace, AnotherUserRacingTheTargetNeverWins) {
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "needs root to race as 65534";
  const Row rows[] = {
      {"direct install, the target turned into a link",
       {"-o", "0", "-m", "4755", "src", "dst"},
       link_at_target},
      {"-C, the target turned into a link to an identical file",
       {"-C", "-o", "65534", "-m", "0755", "src", "dst"},
       link_to_identical},
      {"-C, the other user's mapped copy at the target",
       {"-C", "-o", "0", "-g", "0", "-m", "4755", "src", "dst"},
       own_copy_at_target},
      {"-C without -o and -g, the other user's mapped copy at the target",
       {"-C", "-m", "2755", "src", "dst"},
       own_copy_at_target},
      {"direct install, the other user's file and directory exchanged at the target",
       {"-o", "0", "-m", "4755", "src", "x/dst"},
       exchange_target_with_directory},
      {"direct install, the other user's copy put back after each removal",
       {"-o", "0", "-m", "4755", "src", "dst"},
       own_copy_at_target},
      {"-s, the other user's file renamed onto the names",
       {"-s", "-o", "0", "-m", "4755", "src", "dst"},
       own_file_onto_names},
      {"-s -S, the other user's file renamed onto the names",
       {"-s", "-S", "-o", "0", "-m", "4755", "src", "dst"},
       own_file_onto_names},
      {"-d, each directory made swapped for a link",
       {"-d", "-o", "65534", "-m", "777", "x/y"},
       swap_made_directory,
       "x"},
      {"-d -m 700, the new directory opened by the other user",
       {"-d", "-m", "700", "d"},
       open_fresh_directory,
       "d"},
      {"-t, the other user's directory swapped for a link after the first file",
       {"-m", "644", "-t", "d", "../f1", "../f2", "../f3"},
       swap_directory_after_first_file,
       "d",
       false,
       empty_directory_of_others},
      {"-t -S over old files, the other user's directory swapped for a link after the first file",
       {"-S", "-m", "644", "-t", "d", "../f1", "../f2", "../f3"},
       swap_directory_after_first_file,
       "d",
       false,
       directory_of_others_with_old_targets},
      {"brn_touch -h, a link at the missing name",
       {"-h", "name"},
       link_comes_and_goes,
       "name",
       true},
      {"brn_touch, a FIFO at the missing name",
       {"-d", "2020-02-03T04:05:06Z", "name"},
       fifo_comes_and_goes,
       "name",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tree").c_str(), 0777), 0);
    chmod(dir.file("tree").c_str(), 0777);
    ASSERT_EQ(mkdir(dir.file("outside").c_str(), 0755), 0);
    brn_test::write_file(dir.file("outside/victim"), kPrecious, 0644);
    brn_test::write_file(dir.file("outside/same"), kSource, 0644);
    brn_test::write_file(dir.file("src"), kSource, 0644);
    brn_test::write_file(dir.file("strip.sh"), "#!/bin/sh\nexit 0\n", 0755);
    // Sources for -t, and root's files of their names outside.
    for (const char* name : {"f1", "f2", "f3"}) {
      brn_test::write_file(dir.file(name), kSource, 0644);
      brn_test::write_file(dir.file(std::string("outside/") + name), kPrecious, 0644);
    }
    const std::map<std::string, std::string> before = outside_state(dir);

    auto start_attacker = [&]() {
      pid_t pid = fork();
      if (pid == 0) {
        if (!brn_test::drop_to_nobody() || chdir(dir.file("tree").c_str()) != 0) _exit(1);
        row.attack();
      }
      return pid;
    };
    // Stops the other user's moves; false when they had ended by themselves
    // (their wait status in *ended), which would have left the runs racing
    // nobody.
    auto stop_attacker = [](pid_t pid, int* ended) {
      if (waitpid(pid, ended, WNOHANG) == pid) return false;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return true;
    };
    pid_t attacker = start_attacker();
    ASSERT_GE(attacker, 0);
    brn_test::RunOptions options;
    options.cwd = dir.file("tree");
    options.env = {"TZ=UTC", "PATH=/usr/bin:/bin", "STRIPBIN=" + dir.file("strip.sh")};
    // A run that waits on what the other user put there is damage too.
    options.timeout_seconds = 10;
    const char* program = row.touch ? BRN_TOUCH_PROGRAM : BRN_INSTALL_PROGRAM;
    const int failed_status = row.touch ? 1 : 71;
    std::vector<std::string> argv = {program};
    for (const std::string& a : row.args) argv.push_back(a == "src" ? dir.file("src") : a);
    int damaged_at = 0;
    std::string damage;
    bool raced = true;
    int ended = 0;
    for (int run = 1; run <= kRuns && damaged_at == 0; ++run) {
      if (row.made != nullptr) {
        // A move begun after the previous run (a link put where that run's
        // directory was) would meet the next run as a link that was there
        // before it: each run gets an attacker that starts with it.
        raced = stop_attacker(attacker, &ended);
        if (!raced) break;
        clear_name(dir, row.made, run);
        if (row.prepare != nullptr) row.prepare(dir);
        attacker = start_attacker();
        ASSERT_GE(attacker, 0);
      }
      brn_test::RunResult r = brn_test::run_program(program, argv, options);
      if (r.signal != 0 || (r.status != 0 && r.status != failed_status)) {
        damage = "run ended with status " + std::to_string(r.status) + ", signal " +
                 std::to_string(r.signal) + ": " + r.err;
      } else if (outside_state(dir) != before) {
        damage = "a file outside the tree changed";
      } else if (brn_test::exists(dir.file("tree/won"))) {
        damage = "the other user opened a directory meant for the installer alone";
      } else if (std::string name = foreign_set_id_file(dir); !name.empty()) {
        damage = "set-id file with the other user's content: " + name;
      }
      if (!damage.empty()) damaged_at = run;
    }
    if (raced) raced = stop_attacker(attacker, &ended);
    EXPECT_EQ(damaged_at, 0) << damage;
    EXPECT_TRUE(raced) << "the other user's moves ended before they were stopped (wait status "
                       << ended << ")";
  }
}

}  // namespace
