// The record a program's main hands to its command function.
#ifndef BRINDLE_COMMAND_CONTEXT_H
#define BRINDLE_COMMAND_CONTEXT_H

struct CommandContext {
  // Prefix of every error and warning line; the program's fixed name
  // ("brn_touch", "brn_install"), never taken from the command line.
  const char* program_name;
  // Always null; nothing reads it.
  void* output;
};

#endif
