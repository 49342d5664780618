// The timestamp notations of brn_touch: -A, -d, -t, -r and the legacy
// first operand.
#include "touch/timestamp_parsers.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/reporters.h"

namespace brn {

namespace {

// Turns the time notations of the command line into the access time (entry 0) and modification
// time (entry 1) of options->new_times, or into a shift in seconds. The calendar forms go the same
// way: the characters are checked by position, the digits fill a struct tm, the C library converts
// it, and set_both stores the result. Options are written only after the last check, so a failed
// parse leaves them as they were. The parsers share time_source: a stored time marks it given, and
// run_touch reads it after the last option to decide whether to apply the shift or try the legacy
// operand.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// c is a decimal digit from low to high.
bool in_range(char c, char low, char high) { return c >= low && c <= high; }

// Two characters, the first from '0' to first_max, the second any digit.
bool two_digits(const char* s, char first_max) {
  // The second character is read only if the first is a digit in range, so a string that ends here
  // is not read past its terminator. Only the first digit has a special limit: with first_max '1'
  // the pair may be 00 to 19.
  return in_range(s[0], '0', first_max) && is_digit(s[1]);
}

// Both characters must already have passed a digit check; nothing is tested here. "47" gives 4 *
// 10 + 7 = 47.
int two_digit_value(const char* s) { return (s[0] - '0') * 10 + (s[1] - '0'); }

// Replaces whatever an earlier option stored, so the last time given wins. adjust_seconds is left
// alone, which lets a shift from an earlier -A still apply to this time.
void set_both(TouchOptions* options, time_t seconds, long nanoseconds) {
  options->new_times[0].tv_sec = seconds;
  options->new_times[0].tv_nsec = nanoseconds;
  options->new_times[1] = options->new_times[0];
  options->time_source = given;
}

// The text for a failed conversion: what the call reported, or, when it set
// no error (the instant one second before the epoch is a valid result that
// reads as a failure), that the value is out of the range the conversion
// can give, rather than "Success".
const char* conversion_error() { return strerror(errno != 0 ? errno : EOVERFLOW); }

// mktime with the "result -1 is a failure" rule; errno is cleared first so
// that the message shows what the conversion itself reported.
bool local_to_time(struct tm* fields, time_t* result) {
  errno = 0;
  *result = mktime(fields);
  return *result != static_cast<time_t>(-1);
}

// An optional fraction at *p: "." or "," and digits, the first worth
// first_worth, each next a tenth of the one before (so digits past the unit
// are worth 0).  Moves *p past it; false for a mark without a digit.
bool read_fraction(const char** p, long first_worth, long* value) {
  // No mark means no fraction, which is a success that leaves *value untouched; callers therefore
  // start it at 0.
  if (**p != '.' && **p != ',') return true;
  ++*p;
  if (!is_digit(**p)) return false;
  // With first_worth 100000, ".25" adds 2 * 100000 and 5 * 10000, giving 250000. Once worth
  // reaches 0 the loop still consumes digits, so extra precision is cut off, not rounded, and *p
  // ends at the first character after the fraction.
  for (long worth = first_worth; is_digit(**p); ++*p, worth /= 10) *value += (**p - '0') * worth;
  return true;
}

int empty_fraction(const CommandContext* ctx, const char* value) {
  return error_plain(ctx, 2, "Malformed timestamp '%s' given to -d: empty fraction", value);
}

int malformed_epoch(const CommandContext* ctx, const char* value) {
  return error_plain(
      ctx, 2, "Malformed timestamp '%s' given to -d: expected seconds since the epoch after '@'",
      value);
}

// -d @SECONDS[.FRACTION]: seconds since the epoch, to the nanosecond.  A
// count before the epoch or beyond a time_t is refused with the status of a
// failed conversion, though no conversion runs: the count is the time.
int parse_epoch_seconds(const CommandContext* ctx, const char* value, TouchOptions* options) {
  const char* p = value + 1;
  bool negative = *p == '-';
  if (negative) ++p;
  if (!is_digit(*p)) return malformed_epoch(ctx, value);
  time_t seconds = 0;
  bool overflow = false;
  for (; is_digit(*p); ++p) {
    overflow |= __builtin_mul_overflow(seconds, 10, &seconds);
    overflow |= __builtin_add_overflow(seconds, *p - '0', &seconds);
  }
  long nanoseconds = 0;
  if (!read_fraction(&p, 100000000, &nanoseconds)) return empty_fraction(ctx, value);
  if (*p != '\0') return malformed_epoch(ctx, value);
  if (overflow || (negative && (seconds != 0 || nanoseconds != 0))) {
    return error_plain(
        ctx, 1, "Invalid timestamp '%s' given to -d: seconds since the epoch out of range", value);
  }
  set_both(options, seconds, nanoseconds);
  return 0;
}

}  // namespace

int parse_adjust(const CommandContext* ctx, const char* value, TouchOptions* options) {
  const char* rest = value;
  bool negative = false;
  if (*rest == '-') {
    negative = true;
    ++rest;
  }
  // The length is taken after the sign and alone selects the form: 2 is SS, 4 is mmSS, 6 is
  // hhmmSS.
  size_t length = strlen(rest);
  if (length != 2 && length != 4 && length != 6) {
    return error_plain(ctx, 2, "Invalid -A value (length): %s", value);
  }
  int hours = 0;
  int minutes = 0;
  if (length == 6) {
    if (!two_digits(rest, '9')) {
      return error_plain(ctx, 2, "Malformed hour part of -A value: %s", value);
    }
    hours = two_digit_value(rest);
  }
  // Fields are located from the end, because seconds are present in every form. In "013005" the
  // seconds start at offset 4, the minutes at 2 and the hours at 0.
  const char* seconds_part = rest + length - 2;
  if (length >= 4) {
    // Minutes and seconds may run to 99, as they are amounts to add and not clock readings; "90"
    // is a shift of ninety seconds.
    if (!two_digits(seconds_part - 2, '9')) {
      return error_plain(ctx, 2, "Malformed minute part of -A value: %s", value);
    }
    minutes = two_digit_value(seconds_part - 2);
  }
  if (!two_digits(seconds_part, '9')) {
    return error_plain(ctx, 2, "Malformed second part of -A value: %s", value);
  }
  // "-013005" gives 3600 + 1800 + 5 = 5405, stored as -5405. The largest value, 99 in each field,
  // is 362439 and fits an int easily.
  int delta = hours * 3600 + minutes * 60 + two_digit_value(seconds_part);
  options->adjust_seconds = negative ? -delta : delta;
  // A time that was already given stays marked so, and run_touch then shifts that time. This makes
  // -A and -d work in either order.
  if (options->time_source != given) options->time_source = adjust;
  return 0;
}

int parse_date(const CommandContext* ctx, const char* value, TouchOptions* options) {
  if (value[0] == '@') return parse_epoch_seconds(ctx, value, options);
  const char* s = value;
  // The fields by position; each test stops at the first failing character,
  // so a short value never reads past its end.
  if (!(is_digit(s[0]) && is_digit(s[1]) && is_digit(s[2]) && is_digit(s[3]) && s[4] == '-')) {
    return error_plain(ctx, 2,
                       "Malformed timestamp '%s' given to -d: expected to start with 4 digit "
                       "year followed by a dash",
                       value);
  }
  if (!(two_digits(s + 5, '1') && s[7] == '-')) {
    return error_plain(ctx, 2,
                       "Malformed timestamp '%s' given to -d: expected to two digit month at "
                       "position 6 followed by a dash",
                       value);
  }
  if (!(two_digits(s + 8, '3') && (s[10] == 'T' || s[10] == 't' || s[10] == ' '))) {
    return error_plain(ctx, 2,
                       "Malformed timestamp '%s' given to -d: expected to two digit day of month "
                       "at position 9 followed by 'T' or space",
                       value);
  }
  if (!(two_digits(s + 11, '2') && s[13] == ':')) {
    return error_plain(ctx, 2,
                       "Malformed timestamp '%s' given to -d: expected to two digit hour at "
                       "position 12 followed by colon",
                       value);
  }
  if (!(two_digits(s + 14, '5') && s[16] == ':')) {
    return error_plain(ctx, 2,
                       "Malformed timestamp '%s' given to -d: expected to two digit minute at "
                       "position 15 followed by colon",
                       value);
  }
  // The limit '5' ends the range at 59, so a leap second written as 60 is refused.
  if (!two_digits(s + 17, '5')) {
    return error_plain(ctx, 2,
                       "Malformed timestamp '%s' given to -d: expected to two digit seconds at "
                       "position 18",
                       value);
  }
  // The checks above have matched 19 characters, so this points at worst to the terminator.
  const char* p = s + 19;
  long microseconds = 0;
  if (!read_fraction(&p, 100000, &microseconds)) return empty_fraction(ctx, value);
  bool utc = false;
  if (*p == 'Z' || *p == 'z') {
    if (p[1] != '\0') {
      return error_plain(ctx, 2,
                         "Malformed timestamp '%s' given to -d: Unexpected character(s) after "
                         "zulu time indicator at end of timestamp",
                         value);
    }
    utc = true;
  } else if (*p != '\0') {
    return error_plain(ctx, 2,
                       "Malformed timestamp '%s' given to -d: expected to 'Z' (zulu) or nothing "
                       "at end of timestamp",
                       value);
  }

  struct tm fields;
  memset(&fields, 0, sizeof fields);
  // struct tm counts years from 1900 and months from 0: "2024-03" becomes tm_year 124 and tm_mon
  // 2.
  fields.tm_year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + two_digit_value(s + 2) - 1900;
  fields.tm_mon = two_digit_value(s + 5) - 1;
  fields.tm_mday = two_digit_value(s + 8);
  fields.tm_hour = two_digit_value(s + 11);
  fields.tm_min = two_digit_value(s + 14);
  fields.tm_sec = two_digit_value(s + 17);
  fields.tm_wday = -1;
  fields.tm_yday = -1;
  time_t result;
  if (utc) {
    fields.tm_isdst = 0;
    // timegm is called directly and not through local_to_time, so errno has to be cleared here for
    // conversion_error to tell a reported error from a plain -1.
    errno = 0;
    result = timegm(&fields);
    if (result == static_cast<time_t>(-1)) {
      return error_plain(ctx, 1, "timegm failed on '%s': %s", value, conversion_error());
    }
  } else {
    // A negative value makes mktime work out for itself whether daylight saving time applies at
    // that local time.
    fields.tm_isdst = -1;
    if (!local_to_time(&fields, &result)) {
      return error_plain(ctx, 1, "mktime failed on '%s': %s", value, conversion_error());
    }
  }
  set_both(options, result, microseconds * 1000);
  return 0;
}

int parse_touch_stamp(const CommandContext* ctx, const char* value, TouchOptions* options) {
  size_t length = strlen(value);
  // The main part has an even number of digits and ".SS" adds three characters, so an odd length
  // must have a '.' third from the end. The test for length < 3 comes first to keep the index
  // inside the string.
  if (length % 2 == 1 && (length < 3 || value[length - 3] != '.')) {
    return error_plain(ctx, 2, "Invalid timestamp given to -t: %s", value);
  }
  if (!(length == 8 || length == 10 || length == 12 || length == 11 || length == 13 ||
        length == 15)) {
    return error_plain(ctx, 1, "Invalid timestamp (-t) '%s': wrong length (%d)", value,
                       static_cast<int>(length));
  }
  size_t main_length = length;
  int seconds = 0;
  if (length % 2 == 1) {
    if (!two_digits(value + length - 2, '5')) {
      return error_plain(ctx, 2, "Invalid timestamp (-t) '%s': malformed seconds part", value);
    }
    seconds = two_digit_value(value + length - 2);
    main_length = length - 3;
  }
  // Anchored at the end of the main part, so the month to minute offsets are the same with or
  // without a year. In "202403151230.45" main_length is 12, this points to offset 4, YY is at 2
  // and CC at 0.
  const char* mmddhhmm = value + main_length - 8;
  if (main_length == 12 && !two_digits(value, '9')) {
    return error_plain(ctx, 2, "Invalid timestamp (-t) '%s': malformed CC part", value);
  }
  if (main_length >= 10 && !two_digits(mmddhhmm - 2, '9')) {
    return error_plain(ctx, 2, "Invalid timestamp (-t) '%s': malformed YY part", value);
  }
  if (!two_digits(mmddhhmm, '1')) {
    return error_plain(ctx, 2, "Invalid timestamp (-t) '%s': malformed month part", value);
  }
  if (!two_digits(mmddhhmm + 2, '3')) {
    return error_plain(ctx, 2, "Invalid timestamp (-t) '%s': malformed day part", value);
  }
  if (!two_digits(mmddhhmm + 4, '2')) {
    return error_plain(ctx, 2, "Invalid timestamp (-t) '%s': malformed hour part", value);
  }
  if (!two_digits(mmddhhmm + 6, '5')) {
    return error_plain(ctx, 2, "Invalid timestamp (-t) '%s': malformed minute part", value);
  }

  // The current local date supplies the year when the value has none. The clock is read again
  // because new_times may already hold the time of an earlier option.
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) {
    return error_plain(ctx, 1, "gettimeofday failed: %s", strerror(errno));
  }
  struct tm fields;
  time_t current = tv.tv_sec;
  if (localtime_r(&current, &fields) == nullptr) {
    return error_plain(ctx, 1, "localtime_r failed: %s", strerror(errno));
  }
  fields.tm_sec = seconds;
  if (main_length == 12) {
    fields.tm_year = two_digit_value(value) * 100 + two_digit_value(value + 2) - 1900;
  } else if (main_length == 10) {
    int yy = two_digit_value(value);
    // Two-digit years split at 68: "68" is 2068 and "69" is 1969.
    fields.tm_year = (yy <= 68 ? 2000 + yy : 1900 + yy) - 1900;
  }
  fields.tm_mon = two_digit_value(mmddhhmm) - 1;
  fields.tm_mday = two_digit_value(mmddhhmm + 2);
  fields.tm_hour = two_digit_value(mmddhhmm + 4);
  fields.tm_min = two_digit_value(mmddhhmm + 6);
  fields.tm_wday = -1;
  fields.tm_yday = -1;
  fields.tm_isdst = -1;
  time_t result;
  if (!local_to_time(&fields, &result)) {
    return error_plain(ctx, 1, "mktime failed on '%s': %s", value, conversion_error());
  }
  set_both(options, result, 0);
  return 0;
}

int read_reference_times(const CommandContext* ctx, const char* path, TouchOptions* options) {
  struct stat st;
  if (stat(path, &st) != 0) {
    return error_plain(ctx, 1, "Failed to stat '%s' (-r option): %s", path, strerror(errno));
  }
  // The two entries can differ here, so they are stored one by one and not through set_both.
  options->new_times[0] = st.st_atim;
  options->new_times[1] = st.st_mtim;
  options->time_source = given;
  return 0;
}

int parse_legacy_stamp(const CommandContext* ctx, const char* operand, TouchOptions* options,
                       bool* is_stamp) {
  size_t length = strlen(operand);
  *is_stamp = (length == 8 || length == 10) && two_digits(operand, '1') &&
              two_digits(operand + 2, '3') && two_digits(operand + 4, '2') &&
              two_digits(operand + 6, '5') && (length == 8 || two_digits(operand + 8, '9'));
  // Not an error: run_touch keeps the operand as the first file name.
  if (!*is_stamp) return 0;

  struct tm fields;
  // new_times still holds the start of the run at this point, since run_touch calls this only
  // while time_source is now. The year comes from it when the operand has 8 digits.
  time_t start = options->new_times[0].tv_sec;
  errno = 0;
  if (localtime_r(&start, &fields) == nullptr) {
    return error_plain(ctx, 1, "localtime_r failed: %s", strerror(errno));
  }
  fields.tm_mon = two_digit_value(operand) - 1;
  fields.tm_mday = two_digit_value(operand + 2);
  fields.tm_hour = two_digit_value(operand + 4);
  fields.tm_min = two_digit_value(operand + 6);
  // The form carries no seconds; like -t without .SS they are 0, so the same
  // operand gives the same time whenever it is run.
  fields.tm_sec = 0;
  if (length == 10) {
    int yy = two_digit_value(operand + 8);
    // The split differs from that of -t: "45" is 1945 here but 2045 there.
    fields.tm_year = (yy <= 38 ? 2000 + yy : 1900 + yy) - 1900;
  }
  fields.tm_wday = -1;
  fields.tm_yday = -1;
  fields.tm_isdst = -1;
  time_t result;
  if (!local_to_time(&fields, &result)) {
    return error_plain(ctx, 1, "mktime failed on '%s': %s", operand, conversion_error());
  }
  set_both(options, result, 0);
  return 0;
}

}  // namespace brn
