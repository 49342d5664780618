// The timestamp parsers, table-driven, under two fixed zones:
// UTC and Central European time with daylight saving, given as a POSIX TZ
// string (no tzdata needed).  Expected instants are computed here, without
// mktime or timegm: a civil-date day count plus the zone's known offset.
#include "touch/timestamp_parsers.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using namespace brn;

namespace {

// The name here must match the prefix that error_line() builds, because the tests compare whole
// error lines. Both call() and call_legacy() pass this context.
const CommandContext kContext = {"brn_touch", nullptr};

using brn_test::CapturedStreams;

// ---------------------------------------------------------------------------
// Independent calendar arithmetic.

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1-12).
long long days_from_civil(long long y, int m, int d) {
  // Count the year from March, so that a leap day is the last day of its year and cannot shift
  // later months. January 1970 becomes month 10 of year 1969.
  y -= m <= 2;
  // An era is 400 years. Division truncates toward zero, so a negative year is lowered by 399
  // first: year -1 gives -400 / 400 = -1, where plain division would give 0 and a negative yoe.
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  // The day within the March-based year, from 0. The fraction 153/5 reproduces the pattern of 30
  // and 31 day months: for June 1 the month index is 3, and (459 + 2) / 5 = 92, the days of March,
  // April and May.
  long long doy = (153LL * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 Gregorian years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 itself, era 4 and day 135080 of the era give 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Plain arithmetic without range checks. The month has to be 1 to 12, which is why the tables list
// already normalised fields as the expected result.
long long utc_seconds(long long y, int mo, int d, int h, int mi, int s) {
  return days_from_civil(y, mo, d) * 86400 + h * 3600LL + mi * 60LL + s;
}

// Year of a day count (inverse of days_from_civil, year only).
long long year_of_days(long long z) {
  // Move the origin to 0000-03-01, the start of an era, undoing the last step of
  // days_from_civil().
  z += 719468;
  // Floor division again: day -1 gives -146097 / 146097 = -1, so that doe stays between 0 and
  // 146096.
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  // Take the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4 - 1
  // = 145999, which gives year 399; without the corrections the division would give 400.
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The month index counted from March, the inverse of the 153/5 formula. Day 306 of the year
  // gives 1532 / 153 = 10, which the next line turns into January.
  long long mp = (5 * doy + 2) / 153;
  long long m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the following calendar year, so the year taken off by
  // days_from_civil() goes back on. Day 0 gives 369 + 1600 + 1 = 1970.
  return yoe + era * 400 + (m <= 2);
}

// Rounds toward minus infinity, where the built-in division rounds toward zero. Second -1 must
// fall on day -1 (1969-12-31), not on day 0.
long long floor_div(long long a, long long b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Day count of the last Sunday of a month.
long long last_sunday(long long y, int m) {
  // The last day of a month is the day before the first of the next one. December has to roll over
  // to January of the next year, because days_from_civil() takes months 1 to 12 only.
  long long last = days_from_civil(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1) - 1;
  // 1970-01-01 was a Thursday (weekday 4, Sunday 0).
  long long weekday = ((last + 4) % 7 + 7) % 7;
  // The weekday is also the distance back to Sunday. March 31, 2023 is a Friday (5), so the last
  // Sunday is March 26; if the last day is itself a Sunday, nothing is subtracted.
  return last - weekday;
}

// Describes one zone twice: tz is what the C library is given, offset is the separate model used
// for the expected values. A change to one needs the same change to the other.
struct Zone {
  const char* name;  // for test names
  const char* tz;    // the TZ value
  // Seconds east of UTC at the UTC instant t.
  long long (*offset)(long long t);
};

// Also serves as the mark of the UTC row: some tests compare zone().offset with this function to
// choose their expected values.
long long utc_offset(long long) { return 0; }

// CET-1CEST,M3.5.0,M10.5.0/3: +1 h; +2 h from the last Sunday of March 01:00
// UTC to the last Sunday of October 01:00 UTC.  (glibc applies the rule from
// 1970 on only, so the tables give times before 1970 in winter, where every
// reading agrees.)
long long cet_offset(long long t) {
  // The UTC year is good enough here, since both changes lie months away from New Year and the
  // offset is 3600 on either side of it.
  long long y = year_of_days(floor_div(t, 86400));
  // The spring change is at 02:00 local time at +1 h, and the autumn change at 03:00 local time at
  // +2 h. Both are 01:00 UTC, hence the same 3600 seconds in the two lines.
  long long begin = last_sunday(y, 3) * 86400 + 3600;
  long long end = last_sunday(y, 10) * 86400 + 3600;
  // The interval is half open: the instant of the spring change already has +2 h, and the instant
  // of the autumn change is back at +1 h.
  return t >= begin && t < end ? 7200 : 3600;
}

// Each TEST_P below runs once per row. A new zone needs a unique name, a POSIX TZ string and an
// offset function whose values are among the guesses in local_seconds().
const Zone kZones[] = {
    {"UTC", "UTC0", utc_offset},
    {"CET", "CET-1CEST,M3.5.0,M10.5.0/3", cet_offset},
};

// The instant of a local wall-clock time (away from the transitions).
long long local_seconds(const Zone& zone, long long y, int mo, int d, int h, int mi, int s) {
  // The wall-clock time read as if it were UTC. Subtracting the zone's offset then gives the real
  // instant, but the offset depends on that instant, so it has to be guessed and confirmed.
  long long wall = utc_seconds(y, mo, d, h, mi, s);
  // A guess counts only if the zone really has that offset at the resulting instant. For noon on
  // 2023-06-01 in CET, 3600 leads to 11:00 UTC, where the offset is 7200, so it is rejected; 7200
  // leads to 10:00 UTC and fits. In an hour that occurs twice, trying 3600 first selects the
  // winter reading.
  for (long long guess : {3600LL, 7200LL, 0LL}) {
    if (zone.offset(wall - guess) == guess) return wall - guess;
  }
  // Reached for a local time that the spring change skips, such as 02:30 on 2023-03-26 in CET.
  // ADD_FAILURE records the failure without returning, which FAIL() could not do in a function
  // that returns a value.
  ADD_FAILURE() << "no offset fits";
  return 0;
}

// The offset is added before the division, so that the day boundary is local midnight instead of
// UTC midnight.
long long local_year(const Zone& zone, long long t) {
  return year_of_days(floor_div(t + zone.offset(t), 86400));
}

// ---------------------------------------------------------------------------
// Fixture: one zone in force for each test.

class ZoneSetting {
 public:
  // Puts a TZ value in force until the object is destroyed. TZ belongs to the whole process, so
  // overlapping settings have to be undone in reverse order of their creation.
  explicit ZoneSetting(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    // Copy the old value before setenv(), which may invalidate the pointer that getenv() returned.
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    // The C library reads TZ into its own state here. localtime_r() is not required to look at the
    // variable again, so changing the environment alone might have no effect.
    tzset();
  }
  ~ZoneSetting() {
    // A variable that was unset is removed again, not set to an empty string; the two are
    // different states for the C library.
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Needed after either branch, or the library would keep the test's zone although the
    // environment has been restored.
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// GoogleTest creates a new fixture object for each test and zone, so no test sees options or a
// zone setting left by another.
class ParserTest : public ::testing::TestWithParam<Zone> {
 protected:
  // The setting lives from SetUp to TearDown. GoogleTest runs TearDown after a failed ASSERT too,
  // so the old zone comes back in that case as well.
  void SetUp() override { zone_ = new ZoneSetting(GetParam().tz); }
  void TearDown() override { delete zone_; }
  const Zone& zone() const { return GetParam(); }

 private:
  ZoneSetting* zone_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Zones, ParserTest, ::testing::ValuesIn(kZones),
                         [](const ::testing::TestParamInfo<Zone>& info) {
                           // GoogleTest appends this name to the test name, so it may hold only
                           // letters, digits and underscores and must differ between the zones.
                           return std::string(info.param.name);
                         });

using Parser = int (*)(const CommandContext*, const char*, TouchOptions*);

// The two streams are kept apart so that a test can require the message on standard error and
// nothing on standard output.
struct Outcome {
  int status;
  std::string err;
  std::string out;
};

// Runs one parser with its output captured. The status goes into a local first, so the streams are
// read only after the parser has returned.
Outcome call(Parser parser, const char* value, TouchOptions* options) {
  CapturedStreams streams;
  int status = parser(&kContext, value, options);
  return {status, streams.err(), streams.out()};
}

// Builds the complete expected output. Since the callers compare it for equality, a second message
// or a missing newline fails the test.
std::string error_line(const std::string& text) { return "brn_touch: error: " + text + "\n"; }

// A recognisable start state, to see what a parser changes.
TouchOptions start_options() {
  // Four different numbers, so that swapped slots or a half-written pair show up. The time source
  // and the delta are not set here: expect_unchanged() relies on their defaults being now and 0.
  TouchOptions options;
  options.new_times[0] = {1000, 111};
  options.new_times[1] = {2000, 222};
  return options;
}

// The counterpart of start_options(): the literals in the two functions have to be changed
// together.
void expect_unchanged(const TouchOptions& options) {
  EXPECT_EQ(options.time_source, now);
  EXPECT_EQ(options.adjust_seconds, 0);
  EXPECT_EQ(options.new_times[0].tv_sec, 1000);
  EXPECT_EQ(options.new_times[0].tv_nsec, 111);
  EXPECT_EQ(options.new_times[1].tv_sec, 2000);
  EXPECT_EQ(options.new_times[1].tv_nsec, 222);
}

// For the forms that give a single instant: both slots must hold it, the source must be given, and
// the delta must stay at 0.
void expect_both(const TouchOptions& options, long long seconds, long nanoseconds) {
  EXPECT_EQ(options.time_source, given);
  EXPECT_EQ(options.new_times[0].tv_sec, seconds);
  EXPECT_EQ(options.new_times[0].tv_nsec, nanoseconds);
  EXPECT_EQ(options.new_times[1].tv_sec, seconds);
  EXPECT_EQ(options.new_times[1].tv_nsec, nanoseconds);
  EXPECT_EQ(options.adjust_seconds, 0);
}

// The status is part of the row because refusals differ. For -t, the six-digit "060112" is a wrong
// length with status 1, while a malformed part gives status 2.
struct Refusal {
  const char* value;
  int status;
  const char* message;  // without the "brn_touch: error: " prefix and newline
};

// Checks status, exact message, silent standard output and untouched options for each row. The
// last point means that a parser may store its result only after the whole value has passed.
void expect_refusals(Parser parser, const Refusal* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Refusal& row = rows[i];
    // Adds the value to any failure reported in this round of the loop; without it the rows could
    // not be told apart.
    SCOPED_TRACE(std::string("value '") + row.value + "'");
    // Fresh options for each row, so that a wrong write in one row cannot cause failures in the
    // next.
    TouchOptions options = start_options();
    Outcome outcome = call(parser, row.value, &options);
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_EQ(outcome.err, error_line(row.message));
    EXPECT_EQ(outcome.out, "");
    expect_unchanged(options);
  }
}

// ---------------------------------------------------------------------------
// -A

TEST_P(ParserTest, AdjustAcceptedForms) {
  struct Row {
    const char* value;
    int delta;
  };
  // Two digits are seconds, four are minutes and seconds, six add hours, and a leading '-' negates
  // the sum. The parts are not limited to 59: "0160" is 1 * 60 + 60 = 120, and "9999" is 99 * 60 +
  // 99 = 6039.
  static const Row rows[] = {
      {"90", 90},
      {"00", 0},
      {"-00", 0},
      {"59", 59},
      {"99", 99},
      {"-05", -5},
      {"0130", 90},
      {"-0130", -90},
      {"0160", 120},
      {"9999", 99 * 60 + 99},
      {"010203", 3723},
      {"-010203", -3723},
      {"000001", 1},
      {"240000", 86400},
      {"999999", 99 * 3600 + 99 * 60 + 99},
      {"-999999", -(99 * 3600 + 99 * 60 + 99)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("value '") + row.value + "'");
    TouchOptions options = start_options();
    Outcome outcome = call(parse_adjust, row.value, &options);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    // A zero delta switches the source as well: "00" and "-00" end with adjust, not now.
    EXPECT_EQ(options.time_source, adjust);
    EXPECT_EQ(options.adjust_seconds, row.delta);
    // The times themselves are combined later, by run_touch.
    EXPECT_EQ(options.new_times[0].tv_sec, 1000);
    EXPECT_EQ(options.new_times[1].tv_nsec, 222);
  }
}

TEST_P(ParserTest, AdjustRefusedForms) {
  // The length is judged first, after one leading '-' is set aside. So "-1" has one digit and
  // fails on length, while '+' counts as an ordinary character: "+10" has length 3, and "+1"
  // passes the length test but fails as a number.
  static const Refusal rows[] = {
      {"", 2, "Invalid -A value (length): "},
      {"-", 2, "Invalid -A value (length): -"},
      {"1", 2, "Invalid -A value (length): 1"},
      {"-1", 2, "Invalid -A value (length): -1"},
      {"+10", 2, "Invalid -A value (length): +10"},
      {"--10", 2, "Invalid -A value (length): --10"},
      {"123", 2, "Invalid -A value (length): 123"},
      {"12345", 2, "Invalid -A value (length): 12345"},
      {"1234567", 2, "Invalid -A value (length): 1234567"},
      {"-1234567", 2, "Invalid -A value (length): -1234567"},
      {" 10", 2, "Invalid -A value (length):  10"},
      {"+1", 2, "Malformed second part of -A value: +1"},
      {"1x", 2, "Malformed second part of -A value: 1x"},
      {"x1", 2, "Malformed second part of -A value: x1"},
      {"-1x", 2, "Malformed second part of -A value: -1x"},
      {"1 ", 2, "Malformed second part of -A value: 1 "},
      {"00x0", 2, "Malformed second part of -A value: 00x0"},
      {"00000x", 2, "Malformed second part of -A value: 00000x"},
      {"x000", 2, "Malformed minute part of -A value: x000"},
      {"0x00", 2, "Malformed minute part of -A value: 0x00"},
      {"-x000", 2, "Malformed minute part of -A value: -x000"},
      {"+100", 2, "Malformed minute part of -A value: +100"},
      {"00x000", 2, "Malformed minute part of -A value: 00x000"},
      {"000x00", 2, "Malformed minute part of -A value: 000x00"},
      {"0x0000", 2, "Malformed hour part of -A value: 0x0000"},
      {"x00000", 2, "Malformed hour part of -A value: x00000"},
      {"-x00000", 2, "Malformed hour part of -A value: -x00000"},
      {"+10000", 2, "Malformed hour part of -A value: +10000"},
      // Hours are tested first, then minutes, then seconds.
      {"xxxxxx", 2, "Malformed hour part of -A value: xxxxxx"},
      {"00xxxx", 2, "Malformed minute part of -A value: 00xxxx"},
  };
  // The count comes from the array type, so rows can be added without changing this call.
  expect_refusals(parse_adjust, rows, sizeof rows / sizeof rows[0]);
}

TEST_P(ParserTest, AdjustKeepsAGivenTimeAndTheLastDeltaWins) {
  TouchOptions options = start_options();
  // Start as if an explicit time had already been stored. The delta must then be recorded beside
  // it without changing the source to adjust.
  options.time_source = given;
  EXPECT_EQ(call(parse_adjust, "30", &options).status, 0);
  EXPECT_EQ(options.time_source, given);
  EXPECT_EQ(options.adjust_seconds, 30);
  // The second delta replaces the first and is not added to it: the result is -1, not 29.
  EXPECT_EQ(call(parse_adjust, "-0001", &options).status, 0);
  EXPECT_EQ(options.time_source, given);
  EXPECT_EQ(options.adjust_seconds, -1);
}

// ---------------------------------------------------------------------------
// -d

TEST_P(ParserTest, DateAcceptedForms) {
  struct Row {
    const char* value;
    // Selects how the expected instant is computed: a trailing Z or z means utc_seconds(), no
    // suffix means local_seconds() in the zone of the test.
    bool utc;
    // The expected instant as civil fields (already normalised).
    int y, mo, d, h, mi, s;
    // The calendar forms keep six fraction digits and cut off the rest without rounding:
    // ".999999999" gives 999999 microseconds. The '@' forms in DateEpochSeconds keep nine.
    long microseconds;
  };
  static const Row rows[] = {
      {"2023-06-01T12:00:00", false, 2023, 6, 1, 12, 0, 0, 0},
      {"2023-06-01 12:00:00", false, 2023, 6, 1, 12, 0, 0, 0},
      {"2023-06-01t12:00:00", false, 2023, 6, 1, 12, 0, 0, 0},
      {"2023-06-01t12:00:00z", true, 2023, 6, 1, 12, 0, 0, 0},
      {"2023-06-01T12:00:00Z", true, 2023, 6, 1, 12, 0, 0, 0},
      {"2023-01-15T08:30:45", false, 2023, 1, 15, 8, 30, 45, 0},
      {"2023-12-31T23:59:59", false, 2023, 12, 31, 23, 59, 59, 0},
      {"2023-06-01T12:00:00,25", false, 2023, 6, 1, 12, 0, 0, 250000},
      {"2023-06-01T12:00:00.5", false, 2023, 6, 1, 12, 0, 0, 500000},
      {"2023-06-01T12:00:00.5Z", true, 2023, 6, 1, 12, 0, 0, 500000},
      {"2023-06-01T12:00:00.000001Z", true, 2023, 6, 1, 12, 0, 0, 1},
      {"2023-06-01T12:00:00.123456", false, 2023, 6, 1, 12, 0, 0, 123456},
      {"2023-06-01T12:00:00.1234567", false, 2023, 6, 1, 12, 0, 0, 123456},
      {"2023-06-01T12:00:00.123456789Z", true, 2023, 6, 1, 12, 0, 0, 123456},
      {"2023-06-01T12:00:00,999999999z", true, 2023, 6, 1, 12, 0, 0, 999999},
      {"2023-06-01T12:00:00.0000000", false, 2023, 6, 1, 12, 0, 0, 0},
      // No range tests beyond the digit classes: the conversion normalises.
      {"2023-13-01T00:00:00", false, 2024, 1, 1, 0, 0, 0, 0},
      {"2023-19-01T00:00:00Z", true, 2024, 7, 1, 0, 0, 0, 0},
      {"2023-00-10T00:00:00", false, 2022, 12, 10, 0, 0, 0, 0},
      {"2023-02-30T00:00:00", false, 2023, 3, 2, 0, 0, 0, 0},
      {"2023-01-00T00:00:00Z", true, 2022, 12, 31, 0, 0, 0, 0},
      {"2023-06-39T00:00:00Z", true, 2023, 7, 9, 0, 0, 0, 0},
      {"2023-06-01T24:00:00Z", true, 2023, 6, 2, 0, 0, 0, 0},
      {"2023-06-01T29:59:59", false, 2023, 6, 2, 5, 59, 59, 0},
      {"1970-01-01T00:00:00Z", true, 1970, 1, 1, 0, 0, 0, 0},
      {"1969-12-31T23:59:58Z", true, 1969, 12, 31, 23, 59, 58, 0},
      {"1900-01-01T00:00:00Z", true, 1900, 1, 1, 0, 0, 0, 0},
      {"0000-01-01T00:00:00Z", true, 0, 1, 1, 0, 0, 0, 0},
      {"9999-12-31T23:59:59Z", true, 9999, 12, 31, 23, 59, 59, 0},
      {"2038-01-19T03:14:08Z", true, 2038, 1, 19, 3, 14, 8, 0},
      {"1999-07-04T18:30:00", false, 1999, 7, 4, 18, 30, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("value '") + row.value + "'");
    TouchOptions options = start_options();
    Outcome outcome = call(parse_date, row.value, &options);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    long long expected = row.utc
                             ? utc_seconds(row.y, row.mo, row.d, row.h, row.mi, row.s)
                             : local_seconds(zone(), row.y, row.mo, row.d, row.h, row.mi, row.s);
    // Options hold nanoseconds, hence the factor: ",25" is 250000 microseconds and must be stored
    // as 250000000.
    expect_both(options, expected, row.microseconds * 1000);
  }
}

TEST_P(ParserTest, DateEpochTable) {
  // Fixed values, as a check on the arithmetic above.
  EXPECT_EQ(utc_seconds(2023, 6, 1, 12, 0, 0), 1685620800);
  // Takes the path before the epoch: day -1 is -86400 seconds, and 23:59:59 adds 86399, which
  // leaves -1.
  EXPECT_EQ(utc_seconds(1969, 12, 31, 23, 59, 59), -1);
  struct Row {
    const char* value;
    long long utc_result;
    long long cet_result;
  };
  // Literal results for both zones, so that an error shared by the parser and the helpers above
  // cannot go unnoticed. The last two rows lie just past a clock change, where an offset from the
  // wrong side would be an hour off.
  static const Row rows[] = {
      {"2023-06-01T12:00:00", 1685620800, 1685613600},  // CEST: 10:00 UTC
      {"2023-01-15T08:30:45", 1673771445, 1673767845},  // CET: 07:30:45 UTC
      {"2023-03-26T03:30:00", 1679801400, 1679794200},  // just after the spring change
      {"2023-10-29T03:30:00", 1698550200, 1698546600},  // just after the autumn change
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    TouchOptions options = start_options();
    ASSERT_EQ(call(parse_date, row.value, &options).status, 0);
    // Comparing the function pointer is enough to tell the two zones apart.
    long long expected = zone().offset == utc_offset ? row.utc_result : row.cet_result;
    EXPECT_EQ(options.new_times[0].tv_sec, expected);
    EXPECT_EQ(options.new_times[1].tv_sec, expected);
  }
}

TEST_P(ParserTest, DateRefusedForms) {
  // Fields are tested from left to right and the first bad one is named. The leading digit of a
  // field has a limit of its own, so month 20 is refused here while month 19 is accepted and
  // normalised above. ROW joins string literals, so its value must be a literal too.
  static const Refusal rows[] = {
#define YEAR "expected to start with 4 digit year followed by a dash"
#define MONTH "expected to two digit month at position 6 followed by a dash"
#define DAY "expected to two digit day of month at position 9 followed by 'T' or space"
#define HOUR "expected to two digit hour at position 12 followed by colon"
#define MINUTE "expected to two digit minute at position 15 followed by colon"
#define SECOND "expected to two digit seconds at position 18"
#define FRACTION "empty fraction"
#define AFTER_ZULU "Unexpected character(s) after zulu time indicator at end of timestamp"
#define END "expected to 'Z' (zulu) or nothing at end of timestamp"
#define ROW(value, what) {value, 2, "Malformed timestamp '" value "' given to -d: " what}
      ROW("", YEAR),
      ROW("2023", YEAR),
      ROW("202-06-01T12:00:00", YEAR),
      ROW("20230-06-01T12:00:00", YEAR),
      ROW("2023/06/01T12:00:00", YEAR),
      ROW("x023-06-01T12:00:00", YEAR),
      ROW("+2023-06-01T12:00:00", YEAR),
      ROW("2023-", MONTH),
      ROW("2023-6-01T12:00:00", MONTH),
      ROW("2023-20-01T12:00:00", MONTH),
      ROW("2023-0x-01T12:00:00", MONTH),
      ROW("2023-06", MONTH),
      ROW("2023-06/01T12:00:00", MONTH),
      ROW("2023-06-", DAY),
      ROW("2023-06-41T12:00:00", DAY),
      ROW("2023-06-1T12:00:00", DAY),
      ROW("2023-06-01", DAY),
      ROW("2023-06-01X12:00:00", DAY),
      ROW("2023-06-01_12:00:00", DAY),
      ROW("2023-06-01T", HOUR),
      ROW("2023-06-01T31:00:00", HOUR),
      ROW("2023-06-01T1:00:00", HOUR),
      ROW("2023-06-01T12-00:00", HOUR),
      ROW("2023-06-01T12", HOUR),
      ROW("2023-06-01T12:60:00", MINUTE),
      ROW("2023-06-01T12:0:00", MINUTE),
      ROW("2023-06-01T12:00", MINUTE),
      ROW("2023-06-01T12:00-00", MINUTE),
      ROW("2023-06-01T12:00:", SECOND),
      ROW("2023-06-01T12:00:60", SECOND),
      ROW("2023-06-01T12:00:0", SECOND),
      ROW("2023-06-01T12:00:0x", SECOND),
      ROW("2023-06-01T12:00:00.", FRACTION),
      ROW("2023-06-01T12:00:00,", FRACTION),
      ROW("2023-06-01T12:00:00.Z", FRACTION),
      ROW("2023-06-01T12:00:00,x", FRACTION),
      ROW("2023-06-01T12:00:00Zx", AFTER_ZULU),
      ROW("2023-06-01T12:00:00ZZ", AFTER_ZULU),
      ROW("2023-06-01T12:00:00z ", AFTER_ZULU),
      ROW("2023-06-01T12:00:00.5Z0", AFTER_ZULU),
      ROW("2023-06-01T12:00:00+01:00", END),
      ROW("2023-06-01T12:00:00-0100", END),
      ROW("2023-06-01T12:00:00 ", END),
      ROW("2023-06-01T12:00:00.5x", END),
      ROW("2023-06-01T12:00:00UTC", END),
      ROW("2023-06-01T12:00:00.5.5", END),
      ROW("2023-06-01T12:00:000", END),
#undef ROW
#undef YEAR
#undef MONTH
#undef DAY
#undef HOUR
#undef MINUTE
#undef SECOND
#undef FRACTION
#undef AFTER_ZULU
#undef END
  };
  expect_refusals(parse_date, rows, sizeof rows / sizeof rows[0]);
}

TEST_P(ParserTest, DateConversionToMinusOneFails) {
  // One second before the epoch is the conversions' failure value.
  static const Refusal utc_row = {
      "1969-12-31T23:59:59Z", 1,
      "timegm failed on '1969-12-31T23:59:59Z': Value too large for defined data type"};
  // The Z form does not depend on the zone, so this row holds for each of them and names timegm,
  // where the local forms below name mktime.
  expect_refusals(parse_date, &utc_row, 1);
  // The same instant as local time.
  if (zone().offset == utc_offset) {
    static const Refusal row = {
        "1969-12-31T23:59:59", 1,
        "mktime failed on '1969-12-31T23:59:59': Value too large for defined data type"};
    expect_refusals(parse_date, &row, 1);
  } else {
    // At +1 h, 00:59:59 is 3599 seconds after local midnight, and 3599 - 3600 = -1.
    static const Refusal row = {
        "1970-01-01T00:59:59", 1,
        "mktime failed on '1970-01-01T00:59:59': Value too large for defined data type"};
    expect_refusals(parse_date, &row, 1);
  }
}

TEST_P(ParserTest, DateEpochSeconds) {
  struct Row {
    const char* value;
    long long seconds;
    long nanoseconds;
  };
  // Seconds since the epoch are UTC in every zone.
  static const Row rows[] = {
      {"@0", 0, 0},
      {"@-0", 0, 0},
      {"@1700000000.5", 1700000000, 500000000},
      {"@1700000000,25", 1700000000, 250000000},
      {"@0001", 1, 0},
      {"@1.000000001", 1, 1},
      {"@1.123456789", 1, 123456789},
      {"@1.1234567899", 1, 123456789},  // digits beyond the nanosecond are dropped
      {"@9223372036854775807", LLONG_MAX, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("value '") + row.value + "'");
    TouchOptions options = start_options();
    Outcome outcome = call(parse_date, row.value, &options);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    expect_both(options, row.seconds, row.nanoseconds);
  }

#define MALFORMED(value)                                                                          \
  {                                                                                               \
    value, 2,                                                                                     \
        "Malformed timestamp '" value "' given to -d: expected seconds since the epoch after '@'" \
  }
#define OUT_OF_RANGE(value) \
  { value, 1, "Invalid timestamp '" value "' given to -d: seconds since the epoch out of range" }
  static const Refusal refusals[] = {
      MALFORMED("@x"),
      MALFORMED("@"),
      MALFORMED("@-"),
      MALFORMED("@+1"),
      MALFORMED("@ 1"),
      MALFORMED("@1x"),
      MALFORMED("@1Z"),
      MALFORMED("@1.5s"),
      MALFORMED("@--1"),
      {"@1.", 2, "Malformed timestamp '@1.' given to -d: empty fraction"},
      // The form is read whole before the range: a count out of range with
      // something wrong after it is malformed.
      MALFORMED("@-1x"),
      MALFORMED("@99999999999999999999999x"),
      {"@-1.", 2, "Malformed timestamp '@-1.' given to -d: empty fraction"},
      // Before the epoch, as the calendar forms refuse the second before it.
      OUT_OF_RANGE("@-1"),
      OUT_OF_RANGE("@-0.5"),
      OUT_OF_RANGE("@-0.000000001"),
      OUT_OF_RANGE("@-1700000000"),
      OUT_OF_RANGE("@-9223372036854775808"),
      // Beyond a time_t.
      OUT_OF_RANGE("@9223372036854775808"),
      OUT_OF_RANGE("@9223372036854775808.5"),
      OUT_OF_RANGE("@18446744073709551616"),
      OUT_OF_RANGE("@99999999999999999999999"),
  };
#undef MALFORMED
#undef OUT_OF_RANGE
  expect_refusals(parse_date, refusals, sizeof refusals / sizeof refusals[0]);
}

// ---------------------------------------------------------------------------
// -t

TEST_P(ParserTest, TouchStampAcceptedForms) {
  // Forms without a year take the current one, so the expected year has to follow the clock, read
  // in the zone of the test.
  long long this_year = local_year(zone(), time(nullptr));
  struct Row {
    const char* value;
    int y;  // 0: the current local year
    int mo, d, h, mi, s;
  };
  // The length of the main part selects the form: 8 digits start at the month, 10 add a two-digit
  // year in front, 12 a four-digit one. Two-digit years from 69 on belong to 1969-1999 and those
  // up to 68 to 2000-2068.
  static const Row rows[] = {
      {"06011200", 0, 6, 1, 12, 0, 0},
      {"06011200.30", 0, 6, 1, 12, 0, 30},
      {"01151230.59", 0, 1, 15, 12, 30, 59},
      {"12312359.00", 0, 12, 31, 23, 59, 0},
      {"6901151200", 1969, 1, 15, 12, 0, 0},
      {"6806011200", 2068, 6, 1, 12, 0, 0},
      {"0006011200", 2000, 6, 1, 12, 0, 0},
      {"9906011200", 1999, 6, 1, 12, 0, 0},
      {"1901151200.05", 2019, 1, 15, 12, 0, 5},
      {"202306011200", 2023, 6, 1, 12, 0, 0},
      {"202306011200.59", 2023, 6, 1, 12, 0, 59},
      {"202301151230", 2023, 1, 15, 12, 30, 0},
      {"196901151200.01", 1969, 1, 15, 12, 0, 1},
      {"000001010000", 0, 1, 1, 0, 0, 0},  // year 0: CC and YY both 00 (see below)
      {"999912312359.59", 9999, 12, 31, 23, 59, 59},
      // Digit classes only: month 13 and day 00 are normalised.
      {"202313011200", 2024, 1, 1, 12, 0, 0},
      {"202306001200", 2023, 5, 31, 12, 0, 0},
      {"202306012900", 2023, 6, 2, 5, 0, 0},
      {"202302301200", 2023, 3, 2, 12, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("value '") + row.value + "'");
    TouchOptions options = start_options();
    Outcome outcome = call(parse_touch_stamp, row.value, &options);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    long long year = row.y;
    // Year 0 has two meanings in the table, and the length separates them. The longest form
    // without a year, "06011200.30", has 11 characters, while "000001010000" has 12 and really
    // means year 0.
    if (row.y == 0 && strlen(row.value) < 12) year = this_year;
    expect_both(options, local_seconds(zone(), year, row.mo, row.d, row.h, row.mi, row.s), 0);
  }
}

TEST_P(ParserTest, TouchStampRefusedForms) {
  // A seconds suffix is recognised by a '.' third from the end. In "06011200.3" the dot is second
  // from the end, so the ten characters are read as a form with a two-digit year, and ".3" fails
  // as the minute. In the same way "0601.20000" has ".2" as its day.
  static const Refusal rows[] = {
      {"0601120", 2, "Invalid timestamp given to -t: 0601120"},
      {"1", 2, "Invalid timestamp given to -t: 1"},
      {"123", 2, "Invalid timestamp given to -t: 123"},
      {"06011200.3", 2, "Invalid timestamp (-t) '06011200.3': malformed minute part"},
      {"0601120000000", 2, "Invalid timestamp given to -t: 0601120000000"},
      {"06011200x30", 2, "Invalid timestamp given to -t: 06011200x30"},
      {"", 1, "Invalid timestamp (-t) '': wrong length (0)"},
      {".12", 1, "Invalid timestamp (-t) '.12': wrong length (3)"},
      {"06", 1, "Invalid timestamp (-t) '06': wrong length (2)"},
      {"060112", 1, "Invalid timestamp (-t) '060112': wrong length (6)"},
      {"060112.00", 1, "Invalid timestamp (-t) '060112.00': wrong length (9)"},
      {"20230601120000", 1, "Invalid timestamp (-t) '20230601120000': wrong length (14)"},
      {"2023060112000000", 1, "Invalid timestamp (-t) '2023060112000000': wrong length (16)"},
      {"20230601120000.00", 1, "Invalid timestamp (-t) '20230601120000.00': wrong length (17)"},
      {"0601120000.60", 2, "Invalid timestamp (-t) '0601120000.60': malformed seconds part"},
      {"0601120000.61", 2, "Invalid timestamp (-t) '0601120000.61': malformed seconds part"},
      {"06011200.6x", 2, "Invalid timestamp (-t) '06011200.6x': malformed seconds part"},
      {"06011200.a0", 2, "Invalid timestamp (-t) '06011200.a0': malformed seconds part"},
      {"06011200.0x", 2, "Invalid timestamp (-t) '06011200.0x': malformed seconds part"},
      // The seconds are tested before the main part.
      {"x6011200.99", 2, "Invalid timestamp (-t) 'x6011200.99': malformed seconds part"},
      {"ab2306011200", 2, "Invalid timestamp (-t) 'ab2306011200': malformed CC part"},
      {"2a2306011200.00", 2, "Invalid timestamp (-t) '2a2306011200.00': malformed CC part"},
      {"ab23x6011200", 2, "Invalid timestamp (-t) 'ab23x6011200': malformed CC part"},
      {"20ab06011200", 2, "Invalid timestamp (-t) '20ab06011200': malformed YY part"},
      {"ab06011200", 2, "Invalid timestamp (-t) 'ab06011200': malformed YY part"},
      {"2x06011200.00", 2, "Invalid timestamp (-t) '2x06011200.00': malformed YY part"},
      {"x6011200", 2, "Invalid timestamp (-t) 'x6011200': malformed month part"},
      {"26011200", 2, "Invalid timestamp (-t) '26011200': malformed month part"},
      {"2023x6011200", 2, "Invalid timestamp (-t) '2023x6011200': malformed month part"},
      {"06411200", 2, "Invalid timestamp (-t) '06411200': malformed day part"},
      {"060x1200.00", 2, "Invalid timestamp (-t) '060x1200.00': malformed day part"},
      {"0601.20000", 2, "Invalid timestamp (-t) '0601.20000': malformed day part"},
      {"06013200", 2, "Invalid timestamp (-t) '06013200': malformed hour part"},
      {"2306012x00", 2, "Invalid timestamp (-t) '2306012x00': malformed hour part"},
      {"06011260", 2, "Invalid timestamp (-t) '06011260': malformed minute part"},
      {"0601120x", 2, "Invalid timestamp (-t) '0601120x': malformed minute part"},
      {"202306011299.00", 2, "Invalid timestamp (-t) '202306011299.00': malformed minute part"},
  };
  expect_refusals(parse_touch_stamp, rows, sizeof rows / sizeof rows[0]);
}

// ---------------------------------------------------------------------------
// -r

TEST_P(ParserTest, ReferenceTimesToTheNanosecond) {
  brn_test::TempDir dir;
  std::string file = dir.file("ref");
  std::string link = dir.file("link");
  brn_test::write_file(file, "");
  brn_test::set_times(file, {1600000000, 123456789}, {1500000000, 987654321});
  // The target is relative to the directory of the link, so the bare name is enough.
  ASSERT_EQ(symlink("ref", link.c_str()), 0);
  // The link gets times that differ from those of its target. Reading the link itself would then
  // show up as 1400000000 in the first slot.
  brn_test::set_times(link, {1400000000, 5}, {1300000000, 6}, true);

  for (const std::string& path : {file, link}) {
    SCOPED_TRACE(path);
    TouchOptions options = start_options();
    Outcome outcome = call(read_reference_times, path.c_str(), &options);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(options.time_source, given);
    // Always the file the link points to.
    EXPECT_EQ(options.new_times[0].tv_sec, 1600000000);
    // Both slots have their own nanoseconds, with all nine digits in use, so rounding to
    // microseconds or mixing up the slots would be noticed.
    EXPECT_EQ(options.new_times[0].tv_nsec, 123456789);
    EXPECT_EQ(options.new_times[1].tv_sec, 1500000000);
    EXPECT_EQ(options.new_times[1].tv_nsec, 987654321);
  }
}

TEST_P(ParserTest, ReferenceFailures) {
  brn_test::TempDir dir;
  std::string missing = dir.file("missing");
  std::string dangling = dir.file("dangling");
  std::string not_dir = dir.file("plain/x");
  // A regular file in the place of a directory makes the lookup of "plain/x" fail with ENOTDIR
  // instead of ENOENT.
  brn_test::write_file(dir.file("plain"), "");
  // The link exists but its target does not. Following it fails with ENOENT, whereas a look at the
  // link itself would succeed.
  ASSERT_EQ(symlink("nowhere", dangling.c_str()), 0);
  // Each row holds a path and the C library's text for the expected errno value.
  const std::string rows[][2] = {
      {missing, "No such file or directory"},
      {dangling, "No such file or directory"},
      {not_dir, "Not a directory"},
      {"", "No such file or directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    TouchOptions options = start_options();
    Outcome outcome = call(read_reference_times, row[0].c_str(), &options);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, error_line("Failed to stat '" + row[0] + "' (-r option): " + row[1]));
    // A failed stat must leave both times and the source as they were.
    expect_unchanged(options);
  }
}

// ---------------------------------------------------------------------------
// Legacy first operand

struct LegacyOutcome {
  // Status and is_stamp answer different questions: an operand that does not look like a stamp is
  // no error, so it gives status 0 with is_stamp false.
  int status;
  bool is_stamp;
  std::string err;
};

LegacyOutcome call_legacy(const char* operand, TouchOptions* options) {
  CapturedStreams streams;
  bool is_stamp = true;  // to see that the parser sets it
  int status = parse_legacy_stamp(&kContext, operand, options, &is_stamp);
  // The streams are joined because the successful cases expect silence on both, and one comparison
  // with the empty string covers that.
  return {status, is_stamp, streams.err() + streams.out()};
}

TEST_P(ParserTest, LegacyAcceptedForms) {
  // Start instants: mid-March 2023, and New Year's Eve 23:30 UTC, which is
  // already 2023 in Central Europe: the current year is the local one.
  const long long starts[] = {utc_seconds(2023, 3, 15, 10, 20, 30),
                              utc_seconds(2022, 12, 31, 23, 30, 0)};
  struct Row {
    const char* operand;
    int y;  // 0: the start instant's local year
    int mo, d, h, mi;
  };
  // The year stands at the end here, unlike in the -t forms, and the century splits elsewhere: 39
  // to 99 mean 1939-1999 and 00 to 38 mean 2000-2038. Month 13 and day 00 are normalised as
  // before.
  static const Row rows[] = {
      {"06011200", 0, 6, 1, 12, 0},       {"01151230", 0, 1, 15, 12, 30},
      {"12312359", 0, 12, 31, 23, 59},    {"0601120099", 1999, 6, 1, 12, 0},
      {"0601120038", 2038, 6, 1, 12, 0},  {"0115120039", 1939, 1, 15, 12, 0},
      {"0601120000", 2000, 6, 1, 12, 0},  {"1231235968", 1968, 12, 31, 23, 59},
      {"0101000070", 1970, 1, 1, 0, 0},   {"1301000023", 2024, 1, 1, 0, 0},
      {"0600120023", 2023, 5, 31, 12, 0}, {"0601290023", 2023, 6, 2, 5, 0},
  };
  for (long long start : starts) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string("operand '") + row.operand + "' start " + std::to_string(start));
      TouchOptions options = start_options();
      // The parser takes the current year from the times already in the options, not from the
      // clock, so the test can choose the year. The half second must be gone afterwards.
      options.new_times[0] = {static_cast<time_t>(start), 500000000};
      options.new_times[1] = options.new_times[0];
      LegacyOutcome outcome = call_legacy(row.operand, &options);
      EXPECT_EQ(outcome.status, 0);
      EXPECT_TRUE(outcome.is_stamp);
      EXPECT_EQ(outcome.err, "");
      // For the second start instant this gives 2022 in UTC but 2023 in CET, so a year taken in
      // UTC would fail in the CET run.
      long long year = row.y != 0 ? row.y : local_year(zone(), start);
      // Seconds 0: the form carries none.
      expect_both(options, local_seconds(zone(), year, row.mo, row.d, row.h, row.mi, 0), 0);
    }
  }
}

TEST_P(ParserTest, LegacyOperandsWithoutThePattern) {
  // Near misses in length, digit class and characters. "2306011200" would be valid for -t, but
  // here its first two digits are the month, and 23 does not fit.
  static const char* const operands[] = {
      "",          "file",      "0601120",    "060112009",  "06011200999", "26011200", "06411200",
      "06013200",  "06011260",  "x6011200",   "060112000x", "06011200.30", "0601120x", "-6011200",
      "06011200 ", "0601 1200", "2306011200", "060112001x", "0x01120000",
  };
  for (const char* operand : operands) {
    SCOPED_TRACE(std::string("operand '") + operand + "'");
    TouchOptions options = start_options();
    LegacyOutcome outcome = call_legacy(operand, &options);
    // No match is reported silently and without an error, which leaves the caller free to treat
    // the operand as something else.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(outcome.is_stamp);
    EXPECT_EQ(outcome.err, "");
    expect_unchanged(options);
  }
}

TEST_P(ParserTest, LegacyStartInstantThatCannotBeBrokenDown) {
  TouchOptions options = start_options();
  // The year of this instant does not fit into the int field of struct tm, so localtime_r() fails.
  // The operand below has eight digits and no year, so the parser needs that breakdown.
  options.new_times[0].tv_sec = LLONG_MAX;
  LegacyOutcome outcome = call_legacy("06011200", &options);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, error_line("localtime_r failed: Value too large for defined data type"));
  EXPECT_EQ(options.time_source, now);
}

// A zone one second east of UTC puts local 1970-01-01 00:00:00 on the
// conversions' failure value -1, which no minute-resolution form reaches
// otherwise.
TEST(ParserConversionFailure, MktimeResultMinusOne) {
  // POSIX counts TZ offsets as positive to the west, so the minus sign puts the zone east of UTC.
  // The destructor restores the former zone when the test ends.
  ZoneSetting zone("XXX-0:00:01");
  {
    TouchOptions options = start_options();
    // 400 days after the epoch, in February 1971: an instant that can be broken down without
    // trouble, so the failure must come from the conversion of the operand.
    options.new_times[0].tv_sec = 86400 * 400;
    LegacyOutcome outcome = call_legacy("0101000070", &options);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              error_line("mktime failed on '0101000070': Value too large for defined data type"));
  }
  // One row with a four-digit year and one with a two-digit year and seconds, both for the same
  // local midnight.
  static const Refusal rows[] = {
      {"197001010000", 1, "mktime failed on '197001010000': Value too large for defined data type"},
      {"7001010000.00", 1,
       "mktime failed on '7001010000.00': Value too large for defined data type"},
  };
  // The count is written out here, so it has to grow with the table; a row added without it would
  // not be tested.
  expect_refusals(parse_touch_stamp, rows, 2);
  static const Refusal date_row = {
      "1970-01-01T00:00:00", 1,
      "mktime failed on '1970-01-01T00:00:00': Value too large for defined data type"};
  expect_refusals(parse_date, &date_row, 1);
}

}  // namespace
