// Reading message catalogues: lookup, language variants, character sets,
// argument checks and damaged files.
#include "install/message_catalog.h"

#include <locale.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "install/option_parser.h"
#include "tests/support/test_support.h"

using namespace brn;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

void put_word(std::string* out, uint32_t value, bool big_endian) {
  for (int i = 0; i < 4; ++i) {
    int shift = big_endian ? 24 - 8 * i : 8 * i;
    out->push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

// A catalogue in the GNU format: header, the two sorted string tables, the
// strings.  The header entry names the character set.
std::string catalog(const std::string& charset, Entries entries, bool big_endian = false) {
  entries.emplace_back("", "Content-Type: text/plain; charset=" + charset + "\n");
  std::sort(entries.begin(), entries.end());
  uint32_t count = static_cast<uint32_t>(entries.size());
  uint32_t originals = 28;
  uint32_t translations = originals + 8 * count;
  uint32_t strings = translations + 8 * count;
  std::string out;
  put_word(&out, 0x950412de, big_endian);
  put_word(&out, 0, big_endian);
  put_word(&out, count, big_endian);
  put_word(&out, originals, big_endian);
  put_word(&out, translations, big_endian);
  put_word(&out, 0, big_endian);
  put_word(&out, 0, big_endian);
  std::string data;
  std::string tables[2];
  for (int column = 0; column < 2; ++column) {
    for (const auto& entry : entries) {
      const std::string& text = column == 0 ? entry.first : entry.second;
      put_word(&tables[column], static_cast<uint32_t>(text.size()), big_endian);
      put_word(&tables[column], strings + static_cast<uint32_t>(data.size()), big_endian);
      data += text;
      data.push_back('\0');
    }
  }
  return out + tables[0] + tables[1] + data;
}

void install_catalog(const brn_test::TempDir& dir, const std::string& language,
                     const std::string& bytes) {
  std::string path = dir.path() + "/" + language;
  mkdir(path.c_str(), 0755);
  path += "/LC_MESSAGES";
  mkdir(path.c_str(), 0755);
  brn_test::write_file(path + "/libc.mo", bytes);
}

const char kInvalid[] = "%s: invalid option -- '%c'\n";
const char kInvalidDe[] = "%s: Ung\xc3\xbcltige Option -- %c\n";

TEST(MessageCatalog, Lookups) {
  brn_test::TempDir dir;
  install_catalog(dir, "de", catalog("UTF-8", {{kInvalid, kInvalidDe}, {"a %s", "b %s"}}));
  install_catalog(dir, "de_AT", catalog("UTF-8", {{"a %s", "at %s"}}));
  install_catalog(dir, "en_GB", catalog("ISO-8859-1", {{kInvalid, "%s: bad option -- '%c'\n"}}));
  install_catalog(dir, "fr", catalog("UTF-8", {{kInvalid, "%s: %d\n"}, {"a %s", "%2$s %1$s"}}));
  install_catalog(dir, "it", catalog("UTF-8", {{kInvalid, "%s %c %s\n"}}));
  install_catalog(dir, "be", catalog("UTF-8", {{kInvalid, kInvalidDe}}, true));
  install_catalog(dir, "xx", catalog("UTF-8", {{kInvalid, kInvalidDe}}).substr(0, 60));
  install_catalog(dir, "yy", "not a catalogue at all, just some bytes");
  // Translations around the size of the buffer the lookup is given: one
  // that fills it with its NUL, one as long as it, one far longer.
  constexpr size_t kSize = 512;
  const std::string fills = std::string(kSize - 3, 'x') + "%s";
  install_catalog(dir, "zy", catalog("UTF-8", {{"a %s", fills}}));
  install_catalog(dir, "zx", catalog("UTF-8", {{"a %s", std::string(kSize - 2, 'x') + "%s"}}));
  install_catalog(dir, "zz", catalog("UTF-8", {{"a %s", std::string(600, 'x') + "%s"}}));

  struct Row {
    const char* languages;
    const char* codeset;
    const char* msgid;
    std::string expected;
  };
  const Row rows[] = {
      {"de", "UTF-8", kInvalid, kInvalidDe},
      {"de", "utf8", kInvalid, kInvalidDe},                      // names compared in normal form
      {"de", "ISO-8859-1", kInvalid, kInvalid},                  // cannot be shown: untranslated
      {"en_GB", "UTF-8", kInvalid, "%s: bad option -- '%c'\n"},  // ASCII shows anywhere
      {"de", "UTF-8", "not in it %s", "not in it %s"},
      {"nn:xx:de", "UTF-8", kInvalid, kInvalidDe},          // the first language that has it
      {"de_DE.UTF-8@euro", "UTF-8", kInvalid, kInvalidDe},  // less specific variants
      {"de_AT", "UTF-8", "a %s", "at %s"},                  // the most specific first
      {"de_AT", "UTF-8", kInvalid, kInvalidDe},             // missing there: the next variant
      {"fr", "UTF-8", kInvalid, kInvalid},                  // other arguments: refused
      {"it", "UTF-8", kInvalid, kInvalid},                  // more arguments: refused
      {"fr", "UTF-8", "a %s", "a %s"},                      // a second argument: refused
      {"be", "UTF-8", kInvalid, kInvalidDe},                // the other byte order
      {"xx", "UTF-8", kInvalid, kInvalid},                  // cut short
      {"yy", "UTF-8", kInvalid, kInvalid},                  // no catalogue
      {"zy", "UTF-8", "a %s", fills},                       // fills the buffer
      {"zx", "UTF-8", "a %s", "a %s"},                      // no room for its NUL
      {"zz", "UTF-8", "a %s", "a %s"},                      // longer than the buffer
      {"../de", "UTF-8", kInvalid, kInvalid},               // outside the directory
      {"", "UTF-8", kInvalid, kInvalid},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.languages) + " " + row.codeset + " " + row.msgid);
    // Nothing is written past the buffer.
    char area[kSize + 16];
    memset(area, '#', sizeof area);
    EXPECT_EQ(row.expected, find_libc_translation(dir.path().c_str(), row.languages, row.codeset,
                                                  row.msgid, area, kSize));
    EXPECT_EQ(std::string(area + kSize, sizeof area - kSize),
              std::string(sizeof area - kSize, '#'));
  }
}

TEST(MessageCatalog, ReorderedArgumentsAreKept) {
  brn_test::TempDir dir;
  install_catalog(dir, "fr", catalog("UTF-8", {{"%s and %c", "%2$c et %1$s"}}));
  char out[64];
  EXPECT_STREQ("%2$c et %1$s", find_libc_translation(dir.path().c_str(), "fr", "UTF-8", "%s and %c",
                                                     out, sizeof out));
  install_catalog(dir, "de", catalog("UTF-8", {{"%s and %c", "%2$s und %1$c"}}));
  EXPECT_STREQ("%s and %c", find_libc_translation(dir.path().c_str(), "de", "UTF-8", "%s and %c",
                                                  out, sizeof out));
}

// A host whose locale folds letters otherwise than ASCII (Turkish: 'I' to a
// dotless i) still finds the catalogue of a language named with its code
// set, as the C library's ASCII-only folding of code-set names does.
TEST(MessageCatalog, CodeSetNamesFoldAsAsciiWhateverTheHostsLocale) {
  brn_test::TempDir dir;
  install_catalog(dir, "de_DE.iso88591", catalog("ISO-8859-1", {{kInvalid, "%s: Option -- %c\n"}}));
  std::string locales = dir.file("locales");
  mkdir(locales.c_str(), 0755);
  brn_test::RunResult made = brn_test::run_program(
      "/usr/bin/localedef", {"localedef", "-i", "tr_TR", "-f", "ISO-8859-9", locales + "/tr"});
  // In a child: the C library keeps what it read through LOCPATH for good.
  std::string catalogues = dir.path();
  brn_test::RunResult r = brn_test::run_in_child([&] {
    setenv("LOCPATH", locales.c_str(), 1);
    locale_t turkish = newlocale(LC_CTYPE_MASK, "tr", locale_t{});
    if (turkish == locale_t{}) return 77;
    uselocale(turkish);
    if (tolower('I') == 'i') return 78;
    char out[64];
    std::string found = find_libc_translation(catalogues.c_str(), "de_DE.ISO-8859-1", "ISO-8859-1",
                                              kInvalid, out, sizeof out);
    printf("%s", found.c_str());
    return 0;
  });
  if (r.status == 77) GTEST_SKIP() << "localedef cannot build tr_TR.ISO-8859-9: " << made.err;
  ASSERT_NE(78, r.status) << "the locale does not fold as Turkish";
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("%s: Option -- %c\n", r.out);
}

// The ambiguity header translated with argument positions still ends in the
// list of possibilities.  In a mount namespace of its own the child sees a
// catalogue directory of the test's in place of the C library's.
TEST(MessageCatalog, TranslatedAmbiguityHeaderWithPositionsKeepsTheList) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  brn_test::TempDir dir;
  install_catalog(dir, "xx",
                  catalog("UTF-8", {{"%s: option '%s%s' is ambiguous; possibilities:",
                                     "%1$s: Option '%2$s%3$s' ist mehrdeutig; M\xc3\xb6glich:"}}));
  std::string catalogues = dir.path();
  brn_test::RunResult r = brn_test::run_in_child([&catalogues] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(catalogues.c_str(), kMessageCatalogDirectory, nullptr, MS_BIND, nullptr) != 0) {
      perror("mount");
      return 77;
    }
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("LANGUAGE", "xx", 1);
    static const LongOption kOptions[] = {
        {"verbose-hard", OptionArgument::none, 1},
        {"verbose-mode", OptionArgument::none, 2},
        {nullptr, OptionArgument::none, 0},
    };
    // A word longer than the header's first buffer too.
    std::string long_word = "--verb=" + std::string(2000, 'x');
    int errors = 0;
    for (std::string word : {std::string("--verb"), long_word}) {
      char tool[] = "tool";
      char* argv[] = {tool, word.data(), nullptr};
      CommandContext context = {"prog", nullptr};
      OptionParser parser;
      start_option_parser(&parser, 2, argv, "", kOptions, nullptr, &context);
      errors += next_option(&parser) == kOptionError;
    }
    return errors == 2 ? 0 : 1;
  });
  if (r.status == 77) GTEST_SKIP() << "no mount namespace here: " << r.err;
  EXPECT_EQ(0, r.status);
  const std::string tail = "' ist mehrdeutig; M\xc3\xb6glich: '--verbose-hard' '--verbose-mode'\n";
  EXPECT_EQ("prog: error: tool: Option '--verb" + tail +
                "prog: error: tool: Option '--verb=" + std::string(2000, 'x') + tail,
            r.err);
}

}  // namespace
