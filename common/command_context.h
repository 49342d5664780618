// The record a program's main hands to its command function.
#ifndef BRN_COMMON_COMMAND_CONTEXT_H
#define BRN_COMMON_COMMAND_CONTEXT_H

struct CommandContext {
  // Prefix of every error and warning line; the program's fixed name.
  const char* program_name;
  // Always null; nothing reads it.
  void* output;
};

#endif
