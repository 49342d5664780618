// -g and -o: names, numbers, the all-ones value, out-of-range and unknown
// texts, and the ids the installed file ends with.
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/install/install_cli.h"
#include "tests/support/test_support.h"

namespace {

struct Outcome {
  brn_test::RunResult run;
  bool installed = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

Outcome install_with(const std::vector<std::string>& options) {
  brn_test::TempDir dir;
  brn_test::write_file(dir.file("src"), "x", 0644);
  std::vector<std::string> args = options;
  args.insert(args.end(), {"src", "dst"});
  Outcome o;
  o.run = install_cli::run_install(dir.path(), args);
  o.installed = brn_test::exists(dir.file("dst"));
  if (o.installed) {
    struct stat st = brn_test::stat_of(dir.file("dst"));
    o.uid = st.st_uid;
    o.gid = st.st_gid;
  }
  return o;
}

struct Refusal {
  std::vector<std::string> options;
  std::string err;
};

TEST(OwnerGroup, UnresolvedTextsEndTheRunWithStatus1) {
  const std::string range = "Numerical result out of range";
  const std::vector<Refusal> rows = {
      {{"-g", "no-such-group-x"}, "brn_install: error: unknown group no-such-group-x\n"},
      {{"-o", "no-such-user-x"}, "brn_install: error: unknown user no-such-user-x\n"},
      {{"--group=12abc"}, "brn_install: error: unknown group 12abc\n"},
      // Numbers are decimal only.
      {{"-o", "0x1"}, "brn_install: error: unknown user 0x1\n"},
      {{"-o", "-"}, "brn_install: error: unknown user -\n"},
      // An empty text names nobody; it is not read as id 0.
      {{"-g", ""}, "brn_install: error: unknown group \n"},
      {{"-o", ""}, "brn_install: error: unknown user \n"},
      {{"-o", "4294967296"}, "brn_install: error: 4294967296: " + range + "\n"},
      {{"-g", "99999999999999999999"}, "brn_install: error: 99999999999999999999: " + range + "\n"},
      {{"-o", "-4294967296"}, "brn_install: error: -4294967296: " + range + "\n"},
      // All ones means "unchanged" and cannot be asked for.
      {{"-g", "4294967295"}, ""},
      {{"-o", "4294967295"}, ""},
      {{"-g", "-1"}, ""},
      {{"--owner", "-1"}, ""},
      // The group is resolved first; a bad owner is then not looked at.
      {{"-o", "no-such-user-x", "-g", "no-such-group-x"},
       "brn_install: error: unknown group no-such-group-x\n"},
      {{"-o", "4294967296", "-g", "-1"}, ""},
  };
  for (const Refusal& row : rows) {
    SCOPED_TRACE(install_cli::joined(row.options));
    Outcome o = install_with(row.options);
    EXPECT_EQ(1, o.run.status);
    EXPECT_EQ("", o.run.out);
    EXPECT_EQ(row.err, o.run.err);
    EXPECT_FALSE(o.installed);
  }
}

// A name that both databases know, other than root's.
const char* known_name(bool user) {
  for (const char* name : {"daemon", "bin", "sys", "nobody", "nogroup"}) {
    if (user ? getpwnam(name) != nullptr : getgrnam(name) != nullptr) return name;
  }
  return nullptr;
}

// A name that is both a user and a group, with a user id other than its
// group id, so that a user name looked up as a group (or the reverse) shows.
// Read from the files the program reads.
bool split_name(std::string* name, uid_t* user_id, gid_t* group_id) {
  FILE* users = fopen("/etc/passwd", "re");
  if (users == nullptr) return false;
  bool found = false;
  while (const struct passwd* user = fgetpwent(users)) {
    FILE* groups = fopen("/etc/group", "re");
    if (groups == nullptr) break;
    while (const struct group* group = fgetgrent(groups)) {
      if (strcmp(group->gr_name, user->pw_name) == 0 && group->gr_gid != user->pw_uid &&
          user->pw_uid != 0 && group->gr_gid != 0) {
        *name = user->pw_name;
        *user_id = user->pw_uid;
        *group_id = group->gr_gid;
        found = true;
        break;
      }
    }
    fclose(groups);
    if (found) break;
  }
  fclose(users);
  return found;
}

TEST(OwnerGroup, NamesAndNumbersGiveTheInstalledFileItsIds) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
  const char* user = known_name(true);
  const char* group = known_name(false);
  if (user == nullptr || group == nullptr) GTEST_SKIP() << "no known user and group names";
  std::string split;
  uid_t split_uid = 0;
  gid_t split_gid = 0;
  if (!split_name(&split, &split_uid, &split_gid)) {
    GTEST_SKIP() << "no name that is a user and a group with different ids";
  }
  uid_t user_id = getpwnam(user)->pw_uid;
  gid_t group_id = getgrnam(group)->gr_gid;
  // Numbers that name nobody in this system's databases.
  ASSERT_EQ(nullptr, getpwnam("1234"));
  ASSERT_EQ(nullptr, getgrnam("5678"));

  struct Row {
    std::vector<std::string> options;
    uid_t uid;
    gid_t gid;
  };
  const std::vector<Row> rows = {
      {{"-o", user}, user_id, 0},
      {{"-g", group}, 0, group_id},
      {{"-o", user, "-g", group}, user_id, group_id},
      {{"-o", split}, split_uid, 0},
      {{"-g", split}, 0, split_gid},
      {{"-o", "1234"}, 1234, 0},
      {{"--group", "5678", "--owner=1234"}, 1234, 5678},
      {{"-g", "4294967294"}, 0, 4294967294u},
      // Decimal, after an optional sign: a leading 0 is not octal.
      {{"-o", "010"}, 10, 0},
      {{"-g", "+1"}, 0, 1},
      // A later option overrides an earlier one.
      {{"-o", "no-such-user-x", "-o", "1234"}, 1234, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(install_cli::joined(row.options));
    Outcome o = install_with(row.options);
    EXPECT_EQ(0, o.run.status) << o.run.err;
    EXPECT_EQ("", o.run.err);
    ASSERT_TRUE(o.installed);
    EXPECT_EQ(row.uid, o.uid);
    EXPECT_EQ(row.gid, o.gid);
  }
}

// Runs brn_install as root without the chown capability: the bounding and
// inheritable sets lose it, so the program does not regain it at exec.
brn_test::RunResult run_without_chown(const std::string& dir,
                                      const std::vector<std::string>& args) {
  brn_test::RunOptions options;
  options.cwd = dir;
  options.umask = 022;
  return brn_test::run_in_child(
      [&]() {
        struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (prctl(PR_CAPBSET_DROP, CAP_CHOWN, 0, 0, 0) != 0 ||
            syscall(SYS_capget, &header, data) != 0) {
          return 125;
        }
        struct __user_cap_data_struct& set = data[CAP_TO_INDEX(CAP_CHOWN)];
        set.effective &= ~CAP_TO_MASK(CAP_CHOWN);
        set.permitted &= ~CAP_TO_MASK(CAP_CHOWN);
        set.inheritable &= ~CAP_TO_MASK(CAP_CHOWN);
        if (syscall(SYS_capset, &header, data) != 0) return 125;
        std::vector<char*> argv = {const_cast<char*>("brn_install")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        char tz[] = "TZ=UTC";
        char path[] = "PATH=/usr/bin:/bin";
        char* env[] = {tz, path, nullptr};
        execve(BRN_INSTALL_PROGRAM, argv.data(), env);
        return 127;
      },
      options);
}

TEST(OwnerGroup, RefusedOwnerChangeAsRootIsIgnoredOnlyWhenAsked) {
  if (geteuid() != 0) GTEST_SKIP() << "dropping the chown capability needs root";
  const std::string refused = "brn_install: error: dst: chown/chgrp: Operation not permitted\n";
  const std::string ignored =
      "brn_install: dst: ignoring chown uid=1234 gid=-1 failure: Operation not permitted\n";
  struct Row {
    std::vector<std::string> options;
    int status;
    std::string err;
  };
  const std::vector<Row> rows = {
      {{"-o", "1234"}, 71, refused},
      {{"--ignore-perm-errors", "-o", "1234"}, 0, ignored},
      {{"--ignore-perm-errors", "--no-ignore-perm-errors", "-o", "1234"}, 71, refused},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(install_cli::joined(row.options));
    brn_test::TempDir dir;
    brn_test::write_file(dir.file("src"), "x", 0644);
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"src", "dst"});
    brn_test::RunResult r = run_without_chown(dir.path(), args);
    ASSERT_NE(125, r.status) << "could not drop the chown capability";
    EXPECT_EQ(row.status, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(row.err, r.err);
    // A refusal that is not ignored takes the new file away; an ignored one
    // leaves it with its mode and the installer as its owner.
    ASSERT_EQ(row.status == 0, brn_test::exists(dir.file("dst")));
    if (row.status == 0) {
      struct stat st = brn_test::stat_of(dir.file("dst"));
      EXPECT_EQ(0u, st.st_uid);
      EXPECT_EQ(0755u, st.st_mode & 07777);
    }
  }
}

}  // namespace
