// The state of one brn_touch run, shared by run_touch, the
// per-file update and the timestamp parsers.
#ifndef BRN_TOUCH_TOUCH_OPTIONS_H
#define BRN_TOUCH_TOUCH_OPTIONS_H

#include <time.h>

#include <limits>

namespace brn {

// Which timestamps a run changes; the last of -a, -m, --time wins.
enum TimesToChange { both = 0, access_only = 1, modification_only = 2 };

// Where the new times come from.
//   now:    new_times, the one instant read at the start of the run;
//   given:  new_times, an absolute time (-d, -t, -r, legacy operand), already
//           shifted by adjust_seconds;
//   adjust: each file's own current time plus adjust_seconds.
enum TimeSource { now = 0, given = 1, adjust = 2 };

struct TouchOptions {
  TimesToChange times_to_change = both;
  TimeSource time_source = now;
  // Access time first, then modification time: the pair utimensat takes.
  // Times keep the precision of their source (the clock and -d to the
  // microsecond, -r and -d @ to the nanosecond, -t and the legacy operand in
  // seconds).
  struct timespec new_times[2] = {};
  // The -A delta in seconds.
  int adjust_seconds = 0;
  // False after -c / --no-create.
  bool create = true;
  // False after -h / --no-dereference.
  bool dereference = true;
  // A file created with the current time is given new_times too, instead of
  // keeping the time the system gave it: set when LD_PRELOAD names a
  // library, which may fake the clock (faketime) while the system dates new
  // files by its own.
  bool date_created_files = false;
  // The file operands: pointers into argv, capacity argc, in command-line order.
  char** files = nullptr;
  int file_count = 0;
};

// seconds moved by delta.  A sum beyond what a time_t holds stays at its
// end, as the system keeps a time beyond what the file system holds at that end.
inline time_t shifted(time_t seconds, int delta) {
  time_t sum;
  if (!__builtin_add_overflow(seconds, delta, &sum)) return sum;
  return delta > 0 ? std::numeric_limits<time_t>::max() : std::numeric_limits<time_t>::min();
}

// True when the options change the access (respectively modification) time.
inline bool changes_access(const TouchOptions* options) {
  return options->times_to_change != modification_only;
}
inline bool changes_modification(const TouchOptions* options) {
  return options->times_to_change != access_only;
}

}  // namespace brn

#endif
