// Placeholder until the touch command is built.
#include "touch/run_touch.h"

int run_touch(int, char**, char**, const CommandContext*) { return 2; }
