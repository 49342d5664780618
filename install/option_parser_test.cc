// The option parser: permutation, "--", long-option matching, arguments,
// short clusters, POSIXLY_CORRECT and the messages for bad options.
#include "install/option_parser.h"

#include <getopt.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using namespace brn;

namespace {

// Runs argument vectors through next_option and compares the returned codes, arguments, remaining
// operands and messages with expected rows. check feeds each row to parse and then to
// parse_with_c_library, and both flatten their outcome into a Parse, so a row passes only when the
// expectation, this parser and getopt_long agree. The library run works through process globals
// and the process environment, which is why the fixture pins LC_ALL and clears POSIXLY_CORRECT
// after each test.
constexpr int kHelp = 256;
constexpr int kVerboseHard = 257;
constexpr int kVerboseMode = 258;

// "directory" and "directories" mean the same, so a prefix of both is no
// ambiguity; "verbose" is an exact name and a prefix of two others.
const LongOption kLongOptions[] = {
    {"help", OptionArgument::none, kHelp},
    {"verbose-hard", OptionArgument::none, kVerboseHard},
    {"verbose-mode", OptionArgument::none, kVerboseMode},
    {"directory", OptionArgument::none, 'd'},
    {"directories", OptionArgument::none, 'd'},
    {"mode", OptionArgument::required, 'm'},
    {"verbose", OptionArgument::none, 'v'},
    {nullptr, OptionArgument::none, 0},
};

// b and m take an argument; a, d and v stand alone. The long table reuses the codes d, m and v, so
// "--mode=7" and "-m 7" both give the event "m=7".
const char kShortOptions[] = "ab:dm:v";

struct Parse {
  std::string events;    // each result: "v", "b=arg", "help", "?", joined by blanks
  std::string operands;  // argv[index] .. argv[argc - 1] at the end, joined by blanks
  std::string err;       // what was reported
};

// Codes from 256 up lie above every unsigned char value, so they cannot be mistaken for an option
// letter and need a name here. Other codes are letters: 'm' becomes "m".
std::string name_of(int code) {
  switch (code) {
    case kHelp:
      return "help";
    case kVerboseHard:
      return "verbose-hard";
    case kVerboseMode:
      return "verbose-mode";
    case kOptionError:
      return "?";
    default:
      return std::string(1, static_cast<char>(code));
  }
}

// The separator depends on the text so far, not on the position, so a leading empty word leaves no
// trace: {"", "y"} gives "y".
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// Parses "tool" followed by args to the end, as a caller that goes on after
// errors would.  env_entries become the envp array, or envp is null when
// null_env is set.
Parse parse(const std::vector<std::string>& args, const std::vector<std::string>& env_entries = {},
            bool null_env = false) {
  std::vector<std::string> words = {"tool"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not grow or shrink from here on.
  for (auto& w : words) argv.push_back(w.data());
  // The closing null pointer is not counted: the parser gets words.size() as argc, as main would.
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env_entries;
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);

  CommandContext context = {"prog", nullptr};
  Parse result;
  std::vector<std::string> events;
  brn_test::CapturedStreams streams;
  OptionParser parser;
  start_option_parser(&parser, static_cast<int>(words.size()), argv.data(), kShortOptions,
                      kLongOptions, null_env ? nullptr : envp.data(), &context);
  for (int code; (code = next_option(&parser)) != kOptionsDone;) {
    std::string event = name_of(code);
    // A null argument and an empty one stay distinct: "-v" gives "v", while "--mode=" gives "m=".
    if (parser.argument != nullptr) event += std::string("=") + parser.argument;
    events.push_back(event);
    if (events.size() > 50) break;  // a parser that never ends fails instead of hanging
  }
  result.err = streams.err();
  streams.restore();
  result.events = joined(events);
  std::vector<std::string> operands;
  // Once the parser is done, index is the first operand. Only the pointers in argv were permuted,
  // so the operands are read through argv and not through words, which keeps the original order.
  for (int i = parser.index; i < parser.argc; ++i) operands.push_back(argv[i]);
  result.operands = joined(operands);
  return result;
}

// The same parse by the C library's getopt_long, whose rules the parser
// follows; its messages get the prefix the reporters put in front.
Parse parse_with_c_library(const std::vector<std::string>& args) {
  std::vector<struct option> table;
  for (const LongOption* o = kLongOptions; o->name != nullptr; ++o) {
    // With a null flag pointer getopt_long returns the entry's code itself, which lets name_of
    // serve both parsers.
    table.push_back({o->name,
                     o->argument == OptionArgument::required ? required_argument : no_argument,
                     nullptr, o->code});
  }
  // The loop above stops before the table's own end entry, so the all-zero entry that getopt_long
  // needs is added here.
  table.push_back({nullptr, 0, nullptr, 0});
  std::vector<std::string> words = {"tool"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  Parse result;
  std::vector<std::string> events;
  brn_test::CapturedStreams streams;
  optind = 0;  // a full restart, POSIXLY_CORRECT included
  opterr = 1;
  int argc = static_cast<int>(words.size());
  for (int code;
       (code = getopt_long(argc, argv.data(), kShortOptions, table.data(), nullptr)) != -1;) {
    std::string event = name_of(code);
    if (optarg != nullptr) event += std::string("=") + optarg;
    events.push_back(event);
    if (events.size() > 50) break;
  }
  std::string raw = streams.err();
  streams.restore();
  // Puts the prefix before each line, keeping its newline: "tool: x\ntool: y\n" becomes two
  // prefixed lines. A last line without a newline runs to the end of the text.
  for (size_t start = 0; start < raw.size();) {
    size_t end = raw.find('\n', start);
    end = end == std::string::npos ? raw.size() : end + 1;
    result.err += "prog: error: " + raw.substr(start, end - start);
    start = end;
  }
  result.events = joined(events);
  std::vector<std::string> operands;
  for (int i = optind; i < argc; ++i) operands.push_back(argv[i]);
  result.operands = joined(operands);
  return result;
}

// One command line without its program name, and what it must yield. The fields after args
// correspond to those of Parse; err holds both the reporter's prefix and the "tool: " that comes
// from argv[0].
struct Row {
  std::vector<std::string> args;
  std::string events;
  std::string operands;
  std::string err;
};

// Checks each row, and that the C library's getopt_long agrees with it
// (POSIXLY_CORRECT goes into the process environment for the library).
void check(const std::vector<Row>& rows, const std::vector<std::string>& env = {}) {
  bool in_order = false;
  // Finding the text at position 0 makes this a prefix test that includes the '='.
  // "POSIXLY_CORRECTX=1" and a bare "POSIXLY_CORRECT" therefore leave in_order false.
  for (const auto& entry : env) in_order |= entry.rfind("POSIXLY_CORRECT=", 0) == 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(joined(row.args));
    Parse p = parse(row.args, env);
    EXPECT_EQ(row.events, p.events);
    EXPECT_EQ(row.operands, p.operands);
    EXPECT_EQ(row.err, p.err);

    // The variable is set only around the library run, because parse has already received its
    // setting through env. Removing it at once keeps it from leaking into the next row.
    if (in_order) setenv("POSIXLY_CORRECT", "1", 1);
    Parse reference = parse_with_c_library(row.args);
    unsetenv("POSIXLY_CORRECT");
    EXPECT_EQ(reference.events, p.events) << "C library";
    EXPECT_EQ(reference.operands, p.operands) << "C library";
    EXPECT_EQ(reference.err, p.err) << "C library";
  }
}

// The messages are checked in the untranslated wording whatever the
// environment of the test run says.
class ParseOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("LC_ALL");
    had_lc_all_ = old != nullptr;
    // Copied before setenv, since changing the variable may invalidate the pointer getenv
    // returned.
    if (had_lc_all_) old_lc_all_ = old;
    setenv("LC_ALL", "C", 1);
  }
  void TearDown() override {
    if (had_lc_all_) {
      setenv("LC_ALL", old_lc_all_.c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
    unsetenv("POSIXLY_CORRECT");
  }

 private:
  bool had_lc_all_ = false;
  std::string old_lc_all_;
};

// A word taken as an argument is not examined further, so "-m --" yields "m=--" and does not end
// the options. Otherwise the first "--" is dropped and later ones are operands: "a -v -- -d --"
// leaves "a -d --". A lone "-" is an operand too.
TEST_F(ParseOptions, OperandsMoveBehindOptionsAndDoubleDashEnds) {
  check({
      {{}, "", "", ""},
      {{"a", "-v", "b", "-m", "644", "c"}, "v m=644", "a b c", ""},
      {{"a", "b", "-v", "-d", "c", "-a"}, "v d a", "a b c", ""},
      {{"-", "-v"}, "v", "-", ""},
      {{"a", "--", "-v", "b"}, "", "a -v b", ""},
      {{"a", "-v", "--", "-d", "--"}, "v", "a -d --", ""},
      {{"-v", "--"}, "v", "", ""},
      {{"-m", "--", "x"}, "m=--", "x", ""},
      {{"-b", "-v", "--mode", "-d", "x"}, "b=-v m=-d", "x", ""},
  });
}

TEST_F(ParseOptions, PosixlyCorrectInTheGivenEnvironmentStopsAtTheFirstOperand) {
  const std::vector<Row> in_order = {
      {{"-v", "a", "-d", "b"}, "v", "a -d b", ""},
      {{"--", "-v", "a"}, "", "-v a", ""},
      {{"-m", "x", "-", "-v"}, "m=x", "- -v", ""},
  };
  // An empty value counts as set, and the entry is found between others.
  check(in_order, {"A=1", "POSIXLY_CORRECT=", "B=2"});
  check(in_order, {"POSIXLY_CORRECT=1"});

  // Only that exact name counts.
  check({{{"-v", "a", "-d", "b"}, "v d", "a b", ""}},
        {"POSIXLY_CORRECTX=1", "XPOSIXLY_CORRECT=1", "POSIXLY_CORRECT"});
}

// Calls parse directly, because getopt_long reads the process environment and has no array to
// compare. With the variable set, a null array stops at "a" and leaves "a -d"; an array without
// the variable lets "-d" be parsed.
TEST_F(ParseOptions, TheProcessEnvironmentCountsOnlyWithoutAnArray) {
  setenv("POSIXLY_CORRECT", "1", 1);
  EXPECT_EQ("a -d", parse({"a", "-d"}, {}, /*null_env=*/true).operands);
  EXPECT_EQ("a", parse({"a", "-d"}, {"PATH=/bin"}).operands);
  unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ("a", parse({"a", "-d"}, {}, /*null_env=*/true).operands);
}

// An exact name wins over longer ones, so "--verbose" is v, and "--dir" is accepted because both
// its matches share the code 'd'. The argument starts after the first '=': "--mode=a=b" gives
// "a=b".
TEST_F(ParseOptions, LongOptionsMatchExactNamesAndUniquePrefixes) {
  check({
      {{"--verbose"}, "v", "", ""},
      {{"--verbose-m"}, "verbose-mode", "", ""},
      {{"--he", "--h"}, "help help", "", ""},
      {{"--dir", "--directori", "--directory"}, "d d d", "", ""},
      {{"--mo", "7", "--mode=", "--mode=a=b"}, "m=7 m= m=a=b", "", ""},
      {{"x", "--m", "--", "y"}, "m=--", "x y", ""},
  });
}

// Unknown and ambiguous options are quoted as typed, including any "=value", while argument errors
// name the full option: "--he=x" is reported as '--help'. Candidates appear in table order. In
// "--=x" the name is empty and so a prefix of all seven names.
TEST_F(ParseOptions, BadLongOptionsAreReportedInTheLibraryWording) {
  check({
      {{"--verb"},
       "?",
       "",
       "prog: error: tool: option '--verb' is ambiguous; possibilities: '--verbose-hard' "
       "'--verbose-mode' '--verbose'\n"},
      {{"--verbose-=1"},
       "?",
       "",
       "prog: error: tool: option '--verbose-=1' is ambiguous; possibilities: '--verbose-hard' "
       "'--verbose-mode'\n"},
      {{"--=x"},
       "?",
       "",
       "prog: error: tool: option '--=x' is ambiguous; possibilities: '--help' '--verbose-hard' "
       "'--verbose-mode' '--directory' '--directories' '--mode' '--verbose'\n"},
      {{"--bogus=1", "a"}, "?", "a", "prog: error: tool: unrecognized option '--bogus=1'\n"},
      {{"--verbose=1"},
       "?",
       "",
       "prog: error: tool: option '--verbose' doesn't allow an argument\n"},
      {{"--he=x"}, "?", "", "prog: error: tool: option '--help' doesn't allow an argument\n"},
      {{"a", "--mo"}, "?", "a", "prog: error: tool: option '--mode' requires an argument\n"},
  });
}

// An option with an argument takes the rest of its word, or the next word if nothing is left:
// "-vdbx" gives b=x, and so does "-vb x". An empty next word still counts as an argument. A bad
// letter does not end the cluster, so "-vqd" still returns d.
TEST_F(ParseOptions, ShortClustersTakeAttachedOrFollowingArguments) {
  check({
      {{"-vdbx", "y"}, "v d b=x", "y", ""},
      {{"-vb", "x", "y"}, "v b=x", "y", ""},
      {{"-b", "", "y"}, "b=", "y", ""},
      {{"-mb", "-bm"}, "m=b b=m", "", ""},
      {{"a", "-vb"}, "v ?", "a", "prog: error: tool: option requires an argument -- 'b'\n"},
      {{"-vqd", "a"}, "v ? d", "a", "prog: error: tool: invalid option -- 'q'\n"},
      {{"-:", "-?"},
       "? ?",
       "",
       "prog: error: tool: invalid option -- ':'\nprog: error: tool: invalid option -- '?'\n"},
  });
}

}  // namespace
