// Filling the signal-name table: numbers, the real-time range, then the names.
//
// Choices for platforms whose signals differ from the traditional numbering:
// - The real-time range is split at its halfway point (SIGRTMIN + SIGRTMAX) / 2:
//   up to it the entries are RTMIN+n, above it RTMAX-n.  With a single
//   real-time signal its entry is RTMIN; a range that does not lie within
//   the table gets no real-time names.
// - A listed name whose signal the platform lacks, or whose number lies
//   outside the table, is left out; the entry keeps what it had.
// - Where two listed names share a number, the one listed first keeps it.
// - A listed name wins over a number or a real-time name at its entry.
#include "signames/signal_table.h"

#include <cstdio>
#include <cstring>

namespace {

// The names the table knows, in the order of their traditional numbers; this
// order also decides which name keeps a shared number.
constexpr const char* kListedNames[] = {
    "HUP",  "INT",  "QUIT", "ILL",  "TRAP",   "IOT",  "FPE",   "KILL", "BUS",  "SEGV",
    "SYS",  "PIPE", "ALRM", "TERM", "URG",    "STOP", "TSTP",  "CONT", "CHLD", "TTIN",
    "TTOU", "IO",   "XCPU", "XFSZ", "VTALRM", "PROF", "WINCH", "USR1", "USR2", "BREAK",
};

// The platform's number for name, or 0 when it has no such signal.
int number_of(const SignalPlatform* platform, const char* name) {
  for (int i = 0; i < platform->number_count; ++i) {
    if (strcmp(platform->numbers[i].name, name) == 0) return platform->numbers[i].number;
  }
  return 0;
}

bool has_real_time_range(const SignalPlatform* platform) {
  return platform->rtmin >= 1 && platform->rtmin <= platform->rtmax &&
         platform->rtmax < platform->nsig;
}

void fill_real_time_range(const SignalPlatform* platform, SignalTable* table) {
  int rtmin = platform->rtmin;
  int rtmax = platform->rtmax;
  int middle = rtmin + (rtmax - rtmin) / 2;
  for (int i = rtmin + 1; i < rtmax; ++i) {
    // Offsets are smaller than kMaxSignalCount, so a short holds them and
    // the compiler can see that every name fits its slot.
    if (i <= middle) {
      snprintf(table->names[i], kSignalNameSize, "RTMIN+%hi", static_cast<short>(i - rtmin));
    } else {
      snprintf(table->names[i], kSignalNameSize, "RTMAX%hi", static_cast<short>(i - rtmax));
    }
  }
  // RTMIN last, so that it is the name of a range of one.
  snprintf(table->names[rtmax], kSignalNameSize, "RTMAX");
  snprintf(table->names[rtmin], kSignalNameSize, "RTMIN");
}

}  // namespace

int build_signal_table(const SignalPlatform* platform, SignalTable* table) {
  table->count = 0;
  if (platform->nsig < 1 || platform->nsig > kMaxSignalCount) return 1;
  table->count = platform->nsig;

  snprintf(table->names[0], kSignalNameSize, "Signal 0");
  for (int i = 1; i < table->count; ++i) {
    snprintf(table->names[i], kSignalNameSize, "%i", i);
  }
  if (has_real_time_range(platform)) fill_real_time_range(platform, table);

  bool named[kMaxSignalCount] = {};
  for (const char* name : kListedNames) {
    int number = number_of(platform, name);
    if (number < 1 || number >= table->count || named[number]) continue;
    snprintf(table->names[number], kSignalNameSize, "%s", name);
    named[number] = true;
  }
  return 0;
}
