#include "dots/line_masks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace klyx {
namespace {

// The short copies and comparisons work in overlapping pieces whose size
// depends on the length: every length up to 32, and a difference at every
// place, must behave as memcpy and memcmp do.
TEST(ShortTexts, CopyAndCompareEveryLengthAndPlace) {
  const std::string source = "0123456789abcdefghijklmnopqrstuvwxyzABCDEF";
  for (std::size_t n = 0; n <= 32; ++n) {
    char out[48];
    std::memset(out, '#', sizeof out);
    copy_short(out, source.data() + 3, n);
    EXPECT_EQ(std::string(out, n), source.substr(3, n)) << "length " << n;
    EXPECT_EQ(out[n], '#') << "length " << n << " wrote past its end";

    EXPECT_TRUE(equal_bytes(source.data() + 3, out, n)) << "length " << n;
    for (std::size_t i = 0; i < n; ++i) {
      char changed[48];
      std::memcpy(changed, out, sizeof changed);
      changed[i] = '*';
      EXPECT_FALSE(equal_bytes(source.data() + 3, changed, n)) << "length " << n << " at " << i;
    }
  }
}

}  // namespace
}  // namespace klyx
