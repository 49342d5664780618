// Fuzzes the option parser of brn_install with argument vectors cut from
// the input, with and without POSIXLY_CORRECT.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "install/option_parser.h"

using namespace brn;

namespace {

// A colon after a letter means that the option takes an argument; takes_argument and known_code
// read the string by the same rule, so it must agree with the table below on the letters they
// share.
const char kShortOptions[] = "B:bCcdf:g:Mm:o:pSsv";

// The shape of brn_install's table: names that prefix one another, with and
// without arguments.
const LongOption kLongOptions[] = {
    {"help", OptionArgument::none, 256},
    {"version", OptionArgument::none, 257},
    {"quiet", OptionArgument::none, 258},
    {"ignore-perm-errors", OptionArgument::none, 259},
    {"no-ignore-perm-errors", OptionArgument::none, 260},
    {"verbose-hard-link-refusal", OptionArgument::none, 261},
    {"verbose-hard-link-mode-mismatch", OptionArgument::none, 262},
    {"dos2unix", OptionArgument::none, 263},
    {"compare", OptionArgument::none, 'C'},
    {"directory", OptionArgument::none, 'd'},
    {"group", OptionArgument::required, 'g'},
    {"mode", OptionArgument::required, 'm'},
    {"suffix", OptionArgument::required, 'B'},
    {"verbose", OptionArgument::none, 'v'},
    {nullptr, OptionArgument::none, 0},
};

// Letter codes are judged by the short string alone, codes from 256 up by the long table. For 'm'
// the next character is ':', so the result is true; for 'v', the last letter, it is the
// terminator, so false.
bool takes_argument(int code) {
  if (code < 256 && code > 0) {
    const char* at = strchr(kShortOptions, code);
    return at != nullptr && at[1] == ':';
  }
  for (const LongOption* o = kLongOptions; o->name != nullptr; ++o) {
    if (o->code == code) return o->argument == OptionArgument::required;
  }
  return false;
}

// The ':' is excluded because strchr would find it as a marker, and 0 because strchr would match
// the terminator.
bool known_code(int code) {
  if (code > 0 && code < 256 && code != ':' && strchr(kShortOptions, code) != nullptr) return true;
  for (const LongOption* o = kLongOptions; o->name != nullptr; ++o) {
    if (o->code == code) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brn_fuzz::keep_standard_streams();
  if (size == 0) return 0;
  bool posixly_correct = data[0] & 1;
  std::vector<std::string> words = brn_fuzz::split_words(data + 1, size - 1, 16, 64);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("brn_install"));
  // argv points into the strings of words, so words must stay unchanged until the checks are done.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> original(argv.begin(), argv.end());
  char posix[] = "POSIXLY_CORRECT=1";
  char* envp_posix[] = {posix, nullptr};
  char* envp_plain[] = {nullptr};

  const CommandContext context = {"brn_install", nullptr};
  int argc = static_cast<int>(argv.size() - 1);
  OptionParser parser;
  start_option_parser(&parser, argc, argv.data(), kShortOptions, kLongOptions,
                      posixly_correct ? envp_posix : envp_plain, &context);
  // Sixteen words of at most 64 bytes hold at most 1024 letters, so only a parser that stops
  // advancing passes the limit.
  int steps = 0;
  for (int code; (code = next_option(&parser)) != kOptionsDone;) {
    // Every word yields at most one option per letter it holds.
    if (++steps > 2000) abort();
    if (code == kOptionError) continue;
    if (!known_code(code)) abort();
    // An argument left over from an earlier option fails here too: in "-m 644 -v", the v must come
    // with a null argument.
    if (takes_argument(code) != (parser.argument != nullptr)) abort();
  }
  if (parser.index < 1 || parser.index > argc) abort();
  // The words are only reordered: the same pointers, the terminator kept.
  if (argv[argc] != nullptr) abort();
  // Pointers are compared, not texts, so losing one of two equal words is still noticed.
  std::vector<char*> a(argv.begin(), argv.end() - 1), b(original.begin(), original.end() - 1);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a != b) abort();
  // Sorting hides positions, so the program name's place needs its own check.
  if (argv[0] != original[0]) abort();
  return 0;
}
