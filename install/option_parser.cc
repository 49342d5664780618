// The reentrant option parser: permutation, long options, short clusters.
#include "install/option_parser.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/reporters.h"
#include "install/message_catalog.h"

namespace brn {

namespace {

// The messages are the C library's, so its catalogue translates them, in the
// language the environment asks for.  The catalogue is read only here, on
// the error path, so that a run without a bad option reads no locale data.
constexpr size_t kTranslationSize = 512;

const char* program_of(const OptionParser* parser) {
  return parser->argc > 0 && parser->argv[0] != nullptr ? parser->argv[0] : "";
}

// Reports one message; format is the untranslated text, which the compiler
// checks against the arguments.
__attribute__((format(printf, 2, 3))) void report(const OptionParser* parser, const char* format,
                                                  ...) {
  char translation[kTranslationSize];
  va_list args;
  va_start(args, format);
  verror_plain(parser->context, kOptionError,
               translate_libc_message(format, translation, sizeof translation), args);
  va_end(args);
}

bool matches_prefix(const LongOption* option, const char* text, size_t length) {
  return strncmp(option->name, text, length) == 0;
}

bool same_meaning(const LongOption* a, const LongOption* b) {
  return a->argument == b->argument && a->code == b->code;
}

// The translated "ambiguous" header with its arguments, as snprintf gives it.
int format_ambiguity_header(const OptionParser* parser, const char* text, char* out, size_t size) {
  char translation[kTranslationSize];
  return snprintf(out, size,
                  translate_libc_message("%s: option '%s%s' is ambiguous; possibilities:",
                                         translation, sizeof translation),
                  program_of(parser), "--", text);
}

// The ambiguity message lists, in table order, the first match and every
// other match that would mean something different.
void report_ambiguous(const OptionParser* parser, const char* text, size_t length,
                      const LongOption* first) {
  // Names come from the program's own table, so this bound is never reached
  // in practice; a longer list is cut at a whole name.
  char list[2048];
  size_t used = 0;
  list[0] = '\0';
  for (const LongOption* option = parser->long_options; option->name != nullptr; ++option) {
    if (!matches_prefix(option, text, length)) continue;
    if (option != first && same_meaning(option, first)) continue;
    int n = snprintf(list + used, sizeof list - used, " '--%s'", option->name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof list - used) {
      list[used] = '\0';
      break;
    }
    used += static_cast<size_t>(n);
  }

  // The header is formatted with its own arguments and the list printed
  // after it: a format built from translated text could mix its numbered
  // arguments with a plain one, which printf does not define.
  char fixed[1024];
  char* header = fixed;
  int n = format_ambiguity_header(parser, text, fixed, sizeof fixed);
  if (n >= static_cast<int>(sizeof fixed)) {
    // A long program name or option word; without the memory it is cut.
    char* grown = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (grown != nullptr) {
      format_ambiguity_header(parser, text, grown, static_cast<size_t>(n) + 1);
      header = grown;
    }
  }
  error_plain(parser->context, kOptionError, "%s%s\n", n < 0 ? "" : header, list);
  if (header != fixed) free(header);
}

bool is_operand(const char* word) { return word[0] != '-' || word[1] == '\0'; }

// Moves the operands passed over, [first_operand, last_operand), behind the
// options found since, [last_operand, index), keeping both orders.
void move_operands_behind(OptionParser* parser) {
  std::rotate(parser->argv + parser->first_operand, parser->argv + parser->last_operand,
              parser->argv + parser->index);
  parser->first_operand += parser->index - parser->last_operand;
  parser->last_operand = parser->index;
}

// text is the word after its leading "--".
int next_long_option(OptionParser* parser, const char* text) {
  const char* name_end = text;
  while (*name_end != '\0' && *name_end != '=') ++name_end;
  size_t length = static_cast<size_t>(name_end - text);

  const LongOption* found = nullptr;
  bool ambiguous = false;
  for (const LongOption* option = parser->long_options; option->name != nullptr; ++option) {
    if (!matches_prefix(option, text, length)) continue;
    if (strlen(option->name) == length) {
      // An exact name wins over the longer names it is a prefix of.
      found = option;
      ambiguous = false;
      break;
    }
    if (found == nullptr) {
      found = option;
    } else if (!same_meaning(option, found)) {
      ambiguous = true;
    }
  }

  ++parser->index;
  if (ambiguous) {
    report_ambiguous(parser, text, length, found);
    return kOptionError;
  }
  if (found == nullptr) {
    report(parser, "%s: unrecognized option '%s%s'\n", program_of(parser), "--", text);
    return kOptionError;
  }
  if (*name_end == '=') {
    if (found->argument == OptionArgument::none) {
      report(parser, "%s: option '%s%s' doesn't allow an argument\n", program_of(parser), "--",
             found->name);
      return kOptionError;
    }
    parser->argument = name_end + 1;
  } else if (found->argument == OptionArgument::required) {
    if (parser->index >= parser->argc) {
      report(parser, "%s: option '%s%s' requires an argument\n", program_of(parser), "--",
             found->name);
      return kOptionError;
    }
    parser->argument = parser->argv[parser->index++];
  }
  return found->code;
}

int next_short_option(OptionParser* parser) {
  char letter = *parser->cluster++;
  bool cluster_ended = *parser->cluster == '\0';
  if (cluster_ended) {
    parser->cluster = nullptr;
    ++parser->index;
  }
  const char* entry = letter == ':' ? nullptr : strchr(parser->short_options, letter);
  if (entry == nullptr) {
    report(parser, "%s: invalid option -- '%c'\n", program_of(parser), letter);
    return kOptionError;
  }
  if (entry[1] != ':') return static_cast<unsigned char>(letter);

  // The argument is the rest of the word, or else the next word.
  if (!cluster_ended) {
    parser->argument = parser->cluster;
    parser->cluster = nullptr;
    ++parser->index;
  } else if (parser->index < parser->argc) {
    parser->argument = parser->argv[parser->index++];
  } else {
    report(parser, "%s: option requires an argument -- '%c'\n", program_of(parser), letter);
    return kOptionError;
  }
  return static_cast<unsigned char>(letter);
}

bool posixly_correct(char** envp) {
  if (envp == nullptr) return getenv("POSIXLY_CORRECT") != nullptr;
  static const char kEntry[] = "POSIXLY_CORRECT=";
  for (char** entry = envp; *entry != nullptr; ++entry) {
    if (strncmp(*entry, kEntry, sizeof kEntry - 1) == 0) return true;
  }
  return false;
}

}  // namespace

void start_option_parser(OptionParser* parser, int argc, char** argv, const char* short_options,
                         const LongOption* long_options, char** envp,
                         const CommandContext* context) {
  static const LongOption kNoLongOptions[] = {{nullptr, OptionArgument::none, 0}};
  *parser = OptionParser{};
  parser->argc = argc > 0 ? argc : 0;
  parser->argv = argv;
  parser->short_options = short_options;
  parser->long_options = long_options != nullptr ? long_options : kNoLongOptions;
  parser->context = context;
  parser->in_order = posixly_correct(envp);
  parser->index = parser->argc > 0 ? 1 : 0;
  parser->first_operand = parser->index;
  parser->last_operand = parser->index;
}

int next_option(OptionParser* parser) {
  parser->argument = nullptr;
  if (parser->cluster != nullptr) return next_short_option(parser);

  if (parser->last_operand > parser->index) parser->last_operand = parser->index;
  if (parser->first_operand > parser->index) parser->first_operand = parser->index;
  if (!parser->in_order) {
    // Operands passed over earlier go behind the options found since, then
    // the operands in front of the next option are passed over.
    if (parser->first_operand != parser->last_operand && parser->last_operand != parser->index) {
      move_operands_behind(parser);
    } else if (parser->last_operand != parser->index) {
      parser->first_operand = parser->index;
    }
    while (parser->index < parser->argc && is_operand(parser->argv[parser->index])) {
      ++parser->index;
    }
    parser->last_operand = parser->index;
  }

  if (parser->index != parser->argc && strcmp(parser->argv[parser->index], "--") == 0) {
    // "--" ends the options; it goes in front of the operands passed over.
    ++parser->index;
    if (parser->first_operand != parser->last_operand && parser->last_operand != parser->index) {
      move_operands_behind(parser);
    } else if (parser->first_operand == parser->last_operand) {
      parser->first_operand = parser->index;
    }
    parser->last_operand = parser->argc;
    parser->index = parser->argc;
  }

  if (parser->index == parser->argc) {
    if (parser->first_operand != parser->last_operand) parser->index = parser->first_operand;
    return kOptionsDone;
  }
  const char* word = parser->argv[parser->index];
  if (is_operand(word)) return kOptionsDone;  // only reached in order
  if (word[1] == '-') return next_long_option(parser, word + 2);
  parser->cluster = word + 1;
  return next_short_option(parser);
}

}  // namespace brn
