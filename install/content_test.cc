// Tests of the content routines: the block converters, copying whole files
// with and without conversion, comparison, and the copy's failure handling.
#include "install/content.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using namespace brn;

namespace {

using brn_test::CapturedStreams;
using brn_test::TempDir;

// Checks the two block converters, the whole-file copy and the comparison against real files in a
// temporary directory. Expected conversion results come either from tables or from slow
// byte-by-byte reference functions that see the whole input at once, so they have no block
// boundaries to get wrong. Successful copies go through copy_through, which also demands silence
// on both streams; most failing ones go through copy_expecting_failure, which records status,
// message and the state of the target descriptor. The file-size limit test runs its copy in a
// child process instead, because the limit would otherwise stay with the test program.
const CommandContext kContext = {"brn_install", nullptr};

// Only the conversion departs from the defaults. kContext is passed by address and has static
// storage, so the options stay usable after this returns.
InstallOptions options_for(LineEndingConversion conversion) {
  InstallOptions options = default_install_options(&kContext);
  options.line_ending_conversion = conversion;
  return options;
}

const char* name_of(LineEndingConversion conversion) {
  switch (conversion) {
    case LineEndingConversion::none:
      return "none";
    case LineEndingConversion::dos2unix:
      return "dos2unix";
    case LineEndingConversion::unix2dos:
      return "unix2dos";
  }
  // Reached only for a value outside the three enumerators; leaving out a default case lets a
  // compiler warn when an enumerator is added.
  return "?";
}

// The whole-file results, written as plainly as possible.
std::string reference_dos2unix(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // A CR is dropped only when an LF follows directly, so "\r\r\n" keeps its first CR and becomes
    // "\r\n". The size check keeps a CR that is the last byte of the input.
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
    out += in[i];
  }
  return out;
}

std::string reference_unix2dos(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // The test looks at the previous input byte, not at the output: "\n\n" becomes "\r\n\r\n",
    // while "\r\n" stays as it is. An LF at index 0 has no predecessor and gets its CR.
    if (in[i] == '\n' && (i == 0 || in[i - 1] != '\r')) out += '\r';
    out += in[i];
  }
  return out;
}

std::string reference(LineEndingConversion conversion, const std::string& in) {
  switch (conversion) {
    case LineEndingConversion::dos2unix:
      return reference_dos2unix(in);
    case LineEndingConversion::unix2dos:
      return reference_unix2dos(in);
    // No conversion leaves the switch, and the input is returned unchanged.
    case LineEndingConversion::none:
      break;
  }
  return in;
}

// Only EBADF means closed; any other fcntl error counts as open. Ask before anything else opens a
// descriptor, since a reused number would look open.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Copies `content` through copy_content into a fresh target file and
// returns what the target holds; the copy must succeed silently.
std::string copy_through(const TempDir& dir, LineEndingConversion conversion,
                         const std::string& content) {
  std::string source = dir.file("source");
  std::string target = dir.file("target");
  brn_test::write_file(source, content);
  int source_fd = open(source.c_str(), O_RDONLY);
  // Callers reuse one directory for many copies, so O_TRUNC is what keeps a longer earlier result
  // from showing behind a shorter one.
  int target_fd = open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(source_fd, 0);
  EXPECT_GE(target_fd, 0);
  // Descriptors left off offset 0 show that the copy rewinds both.
  lseek(source_fd, 7, SEEK_SET);
  // Without the rewinds, a source longer than seven bytes would lose its first seven, and the
  // target would begin with a hole of three zero bytes.
  lseek(target_fd, 3, SEEK_SET);
  InstallOptions options = options_for(conversion);
  CapturedStreams streams;
  int status = copy_content(&options, source_fd, source.c_str(), target_fd, target.c_str());
  // The streams are put back before the expectations run, so that a failure message is not
  // swallowed along with the copy's output.
  streams.restore();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(streams.err(), "");
  EXPECT_EQ(streams.out(), "");
  close(source_fd);
  close(target_fd);
  return brn_test::read_file(target);
}

// ---------------------------------------------------------------------------
// The block converters.

struct BlockCase {
  const char* name;
  std::string in;
  std::string out;
  // Expected return value: true when the block's final CR was left out of the output. Whether that
  // CR belongs to a pair depends on the next block's first byte, so the converter cannot settle
  // it.
  bool held;
};

TEST(ConvertDos2unix, ConvertsOneBlockInPlace) {
  const BlockCase cases[] = {
      {"empty", "", "", false},
      {"pair", "a\r\nb", "a\nb", false},
      {"lone CR stays", "a\rb", "a\rb", false},
      {"CR CR LF keeps the first CR", "\r\r\n", "\r\n", false},
      {"LF alone", "\n\n", "\n\n", false},
      {"CR at block end is held", "ab\r", "ab", true},
      {"single CR is held", "\r", "", true},
      {"CR CR at end holds the last", "\r\r", "\r", true},
      {"pairs throughout", "\r\n\r\n\r\n", "\n\n\n", false},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buffer = c.in;
    // A value longer than any output in the table, so that a converter which fails to store the
    // length is noticed.
    size_t out_length = 99;
    bool held = convert_dos2unix(buffer.data(), buffer.size(), buffer.data(), &out_length);
    EXPECT_EQ(held, c.held);
    // substr clips an excessive length, so without this check an unset 99 would pass for blocks
    // that come out unchanged, such as "\n\n". Removing CRs never makes a block longer.
    ASSERT_LE(out_length, buffer.size());
    EXPECT_EQ(buffer.substr(0, out_length), c.out);
  }
}

TEST(ConvertUnix2dos, ConvertsOneBlockFromTheUpperHalf) {
  const BlockCase cases[] = {
      {"empty", "", "", false},
      {"LF gets CR", "a\nb", "a\r\nb", false},
      {"leading LF gets CR", "\nx", "\r\nx", false},
      {"LF LF", "\n\n", "\r\n\r\n", false},
      {"existing pair stays", "a\r\nb", "a\r\nb", false},
      {"CR CR LF stays", "\r\r\n", "\r\r\n", false},
      {"lone CR stays", "a\rb", "a\rb", false},
      {"CR at block end is held", "a\n\r", "a\r\n", true},
      {"single CR is held", "\r", "", true},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy's layout: input in the upper half, output from the start.
    std::string buffer(kContentBufferSize, '#');
    // Each input byte can become two, so the input starts halfway, at offset 32768, and the output
    // may use the whole buffer.
    char* input = buffer.data() + kContentBufferSize / 2;
    memcpy(input, c.in.data(), c.in.size());
    // If the converter left this unset, the 99 bytes compared below would include the '#' filling
    // and fail the comparison.
    size_t out_length = 99;
    bool held = convert_unix2dos(input, c.in.size(), buffer.data(), &out_length);
    EXPECT_EQ(held, c.held);
    EXPECT_EQ(buffer.substr(0, out_length), c.out);
  }
}

TEST(ConvertUnix2dos, FullBlockOfLineFeedsFillsTheBufferWithoutOvertakingItsInput) {
  // Every byte doubles: the output ends exactly at the end of the buffer and
  // reaches the input's last byte only as that byte is converted.
  std::string buffer(kContentBufferSize, '\0');
  char* input = buffer.data() + kContentBufferSize / 2;
  // The pattern x, LF, LF gives 10,923 x and 21,845 LF, which convert to 10,923 + 2 * 21,845 =
  // 54,613 bytes.
  for (size_t i = 0; i < kContentBufferSize / 2; ++i) input[i] = (i % 3 == 0) ? 'x' : '\n';
  // The output runs past offset 32768 and overwrites the start of the input, so the reference
  // needs its own copy.
  std::string original(input, kContentBufferSize / 2);
  size_t out_length = 0;
  EXPECT_FALSE(convert_unix2dos(input, original.size(), buffer.data(), &out_length));
  ASSERT_LE(out_length, kContentBufferSize);
  EXPECT_EQ(buffer.substr(0, out_length), reference_unix2dos(original));

  // The tightest case: after k line feeds the output ends at 2k and the unread input starts at
  // 32768 + k. The two meet only at k = 32768, when nothing is left to read.
  std::string all_lf(kContentBufferSize / 2, '\n');
  memcpy(input, all_lf.data(), all_lf.size());
  EXPECT_FALSE(convert_unix2dos(input, all_lf.size(), buffer.data(), &out_length));
  ASSERT_EQ(out_length, kContentBufferSize);
  EXPECT_EQ(buffer, reference_unix2dos(all_lf));
}

TEST(Converters, RandomBlocksMatchPlainConversion) {
  // Blocks of every length around the converters' sixteen-byte steps, with
  // line ends sparse and dense, in the buffer layouts the copy uses.  A held
  // final CR is left out of the output and nothing else changes.
  std::mt19937 random(7);
  std::string buffer(kContentBufferSize, '\0');
  for (int round = 0; round < 3000; ++round) {
    // Lengths from 0 to 200 take in the empty block, blocks shorter than sixteen bytes and tails
    // that do not fill a step.
    size_t length = std::uniform_int_distribution<size_t>(0, 200)(random);
    // The probability is itself drawn anew each round, so some blocks are nearly plain text and
    // others nearly all line ends.
    std::bernoulli_distribution special(std::uniform_real_distribution<double>(0, 1)(random));
    std::string block(length, 'x');
    for (char& c : block) {
      if (special(random)) c = (random() & 1) != 0 ? '\r' : '\n';
    }
    // The length check comes first because back() must not be called on an empty string.
    bool held = length > 0 && block.back() == '\r';
    // Only the last CR is taken off: a block ending in "\r\r" still has one at the end of kept,
    // and the reference writes that one out.
    std::string kept = held ? block.substr(0, length - 1) : block;
    SCOPED_TRACE(testing::Message() << "round " << round << ", length " << length);

    memcpy(buffer.data(), block.data(), length);
    size_t out_length = 0;
    EXPECT_EQ(convert_dos2unix(buffer.data(), length, buffer.data(), &out_length), held);
    ASSERT_EQ(buffer.substr(0, out_length), reference_dos2unix(kept));
    // Into a buffer of its own, as the copy converts.
    std::string separate(length, '#');
    EXPECT_EQ(convert_dos2unix(block.data(), length, separate.data(), &out_length), held);
    ASSERT_EQ(separate.substr(0, out_length), reference_dos2unix(kept));

    char* input = buffer.data() + kContentBufferSize / 2;
    // The block is copied in afresh from its untouched original, because the conversions write
    // over the buffer.
    memcpy(input, block.data(), length);
    EXPECT_EQ(convert_unix2dos(input, length, buffer.data(), &out_length), held);
    ASSERT_EQ(buffer.substr(0, out_length), reference_unix2dos(kept));
  }
}

// ---------------------------------------------------------------------------
// Whole files through copy_content.

struct FileCase {
  const char* name;
  LineEndingConversion conversion;
  std::string in;
  std::string out;
};

// The letter 'a' passes through each conversion unchanged, so filler(65535) + "\r" places the CR
// at offset 65535, the last byte of a 65,536-byte block.
std::string filler(size_t n) { return std::string(n, 'a'); }

// A CR at the end of one block can be judged only with the next byte in hand. In filler(65535) +
// "\r\r\n", the first CR is followed by another CR and must be written, while the second precedes
// an LF and must go. At the end of the input no byte follows, so a held CR has to be written after
// the last block.
TEST(CopyContent, WholeFileResultDoesNotDependOnBlockBoundaries) {
  using L = LineEndingConversion;
  const std::string binary = [] {
    std::string s;
    // Because 7 is odd, each full run of 256 bytes holds every byte value once, CR, LF and NUL
    // included, and i / 256 shifts the order from one run to the next. The 17 extra bytes leave a
    // short final block.
    for (int i = 0; i < 3 * 65536 + 17; ++i) s += static_cast<char>(i * 7 + i / 256);
    return s;
  }();
  const FileCase cases[] = {
      {"empty, none", L::none, "", ""},
      {"empty, dos2unix", L::dos2unix, "", ""},
      {"empty, unix2dos", L::unix2dos, "", ""},
      {"binary unchanged over several blocks", L::none, binary, binary},
      {"lone CR, dos2unix", L::dos2unix, "\r", "\r"},
      {"lone CR, unix2dos", L::unix2dos, "\r", "\r"},
      {"final CR, dos2unix", L::dos2unix, "a\r\nb\r", "a\nb\r"},
      {"final CR, unix2dos", L::unix2dos, "a\nb\r", "a\r\nb\r"},
      {"CR CR LF, dos2unix", L::dos2unix, "x\r\r\ny", "x\r\ny"},
      {"CR CR LF, unix2dos", L::unix2dos, "x\r\r\ny", "x\r\r\ny"},
      {"LF LF, dos2unix", L::dos2unix, "\n\n", "\n\n"},
      {"LF LF, unix2dos", L::unix2dos, "\n\n", "\r\n\r\n"},
      {"CR as byte 65536 and LF as byte 65537, dos2unix", L::dos2unix, filler(65535) + "\r\nz",
       filler(65535) + "\nz"},
      {"CR as byte 65536 then another byte, dos2unix", L::dos2unix, filler(65535) + "\rz",
       filler(65535) + "\rz"},
      {"CR as byte 65536 then CR LF, dos2unix", L::dos2unix, filler(65535) + "\r\r\n",
       filler(65535) + "\r\n"},
      {"CR as the 65536th and last byte, dos2unix", L::dos2unix, filler(65535) + "\r",
       filler(65535) + "\r"},
      {"CR LF at byte 131072, dos2unix", L::dos2unix, filler(131071) + "\r\n",
       filler(131071) + "\n"},
      {"CR as byte 65536 and LF as byte 65537, unix2dos", L::unix2dos, filler(65535) + "\r\nz",
       filler(65535) + "\r\nz"},
      {"CR as byte 65536 then another byte, unix2dos", L::unix2dos, filler(65535) + "\rz",
       filler(65535) + "\rz"},
      {"LF as byte 65537 after a plain byte, unix2dos", L::unix2dos, filler(65536) + "\nz",
       filler(65536) + "\r\nz"},
      {"CR as the 65536th and last byte, unix2dos", L::unix2dos, filler(65535) + "\r",
       filler(65535) + "\r"},
      // The first block's output leaves 65,535 bytes short of a whole write;
      // the second doubles, which fills the output buffer up to the one byte
      // a held CR could still take.
      {"a write unit less one byte held back, then a block of line feeds, unix2dos", L::unix2dos,
       filler(1) + std::string(65535 + 65536, '\n'),
       filler(1) + reference_unix2dos(std::string(65535 + 65536, '\n'))},
      {"blocks of line feeds only, unix2dos", L::unix2dos, std::string(100000, '\n'),
       reference_unix2dos(std::string(100000, '\n'))},
  };
  TempDir dir;
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = copy_through(dir, c.conversion, c.in);
    EXPECT_EQ(got.size(), c.out.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both contents, which can be
    // hundreds of kilobytes long.
    EXPECT_TRUE(got == c.out);
  }
}

TEST(CopyContent, RandomTextMatchesPlainConversion) {
  // Random sizes across several blocks, random CR and LF density, and bytes
  // planted around the block boundaries, where a held CR can go wrong.
  std::mt19937 random(20261220);
  // Multiples of half the buffer, the room the converter tests give unix2dos input, and of the
  // whole buffer.
  const size_t boundaries[] = {32768, 65536, 98304, 131072, 196608};
  TempDir dir;
  for (int round = 0; round < 24; ++round) {
    // The upper end is 262,147 bytes: four full buffers and three bytes more.
    size_t size = std::uniform_int_distribution<size_t>(0, 4 * 65536 + 3)(random);
    double density = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    std::bernoulli_distribution special(density);
    std::uniform_int_distribution<int> pick(0, 2);
    std::string data(size, '\0');
    const char specials[] = {'\r', '\n', 'q'};
    for (char& c : data) {
      // pick yields 0, 1 or 2, and % 2 maps these to CR, LF, CR, so CR comes up about twice as
      // often as LF. The 'q' is never chosen here, only in the planting below.
      c = special(random) ? specials[pick(random) % 2] : static_cast<char>('a' + pick(random));
    }
    for (size_t b : boundaries) {
      // Covers the last two bytes before the boundary and the first two after it, so pairs,
      // doubled CRs and a CR followed by a plain byte can all straddle it.
      for (size_t at = b - 2; at < b + 2; ++at) {
        // A file may end before or within the planted range; bytes beyond its size are skipped.
        if (at < size) data[at] = specials[pick(random)];
      }
    }
    for (LineEndingConversion conversion :
         {LineEndingConversion::none, LineEndingConversion::dos2unix,
          LineEndingConversion::unix2dos}) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", size " << size << ", density "
                                      << density << ", " << name_of(conversion));
      std::string expected = reference(conversion, data);
      std::string got = copy_through(dir, conversion, data);
      // An assertion rather than an expectation: the first mismatch ends the test, with the trace
      // naming its round, size and conversion.
      ASSERT_EQ(got.size(), expected.size());
      ASSERT_TRUE(got == expected);
    }
  }
}

// ---------------------------------------------------------------------------
// compare_content.

TEST(CompareContent, TellsEqualFromDifferentFromTheStartLeavingOffsets) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool same;
  };
  std::string big = filler(3 * 65536 + 5);
  std::string big_changed = big;
  big_changed[2 * 65536 + 1] = 'b';
  const Case cases[] = {
      {"both empty", "", "", true},
      {"equal over several blocks", big, big, true},
      {"differ in the third block", big, big_changed, false},
      {"differ in the last byte", "abc", "abd", false},
      {"differ in the first byte only", "xbc", "ybc", false},
      {"first longer", big, filler(65536), false},
      {"first empty, second not", "", "x", true},  // the caller compares sizes first
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brn_test::write_file(dir.file("a"), c.a);
    brn_test::write_file(dir.file("b"), c.b);
    int fd_a = open(dir.file("a").c_str(), O_RDONLY);
    int fd_b = open(dir.file("b").c_str(), O_RDONLY);
    // Both off offset 0 by the same amount: the comparison still starts at
    // the first byte, and leaves the offsets where they were.
    lseek(fd_a, 1, SEEK_SET);
    lseek(fd_b, 1, SEEK_SET);
    EXPECT_EQ(compare_content(fd_a, fd_b) == 0, c.same);
    EXPECT_EQ(lseek(fd_a, 0, SEEK_CUR), 1);
    EXPECT_EQ(lseek(fd_b, 0, SEEK_CUR), 1);
    close(fd_a);
    close(fd_b);
  }
}

TEST(CompareContent, ReadFailureCountsAsDifferent) {
  TempDir dir;
  brn_test::write_file(dir.file("b"), "");
  // A directory can be opened for reading, but read on it fails with EISDIR. The other file is
  // empty, so taking the failure for an end of file would make the two look equal.
  int fd_a = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  int fd_b = open(dir.file("b").c_str(), O_RDONLY);
  EXPECT_NE(compare_content(fd_a, fd_b), 0);
  close(fd_a);
  close(fd_b);
}

// ---------------------------------------------------------------------------
// Failures of copy_content.

struct FailureOutcome {
  // copy_content returns 0 or 71, so -1 cannot be mistaken for a result of the call.
  int status = -1;
  bool fd_closed = false;  // the target descriptor was closed
  std::string err;
};

// Runs copy_content with the given descriptors, records whether it closed
// the target descriptor, and closes it.  The caller owns the file being
// written, so a failure must leave it open and in place.
FailureOutcome copy_expecting_failure(LineEndingConversion conversion, int source_fd,
                                      const std::string& source, int target_fd,
                                      const std::string& target) {
  FailureOutcome outcome;
  InstallOptions options = options_for(conversion);
  CapturedStreams streams;
  outcome.status = copy_content(&options, source_fd, source.c_str(), target_fd, target.c_str());
  // Checked right after the copy, before other calls could reuse the descriptor's number.
  outcome.fd_closed = !is_open(target_fd);
  streams.restore();
  outcome.err = streams.err();
  // Closing a number the copy had already closed could hit an unrelated descriptor. source_fd is
  // left for the caller to close.
  if (!outcome.fd_closed) close(target_fd);
  return outcome;
}

const LineEndingConversion kAllConversions[] = {
    LineEndingConversion::none, LineEndingConversion::dos2unix, LineEndingConversion::unix2dos};

TEST(CopyContent, ReadFailureNamesSourceAndLeavesTargetToCaller) {
  TempDir dir;
  for (LineEndingConversion conversion : kAllConversions) {
    SCOPED_TRACE(name_of(conversion));
    std::string source = dir.file("source_dir");
    std::string target = dir.file("target");
    // From the second round on this fails with EEXIST, which does no harm because the directory
    // from the first round is still there.
    mkdir(source.c_str(), 0755);
    int source_fd = open(source.c_str(), O_RDONLY | O_DIRECTORY);
    int target_fd = open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    FailureOutcome outcome =
        copy_expecting_failure(conversion, source_fd, source, target_fd, target);
    close(source_fd);
    EXPECT_EQ(outcome.status, 71);
    EXPECT_EQ(outcome.err, "brn_install: error: " + source + ": Is a directory\n");
    EXPECT_FALSE(outcome.fd_closed);
    EXPECT_TRUE(brn_test::exists(target));
  }
}

TEST(CopyContent, WriteFailureNamesTargetAndLeavesItToCaller) {
  // /dev/full refuses every write, the lone held CR written at the end
  // included; the name given is the one reported.
  struct Case {
    LineEndingConversion conversion;
    std::string content;
  };
  const Case cases[] = {
      {LineEndingConversion::none, "abc"},      {LineEndingConversion::dos2unix, "a\r\nb"},
      {LineEndingConversion::unix2dos, "a\nb"}, {LineEndingConversion::dos2unix, "\r"},
      {LineEndingConversion::unix2dos, "\r"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << name_of(c.conversion) << " " << c.content.size());
    std::string source = dir.file("source");
    std::string target = dir.file("target");
    brn_test::write_file(source, c.content);
    // The name passed as target belongs to this ordinary file while the descriptor is /dev/full.
    // If the copy removed or rewrote the target by name, the "old" content checked below would be
    // gone.
    brn_test::write_file(target, "old");
    int source_fd = open(source.c_str(), O_RDONLY);
    int target_fd = open("/dev/full", O_WRONLY);
    FailureOutcome outcome =
        copy_expecting_failure(c.conversion, source_fd, source, target_fd, target);
    close(source_fd);
    EXPECT_EQ(outcome.status, 71);
    EXPECT_EQ(outcome.err, "brn_install: error: " + target + ": No space left on device\n");
    EXPECT_FALSE(outcome.fd_closed);
    EXPECT_EQ(brn_test::read_file(target), "old");
    EXPECT_TRUE(brn_test::exists(source));
  }
}

TEST(CopyContent, WriteCutShortIsContinuedAndTheCallThatStoresNothingIsReported) {
  // A file-size limit with SIGXFSZ ignored makes a write store only the bytes
  // below the limit; the copy goes on with the rest of the block, and the
  // next write, wholly beyond the limit, fails with EFBIG.  Wherever the
  // limit falls (inside a block, on a block's edge, at a held CR) and
  // whichever way the bytes are copied, the message is that error's.
  struct Case {
    const char* name;
    LineEndingConversion conversion;
    std::string content;
    // The largest size in bytes that the target may reach.
    rlim_t limit;
  };
  // In the last case the 65,535 plain bytes fill the limit exactly, so the held CR is the first
  // byte beyond it and its write must report the failure. In the second, the limit leaves room for
  // 70,000 - 65,536 = 4,464 bytes past the first 65,536.
  const Case cases[] = {
      {"plain copy", LineEndingConversion::none, filler(200000), 1000},
      {"second block", LineEndingConversion::none, filler(200000), 70000},
      {"dos2unix", LineEndingConversion::dos2unix, filler(200000), 1000},
      {"unix2dos", LineEndingConversion::unix2dos, std::string(50000, '\n'), 1000},
      {"unix2dos, limit off a page boundary", LineEndingConversion::unix2dos,
       std::string(150000, '\n'), 70001},
      {"held CR beyond the limit", LineEndingConversion::dos2unix, filler(65535) + "\rz", 65535},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = dir.file("source");
    std::string target = dir.file("target");
    // Written by the parent, before the limit applies; most of these sources are larger than the
    // limit and could not be created under it.
    brn_test::write_file(source, c.content);
    // The limit and the ignored signal apply to a whole process, and an unprivileged process
    // cannot raise a lowered hard limit again, so both are confined to a child.
    brn_test::RunResult result = brn_test::run_in_child([&] {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {c.limit, c.limit};
      // A status other than 71 keeps a failed setup from passing as the expected copy failure.
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 120;
      int source_fd = open(source.c_str(), O_RDONLY);
      int target_fd = open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      InstallOptions options = options_for(c.conversion);
      int status = copy_content(&options, source_fd, source.c_str(), target_fd, target.c_str());
      // The parent cannot inspect the child's descriptors, so the child reports on its standard
      // output; "closed 0" means the target was still open.
      printf("closed %d\n", is_open(target_fd) ? 0 : 1);
      return status;
    });
    EXPECT_EQ(result.status, 71);
    EXPECT_EQ(result.out, "closed 0\n");
    EXPECT_EQ(result.err, "brn_install: error: " + target + ": File too large\n");
    EXPECT_TRUE(brn_test::exists(target));
  }
}

// lseek on a pipe fails with ESPIPE, so each round makes one of the two rewinds fail. Both must
// succeed before a byte is copied, which is why the file still holds "content" either way.
TEST(CopyContent, FailedRewindLeavesEverythingInPlace) {
  TempDir dir;
  std::string file = dir.file("file");
  brn_test::write_file(file, "content");
  for (bool source_is_pipe : {true, false}) {
    SCOPED_TRACE(source_is_pipe ? "source is a pipe" : "target is a pipe");
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // Opened for reading and writing because the file is the target in one round and the source in
    // the other.
    int file_fd = open(file.c_str(), O_RDWR);
    // The write end stays open and nothing is written to it, so a copy that ignored the failed
    // rewind would block in read instead of returning.
    int source_fd = source_is_pipe ? pipe_fds[0] : file_fd;
    int target_fd = source_is_pipe ? file_fd : pipe_fds[1];
    std::string source = source_is_pipe ? "the pipe" : file;
    std::string target = source_is_pipe ? file : "the pipe";
    FailureOutcome outcome =
        copy_expecting_failure(LineEndingConversion::none, source_fd, source, target_fd, target);
    EXPECT_EQ(outcome.status, 71);
    EXPECT_EQ(outcome.err, "brn_install: error: lseek: the pipe: Illegal seek\n");
    EXPECT_FALSE(outcome.fd_closed);
    EXPECT_EQ(brn_test::read_file(file), "content");
    // copy_expecting_failure closed the target; the source and the unused
    // end of the pipe are left.
    close(source_fd);
    close(source_is_pipe ? pipe_fds[1] : pipe_fds[0]);
  }
}

}  // namespace
