// The parsers of the timestamp notations of brn_touch.
//
// Each takes the context (for error_plain), the value text as run_touch
// extracted it (possibly empty) and the run's options.  On success it stores
// its result in options and returns 0; otherwise it reports exactly one error
// and returns its exit status (2 for a malformed value, 1 for a failed
// conversion, a failed status query of the -r file and the -t length error).
#ifndef BRN_TOUCH_TIMESTAMP_PARSERS_H
#define BRN_TOUCH_TIMESTAMP_PARSERS_H

#include "common/command_context.h"
#include "touch/touch_options.h"

namespace brn {

// -A, --adjust: [-][[hh]mm]SS.  Sets adjust_seconds; time_source becomes
// adjust unless it is already given.
int parse_adjust(const CommandContext* ctx, const char* value, TouchOptions* options);

// -d, --date: YYYY-MM-DDThh:mm:SS[.frac][Z], local time without the zone
// letter, to the microsecond; or @SECONDS[.frac], seconds since the epoch,
// to the nanosecond.  Both new_times entries become the time.
int parse_date(const CommandContext* ctx, const char* value, TouchOptions* options);

// -t: [[CC]YY]MMDDhhmm[.SS], local time.  Both entries, whole seconds.
int parse_touch_stamp(const CommandContext* ctx, const char* value, TouchOptions* options);

// -r, --reference: the access and modification times of path (symbolic links
// followed), to the nanosecond.
int read_reference_times(const CommandContext* ctx, const char* path, TouchOptions* options);

// The legacy first operand MMDDhhmm[YY], local time, seconds 0; the fields
// it does not give come from the start instant in new_times.  *is_stamp
// tells whether the operand has the pattern; one without it is no error
// (nothing is reported, 0 is returned, options are unchanged).
int parse_legacy_stamp(const CommandContext* ctx, const char* operand, TouchOptions* options,
                       bool* is_stamp);

}  // namespace brn

#endif
