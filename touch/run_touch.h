// The brn_touch command function.
#ifndef BRN_TOUCH_RUN_TOUCH_H
#define BRN_TOUCH_RUN_TOUCH_H

#include "brindle/commands.h"
#include "common/command_context.h"

#endif
