#include "scene/page_columns.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace klyx {
namespace {

std::uint32_t bits_of(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Plans, packs and unpacks one column: the numbers come back bit for bit.
PageColumn round_trip(const std::vector<float>& numbers, std::string& bytes) {
  ColumnPlaces places;
  for (const float f : numbers) places.note(f);
  ColumnPlan plan(places.places());
  for (const float f : numbers) plan.note(f);
  const PageColumn column = plan.column();
  ColumnWriter writer({column});
  for (const float f : numbers) EXPECT_TRUE(writer.put_row(&f));
  writer.finish();
  bytes = writer.bytes();
  EXPECT_EQ(bytes.size(), page_column_bytes({column}, numbers.size()));
  std::vector<float> back(numbers.size());
  EXPECT_TRUE(read_page_columns(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                &column, 1, numbers.size(), back.data()));
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_EQ(bits_of(back[i]), bits_of(numbers[i])) << "row " << i << ": " << numbers[i];
  }
  return column;
}

// Each column takes the fewest places that hold all its numbers, and the
// smaller of its numbers and its steps; what packs into no fewer than 32
// bits travels as float32. Every column comes back bit for bit.
TEST(PageColumns, EachColumnTravelsInItsFewestBitsAndComesBackBitForBit) {
  struct Case {
    const char* name;
    std::vector<float> numbers;
    int places, bits;
    bool steps, minus_zero;
  };
  const Case cases[] = {
      // 1, 10, 40 tenths: numbers less 1 need 6 bits, steps 0, 9, 30 need 5.
      {"tenths as steps", {0.1f, 1, 4}, 1, 5, true, false},
      // -3, 2, -3: span 5 (3 bits), steps 0, 5, -5 span 10 (4 bits).
      {"whole numbers as they are", {-3, 2, -3}, 0, 3, false, false},
      {"one number", {2.5f}, 1, 0, false, false},
      {"all alike", {7, 7, 7, 7}, 0, 0, false, false},
      // 0.5 and 0.125: three places; 125 less 125 and 500 less 125.
      {"places of the finest", {0.5f, 0.125f}, 3, 9, false, false},
      // A -0 takes the code of all ones: 0..2 and it need 2 bits, not steps.
      {"a minus zero", {-0.0f, 0, 0.2f, 0.1f}, 1, 2, false, true},
      {"only minus zeros", {-0.0f, -0.0f}, 0, 1, false, true},
      // float32 of 1/3 is the decimal 0.33333334 (8 places).
      {"a third", {1.0f / 3, 2.0f / 3}, 8, 25, false, false},
      // Wider than 32 bits at its places, or beyond 12 places: float32.
      {"too wide", {1e-9f, 1e6f}, -1, 32, false, false},
      {"too fine", {1.234567e-9f, 1.234568e-9f}, -1, 32, false, false},
      {"beyond 2^53", {3e38f, 1}, -1, 32, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes;
    const PageColumn column = round_trip(c.numbers, bytes);
    EXPECT_EQ(column.places, c.places);
    EXPECT_EQ(column.bits, c.bits);
    EXPECT_EQ(column.steps, c.steps);
    EXPECT_EQ(column.minus_zero, c.minus_zero);
  }
}

// A row's columns follow one another in the stream: a decimal column of 3
// bits, a float32 one of 32 and a constant one of none, 35 bits a row.
TEST(PageColumns, RowsPackTheirColumnsInTurn) {
  const std::vector<PageColumn> columns = {
      {0, 3, 1, false, 0, false}, {}, {0, 0, 9, false, 0, false}};
  ColumnWriter writer(columns);
  const float rows[2][3] = {{2, 0.1f, 9}, {8, -0.5f, 9}};
  for (const auto& row : rows) ASSERT_TRUE(writer.put_row(row));
  writer.finish();
  const std::string& bytes = writer.bytes();
  ASSERT_EQ(bytes.size(), 9u);  // 70 bits
  // Row one: code 1 in bits 0-2, then 0.1f's bits from bit 3.
  const std::uint64_t first = 1 | static_cast<std::uint64_t>(bits_of(0.1f)) << 3;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(static_cast<unsigned char>(bytes[i]), (first >> (8 * i)) & 0xFF) << "byte " << i;
  }
  float back[6];
  ASSERT_TRUE(read_page_columns(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                columns.data(), 3, 2, back));
  EXPECT_EQ(back[3], 8);
  EXPECT_EQ(bits_of(back[4]), bits_of(-0.5f));
  EXPECT_EQ(back[5], 9);
  // A number the column was not planned for is refused, not packed wrong.
  const float outside[3] = {9, 0, 9};  // code 8 needs 4 bits
  EXPECT_FALSE(writer.put_row(outside));
  const float minus_zero[3] = {-0.0f, 0, 9};
  EXPECT_FALSE(writer.put_row(minus_zero));
}

// The page's builder refuses columns and bytes that do not agree.
TEST(PageColumns, TheBuilderRefusesBytesThatAreNotWhatTheColumnsSay) {
  const std::uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  float out[4];
  const PageColumn decimal = {2, 8, 0, false, 0, false};
  struct Case {
    const char* name;
    PageColumn column;
    std::uint64_t size, rows;
  };
  const std::int64_t beyond = (std::int64_t{1} << 53) + 1;
  const Case cases[] = {
      {"a byte short", decimal, 3, 4},
      {"a byte too many", decimal, 4, 3},
      {"33 bits", {0, 33, 0, false, 0, false}, 4, 0},
      {"float32 in 16 bits", {-1, 16, 0, false, 0, false}, 4, 2},
      {"13 places", {13, 8, 0, false, 0, false}, 4, 4},
      {"lowest beyond 2^53", {2, 8, beyond, false, 0, false}, 4, 4},
      {"steps beyond 2^53", {2, 8, 0, true, (std::int64_t{1} << 53) - 300, false}, 4, 4},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(read_page_columns(bytes, c.size, &c.column, 1, c.rows, out)) << c.name;
  }
  EXPECT_TRUE(read_page_columns(bytes, 4, &decimal, 1, 4, out));
  EXPECT_EQ(out[0], static_cast<float>(2.55));  // 255 hundredths
}

}  // namespace
}  // namespace klyx
