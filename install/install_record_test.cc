// Tests of the record of intended attributes: how a path is named relative
// to the root, how names are escaped, and that an append is one whole line
// or nothing.
#include "install/install_record.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "install/install_options.h"
#include "tests/support/test_support.h"

using namespace brn;

namespace {

const CommandContext kContext = {"brn_install", nullptr};

TEST(PlaceInRecord, PathsRelativeToTheRoot) {
  struct Row {
    const char* root;
    const char* path;
    RecordPlace place;
    const char* name;  // for inside and root_itself
  };
  // clang-format off
  const Row rows[] = {
      {"stage",     "stage/usr/bin/x",      RecordPlace::inside,      "./usr/bin/x"},
      {"stage/",    "stage//usr/./bin/x",   RecordPlace::inside,      "./usr/bin/x"},
      {"./stage",   "stage/x",              RecordPlace::inside,      "./x"},
      {"/tmp/st",   "/tmp/st/a b",          RecordPlace::inside,      "./a b"},
      {"/tmp/st",   "/tmp/st",              RecordPlace::root_itself, "."},
      {"/tmp/st",   "/tmp/st/",             RecordPlace::root_itself, "."},
      {"/tmp/st",   "/tmp/stage/x",         RecordPlace::outside,     nullptr},
      {"/tmp/st",   "/tmp",                 RecordPlace::outside,     nullptr},
      {"/tmp/st",   "tmp/st/x",             RecordPlace::outside,     nullptr},
      {"stage",     "/stage/x",             RecordPlace::outside,     nullptr},
      {"stage",     "stage/../etc/passwd",  RecordPlace::outside,     nullptr},
      {"stage",     "stage/a\\b",           RecordPlace::inside,      "./a\\b"},
      // Without a root: an absolute path below "/", a relative one below
      // the working directory.
      {nullptr,     "/usr/bin/x",           RecordPlace::inside,      "./usr/bin/x"},
      {nullptr,     "usr/bin/x",            RecordPlace::inside,      "./usr/bin/x"},
      {nullptr,     "./x",                  RecordPlace::inside,      "./x"},
      {nullptr,     "../x",                 RecordPlace::outside,     nullptr},
      {nullptr,     ".",                    RecordPlace::root_itself, "."},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.root ? row.root : "(none)") + " " + row.path);
    char name[64] = "";
    std::string path = row.path;
    EXPECT_EQ(place_in_record(row.root, path.c_str(), path.size(), name, sizeof name), row.place);
    if (row.name != nullptr) {
      EXPECT_EQ(std::string(name), row.name);
    }
  }
  // A name that does not fit the buffer is never cut short.
  char small[8];
  EXPECT_EQ(place_in_record(nullptr, "abcdefgh", 8, small, sizeof small), RecordPlace::outside);
}

TEST(SetRecordIds, NamesIdsAndEscapes) {
  struct Row {
    RecordId owner;
    RecordId group;
    const char* words;
  };
  // clang-format off
  const Row rows[] = {
      {{"root", 0, true},   {"wheel", 0, false},   " uname=root uid=0 gname=wheel"},
      {{nullptr, 7, true},  {nullptr, 8, true},    " uid=7 gid=8"},
      {{"a b#c=", 0, false}, {"g\\", 0, false},    " uname=a\\040b\\043c\\075 gname=g\\134"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.words);
    char ids[kRecordIdsMax];
    ASSERT_TRUE(set_record_ids(ids, &row.owner, &row.group));
    EXPECT_EQ(std::string(ids), row.words);
  }
  std::string long_name(kRecordIdsMax, 'n');
  RecordId too_long = {long_name.c_str(), 0, false};
  char ids[kRecordIdsMax];
  EXPECT_FALSE(set_record_ids(ids, &too_long, nullptr));
}

struct OpenRecord {
  InstallRecord record = {};
  InstallOptions options = default_install_options(&kContext);
};

// Opens path as the run's record, with the given ids for every line.
void open_record(OpenRecord* open, const std::string& path, const char* root) {
  open->record.root = root;
  open->record.mode = 04755;
  RecordId owner = {"root", 0, false};
  RecordId group = {"wheel", 0, false};
  ASSERT_TRUE(set_record_ids(open->record.given_ids, &owner, &group));
  ASSERT_TRUE(set_record_ids(open->record.installer_ids, nullptr, nullptr));
  ASSERT_EQ(open_install_record(&open->record, &kContext, path.c_str()), 0);
  open->options.record = &open->record;
}

TEST(RecordFile, HeaderOnceThenOneLinePerPathWithEscapedNames) {
  brn_test::TempDir dir;
  std::string record_path = dir.file("record");
  std::string content = "hello\n";
  std::string file = dir.file("stage/a b#\x01\xe9.txt");
  std::string root = dir.file("stage");
  static OpenRecord open;
  ASSERT_NO_FATAL_FAILURE(open_record(&open, record_path, root.c_str()));
  brn_test::write_file(dir.file("x"), content);
  int fd = ::open(dir.file("x").c_str(), O_RDONLY);
  RecordedFile recorded;
  ASSERT_EQ(read_recorded_file(&open.options, fd, "x", &recorded), 0);
  close(fd);
  ASSERT_EQ(record_file(&open.options, file.c_str(), &recorded), 0);
  std::string dir_path = dir.file("stage/d");
  ASSERT_EQ(record_directory(&open.options, dir_path.c_str(), dir_path.size(), true, 0755), 0);
  // The root itself and what lies outside it get no line.
  ASSERT_EQ(record_directory(&open.options, root.c_str(), root.size(), false, 0), 0);
  ASSERT_EQ(record_directory(&open.options, "/elsewhere", 10, false, 0), 0);
  EXPECT_EQ(close_install_record(&open.record, &kContext, 0), 0);

  EXPECT_EQ(brn_test::read_file(record_path),
            "#mtree v2.0\n"
            "./a\\040b\\043\\001\\351.txt type=file uname=root gname=wheel mode=4755 size=6 "
            "sha256digest=5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03\n"
            "./d type=dir mode=0755\n");
  EXPECT_EQ(brn_test::stat_of(record_path).st_mode & 0777, 0644u & ~static_cast<unsigned>(022));
}

TEST(RecordFile, LineCutShortIsTakenBackAndReported) {
  // A file-size limit with SIGXFSZ ignored stores only part of the line;
  // the record is cut back to the lines before it.
  brn_test::TempDir dir;
  std::string record_path = dir.file("record");
  std::string before = "#mtree v2.0\n./old type=dir mode=0755\n";
  brn_test::write_file(record_path, before);
  std::string target = dir.file("t");
  brn_test::RunResult result = brn_test::run_in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlim_t size = before.size() + 10;
    struct rlimit limit = {size, size};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 120;
    static OpenRecord open;
    open_record(&open, record_path, dir.path().c_str());
    RecordedFile recorded = {0, {0, 0}, "0"};
    int status = record_file(&open.options, target.c_str(), &recorded);
    return close_install_record(&open.record, &kContext, status);
  });
  EXPECT_EQ(result.status, 71);
  EXPECT_EQ(result.err, "brn_install: error: record " + record_path + ": " + target +
                            " not recorded: Input/output error\n");
  EXPECT_EQ(brn_test::read_file(record_path), before);
}

}  // namespace
