// A directory-form -S call, whose files over existing targets wait to be
// flushed together, ends exactly as the same files installed by one call
// each: the same status, output, names, link texts, contents and shared
// inodes, over generated trees of hard and symbolic links among the
// sources, the targets and the backup names.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/install/install_cli.h"
#include "tests/support/test_support.h"

namespace {

using Strings = std::vector<std::string>;

// Every name a tree may hold, relative to the run's directory; "dir" is the
// target directory.  The names in dir are the sources' base names and the
// backup names of those.
// clang-format off
const char* const kSlots[] = {
    "a", "b", "a.old", "x/l",
    "dir/a", "dir/a.old", "dir/a.old.old", "dir/b", "dir/b.old", "dir/l", "dir/l.old",
};
const char* const kSources[] = {"a", "b", "a.old", "x/l", "dir/a.old", "dir/b", "dir/l"};
// clang-format on
constexpr int kSlotCount = sizeof kSlots / sizeof kSlots[0];
constexpr int kSourceCount = sizeof kSources / sizeof kSources[0];

enum class Kind { absent, regular, hard_link, symbolic_link, directory };

struct Entry {
  Kind kind;
  int other;  // the slot a link leads to
};

struct Scenario {
  Entry entries[kSlotCount];
  Strings options;
  Strings sources;
};

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The text of a symbolic link at slot from that leads to slot to.
std::string link_text(int from, int to) {
  std::string from_dir = directory_of(kSlots[from]);
  std::string path = kSlots[to];
  if (from_dir.empty()) return path;
  if (directory_of(path) == from_dir) return path.substr(from_dir.size() + 1);
  return "../" + path;
}

// The same trees and calls on every run: a small generator of its own, as
// the standard distributions may differ between libraries.
struct Generator {
  uint64_t state;
  unsigned below(unsigned n) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<unsigned>((state >> 33) % n);
  }
};

Scenario generate(Generator* g) {
  Scenario s = {};
  for (int i = 0; i < kSlotCount; ++i) {
    Entry* e = &s.entries[i];
    unsigned roll = g->below(20);
    e->kind = roll < 6    ? Kind::absent
              : roll < 12 ? Kind::regular
              : roll < 15 ? Kind::hard_link
              : roll < 19 ? Kind::symbolic_link
                          : Kind::directory;
    if (e->kind == Kind::hard_link) {
      std::vector<int> files;
      for (int j = 0; j < i; ++j) {
        if (s.entries[j].kind == Kind::regular) files.push_back(j);
      }
      if (files.empty()) {
        e->kind = Kind::regular;
      } else {
        e->other = files[g->below(static_cast<unsigned>(files.size()))];
      }
    } else if (e->kind == Kind::symbolic_link) {
      e->other = static_cast<int>(g->below(kSlotCount - 1));
      if (e->other >= i) ++e->other;
    } else if (e->kind == Kind::directory && directory_of(kSlots[i]) != "dir") {
      e->kind = Kind::regular;
    }
  }
  s.options = {"-S"};
  if (g->below(2) == 0) s.options.push_back("-b");
  if (g->below(2) == 0) s.options.push_back("-C");
  if (g->below(2) == 0) s.options.push_back("-v");
  unsigned count = 2 + g->below(2);
  for (unsigned i = 0; i < count; ++i) s.sources.push_back(kSources[g->below(kSourceCount)]);
  return s;
}

// The tree and the calls as shell commands, for the failure message.
std::string describe(const Scenario& s) {
  std::string text;
  for (int i = 0; i < kSlotCount; ++i) {
    const Entry& e = s.entries[i];
    switch (e.kind) {
      case Kind::absent:
        continue;
      case Kind::regular:
        text += std::string("echo ") + kSlots[i] + " > " + kSlots[i];
        break;
      case Kind::hard_link:
        text += std::string("ln ") + kSlots[e.other] + " " + kSlots[i];
        break;
      case Kind::symbolic_link:
        text += "ln -s " + link_text(i, e.other) + " " + kSlots[i];
        break;
      case Kind::directory:
        text += std::string("mkdir ") + kSlots[i];
        break;
    }
    text += "; ";
  }
  text += "brn_install " + install_cli::joined(s.options) + " " + install_cli::joined(s.sources) +
          " dir";
  return text;
}

void build(const std::string& root, const Scenario& s) {
  ASSERT_EQ(mkdir((root + "/x").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/dir").c_str(), 0755), 0);
  for (int i = 0; i < kSlotCount; ++i) {
    const Entry& e = s.entries[i];
    std::string path = root + "/" + kSlots[i];
    switch (e.kind) {
      case Kind::absent:
        break;
      case Kind::regular:
        brn_test::write_file(path, std::string("content of ") + kSlots[i] + "\n", 0644);
        break;
      case Kind::hard_link:
        ASSERT_EQ(link((root + "/" + kSlots[e.other]).c_str(), path.c_str()), 0) << path;
        break;
      case Kind::symbolic_link:
        ASSERT_EQ(symlink(link_text(i, e.other).c_str(), path.c_str()), 0) << path;
        break;
      case Kind::directory:
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
        break;
    }
  }
}

// Each entry below root: its type, mode and content or link text, and for a
// file with more than one name the first of its names.
std::string tree_of(const std::string& root) {
  std::map<std::string, std::string> entries = brn_test::snapshot(root, false);
  std::map<std::pair<dev_t, ino_t>, std::string> first_name;
  std::string text;
  for (const auto& [path, state] : entries) {
    struct stat st = brn_test::stat_of(root + path);
    text += path + " " + state;
    if (S_ISLNK(st.st_mode)) {
      char target[256] = {};
      ssize_t n = readlink((root + path).c_str(), target, sizeof target - 1);
      text += " -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (S_ISREG(st.st_mode)) {
      auto [at, fresh] = first_name.emplace(std::make_pair(st.st_dev, st.st_ino), path);
      if (!fresh) text += " (same file as " + at->second + ")";
    }
    text += "\n";
  }
  return text;
}

// A temporary name in a message, with its random part made fixed.
std::string without_temporary_names(std::string text) {
  for (size_t at = text.find("INS@"); at != std::string::npos; at = text.find("INS@", at + 4)) {
    if (text.size() >= at + 10) text.replace(at + 4, 6, "??????");
  }
  return text;
}

struct Outcome {
  int status = 0;
  std::string out, err, tree;
};

Outcome batched(const Scenario& s) {
  brn_test::TempDir dir;
  build(dir.path(), s);
  Strings args = s.options;
  args.insert(args.end(), s.sources.begin(), s.sources.end());
  args.push_back("dir");
  brn_test::RunResult r = install_cli::run_install(dir.path(), args);
  return {r.status, without_temporary_names(r.out), without_temporary_names(r.err),
          tree_of(dir.path())};
}

// One call per file, stopping at the first that fails as a call of the
// directory form does; and as that call does, a target that is a file an
// earlier call installed is refused.
Outcome one_at_a_time(const Scenario& s) {
  brn_test::TempDir dir;
  build(dir.path(), s);
  Outcome outcome;
  std::set<std::pair<dev_t, ino_t>> installed;
  for (const std::string& source : s.sources) {
    std::string target = dir.file("dir/" + source.substr(source.rfind('/') + 1));
    struct stat source_st, target_st;
    if (stat(dir.file(source).c_str(), &source_st) == 0 && S_ISREG(source_st.st_mode) &&
        stat(target.c_str(), &target_st) == 0 && S_ISREG(target_st.st_mode) &&
        installed.count({target_st.st_dev, target_st.st_ino}) != 0) {
      outcome.status = 64;
      outcome.err += "brn_install: error: will not overwrite just-created 'dir/" +
                     source.substr(source.rfind('/') + 1) + "' with '" + source + "'\n";
      break;
    }
    Strings args = s.options;
    args.insert(args.end(), {source, "dir"});
    brn_test::RunResult r = install_cli::run_install(dir.path(), args);
    outcome.status = r.status;
    outcome.out += without_temporary_names(r.out);
    outcome.err += without_temporary_names(r.err);
    if (r.status != 0) break;
    if (r.err.empty() && stat(target.c_str(), &target_st) == 0) {
      installed.insert({target_st.st_dev, target_st.st_ino});
    }
  }
  outcome.tree = tree_of(dir.path());
  return outcome;
}

void expect_same_outcome(const Scenario& s) {
  SCOPED_TRACE(describe(s));
  Outcome expected = one_at_a_time(s);
  Outcome got = batched(s);
  EXPECT_EQ(got.status, expected.status);
  EXPECT_EQ(got.out, expected.out);
  EXPECT_EQ(got.err, expected.err);
  EXPECT_EQ(got.tree, expected.tree);
}

Scenario scenario_of(const std::map<int, Entry>& entries, const Strings& options,
                     const Strings& sources) {
  Scenario s = {};
  for (const auto& [slot, entry] : entries) s.entries[slot] = entry;
  s.options = options;
  s.sources = sources;
  return s;
}

int slot(const char* name) {
  for (int i = 0; i < kSlotCount; ++i) {
    if (std::string(kSlots[i]) == name) return i;
  }
  ADD_FAILURE() << name;
  return 0;
}

TEST(BatchEquivalence, KnownCases) {
  const Entry regular = {Kind::regular, 0};
  auto link_to = [](const char* name) { return Entry{Kind::symbolic_link, slot(name)}; };
  const Scenario cases[] = {
      // A source that is a link to the backup name the first file's old
      // target is to take.
      scenario_of({{slot("a"), regular},
                   {slot("dir/a"), regular},
                   {slot("dir/a.old"), regular},
                   {slot("x/l"), link_to("dir/a.old")}},
                  {"-S", "-b"}, {"a", "x/l"}),
      // The same link while that backup name does not exist yet.
      scenario_of(
          {{slot("a"), regular}, {slot("dir/a"), regular}, {slot("x/l"), link_to("dir/a.old")}},
          {"-S", "-b"}, {"a", "x/l"}),
      // A backup name that is a directory stops the run at that file.
      scenario_of({{slot("a"), regular},
                   {slot("b"), regular},
                   {slot("dir/a"), regular},
                   {slot("dir/a.old"), {Kind::directory, 0}}},
                  {"-S", "-b", "-v"}, {"a", "b"}),
  };
  for (const Scenario& s : cases) expect_same_outcome(s);
}

// BRN_EQUIVALENCE_TREES and BRN_EQUIVALENCE_SEED set another number of
// trees and another series, for a longer search.
TEST(BatchEquivalence, GeneratedTrees) {
  const char* count = getenv("BRN_EQUIVALENCE_TREES");
  const char* seed = getenv("BRN_EQUIVALENCE_SEED");
  const int trees = count != nullptr ? atoi(count) : 400;
  Generator g = {seed != nullptr ? strtoull(seed, nullptr, 10) : 20261221};
  for (int i = 0; i < trees; ++i) {
    SCOPED_TRACE("tree " + std::to_string(i));
    expect_same_outcome(generate(&g));
    if (HasFailure()) break;
  }
}

}  // namespace
