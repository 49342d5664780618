// The record a program's main hands to its command function; its one
// definition lives with the public embedding headers.
#ifndef BRN_COMMON_COMMAND_CONTEXT_H
#define BRN_COMMON_COMMAND_CONTEXT_H

#include "brindle/command_context.h"

#endif
