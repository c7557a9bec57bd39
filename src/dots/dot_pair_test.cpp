#include "dots/dot_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dots/line_source.h"

namespace klyx {
namespace {

TEST(ParseDotLine, ClassifiesAndSplitsLines) {
  struct Case {
    std::string line;
    LineKind kind;
    double x, y, z, radius;
  };
  const Case cases[] = {
      {"   ; a remark\n", COMMENT_LINE, 0, 0, 0, 0},
      {"\t\n", EMPTY_LINE, 0, 0, 0, 0},
      {"", EMPTY_LINE, 0, 0, 0, 0},
      {" \r\n", EMPTY_LINE, 0, 0, 0, 0},
      {"1 2 3 4 5\n", DOT_LINE, 1, 2, 3, 4},
      {"1\t2  \t 3     4\n", DOT_LINE, 1, 2, 3, 4},
      {"1 2 3 4", DOT_LINE, 1, 2, 3, 4},
      {"  1 2 3 4\r\n", DOT_LINE, 1, 2, 3, 4},
      {"-.5 3. - .\n", DOT_LINE, -0.5, 3, 0, 0},
      {"-. 0.25 -7 -1\n", DOT_LINE, 0, 0.25, -7, -1},
      {"12345678901234567890 0.5 -0.0000000000000000000000001 1\n", DOT_LINE,
       12345678901234567890.0, 0.5, -1e-25, 1},
  };
  for (const Case& c : cases) {
    DotRecord dot{9, 9, 9, 9};
    ASSERT_EQ(parse_dot_line(c.line, dot), c.kind) << c.line;
    if (c.kind != DOT_LINE) {
      EXPECT_EQ(dot.x, 9) << "a non-dot line changed the dot: " << c.line;
      continue;
    }
    EXPECT_EQ(dot.x, c.x) << c.line;
    EXPECT_EQ(dot.y, c.y) << c.line;
    EXPECT_EQ(dot.z, c.z) << c.line;
    EXPECT_EQ(dot.radius, c.radius) << c.line;
  }
}

// The values after the radius, short lines and long, as many as asked for.
TEST(ParseDotLine, ReadsTheValuesAfterTheRadius) {
  struct Case {
    std::string line;
    int count;
    double v[3];
  };
  const Case cases[] = {
      {"1 2 3 4 0.25 0.5 1\n", 3, {0.25, 0.5, 1}},
      {"1 2 3 4 0.25 0.5 1 9 9\n", 3, {0.25, 0.5, 1}},
      {"1 2 3 4\t-7.5\r\n", 1, {-7.5, 8, 8}},
      {"1 2 3 4 0.125\n", 3, {0.125, 0, 0}},  // missing values read as 0
      {"1 2 3 4", 3, {0, 0, 0}},
      {"1 2 3 4 - .", 2, {0, 0, 8}},
      {"1 2 3 4 " + std::string(60, ' ') + "0.5 " + std::string(60, '0') + "1 .75",
       3,
       {0.5, 1, 0.75}},
  };
  for (const Case& c : cases) {
    DotRecord dot;
    double v[3] = {8, 8, 8};
    ASSERT_EQ(parse_dot_line_and_values(c.line, dot, c.count, v), DOT_LINE) << c.line;
    EXPECT_EQ(dot.x, 1) << c.line;
    EXPECT_EQ(dot.radius, 4) << c.line;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(v[k], c.v[k]) << c.line << " value " << k;
  }
  DotRecord dot{9, 9, 9, 9};
  double v[3] = {8, 8, 8};
  EXPECT_EQ(parse_dot_line_and_values("; 1 2 3 4 5\n", dot, 1, v), COMMENT_LINE);
  EXPECT_EQ(parse_dot_line_and_values(" \n", dot, 1, v), EMPTY_LINE);
  EXPECT_EQ(dot.x, 9);
  EXPECT_EQ(v[0], 8);
}

TEST(ParseDotLine, KeepsTheSignOfMinusZero) {
  DotPair pair;
  ASSERT_EQ(parse_next_dot(pair, "-0 1.0 - 4\n"), DOT_LINE);
  EXPECT_TRUE(std::signbit(pair.next.x));
  EXPECT_FALSE(std::signbit(pair.next.z));  // "-" alone is no number: +0
  EXPECT_EQ(pair.current.x, 0.0);           // the other dot is untouched
}

TEST(ParseDotValue, ReadsLongAndExtremeTextsAsAtofDoes) {
  const std::string digits200(200, '9');
  EXPECT_EQ(parse_dot_value(digits200), std::atof(digits200.c_str()));
  const std::string tiny = "0." + std::string(400, '0') + "1";
  EXPECT_EQ(parse_dot_value(tiny), std::atof(tiny.c_str()));
  const std::string huge(400, '9');
  EXPECT_TRUE(std::isinf(parse_dot_value(huge)));
  EXPECT_EQ(parse_dot_value("0.1"), 0.1);
}

// Every short text reads to the very double the C library gives.
TEST(ParseDotValue, AgreesWithAtof) {
  std::uint64_t state = 7;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  for (int i = 0; i < 200000; ++i) {
    std::string text = (next() % 2) ? "-" : "";
    const int whole = static_cast<int>(next() % 9);
    const int decimals = static_cast<int>(next() % 24);
    for (int k = 0; k < whole; ++k) text += static_cast<char>('0' + next() % 10);
    if (decimals > 0 || next() % 2) text += '.';
    for (int k = 0; k < decimals; ++k) text += static_cast<char>('0' + next() % 10);
    const double expected = std::atof(text.c_str());
    const double got = parse_dot_value(text);
    ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text;
    // The line reader reads it the same way in every place of a line.
    if (text.empty()) continue;  // no value of its own on a line
    DotRecord dot;
    const std::string line = "1 " + text + "\t2 " + text + "\r\n";
    ASSERT_EQ(parse_dot_line(line, dot), DOT_LINE);
    ASSERT_EQ(std::memcmp(&dot.y, &expected, sizeof got), 0) << line;
    ASSERT_EQ(std::memcmp(&dot.radius, &expected, sizeof got), 0) << line;
  }
}

TEST(ComputePairDeltas, DeltasLengthsAndSigns) {
  DotPair pair;
  pair.current = {1, 0, 0, 1};
  pair.next = {-2, 0, -0.0, 1};
  compute_pair_deltas(pair);
  EXPECT_EQ(pair.dx, -3);
  EXPECT_EQ(pair.abs_dx, 3);
  EXPECT_EQ(pair.sign_x, NEGATIVE);
  EXPECT_EQ(pair.sign_y, ZERO);
  EXPECT_EQ(pair.sign_z, ZERO);  // negative zero counts as zero

  pair.current = {0, 0, 0, 1};
  pair.next = {3, 4, 12, 1};
  compute_pair_deltas(pair);
  EXPECT_EQ(pair.xz_length, std::sqrt(153.0));
  EXPECT_EQ(pair.sign_x, POSITIVE);
  EXPECT_EQ(pair.sign_y, POSITIVE);
  EXPECT_EQ(pair.sign_z, POSITIVE);
}

// Lines come back whole whatever the chunk size, with their line feeds.
TEST(LineSource, ReturnsWholeLinesAcrossChunks) {
  const std::string long_line(10000, '7');
  const std::string text = "1 2 3 4\n\n" + long_line + "\n; c\r\nlast 1 2 3";
  for (const std::size_t chunk : {1u, 3u, 7u, 64u, 1u << 20}) {
    std::string copy = text;
    std::FILE* f = fmemopen(copy.data(), copy.size(), "r");
    ASSERT_NE(f, nullptr);
    LineSource source(f, chunk);
    for (int round = 0; round < 2; ++round) {
      std::string_view line;
      std::string joined;
      int count = 0;
      while (source.next_line(line)) {
        joined.append(line);
        ++count;
      }
      EXPECT_EQ(joined, text) << "chunk " << chunk;
      EXPECT_EQ(count, 5) << "chunk " << chunk;
      source.rewind();
    }
    std::fclose(f);
  }
}

// The check pass and the writing pass note the same record of the same bytes
// (or every run would find its file changed), and a change of one byte, or two
// words trading places, gives another.
TEST(PassRecord, SameForTheSameBytesOnly) {
  std::string many;
  while (many.size() < 3 * LineSource::kDefaultChunk) many += "12345678 2 3 4\n";
  const std::vector<std::string> texts = {"",
                                          "1 2 3 4",
                                          "1 2 3 4\n\n; c\r\n5 6 7 8",
                                          std::string(LineSource::kDefaultChunk, '\n'),
                                          std::string(LineSource::kDefaultChunk + 5, '7') + "\n1",
                                          many};
  const auto records = [](const std::string& text) {
    std::FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    LineSource source(f);
    std::string_view line;
    while (source.next_line(line)) {
    }
    source.rewind();
    while (source.next_line(line)) {
    }
    const PassRecord second = source.pass();
    std::fclose(f);
    return std::make_pair(source.previous_pass(), second);
  };
  for (const std::string& text : texts) {
    const auto [first, second] = records(text);
    EXPECT_TRUE(same_bytes_read(first, second)) << text.substr(0, 20);
    EXPECT_EQ(first.bytes, text.size());
    EXPECT_FALSE(first.failed);
  }
  std::string one_byte = many;
  one_byte[many.size() / 2] = '9';
  std::string traded = many;
  std::swap_ranges(traded.begin(), traded.begin() + 8, traded.begin() + 64);
  EXPECT_EQ(records(many).first.lines, many.size() / 15);
  EXPECT_FALSE(same_bytes_read(records(many).first, records(one_byte).second));
  EXPECT_FALSE(same_bytes_read(records(many).first, records(traded).second));
}

// Edits that keep every sum of the bytes: +d, -2d and +d on the same column of
// three 32-byte lines in a row, two line feeds 1,216 bytes apart given bit 7,
// and a change in the last bytes of a piece that do not fill a 32-byte block.
TEST(PassRecord, EditsThatKeepTheSumsChangeTheDigest) {
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "50.00000 20.00000 30.00000 4.50\n";  // 32 bytes each
  ASSERT_EQ(lines.size(), 200u * 32);
  std::string cancelling = lines;
  cancelling[32 * 10] = '6';
  cancelling[32 * 11] = '3';
  cancelling[32 * 12] = '6';
  std::string feeds = lines;
  feeds[32 * 20 + 31] = static_cast<char>(0x8a);
  feeds[32 * 20 + 31 + 1216] = static_cast<char>(0x8a);
  std::string tail = lines + "5 6 7 8\n";
  std::string tail_edited = tail;
  tail_edited[tail.size() - 3] = '9';
  const auto record_of = [](const std::string& text) {
    std::string copy = text;
    std::FILE* f = fmemopen(copy.data(), copy.size(), "r");
    LineSource source(f);
    std::string_view line;
    while (source.next_line(line)) {
    }
    const PassRecord record = source.pass();
    std::fclose(f);
    return record;
  };
  EXPECT_NE(record_of(lines).digest, record_of(cancelling).digest);
  EXPECT_NE(record_of(lines).digest, record_of(feeds).digest);
  EXPECT_NE(record_of(tail).digest, record_of(tail_edited).digest);
}

}  // namespace
}  // namespace klyx
