// Fuzzes the timestamp notations of brn_touch (-A, -d, -t and the legacy
// operand) against plain reference readings of their grammars.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "touch/timestamp_parsers.h"
#include "touch/touch_options.h"

using namespace brn;

namespace {

// Checks timestamp parsers against small independent readings of the same notations and aborts on
// a disagreement, which the fuzzer records as a crash. The first input byte picks the parser and
// the rest is its text. The reference functions judge the form and, for adjustments and epoch
// counts, also the value; calendar dates get their expected seconds from timegm. parse_touch_stamp
// has no reference, so only its status, time source and nanoseconds are checked.
const CommandContext kContext = {"brn_touch", nullptr};

bool digit(char c) { return c >= '0' && c <= '9'; }
// Bounds the tens digit of a field and nothing more, so month 19 or hour 29 still has the form;
// timegm later carries such an excess into the next larger unit.
bool within(char c, char high) { return c >= '0' && c <= high; }

// [-][[hh]mm]SS: the delta, or false when the text does not have the form.
bool reference_adjust(const std::string& value, long* delta) {
  // A lone "-" leaves rest empty, which the length test below rejects.
  size_t start = !value.empty() && value[0] == '-' ? 1 : 0;
  std::string rest = value.substr(start);
  if (rest.size() != 2 && rest.size() != 4 && rest.size() != 6) return false;
  long total = 0;
  static const long kUnit[] = {3600, 60, 1};
  size_t parts = rest.size() / 2;
  for (size_t i = 0; i < parts; ++i) {
    char a = rest[2 * i], b = rest[2 * i + 1];
    if (!digit(a) || !digit(b)) return false;
    // The units are aligned to the right, so the last pair is always seconds: "0130" has two
    // parts, starts at kUnit[1] and gives 1 * 60 + 30 = 90. Pairs have no upper limit, so "99" is
    // 99 seconds.
    total += ((a - '0') * 10 + (b - '0')) * kUnit[3 - parts + i];
  }
  *delta = start ? -total : total;
  return true;
}

// YYYY-MM-DDThh:mm:SS[.frac][Z]: whether the text has the form.
bool reference_date_form(const std::string& v, bool* zulu, long* micros) {
  // Past the end this yields NUL, which no test below accepts, so a short text fails without a
  // separate length check.
  auto at = [&](size_t i) { return i < v.size() ? v[i] : '\0'; };
  for (size_t i = 0; i < 4; ++i) {
    if (!digit(at(i))) return false;
  }
  if (at(4) != '-' || !within(at(5), '1') || !digit(at(6)) || at(7) != '-') return false;
  if (!within(at(8), '3') || !digit(at(9))) return false;
  if (at(10) != 'T' && at(10) != 't' && at(10) != ' ') return false;
  if (!within(at(11), '2') || !digit(at(12)) || at(13) != ':') return false;
  if (!within(at(14), '5') || !digit(at(15)) || at(16) != ':') return false;
  if (!within(at(17), '5') || !digit(at(18))) return false;
  size_t i = 19;
  *micros = 0;
  if (at(i) == '.' || at(i) == ',') {
    ++i;
    if (!digit(at(i))) return false;
    // The scale reaches 0 after six digits, so further ones are still consumed but add nothing:
    // ".1234567" gives 123456.
    long scale = 100000;
    while (digit(at(i))) {
      *micros += (at(i) - '0') * scale;
      scale /= 10;
      ++i;
    }
  }
  *zulu = at(i) == 'Z' || at(i) == 'z';
  if (*zulu) ++i;
  return i == v.size();
}

// @[-]SECONDS[(.|,)FRACTION]: the status the -d reading gives (0; 1 for a
// count before the epoch or beyond a time_t; 2 for another text) and the
// time, the fraction cut to nanoseconds.
int reference_epoch(const std::string& v, long long* seconds, long* nanos) {
  // The caller has already seen the '@' at index 0.
  size_t i = 1;
  const bool negative = i < v.size() && v[i] == '-';
  if (negative) ++i;
  const size_t whole_start = i;
  while (i < v.size() && digit(v[i])) ++i;
  if (i == whole_start) return 2;
  std::string whole = v.substr(whole_start, i - whole_start);
  *nanos = 0;
  if (i < v.size() && (v[i] == '.' || v[i] == ',')) {
    const size_t fraction_start = ++i;
    while (i < v.size() && digit(v[i])) ++i;
    if (i == fraction_start) return 2;
    std::string fraction = v.substr(fraction_start, i - fraction_start);
    // Padding or cutting to nine digits makes the text a nanosecond count: "5" becomes 500000000.
    fraction.resize(9, '0');
    *nanos = strtol(fraction.c_str(), nullptr, 10);
  }
  // Trailing text is rejected before the range is looked at, so a malformed count gives 2 even
  // when it is also too large.
  if (i != v.size()) return 2;
  const size_t first = whole.find_first_not_of('0');
  whole = first == std::string::npos ? "0" : whole.substr(first);
  const std::string largest = std::to_string(static_cast<long long>(INT64_MAX));
  // With leading zeros gone, a longer text is a larger number and texts of equal length compare as
  // numbers do, so no conversion can overflow.
  if (whole.size() > largest.size() || (whole.size() == largest.size() && whole > largest)) {
    return 1;
  }
  *seconds = strtoll(whole.c_str(), nullptr, 10);
  // The test follows the cut to nanoseconds, so "@-0" and "@-0.0000000001" both count as zero and
  // pass.
  if (negative && (*seconds != 0 || *nanos != 0)) return 1;
  return 0;
}

// MMDDhhmm[YY]
bool reference_legacy_form(const std::string& v) {
  if (v.size() != 8 && v.size() != 10) return false;
  if (!within(v[0], '1') || !digit(v[1]) || !within(v[2], '3') || !digit(v[3])) return false;
  if (!within(v[4], '2') || !digit(v[5]) || !within(v[6], '5') || !digit(v[7])) return false;
  // The year digits are read only when the length is 10.
  return v.size() == 8 || (digit(v[8]) && digit(v[9]));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Local time is UTC, so local and zulu readings agree.
  setenv("TZ", "UTC", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brn_fuzz::keep_standard_streams();
  if (size == 0) return 0;
  std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The parsers take a C string and stop at the first NUL, so the references must see the same
  // shortened text.
  value = value.substr(0, strlen(value.c_str()));

  TouchOptions options;
  options.new_times[0] = {1000000000, 0};
  options.new_times[1] = options.new_times[0];
  int status = 0;
  switch (data[0] % 4) {
    case 0: {
      long delta = 0;
      bool valid = reference_adjust(value, &delta);
      status = parse_adjust(&kContext, value.c_str(), &options);
      if (valid != (status == 0)) abort();
      if (status != 0 && status != 2) abort();
      if (valid && (options.adjust_seconds != delta || options.time_source != adjust)) abort();
      break;
    }
    case 1: {
      if (!value.empty() && value[0] == '@') {
        long long seconds = 0;
        long nanos = 0;
        // The '@' form has one exact expected status, unlike the calendar form below, where a
        // valid text may give 0 or 1.
        const int expected = reference_epoch(value, &seconds, &nanos);
        status = parse_date(&kContext, value.c_str(), &options);
        if (status != expected) abort();
        if (status == 0 &&
            (options.time_source != given || options.new_times[0].tv_sec != seconds ||
             options.new_times[0].tv_nsec != nanos ||
             options.new_times[1].tv_sec != options.new_times[0].tv_sec ||
             options.new_times[1].tv_nsec != options.new_times[0].tv_nsec)) {
          abort();
        }
        break;
      }
      bool zulu = false;
      long micros = 0;
      bool valid = reference_date_form(value, &zulu, &micros);
      status = parse_date(&kContext, value.c_str(), &options);
      // A valid form fails only in the conversion (status 1).
      if (!valid && status != 2) abort();
      if (valid && status == 2) abort();
      if (valid && status != 0) {
        // Only a conversion that gives -1 fails.
        struct tm fields = {};
        fields.tm_year = atoi(value.substr(0, 4).c_str()) - 1900;
        fields.tm_mon = atoi(value.substr(5, 2).c_str()) - 1;
        fields.tm_mday = atoi(value.substr(8, 2).c_str());
        fields.tm_hour = atoi(value.substr(11, 2).c_str());
        fields.tm_min = atoi(value.substr(14, 2).c_str());
        fields.tm_sec = atoi(value.substr(17, 2).c_str());
        // timegm also returns -1 for 1969-12-31T23:59:59, a real time, so a status of 1 is
        // accepted for that second too.
        if (status != 1 || timegm(&fields) != -1) abort();
      }
      if (status == 0) {
        if (options.time_source != given) abort();
        // The reference keeps microseconds: ".5" gives 500000, hence 500000000 nanoseconds.
        if (options.new_times[0].tv_nsec != micros * 1000) abort();
        if (options.new_times[0].tv_sec != options.new_times[1].tv_sec) abort();
        struct tm fields = {};
        fields.tm_year = atoi(value.substr(0, 4).c_str()) - 1900;
        fields.tm_mon = atoi(value.substr(5, 2).c_str()) - 1;
        fields.tm_mday = atoi(value.substr(8, 2).c_str());
        fields.tm_hour = atoi(value.substr(11, 2).c_str());
        fields.tm_min = atoi(value.substr(14, 2).c_str());
        fields.tm_sec = atoi(value.substr(17, 2).c_str());
        // One timegm call serves texts with and without Z because the local zone is UTC; zulu
        // therefore needs no case of its own.
        if (options.new_times[0].tv_sec != timegm(&fields)) abort();
      }
      break;
    }
    case 2:
      status = parse_touch_stamp(&kContext, value.c_str(), &options);
      if (status != 0 && status != 1 && status != 2) abort();
      if (status == 0 && (options.time_source != given || options.new_times[0].tv_nsec != 0)) {
        abort();
      }
      break;
    default: {
      bool is_stamp = false;
      status = parse_legacy_stamp(&kContext, value.c_str(), &options, &is_stamp);
      if (is_stamp != reference_legacy_form(value)) abort();
      // A text without the legacy form is no error here: the parser must return 0 and leave the
      // time source at now.
      if (!is_stamp && (status != 0 || options.time_source != now)) abort();
      if (status == 0 && is_stamp && options.new_times[0].tv_nsec != 0) abort();
      break;
    }
  }
  return 0;
}
