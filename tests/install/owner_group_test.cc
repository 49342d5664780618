// -g and -o: names, numbers, the all-ones value, out-of-range and unknown
// texts, and the ids the installed file ends with.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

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

TEST(OwnerGroup, NamesAndNumbersGiveTheInstalledFileItsIds) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
  const char* user = known_name(true);
  const char* group = known_name(false);
  if (user == nullptr || group == nullptr) GTEST_SKIP() << "no known user and group names";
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
      {{"-o", "1234"}, 1234, 0},
      {{"--group", "5678", "--owner=1234"}, 1234, 5678},
      {{"-g", "4294967294"}, 0, 4294967294u},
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

}  // namespace
