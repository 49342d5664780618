// Signal table: the real-time split, shared and missing numbers, and bounds.
#include "signames/signal_table.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The entries from..to of table, joined with blanks.
std::string entries(const SignalTable& table, int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) {
    if (i > from) text += ' ';
    text += table.names[i];
  }
  return text;
}

SignalTable g_table;

TEST(BuildSignalTable, LinuxRangeIsSplitAtItsHalfwayPoint) {
  const SignalNumber numbers[] = {{"SYS", 31}};
  const SignalPlatform platform = {65, 34, 64, numbers, 1};
  ASSERT_EQ(build_signal_table(&platform, &g_table), 0);
  EXPECT_EQ(g_table.count, 65);
  EXPECT_EQ(entries(g_table, 31, 36), "SYS 32 33 RTMIN RTMIN+1 RTMIN+2");
  EXPECT_EQ(entries(g_table, 48, 51), "RTMIN+14 RTMIN+15 RTMAX-14 RTMAX-13");
  EXPECT_EQ(entries(g_table, 62, 64), "RTMAX-2 RTMAX-1 RTMAX");
}

TEST(BuildSignalTable, RealTimeRangesOfOtherSizes) {
  struct Row {
    int rtmin, rtmax;
    const char* entries_9_to_14;
  };
  const Row rows[] = {
      {10, 10, "9 RTMIN 11 12 13 14"},
      {10, 11, "9 RTMIN RTMAX 12 13 14"},
      {10, 12, "9 RTMIN RTMIN+1 RTMAX 13 14"},
      {10, 13, "9 RTMIN RTMIN+1 RTMAX-1 RTMAX 14"},
      {9, 13, "RTMIN RTMIN+1 RTMIN+2 RTMAX-1 RTMAX 14"},
      // No real-time signals, a range past the table's end, and a reversed
      // range leave the numbers alone.
      {0, 0, "9 10 11 12 13 14"},
      {10, 16, "9 10 11 12 13 14"},
      {12, 10, "9 10 11 12 13 14"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "range " << row.rtmin << ".." << row.rtmax);
    const SignalPlatform platform = {16, row.rtmin, row.rtmax, nullptr, 0};
    ASSERT_EQ(build_signal_table(&platform, &g_table), 0);
    EXPECT_EQ(entries(g_table, 9, 14), row.entries_9_to_14);
    EXPECT_STREQ(g_table.names[15], "15");
  }
}

TEST(BuildSignalTable, SharedMissingAndStrayNumbers) {
  // clang-format off
  const SignalNumber numbers[] = {
      {"IOT", 6},     // shares 6 with HUP, which is listed first
      {"HUP", 6},
      {"IO", 7},      // shares 7 with ABRT, which is not listed
      {"ABRT", 7},
      {"POLL", 8},    // not listed at all
      {"USR1", 20},   // inside the real-time range
      {"BREAK", 40},  // outside the table
      {"INT", 0},
      {"QUIT", -3},
  };
  // clang-format on
  const SignalPlatform platform = {32, 18, 31, numbers, sizeof numbers / sizeof numbers[0]};
  ASSERT_EQ(build_signal_table(&platform, &g_table), 0);
  EXPECT_EQ(entries(g_table, 0, 9), "Signal 0 1 2 3 4 5 HUP IO 8 9");
  EXPECT_EQ(entries(g_table, 17, 21), "17 RTMIN RTMIN+1 USR1 RTMIN+3");
}

TEST(BuildSignalTable, SignalCountBounds) {
  const SignalPlatform too_small = {0, 0, 0, nullptr, 0};
  EXPECT_EQ(build_signal_table(&too_small, &g_table), 1);
  EXPECT_EQ(g_table.count, 0);
  const SignalPlatform too_large = {kMaxSignalCount + 1, 0, 0, nullptr, 0};
  EXPECT_EQ(build_signal_table(&too_large, &g_table), 1);
  EXPECT_EQ(g_table.count, 0);

  const SignalPlatform one = {1, 0, 0, nullptr, 0};
  ASSERT_EQ(build_signal_table(&one, &g_table), 0);
  EXPECT_EQ(entries(g_table, 0, 0), "Signal 0");

  // The widest range there can be: every name still fits its slot.
  const SignalPlatform largest = {kMaxSignalCount, 1, kMaxSignalCount - 1, nullptr, 0};
  ASSERT_EQ(build_signal_table(&largest, &g_table), 0);
  EXPECT_EQ(entries(g_table, 511, 513), "RTMIN+510 RTMIN+511 RTMAX-510");
  for (int i = 0; i < g_table.count; ++i) {
    ASSERT_LT(strnlen(g_table.names[i], kSignalNameSize), static_cast<size_t>(kSignalNameSize))
        << "entry " << i;
  }
}

}  // namespace
