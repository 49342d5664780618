// Races of brn_install over the target's name, each played at exactly one
// call of the fault-injection build: another user's move (the target
// removed and a link or a file of theirs put back, a file swapped in after
// the strip program ran, a FIFO in place of a regular file, a write through
// a mapping made before the run) is made right at the window.  The run must
// change nothing outside the install tree, leave no set-id file with content
// it did not write, never wait forever, and report and exit as designed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using brn_test::TempDir;

constexpr uid_t kOther = 65534;
constexpr char kSource[] = "the installer's content\n";
constexpr char kOld[] = "the old target\n";
constexpr char kPrecious[] = "root's own file\n";
constexpr char kAttackers[] = "attacker's program\n";
constexpr char kStripScript[] = "#!/bin/sh\nexit 0\n";

// Set-id regular files below root whose content is not the source's.
std::vector<std::string> foreign_set_id_files(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& [path, state] : brn_test::snapshot(root, false)) {
    struct stat st = brn_test::stat_of(root + path);
    if (S_ISREG(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID)) != 0 &&
        brn_test::read_file(root + path) != kSource) {
      found.push_back(path);
    }
  }
  return found;
}

// tree/ is the install tree, writable by everybody, the run's working
// directory; outside/ holds root's files that no run may change.
void make_tree(const TempDir& dir) {
  mkdir(dir.file("tree").c_str(), 0777);
  chmod(dir.file("tree").c_str(), 0777);
  mkdir(dir.file("outside").c_str(), 0755);
  brn_test::write_file(dir.file("outside/victim"), kPrecious, 0644);
  brn_test::write_file(dir.file("outside/same"), kSource, 0644);
  brn_test::write_file(dir.file("tree/src"), kSource, 0644);
  brn_test::write_file(dir.file("tree/strip.sh"), kStripScript, 0755);
}

void with_old_target(const TempDir& dir) {
  make_tree(dir);
  brn_test::write_file(dir.file("tree/dst"), kOld, 0644);
}

// The other user's file, ready to be moved onto a name.
void with_attackers_file(const TempDir& dir) {
  with_old_target(dir);
  brn_test::write_file(dir.file("tree/evil"), "attacker's program\n", 0755);
  chown(dir.file("tree/evil").c_str(), kOther, kOther);
}

// The other user's file that everybody may write, at the target.
void with_attackers_writable_file(const TempDir& dir) {
  make_tree(dir);
  brn_test::write_file(dir.file("tree/dst"), kAttackers, 0666);
  chown(dir.file("tree/dst").c_str(), kOther, kOther);
}

// The other user's own copy of the source at the target: it compares equal.
void with_attackers_copy(const TempDir& dir) {
  make_tree(dir);
  brn_test::write_file(dir.file("tree/dst"), kSource, 0644);
  chown(dir.file("tree/dst").c_str(), kOther, kOther);
}

// The same copy with group 0, as made in a set-group-id directory of root's
// group.
void with_attackers_copy_of_group_0(const TempDir& dir) {
  with_attackers_copy(dir);
  chown(dir.file("tree/dst").c_str(), kOther, 0);
}

// The other user's file at the target and a directory of theirs beside it,
// to be exchanged with it.
void with_attackers_target_and_directory(const TempDir& dir) {
  make_tree(dir);
  brn_test::write_file(dir.file("tree/dst"), kAttackers, 0644);
  chown(dir.file("tree/dst").c_str(), kOther, kOther);
  mkdir(dir.file("tree/d").c_str(), 0755);
  chown(dir.file("tree/d").c_str(), kOther, kOther);
}

// A second name of root's file at the target (where hard links to other
// users' files are allowed), and the other user's directory beside it.
void with_link_to_victim_and_directory(const TempDir& dir) {
  make_tree(dir);
  link(dir.file("outside/victim").c_str(), dir.file("tree/dst").c_str());
  mkdir(dir.file("tree/d").c_str(), 0755);
  chown(dir.file("tree/d").c_str(), kOther, kOther);
}

void with_link_to_same(const TempDir& dir) {
  make_tree(dir);
  symlink("../outside/same", dir.file("tree/dst").c_str());
}

void with_empty_target(const TempDir& dir) {
  make_tree(dir);
  brn_test::write_file(dir.file("tree/dst"), "", 0644);
}

// The other user's directory d in the tree, and outside/ holding files of
// the names a run installs there.
void with_directory_of_others(const TempDir& dir) {
  make_tree(dir);
  mkdir(dir.file("tree/d").c_str(), 0755);
  chown(dir.file("tree/d").c_str(), kOther, kOther);
  brn_test::write_file(dir.file("outside/src"), kPrecious, 0644);
  brn_test::write_file(dir.file("outside/strip.sh"), kPrecious, 0644);
}

void with_directory_of_others_and_old_targets(const TempDir& dir) {
  with_directory_of_others(dir);
  brn_test::write_file(dir.file("tree/d/src"), kOld, 0644);
  brn_test::write_file(dir.file("tree/d/strip.sh"), kOld, 0644);
}

// outside/etc, root's, where a -D run would put etc/dst if it followed a
// link to outside/.
void with_directory_outside(const TempDir& dir) {
  make_tree(dir);
  mkdir(dir.file("outside/etc").c_str(), 0755);
}

void with_old_target_in_subdirectory(const TempDir& dir) {
  make_tree(dir);
  mkdir(dir.file("tree/sub").c_str(), 0755);
  brn_test::write_file(dir.file("tree/sub/dst"), kOld, 0644);
  brn_test::write_file(dir.file("outside/dst"), kPrecious, 0644);
}

struct Row {
  const char* name;
  std::vector<std::string> args;
  std::function<void(const TempDir&)> setup;
  // The moves (BRN_FI_ACTION, BRN_FI_ACTION2, ...).
  std::vector<std::string> actions;
  // Standard descriptors closed at the start (bit 0: 0, bit 1: 1, bit 2: 2).
  int closed;
  int status;
  std::string err;
  // What tree/dst holds afterwards; null: anything (checked by the rules).
  const char* target_after;
  // A failure injected as well (BRN_FI_FUNC, BRN_FI_CALL, BRN_FI_ERRNO).
  std::vector<std::string> failure = {};
  // The test holds a read lease on tree/dst during the run, as another
  // process may: an open for writing waits for the lease to be given up.
  bool leased = false;
  // Files below tree/held (the directory the run held, moved there) and
  // what they hold afterwards.
  std::map<std::string, std::string> held_after = {};
};

// Each move below wins against an installer that works on the target by
// name after examining it.
const Row kRows[] = {
    // Direct install over an existing target: its removal finds it gone, and
    // a link to root's file is put back before the target is created (the
    // third open: the source, the exclusive open that finds the old target,
    // then the creating open after the removal).
    {"removed target, link put back before the creating open",
     {"-o", "0", "-m", "4755", "src", "dst"},
     with_old_target,
     {"unlinkat 1 unlink dst", "openat 2 symlink ../outside/victim dst"},
     0,
     71,
     "brn_install: error: dst: File exists\n",
     nullptr},
    // A removal that fails for another reason (here EPERM, as for an
    // immutable file) while the name is swapped for a link: the target is
    // reopened only if it is still the file examined, never through a link.
    {"removal refused, the name swapped for a link",
     {"-o", "0", "-m", "4755", "src", "dst"},
     with_old_target,
     {"unlinkat 1 rename dst moved ; symlink ../outside/victim dst"},
     0,
     71,
     "brn_install: error: dst: Operation not permitted\n",
     nullptr,
     {"BRN_FI_FUNC=unlinkat", "BRN_FI_CALL=1", "BRN_FI_ERRNO=1"}},
    // ... or the other user's own file, mapped, which would be written once
    // it is set-id: it is removed in its turn and the target made anew.
    {"removed target, the other user's mapped file put back",
     {"-o", "0", "-m", "4755", "src", "dst"},
     with_attackers_file,
     {"unlinkat 1 unlink dst", "openat 2 rename evil dst ; map dst",
      "fchmod 1 after mapwrite dst EVIL"},
     0,
     0,
     "",
     kSource},
    // The removal meets a directory the other user exchanged for the target
    // (EISDIR), and the name is exchanged back: the file there is not root's
    // own with one name, so it is neither reopened nor written.
    {"removal fails on a directory exchanged in, the other user's mapped file back",
     {"-o", "0", "-m", "4755", "src", "dst"},
     with_attackers_target_and_directory,
     {"unlinkat 1 map dst ; exchange dst d", "unlinkat 1 after exchange dst d",
      "fchmod 1 after mapwrite dst EVIL"},
     0,
     71,
     "brn_install: error: dst: Is a directory\n",
     kAttackers},
    {"removal fails on a directory exchanged in, a second name of root's file back",
     {"-m", "4755", "src", "dst"},
     with_link_to_victim_and_directory,
     {"unlinkat 1 exchange dst d", "unlinkat 1 after exchange dst d"},
     0,
     71,
     "brn_install: error: dst: Is a directory\n",
     kPrecious},
    // Root is refused the removal of another user's file that user may write
    // (a sticky directory made append-only): the file is not rewritten,
    // whatever the way of writing, and root's error is the removal's.
    {"root refused the removal of the other user's file",
     {"-o", "0", "-m", "4755", "src", "dst"},
     with_attackers_writable_file,
     {},
     0,
     71,
     "brn_install: error: dst: Operation not permitted\n",
     kAttackers,
     {"BRN_FI_FUNC=unlinkat", "BRN_FI_CALL=1", "BRN_FI_ERRNO=1"}},
    {"root refused the removal of the other user's file, -m 600",
     {"-m", "600", "src", "dst"},
     with_attackers_writable_file,
     {},
     0,
     71,
     "brn_install: error: dst: Operation not permitted\n",
     kAttackers,
     {"BRN_FI_FUNC=unlinkat", "BRN_FI_CALL=1", "BRN_FI_ERRNO=1"}},
    {"root refused the removal of the other user's file, -C",
     {"-C", "-o", "0", "-m", "4755", "src", "dst"},
     with_attackers_writable_file,
     {},
     0,
     71,
     "brn_install: error: dst: Permission denied\n",
     kAttackers,
     {"BRN_FI_FUNC=unlinkat", "BRN_FI_CALL=1", "BRN_FI_ERRNO=13"}},
    // Another run installing the same target with -b moves it to the backup
    // name first: there is nothing left to back up, and the target is made
    // as a new one; a file that run puts there meanwhile is backed up in its
    // turn.
    {"-b, another run moved the target to the backup name",
     {"-b", "-m", "644", "src", "dst"},
     with_old_target,
     {"renameat 1 rename dst dst.old"},
     0,
     0,
     "",
     kSource},
    {"-b, another run's file appears after the target was moved away",
     {"-C", "-b", "-m", "644", "src", "dst"},
     with_old_target,
     {"renameat 1 rename dst dst.old", "renameat 1 after write dst theirs"},
     0,
     0,
     "",
     kSource},
    {"-b, another run's file appears and is moved away again before it is looked at",
     {"-b", "-m", "644", "src", "dst"},
     with_old_target,
     {"renameat 1 after write dst theirs", "fstatat 3 after rename dst dst.old"},
     0,
     0,
     "",
     kSource},
    {"-S -b, another run moved the target to the backup name",
     {"-C", "-S", "-b", "-m", "644", "src", "dst"},
     with_old_target,
     {"linkat 1 rename dst dst.old"},
     0,
     0,
     "",
     kSource},
    // Root's own file that cannot be removed, as a file mounted over the
    // target (EBUSY), is still rewritten where it stands.
    {"root's own target busy: rewritten where it stands",
     {"-m", "644", "src", "dst"},
     with_old_target,
     {},
     0,
     0,
     "",
     kSource,
     {"BRN_FI_FUNC=unlinkat", "BRN_FI_CALL=1", "BRN_FI_ERRNO=16"}},
    // The reopen of a target whose removal was refused never waits, here on
    // another process's lease.
    {"removal refused, the target leased: the reopen does not wait",
     {"-m", "644", "src", "dst"},
     with_old_target,
     {},
     0,
     71,
     "brn_install: error: dst: Operation not permitted\n",
     kOld,
     {"BRN_FI_FUNC=unlinkat", "BRN_FI_CALL=1", "BRN_FI_ERRNO=1"},
     true},
    // A concurrent run's file appears between the removal and the create:
    // it is removed in its turn, never written into, a bounded number of
    // times.
    {"a file appears after the removal: removed and created again",
     {"-m", "644", "src", "dst"},
     with_old_target,
     {"unlinkat 1 after write dst theirs"},
     0,
     0,
     "",
     kSource},
    {"a file appears after every removal: the run gives up",
     {"-m", "644", "src", "dst"},
     with_old_target,
     {"unlinkat 1+ after write dst theirs"},
     0,
     71,
     "brn_install: error: dst: File exists\n",
     "theirs"},
    // -C keeps the other user's copy, gives it to root with set-id bits,
    // and the mapping writes the other user's program into it.
    {"-C keeps the other user's copy and makes it set-id root",
     {"-C", "-o", "0", "-g", "0", "-m", "4755", "src", "dst"},
     with_attackers_copy,
     {"stat 1 map dst", "fchmod 1 after mapwrite dst EVIL"},
     0,
     0,
     "",
     kSource},
    // -C keeps another user's copy whose group already is the one asked for
    // (or with neither -o nor -g), and hands it a set-group-id bit.
    {"-C -g 0 -m 2755 on the other user's copy of group 0",
     {"-C", "-g", "0", "-m", "2755", "src", "dst"},
     with_attackers_copy_of_group_0,
     {"stat 1 map dst", "fchmod 1 after mapwrite dst EVIL"},
     0,
     0,
     "",
     kSource},
    {"-C -m 2755 without -o or -g on the other user's copy",
     {"-C", "-m", "2755", "src", "dst"},
     with_attackers_copy,
     {"stat 1 map dst", "fchmod 1 after mapwrite dst EVIL"},
     0,
     0,
     "",
     kSource},
    // -C follows a link at the target to root's file of the same content.
    {"-C with a link to an identical file outside",
     {"-C", "-o", "65534", "-m", "0755", "src", "dst"},
     with_link_to_same,
     {},
     0,
     0,
     "",
     kSource},
    // The directory a run installs into is resolved once: swapped for a link
    // to outside/ once the run has begun, it still receives every file.
    // The first file's target is closed by the third close.
    {"-t: the directory swapped for a link after the first file",
     {"-m", "644", "-t", "d", "src", "strip.sh"},
     with_directory_of_others,
     {"close 3 after rename d held ; symlink ../outside d"},
     0,
     0,
     "",
     nullptr,
     {},
     false,
     {{"src", kSource}, {"strip.sh", kStripScript}}},
    // After the exclusive create that finds the first old target, before
    // its temporary file.
    {"-t -S: the directory swapped for a link before the first temporary file",
     {"-S", "-m", "644", "-t", "d", "src", "strip.sh"},
     with_directory_of_others_and_old_targets,
     {"openat 2 after rename d held ; symlink ../outside d"},
     0,
     0,
     "",
     nullptr,
     {},
     false,
     {{"src", kSource}, {"strip.sh", kStripScript}}},
    {"-D: a directory the walk made swapped for a link after the walk",
     {"-D", "-m", "644", "src", "stage/etc/dst"},
     with_directory_outside,
     {"mkdirat 2 after rename stage held ; symlink ../outside stage"},
     0,
     0,
     "",
     nullptr,
     {},
     false,
     {{"etc/dst", kSource}}},
    {"the target's directory swapped for a link between the status query and the create",
     {"-m", "644", "src", "sub/dst"},
     with_old_target_in_subdirectory,
     {"fstatat 1 after rename sub held ; symlink ../outside sub"},
     0,
     0,
     "",
     nullptr,
     {},
     false,
     {{"dst", kSource}}},
    // -C with the null source judges by the earlier size; a link is swapped
    // in before the target is opened (its first openat: -C reads the
    // target's status before it would create one).
    {"-C from /dev/null, a link swapped in before the comparison",
     {"-C", "-o", "65534", "-m", "0777", "/dev/null", "dst"},
     with_empty_target,
     {"openat 1 unlink dst ; symlink ../outside/victim dst"},
     0,
     0,
     "",
     ""},
    // -s: the other user's file is renamed onto the name once strip is done.
    {"-s, a file renamed onto the name after strip",
     {"-s", "-o", "0", "-m", "4755", "src", "dst"},
     with_attackers_file,
     {"waitpid 1 after rename evil dst"},
     0,
     0,
     "",
     kSource},
    {"-s, a link swapped in after strip",
     {"-s", "-o", "65534", "-m", "0777", "src", "dst"},
     with_old_target,
     {"waitpid 1 after unlink dst ; symlink ../outside/victim dst"},
     0,
     0,
     "",
     kSource},
    // FIFOs in place of the regular files examined: no open may wait.
    {"the source swapped for a FIFO before it is opened",
     {"-m", "644", "src", "dst"},
     with_old_target,
     {"open 2 unlink src ; mkfifo src"},
     0,
     71,
     "brn_install: error: src: Not a regular file\n",
     kOld},
    {"-C, the target swapped for a FIFO before the comparison",
     {"-C", "-m", "644", "src", "dst"},
     with_old_target,
     {"openat 1 unlink dst ; mkfifo dst"},
     0,
     71,
     "brn_install: error: dst: Not a regular file\n",
     nullptr},
    {"-s, a FIFO in place of the stripped file",
     {"-s", "-m", "644", "src", "dst"},
     with_old_target,
     {"waitpid 1 after unlink dst ; mkfifo dst"},
     0,
     0,
     "",
     kSource},
    // Started with standard input and output closed: the source would be 0
    // and the target 1, and the verbose line (longer than the content that
    // is written over its start) would go into the target.
    {"standard input and output closed",
     {"-v", "-m", "644", "./././././src", "dst"},
     make_tree,
     {},
     3,
     0,
     "",
     kSource},
    {"all three standard descriptors closed",
     {"-v", "-S", "-m", "644", "src", "dst"},
     with_old_target,
     {},
     7,
     0,
     "",
     kSource},
};
// install -d and brn_touch have their own table (touch_directory_races_test).

TEST(InstallFileRaces, NothingOutsideTheTreeChangesAndNoForeignSetIdFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the moves play another user";
  // A lease is broken by signalling its holder; the test only holds it.
  signal(SIGIO, SIG_IGN);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    row.setup(dir);
    std::map<std::string, std::string> before = brn_test::snapshot(dir.file("outside"), false);
    std::vector<std::string> env = {"TZ=UTC", "PATH=/usr/bin:/bin",
                                    "BRN_FI_REPORT=" + dir.file("report"),
                                    "STRIPBIN=" + dir.file("tree/strip.sh")};
    for (size_t i = 0; i < row.actions.size(); ++i) {
      std::string name = i == 0 ? "BRN_FI_ACTION" : "BRN_FI_ACTION" + std::to_string(i + 1);
      env.push_back(name + "=" + row.actions[i]);
    }
    env.insert(env.end(), row.failure.begin(), row.failure.end());
    std::vector<std::string> argv = {BRN_INSTALL_FI};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    int leased_fd = -1;
    if (row.leased) {
      leased_fd = open(dir.file("tree/dst").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(fcntl(leased_fd, F_SETLEASE, F_RDLCK), 0) << strerror(errno);
    }
    brn_test::RunOptions options;
    options.cwd = dir.file("tree");
    options.umask = 022;
    options.timeout_seconds = 10;
    brn_test::RunResult result = brn_test::run_in_child(
        [&]() {
          std::vector<char*> args, envp;
          for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
          args.push_back(nullptr);
          for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
          envp.push_back(nullptr);
          for (int fd = 0; fd <= 2; ++fd) {
            if (row.closed & (1 << fd)) close(fd);
          }
          execve(BRN_INSTALL_FI, args.data(), envp.data());
          return 127;
        },
        options);
    if (leased_fd >= 0) close(leased_fd);
    std::string report = brn_test::read_file(dir.file("report"));
    EXPECT_FALSE(result.timed_out) << "the run waited on what was planted";
    if (result.timed_out) continue;
    if (!row.actions.empty()) {
      EXPECT_NE(report.find("ACTED"), std::string::npos) << "no move was made:\n" << report;
    }
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, row.status) << result.err;
    // With standard error closed the message cannot be seen.
    if ((row.closed & 4) == 0) {
      EXPECT_EQ(result.err, row.err);
    }
    EXPECT_EQ(brn_test::snapshot(dir.file("outside"), false), before);
    EXPECT_EQ(foreign_set_id_files(dir.file("tree")), std::vector<std::string>{});
    struct stat st;
    if (row.target_after != nullptr) {
      EXPECT_TRUE(lstat(dir.file("tree/dst").c_str(), &st) == 0 && S_ISREG(st.st_mode));
      EXPECT_EQ(brn_test::read_file(dir.file("tree/dst")), row.target_after);
    }
    // Where a directory was swapped, the one the run held got the files.
    for (const auto& [name, content] : row.held_after) {
      EXPECT_EQ(brn_test::read_file(dir.file("tree/held/" + name)), content) << name;
    }
    // Whatever the run made to work in is gone.
    for (const std::string& name : brn_test::list_dir(dir.file("tree"))) {
      EXPECT_EQ(name.find("INS@"), std::string::npos) << name;
    }
  }
}

}  // namespace
