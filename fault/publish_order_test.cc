// The order in which brn_install's effects reach the file system, read from
// the call trace of the fault-injection build: with -S over an existing
// target the temporary file's data is flushed after its last attribute
// change and closed before anything renames it, and a failed flush or close
// publishes nothing.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

#ifndef BRN_INSTALL_FI
#error "BRN_INSTALL_FI names the fault-injection build of brn_install"
#endif

namespace {

using brn_test::TempDir;
using Strings = std::vector<std::string>;

constexpr char kOld[] = "old content\n";
constexpr char kNew[] = "new content, longer than the old\n";

struct Traced {
  brn_test::RunResult run;
  // The wrapped calls in order, "function" each; the injected one as
  // "FIRED function".
  Strings calls;
};

// Runs brn_install_fi in dir with the given arguments and extra environment,
// tracing its calls (as uid 65534 with as_nobody).
Traced run_traced(const TempDir& dir, const Strings& args, const Strings& env = {},
                  bool as_nobody = false) {
  std::string report = dir.file("report");
  brn_test::RunOptions options;
  options.as_nobody = as_nobody;
  options.cwd = dir.file("w");
  options.env = {"TZ=UTC", "PATH=/usr/bin:/bin", "BRN_FI_TRACE=1", "BRN_FI_REPORT=" + report};
  options.env.insert(options.env.end(), env.begin(), env.end());
  const std::string program =
      as_nobody ? brn_test::program_for_nobody(BRN_INSTALL_FI) : std::string(BRN_INSTALL_FI);
  Strings argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  Traced traced;
  traced.run = brn_test::run_program(program, argv, options);
  std::string text = brn_test::read_file(report);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    char kind[16], name[64];
    if (sscanf(line.c_str(), "%15s %*d %63s", kind, name) != 2) continue;
    if (std::string(kind) == "CALL") traced.calls.push_back(name);
    if (std::string(kind) == "FIRED") traced.calls.push_back(std::string("FIRED ") + name);
  }
  return traced;
}

// Index of the first (or last) call named one of names; -1 when none.
long first_of(const Strings& calls, const Strings& names) {
  for (size_t i = 0; i < calls.size(); ++i) {
    if (std::find(names.begin(), names.end(), calls[i]) != names.end()) return static_cast<long>(i);
  }
  return -1;
}
long last_of(const Strings& calls, const Strings& names) {
  for (size_t i = calls.size(); i-- > 0;) {
    if (std::find(names.begin(), names.end(), calls[i]) != names.end()) return static_cast<long>(i);
  }
  return -1;
}

const Strings kAttributeChanges = {"fchown", "fchmod", "futimens", "utimensat"};
const Strings kPublishing = {"rename", "renameat", "link", "linkat"};

void set_up(const TempDir& dir, bool with_target) {
  brn_test::write_file(dir.file("strip.sh"), "#!/bin/sh\nprintf 'stripped\\n' > \"$1\"\n", 0755);
  mkdir(dir.file("w").c_str(), 0755);
  brn_test::write_file(dir.file("w/src"), kNew, 0644);
  if (with_target) brn_test::write_file(dir.file("w/dst"), kOld, 0600);
}

std::string joined(const Strings& calls) {
  std::string all;
  for (const std::string& c : calls) all += c + " ";
  return all;
}

TEST(PublishOrder, SafeCopyFlushesAfterAttributesAndClosesBeforeAnyRename) {
  struct Row {
    const char* name;
    Strings args;
    const char* result;
  };
  const Row rows[] = {
      {"-S", {"-S", "-m", "644", "src", "dst"}, kNew},
      {"-S -b", {"-S", "-b", "-m", "644", "src", "dst"}, kNew},
      {"-S -p -g", {"-S", "-p", "-g", "1", "-m", "644", "src", "dst"}, kNew},
      {"-S -s", {"-S", "-s", "-m", "644", "src", "dst"}, "stripped\n"},
      {"-C -s", {"-C", "-s", "-m", "644", "src", "dst"}, "stripped\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    set_up(dir, true);
    Traced t = run_traced(dir, row.args, {"STRIPBIN=" + dir.file("strip.sh")});
    SCOPED_TRACE(joined(t.calls));
    ASSERT_EQ(t.run.status, 0) << t.run.err;
    EXPECT_EQ(brn_test::read_file(dir.file("w/dst")), row.result);

    long flush = first_of(t.calls, {"fsync"});
    long last_attribute = last_of(t.calls, kAttributeChanges);
    long first_publish = first_of(t.calls, kPublishing);
    ASSERT_GE(flush, 0);
    ASSERT_GE(last_attribute, 0);
    ASSERT_GE(first_publish, 0);
    EXPECT_LT(last_attribute, flush);
    EXPECT_LT(flush, first_publish);
    // One flush, the file's: the directory is not flushed.
    EXPECT_EQ(last_of(t.calls, {"fsync", "fdatasync"}), flush);
    // The temporary file's close comes between the flush and the rename.
    long close_after_flush = first_of(Strings(t.calls.begin() + flush, t.calls.end()), {"close"});
    ASSERT_GE(close_after_flush, 0);
    EXPECT_LT(flush + close_after_flush, first_publish);
  }
}

TEST(PublishOrder, NothingToProtectMeansNoFlush) {
  struct Row {
    const char* name;
    Strings args;
    bool with_target;
  };
  const Row rows[] = {
      {"direct over a target", {"-m", "644", "src", "dst"}, true},
      {"-b over a target", {"-b", "-m", "644", "src", "dst"}, true},
      {"-S onto a new target", {"-S", "-m", "644", "src", "dst"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    set_up(dir, row.with_target);
    Traced t = run_traced(dir, row.args);
    ASSERT_EQ(t.run.status, 0) << t.run.err;
    EXPECT_EQ(first_of(t.calls, {"fsync", "fdatasync"}), -1) << joined(t.calls);
  }
}

TEST(PublishOrder, FailedFlushOrCloseLeavesTheOldTarget) {
  // The failure is injected at the given call; close 1 is the temporary
  // file's, the first close the program makes.
  struct Row {
    const char* name;
    Strings args;
    const char* function;
    const char* errno_text;
    Strings left;  // what the directory holds afterwards
  };
  const Row rows[] = {
      {"-S, flush",
       {"-S", "-m", "644", "src", "dst"},
       "fsync",
       "Input/output error",
       {"dst", "src"}},
      {"-S, close",
       {"-S", "-m", "644", "src", "dst"},
       "close",
       "Input/output error",
       {"dst", "src"}},
      {"-S -b, flush",
       {"-S", "-b", "-m", "644", "src", "dst"},
       "fsync",
       "Input/output error",
       {"dst", "src"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    set_up(dir, true);
    Traced t =
        run_traced(dir, row.args,
                   {std::string("BRN_FI_FUNC=") + row.function, "BRN_FI_CALL=1", "BRN_FI_ERRNO=5"});
    SCOPED_TRACE(joined(t.calls));
    EXPECT_EQ(t.run.status, 71);
    long fired = first_of(t.calls, {std::string("FIRED ") + row.function});
    ASSERT_GE(fired, 0);
    EXPECT_EQ(first_of(t.calls, kPublishing), -1) << "nothing is renamed or linked";
    EXPECT_EQ(brn_test::read_file(dir.file("w/dst")), kOld);
    EXPECT_EQ(brn_test::list_dir(dir.file("w")), row.left);
    // Reported like a failed write, under the temporary file's name.
    const std::string& err = t.run.err;
    EXPECT_EQ(err.rfind("brn_install: error: INS@", 0), 0u) << err;
    EXPECT_NE(err.find(std::string(": ") + row.errno_text + "\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// Where the old target can have no second name (the most links it may have,
// or none on this file system), -S -b exchanges it with the new file after
// the close, then renames it to the backup name, and the install succeeds.
TEST(PublishOrder, SafeBackupWithoutASecondNameExchangesTheNames) {
  for (const char* error : {"31" /* EMLINK */, "1" /* EPERM */}) {
    SCOPED_TRACE(error);
    TempDir dir;
    set_up(dir, true);
    Traced t =
        run_traced(dir, {"-S", "-b", "-m", "644", "src", "dst"},
                   {"BRN_FI_FUNC=linkat", "BRN_FI_CALL=1", std::string("BRN_FI_ERRNO=") + error});
    SCOPED_TRACE(joined(t.calls));
    EXPECT_EQ(t.run.status, 0);
    EXPECT_EQ(t.run.err, "");
    long fired = first_of(t.calls, {"FIRED linkat"});
    ASSERT_GE(fired, 0);
    EXPECT_GE(first_of(Strings(t.calls.begin() + fired, t.calls.end()), {"renameat"}), 0);
    EXPECT_EQ(brn_test::read_file(dir.file("w/dst")), kNew);
    EXPECT_EQ(brn_test::read_file(dir.file("w/dst.old")), kOld);
    EXPECT_EQ(brn_test::list_dir(dir.file("w")), (Strings{"dst", "dst.old", "src"}));
  }
}

// An ordinary user replacing another user's writable file in its own
// directory, which is not sticky, keeps the target named at every moment:
// the old file gets a second name, which takes the backup name, then the new
// file is renamed over the target.
TEST(PublishOrder, SafeBackupOfAnotherUsersFileKeepsTheTargetNamed) {
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "needs root to drop to 65534";
  TempDir dir;
  set_up(dir, true);
  ASSERT_EQ(chmod(dir.file("w/dst").c_str(), 0666), 0);
  ASSERT_EQ(chown(dir.file("w").c_str(), brn_test::kNobody, brn_test::kNobody), 0);
  Traced t = run_traced(dir, {"-S", "-b", "-m", "644", "src", "dst"}, {}, true);
  SCOPED_TRACE(joined(t.calls));
  EXPECT_EQ(t.run.status, 0);
  EXPECT_EQ(t.run.err, "");
  Strings publishing;
  for (const std::string& call : t.calls) {
    if (std::find(kPublishing.begin(), kPublishing.end(), call) != kPublishing.end()) {
      publishing.push_back(call);
    }
  }
  EXPECT_EQ(publishing, (Strings{"linkat", "renameat", "renameat"}));
  EXPECT_EQ(brn_test::read_file(dir.file("w/dst")), kNew);
  EXPECT_EQ(brn_test::read_file(dir.file("w/dst.old")), kOld);
  EXPECT_EQ(brn_test::stat_of(dir.file("w/dst.old")).st_uid, 0u);
}

// A second name that is taken already (a temporary file left by an earlier
// run) is drawn afresh: the backup is still made.
TEST(PublishOrder, SafeBackupDrawsATakenSecondNameAfresh) {
  TempDir dir;
  set_up(dir, true);
  Traced t = run_traced(dir, {"-S", "-b", "-m", "644", "src", "dst"},
                        {"BRN_FI_FUNC=linkat", "BRN_FI_CALL=1", "BRN_FI_ERRNO=17"});
  SCOPED_TRACE(joined(t.calls));
  EXPECT_EQ(t.run.status, 0);
  EXPECT_EQ(t.run.err, "");
  EXPECT_EQ(std::count(t.calls.begin(), t.calls.end(), "linkat"), 2);
  EXPECT_EQ(brn_test::read_file(dir.file("w/dst")), kNew);
  EXPECT_EQ(brn_test::read_file(dir.file("w/dst.old")), kOld);
  EXPECT_EQ(brn_test::list_dir(dir.file("w")), (Strings{"dst", "dst.old", "src"}));
}

TEST(PublishOrder, FailedCloseOfADirectTargetIsAFailedWrite) {
  for (bool with_target : {true, false}) {
    SCOPED_TRACE(with_target ? "over a target" : "new target");
    TempDir dir;
    set_up(dir, with_target);
    Traced t = run_traced(dir, {"-m", "644", "src", "dst"},
                          {"BRN_FI_FUNC=close", "BRN_FI_CALL=1", "BRN_FI_ERRNO=5"});
    EXPECT_EQ(t.run.status, 71);
    EXPECT_EQ(t.run.err, "brn_install: error: dst: Input/output error\n");
    // The half-written target goes, as after a failed write.
    EXPECT_EQ(brn_test::list_dir(dir.file("w")), Strings{"src"});
  }
}

}  // namespace
