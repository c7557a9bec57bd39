#include "format/progress_gate.h"

#include <gtest/gtest.h>

#include <string>

namespace klyx {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// A bar `inner` wide with `filled` of it done, in its brackets.
std::string bar(std::size_t filled, std::size_t inner) {
  return " [" + std::string(filled, '#') + std::string(inner - filled, '.') + "] ";
}

// Lines worked out by hand: the pass, " [", the bar's share of what the parts
// leave of columns - 1, "] ", the percentage, then count, rate and time left,
// two blanks before each, as many as fit.
TEST(FormatBar, FitsEachWidthKeepingTimeLeftThenCountThenRate) {
  const BarScale dots{"Writing", 1000000, false, 1};
  // A quarter done after a second: 250000 dots a second, 3 seconds left.
  struct Row {
    std::size_t columns;
    std::string line;
  };
  const Row rows[] = {
      // 79 = 7 + 2 + 2 + 4 ("Writing", " [", "] ", " 25%") + (2 + 19) count
      // + (2 + 13) rate + (2 + 9) time left: a bar of 17, a quarter of it 4.
      {80, "Writing" + bar(4, 17) + " 25%  250000/1000000 dots  250.0k dots/s  0:03 left"},
      // 39: 15 + a bar of at least 10 + 11 for the time left; no room for the
      // count. The bar is 13, a quarter 3.
      {40, "Writing" + bar(3, 13) + " 25%  0:03 left"},
      // 19: the bar takes the 4 left after the percentage.
      {20, "Writing" + bar(1, 4) + " 25%"},
  };
  for (const Row& row : rows) {
    const std::string line = format_bar(dots, 250000, kSecond, row.columns);
    EXPECT_EQ(line, row.line) << row.columns;
    EXPECT_LE(line.size(), row.columns - 1) << row.columns;
  }
  EXPECT_EQ(format_bar(dots, 250000, kSecond, 200).size(), 199u);
  EXPECT_EQ(format_bar(dots, 250000, kSecond, 1), "");
  EXPECT_EQ(format_bar(dots, 250000, kSecond, 8), "Writing");
}

TEST(FormatBar, CountsBytesRatesAndTimes) {
  const BarScale bytes{"Testing", 20000000, true, 1};
  // 5 MB of 20 in 2 s: 2.5 MB/s, 15 MB in 6 s.
  // 79 - 15 - 13 - 10 - 11 = a bar of 30, a quarter of it 7.
  EXPECT_EQ(format_bar(bytes, 5000000, 2 * kSecond, 80),
            "Testing" + bar(7, 30) + " 25%  5.0/20.0 MB  2.5 MB/s  0:06 left");
  const BarScale dots{"Writing", 1000000, false, 1};
  // Too early to tell: the first tenth of a second.
  // 79 - 15 - 16 - 11 - 12 = 25.
  EXPECT_EQ(format_bar(dots, 2, kSecond / 20, 80),
            "Writing" + bar(0, 25) + "  0%  2/1000000 dots  -- dots/s  --:-- left");
  // One dot in 10 s: 999999 more take 9999990 s, shown at most as 99:59:59.
  // 79 - 15 - 16 - 10 - 15 = 23.
  EXPECT_EQ(format_bar(dots, 1, 10 * kSecond, 80),
            "Writing" + bar(0, 23) + "  0%  1/1000000 dots  0 dots/s  99:59:59 left");
  // 1.5M dots a second, 2 minutes 5 seconds left; done never shows more than the total.
  const BarScale many{"Writing", 200000000, false, 1};
  // 79 - 15 - 25 - 14 - 11 = 14, a sixteenth of it none.
  EXPECT_EQ(format_bar(many, 12500000, 8333333333, 80),
            "Writing" + bar(0, 14) + "  6%  12500000/200000000 dots  1.50M dots/s  2:05 left");
  // 79 - 15 - 22 - 14 - 11 = 17, all of it done.
  EXPECT_EQ(format_bar(dots, 2000000, kSecond, 80),
            "Writing" + bar(17, 17) + "100%  1000000/1000000 dots  1.00M dots/s  0:00 left");
}

}  // namespace
}  // namespace klyx
