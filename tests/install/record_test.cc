// brn_install --record: a tree staged by an ordinary user, with the record
// read back and turned into an archive whose listing shows the owners,
// groups and modes the record asked for; runs appending at once; records
// that must not be written.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/install/install_cli.h"
#include "tests/support/test_support.h"

namespace {

using install_cli::joined;
using install_cli::mode_of;
using install_cli::run_install;

constexpr char kArchiver[] = "/usr/bin/bsdtar";

// One line of a record: the path and its keywords, escapes decoded.
struct Entry {
  std::string path;
  std::map<std::string, std::string> keywords;
};

std::string decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The lines of a record after its header; a line that is not whole (no
// newline, a word without "=", no type) fails the test.
std::vector<Entry> parse_record(const std::string& text) {
  std::vector<Entry> entries;
  EXPECT_EQ(text.rfind("#mtree v2.0\n", 0), 0u) << text.substr(0, 40);
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    Entry entry;
    words >> word;
    entry.path = decode(word);
    while (words >> word) {
      size_t equals = word.find('=');
      EXPECT_NE(equals, std::string::npos) << line;
      if (equals == std::string::npos) continue;
      entry.keywords[word.substr(0, equals)] = decode(word.substr(equals + 1));
    }
    EXPECT_EQ(entry.path.rfind("./", 0), 0u) << line;
    EXPECT_EQ(entry.keywords.count("type"), 1u) << line;
    entries.push_back(entry);
  }
  return entries;
}

// What a path is to be: type, owner and group as an archive lists them
// (name, or number without one), mode.
struct Intended {
  std::string type;
  std::string owner;
  std::string group;
  unsigned mode;
};

std::string listed_owner(const Entry& e, const char* name_key, const char* id_key) {
  auto name = e.keywords.find(name_key);
  if (name != e.keywords.end()) return name->second;
  auto id = e.keywords.find(id_key);
  return id != e.keywords.end() ? id->second : "?";
}

// The last line of each path, as an archiver would take it.
std::map<std::string, Intended> intended_by_path(const std::vector<Entry>& entries) {
  std::map<std::string, Intended> by_path;
  for (const Entry& e : entries) {
    by_path[e.path] = {e.keywords.at("type"), listed_owner(e, "uname", "uid"),
                       listed_owner(e, "gname", "gid"),
                       static_cast<unsigned>(std::stoul(e.keywords.at("mode"), nullptr, 8))};
  }
  return by_path;
}

// "drwxr-xr-x" and "-rwsr-xr-x" as a listing shows them.
std::string mode_string(const std::string& type, unsigned mode) {
  std::string s = type == "dir" ? "d" : "-";
  const char* letters = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) s += (mode & (0400u >> i)) ? letters[i] : '-';
  if (mode & 04000) s[3] = (mode & 0100) ? 's' : 'S';
  if (mode & 02000) s[6] = (mode & 010) ? 's' : 'S';
  if (mode & 01000) s[9] = (mode & 01) ? 't' : 'T';
  return s;
}

// The archive built from the record in stage, listed: path (no final
// slash) to the listing's mode, owner and group.
std::map<std::string, std::string> archive_listing(const std::string& stage,
                                                   const std::string& record,
                                                   const std::string& archive) {
  brn_test::RunOptions options;
  options.cwd = stage;
  brn_test::RunResult made =
      brn_test::run_program(kArchiver, {"bsdtar", "-cf", archive, "@" + record}, options);
  EXPECT_EQ(made.status, 0) << made.err;
  brn_test::RunResult listed = brn_test::run_program(kArchiver, {"bsdtar", "-tvf", archive});
  EXPECT_EQ(listed.status, 0) << listed.err;
  std::map<std::string, std::string> listing;
  std::istringstream lines(listed.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string mode, links, owner, group, size, month, day, time;
    words >> mode >> links >> owner >> group >> size >> month >> day >> time;
    std::string name;
    std::getline(words, name);
    name = name.substr(1);
    if (name.size() > 2 && name.back() == '/') name.pop_back();
    listing[name] = mode + " " + owner + " " + group;
  }
  return listing;
}

std::string user_name(uid_t id) {
  struct passwd* pw = getpwuid(id);
  return pw != nullptr ? pw->pw_name : std::to_string(id);
}

std::string group_name(gid_t id) {
  struct group* gr = getgrgid(id);
  return gr != nullptr ? gr->gr_name : std::to_string(id);
}

struct StagedRun {
  const char* name;
  std::vector<std::string> args;  // after --rootless --record=R --record-root=st
  // The paths the run is to record, with what they are to be.
  std::map<std::string, Intended> recorded;
};

TEST(InstallRecord, TreeStagedAsAnOrdinaryUserBecomesAnArchiveWithTheIntendedOwners) {
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "runs as uid 65534 need root";
  ASSERT_EQ(getgrnam("wheel"), nullptr) << "the host is not to know the group of the package";
  brn_test::TempDir dir;
  std::string program = brn_test::program_for_nobody(BRN_INSTALL_PROGRAM);
  for (const char* source : {"prog", "tool", "conf", "data", "lib1", "we#ird name"}) {
    brn_test::write_file(dir.file(source), std::string("content of ") + source + "\n");
  }
  // A rootless run stages what the superuser's run would make: what it
  // gives no owner of its own is recorded as the superuser's.
  const std::string superuser = user_name(0);
  const std::string superuser_group = group_name(0);
  const std::vector<StagedRun> runs = {
      {"-d with the package's owner",
       {"-d", "-o", "root", "-g", "wheel", "-m", "755", "st/usr", "st/usr/bin", "st/etc"},
       {{"./usr", {"dir", "root", "wheel", 0755}},
        {"./usr/bin", {"dir", "root", "wheel", 0755}},
        {"./etc", {"dir", "root", "wheel", 0755}}}},
      {"directory form, set-user-id",
       {"-o", "root", "-g", "wheel", "-m", "4755", "prog", "tool", "st/usr/bin"},
       {{"./usr/bin/prog", {"file", "root", "wheel", 04755}},
        {"./usr/bin/tool", {"file", "root", "wheel", 04755}}}},
      {"-D makes directories with a space in a name",
       {"-D", "-m", "644", "data", "st/usr/share/my app/data"},
       {{"./usr/share", {"dir", superuser, superuser_group, 0755}},
        {"./usr/share/my app", {"dir", superuser, superuser_group, 0755}},
        {"./usr/share/my app/data", {"file", superuser, superuser_group, 0644}}}},
      {"-t with -D, a numeric group and a name with # and a space",
       {"-D", "-t", "st/usr/lib", "-o", "root", "-g", "0", "-m", "2750", "lib1", "we#ird name"},
       {{"./usr/lib", {"dir", superuser, superuser_group, 0755}},
        {"./usr/lib/lib1", {"file", "root", "0", 02750}},
        {"./usr/lib/we#ird name", {"file", "root", "0", 02750}}}},
      {"a user and group the host does not have",
       {"-o", "pkgowner", "-g", "pkggroup", "-m", "640", "conf", "st/etc/conf"},
       {{"./etc/conf", {"file", "pkgowner", "pkggroup", 0640}}}},
      {"-S over the existing file",
       {"-S", "-o", "root", "-g", "wheel", "-m", "600", "conf", "st/etc/conf"},
       {{"./etc/conf", {"file", "root", "wheel", 0600}}}},
      {"-C keeping the identical file",
       {"-C", "-o", "root", "-g", "wheel", "-m", "644", "conf", "st/etc/conf"},
       {{"./etc/conf", {"file", "root", "wheel", 0644}}}},
  };
  std::string record = dir.file("METALOG");
  std::map<std::string, Intended> expected;
  ino_t conf_inode = 0;
  for (const StagedRun& run : runs) {
    SCOPED_TRACE(run.name);
    std::vector<std::string> argv = {"brn_install", "--rootless", "--record=" + record,
                                     "--record-root", "st"};
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    brn_test::RunOptions options;
    options.cwd = dir.path();
    options.umask = 022;
    options.as_nobody = true;
    brn_test::RunResult result = brn_test::run_program(program, argv, options);
    ASSERT_EQ(result.status, 0) << joined(argv) << "\n" << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<Entry> entries = parse_record(brn_test::read_file(record));
    std::map<std::string, Intended> now = intended_by_path(entries);
    for (const auto& [path, intended] : run.recorded) {
      SCOPED_TRACE(path);
      ASSERT_EQ(now.count(path), 1u);
      EXPECT_EQ(now[path].type, intended.type);
      EXPECT_EQ(now[path].owner, intended.owner);
      EXPECT_EQ(now[path].group, intended.group);
      EXPECT_EQ(now[path].mode, intended.mode);
      expected[path] = intended;
      // The tree itself is the installer's, without set-id bits.
      struct stat st = brn_test::stat_of(dir.file("st" + path.substr(1)));
      EXPECT_EQ(st.st_uid, brn_test::kNobody);
      EXPECT_EQ(st.st_mode & 07777, intended.mode & ~06000u);
    }
    if (std::string(run.name).rfind("-C", 0) == 0) {
      EXPECT_EQ(brn_test::stat_of(dir.file("st/etc/conf")).st_ino, conf_inode);
    }
    conf_inode = brn_test::exists(dir.file("st/etc/conf"))
                     ? brn_test::stat_of(dir.file("st/etc/conf")).st_ino
                     : 0;
  }
  // Every path of the tree has its line, the root none.
  std::map<std::string, Intended> all = intended_by_path(parse_record(brn_test::read_file(record)));
  EXPECT_EQ(all.size(), expected.size());
  EXPECT_EQ(all.count("."), 0u);
  for (const Entry& e : parse_record(brn_test::read_file(record))) {
    if (e.keywords.at("type") != "file") continue;
    std::string content = brn_test::read_file(dir.file("st" + e.path.substr(1)));
    EXPECT_EQ(e.keywords.at("size"), std::to_string(content.size())) << e.path;
    EXPECT_EQ(e.keywords.at("sha256digest").size(), 64u) << e.path;
  }

  if (access(kArchiver, X_OK) != 0) GTEST_SKIP() << "bsdtar is not installed (libarchive-tools)";
  std::map<std::string, std::string> listing =
      archive_listing(dir.file("st"), record, dir.file("x.tar"));
  EXPECT_EQ(listing.size(), expected.size());
  for (const auto& [path, intended] : expected) {
    SCOPED_TRACE(path);
    EXPECT_EQ(listing[path], mode_string(intended.type, intended.mode) + " " + intended.owner +
                                 " " + intended.group);
  }
  EXPECT_EQ(listing["./usr/bin/prog"], "-rwsr-xr-x root wheel");
}

TEST(InstallRecord, TimeWithPAndTheInstallersOwnNamesOutsideRootless) {
  brn_test::TempDir dir;
  brn_test::write_file(dir.file("src"), "x");
  brn_test::set_times(dir.file("src"), {1600000000, 5}, {1600000000, 123456789});
  std::string record = dir.file("R");
  brn_test::RunResult result =
      run_install(dir.path(), {"--record=" + record, "-p", "-m", "600", "src", "dst"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<Entry> entries = parse_record(brn_test::read_file(record));
  ASSERT_EQ(entries.size(), 1u);
  const Entry& e = entries[0];
  EXPECT_EQ(e.path, "./dst");
  EXPECT_EQ(e.keywords.at("time"), "1600000000.123456789");
  EXPECT_EQ(e.keywords.at("uid"), std::to_string(geteuid()));
  EXPECT_EQ(e.keywords.at("uname"), user_name(geteuid()));
  EXPECT_EQ(e.keywords.at("gid"), std::to_string(getegid()));
  EXPECT_EQ(e.keywords.at("mode"), "0600");
  EXPECT_EQ(e.keywords.at("sha256digest"),
            "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881");
}

// Starts every command at once, each in a child of its own in dir, and
// waits for all.  True when every one ended with status 0.
bool run_at_once(const std::string& dir, const std::vector<std::vector<std::string>>& commands) {
  std::vector<pid_t> children;
  for (const std::vector<std::string>& command : commands) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      std::vector<char*> argv;
      for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    children.push_back(pid);
  }
  bool all = true;
  for (pid_t pid : children) {
    int status = 0;
    all = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && all;
  }
  return all;
}

TEST(InstallRecord, EightRunsAppendingAtOnceLeaveEveryLineWhole) {
  brn_test::TempDir dir;
  constexpr int kRuns = 8;
  constexpr int kFiles = 125;
  // Long names make each run's lines more than its buffer holds, so that
  // every run appends several times.
  const std::string padding(200, 'p');
  std::vector<std::string> sources;
  for (int i = 0; i < kFiles; ++i) {
    sources.push_back(padding + "f" + std::to_string(i));
    brn_test::write_file(dir.file(sources.back()), std::string(100 + i, 'x'));
  }
  std::vector<std::vector<std::string>> commands;
  std::set<std::string> paths;
  for (int run = 0; run < kRuns; ++run) {
    std::string target = padding + "d" + std::to_string(run);
    ASSERT_EQ(mkdir(dir.file(target).c_str(), 0755), 0);
    std::vector<std::string> command = {BRN_INSTALL_PROGRAM, "--record=R", "-m", "644"};
    command.insert(command.end(), sources.begin(), sources.end());
    command.push_back(target);
    commands.push_back(command);
    for (const std::string& s : sources) paths.insert("./" + target + "/" + s);
  }
  ASSERT_TRUE(run_at_once(dir.path(), commands));
  std::string text = brn_test::read_file(dir.file("R"));
  std::vector<Entry> entries = parse_record(text);
  ASSERT_GT(text.size(), size_t{8 * 65536});
  ASSERT_EQ(entries.size(), static_cast<size_t>(kRuns * kFiles));
  std::set<std::string> seen;
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.path);
    EXPECT_TRUE(paths.count(e.path));
    seen.insert(e.path);
    size_t size = 100 + std::stoul(e.path.substr(e.path.rfind('f') + 1));
    EXPECT_EQ(e.keywords.at("size"), std::to_string(size));
    EXPECT_EQ(e.keywords.at("sha256digest").size(), 64u);
  }
  EXPECT_EQ(seen.size(), paths.size());
  // One header, at the start.
  EXPECT_EQ(text.find("#mtree", 1), std::string::npos);
}

TEST(InstallRecord, ARecordThatMustNotBeWrittenStopsTheRunBeforeAnythingIsInstalled) {
  if (!brn_test::can_drop_privileges()) GTEST_SKIP() << "runs as uid 65534 need root";
  brn_test::TempDir dir;
  std::string program = brn_test::program_for_nobody(BRN_INSTALL_PROGRAM);
  brn_test::write_file(dir.file("src"), "x");
  // A directory only root may write, a record of root's, a link others
  // planted in a directory everybody may write, a file of another user's.
  ASSERT_EQ(mkdir(dir.file("closed").c_str(), 0755), 0);
  brn_test::write_file(dir.file("roots"), "#mtree v2.0\n", 0644);
  brn_test::write_file(dir.file("victim"), "keep\n", 0644);
  ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("planted").c_str()), 0);
  ASSERT_EQ(lchown(dir.file("planted").c_str(), brn_test::kNobody, brn_test::kNobody), 0);
  brn_test::write_file(dir.file("theirs"), "", 0666);
  ASSERT_EQ(chown(dir.file("theirs").c_str(), brn_test::kNobody, brn_test::kNobody), 0);
  ASSERT_EQ(link(dir.file("src").c_str(), dir.file("second").c_str()), 0);
  struct Row {
    const char* name;
    std::string record;
    bool as_nobody;
    std::string message;
  };
  const std::string prefix = "brn_install: error: record ";
  const std::vector<Row> rows = {
      {"unwritable directory", dir.file("closed/R"), true,
       prefix + dir.file("closed/R") + ": Permission denied\n"},
      {"unwritable record", dir.file("roots"), true,
       prefix + dir.file("roots") + ": Permission denied\n"},
      {"a device (the full one)", "/dev/full", false, prefix + "/dev/full: Not a regular file\n"},
      {"a link in a directory others can write", dir.file("planted"), false,
       prefix + dir.file("planted") + ": is a symbolic link\n"},
      {"another user's file", dir.file("theirs"), false,
       prefix + dir.file("theirs") + ": not the installer's own file with one name\n"},
      {"a file with a second name", dir.file("second"), false,
       prefix + dir.file("second") + ": not the installer's own file with one name\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{"src", "dst"}, std::vector<std::string>{"-d", "newdir/sub"}}) {
      std::vector<std::string> argv = {"brn_install", "--record=" + row.record};
      argv.insert(argv.end(), form.begin(), form.end());
      brn_test::RunOptions options;
      options.cwd = dir.path();
      options.as_nobody = row.as_nobody;
      brn_test::RunResult result =
          brn_test::run_program(row.as_nobody ? program : BRN_INSTALL_PROGRAM, argv, options);
      EXPECT_EQ(result.status, 71) << joined(argv);
      EXPECT_EQ(result.err, row.message);
      EXPECT_FALSE(brn_test::exists(dir.file("dst")));
      EXPECT_FALSE(brn_test::exists(dir.file("newdir")));
    }
  }
  EXPECT_EQ(brn_test::read_file(dir.file("victim")), "keep\n");
  EXPECT_EQ(brn_test::read_file(dir.file("theirs")), "");
  EXPECT_EQ(brn_test::read_file(dir.file("roots")), "#mtree v2.0\n");
}

TEST(InstallRecord, PathsOutsideTheRootAreRefusedBeforeAnythingIsInstalled) {
  brn_test::TempDir dir;
  brn_test::write_file(dir.file("src"), "x");
  ASSERT_EQ(mkdir(dir.file("st").c_str(), 0755), 0);
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Row> rows = {
      {{"src", "elsewhere"}, "elsewhere is outside the record root st"},
      {{"src", "st/../x"}, "st/../x is outside the record root st"},
      {{"-t", "other", "src"}, "other is outside the record root st"},
      {{"-d", "st/a", "b"}, "b is outside the record root st"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"--record=R", "--record-root=st"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    SCOPED_TRACE(joined(args));
    brn_test::RunResult result = run_install(dir.path(), args);
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.err, "brn_install: error: " + row.message + "\n");
    EXPECT_FALSE(brn_test::exists(dir.file("R")));
    EXPECT_FALSE(brn_test::exists(dir.file("st/a")));
  }
  // The root itself may be the directory installed into.
  brn_test::RunResult result =
      run_install(dir.path(), {"--record=R", "--record-root=st/", "src", "st"});
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(parse_record(brn_test::read_file(dir.file("R"))).size(), 1u);
}

}  // namespace
