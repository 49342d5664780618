// The table of signal names by signal number, and how a platform's signals fill it.
#ifndef BRN_SIGNAMES_SIGNAL_TABLE_H
#define BRN_SIGNAMES_SIGNAL_TABLE_H

// Bytes of one entry, the terminating NUL included: a name has at most 15 characters.
constexpr int kSignalNameSize = 16;
// The largest NSIG a table can hold.
constexpr int kMaxSignalCount = 1024;

// The number a platform gives one named signal; the name is without "SIG".
struct SignalNumber {
  const char* name;
  int number;
};

// What a table is built from.  nsig is the platform's NSIG; rtmin and rtmax
// are its SIGRTMIN and SIGRTMAX (0 and 0 when it has no real-time signals).
// numbers holds the named signals the platform has: a listed name that is
// not among them has no signal there, and a name that is not listed is
// ignored.  The table does not keep the pointer.
struct SignalPlatform {
  int nsig;
  int rtmin;
  int rtmax;
  const SignalNumber* numbers;
  int number_count;
};

// One entry per signal number, 0 to count - 1, each NUL-terminated.
struct SignalTable {
  int count;
  char names[kMaxSignalCount][kSignalNameSize];
};

// Fills *table for *platform: "Signal 0", the decimal numbers, the
// real-time names, then the listed names at their platform numbers.
// Returns 0, or 1 with table->count 0 when platform->nsig is not within
// 1..kMaxSignalCount.
int build_signal_table(const SignalPlatform* platform, SignalTable* table);

#endif
