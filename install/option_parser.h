// A reentrant command-line option parser with the GNU long-option rules.
//
// Unlike the C library's getopt_long, every bit of state lives in a record
// the caller owns, POSIXLY_CORRECT is looked up in a given environment array,
// and messages go through the reporters of a CommandContext.  The parser
// allocates nothing.
#ifndef BRN_INSTALL_OPTION_PARSER_H
#define BRN_INSTALL_OPTION_PARSER_H

#include "common/command_context.h"

namespace brn {

// Whether a long option takes an argument.
enum class OptionArgument { none, required };

// One entry of a long-option table; the table ends with an entry whose name
// is null.
struct LongOption {
  const char* name;
  OptionArgument argument;
  int code;  // what next_option returns for this option
};

// next_option's result when no options are left.
constexpr int kOptionsDone = -1;
// next_option's result after it has reported a bad option.
constexpr int kOptionError = '?';

// The state of one pass over an argument vector.  Fill it with
// start_option_parser; the fields are read-only for the caller.
struct OptionParser {
  int argc;
  char** argv;
  const char* short_options;  // "ab:c": a letter followed by ':' takes an argument
  const LongOption* long_options;
  const CommandContext* context;
  bool in_order;         // POSIXLY_CORRECT: the first operand ends the options
  int index;             // next word; once done, the first operand
  const char* cluster;   // rest of a word of short options, or null
  int first_operand;     // operands passed over and not yet moved behind the
  int last_operand;      // options: [first_operand, last_operand)
  const char* argument;  // argument of the option just returned, else null
};

// Prepares parser for argv[1] .. argv[argc - 1].  POSIXLY_CORRECT is looked up
// in envp, or in the process environment when envp is null.  The pointers
// must stay valid while the parser is used.
void start_option_parser(OptionParser* parser, int argc, char** argv, const char* short_options,
                         const LongOption* long_options, char** envp,
                         const CommandContext* context);

// The code of the next option (its letter for a short option, the table's
// code for a long one), with parser->argument set when it takes one.
// kOptionsDone when the options are over: the operands are then
// argv[parser->index] .. argv[argc - 1], moved there behind the options
// unless POSIXLY_CORRECT is set.  kOptionError after an unknown or ambiguous
// option, a missing argument or an argument to an option that takes none has
// been reported with error_plain (argv[0] first, the C library's wording and
// translation).  argv is permuted in place.
int next_option(OptionParser* parser);

}  // namespace brn

#endif
