// The per-file update of brn_touch.
#ifndef BRN_TOUCH_TOUCH_ONE_FILE_H
#define BRN_TOUCH_TOUCH_ONE_FILE_H

#include "common/command_context.h"
#include "touch/touch_options.h"

namespace brn {

// Creates path when it is missing (unless -c) and sets the timestamps that
// options say change; a timestamp that does not change is left exactly as it
// is.  Returns 0, or 1 after a reported failure.  *create_first carries
// from file to file of a run: after a missing file the next one is first
// tried as a new file; a file that exists turns that off again.
int touch_one_file(const CommandContext* ctx, const TouchOptions* options, const char* path,
                   bool* create_first);

}  // namespace brn

#endif
