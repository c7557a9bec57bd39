#include "dots/tokenize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "dots/dot_pair.h"

namespace klyx {
namespace {

// Every field of two tokenizings, with the texts as places in the line.
std::string describe(std::string_view line, LineClass line_class, const LineTokens& tokens) {
  std::string s = std::to_string(line_class);
  if (line_class != DOT_CLASS) return s;
  for (const ValueToken& v : tokens.values) {
    s += " [" + std::to_string(v.text.data() - line.data()) + "+" + std::to_string(v.text.size()) +
         " point " + std::to_string(v.point) + " " + std::to_string(v.points) + "." +
         std::to_string(v.minus_signs) + "-" + (v.misplaced ? " misplaced" : "") +
         (v.long_whole_part ? " long" : "") + "]";
  }
  return s;
}

// Both forms (where the SIMD form is built) and the dispatching entry.
std::string tokenize_all_forms(std::string_view line, bool* agree) {
  LineTokens scalar;
  const std::string expected = describe(line, tokenize_line_scalar(line, scalar), scalar);
  LineTokens chosen;
  *agree = describe(line, tokenize_line(line, chosen), chosen) == expected;
  // The writing pass's entry sets the texts and first points alone.
  LineTokens texts;
  const LineClass texts_class = tokenize_line_texts(line, texts);
  for (int k = 0; k < 4 && texts_class == DOT_CLASS; ++k) {
    texts.values[k].points = scalar.values[k].points;
    texts.values[k].minus_signs = scalar.values[k].minus_signs;
    texts.values[k].misplaced = scalar.values[k].misplaced;
    texts.values[k].long_whole_part = scalar.values[k].long_whole_part;
  }
  *agree = *agree && describe(line, texts_class, texts) == expected;
#ifdef KLYX_SSE2
  if (line.size() <= kShortLine) {
    LineTokens simd;
    *agree = *agree && describe(line, tokenize_short_line(line, simd), simd) == expected;
  }
#endif
  return expected;
}

TEST(TokenizeLine, ClassesAndForms) {
  struct Case {
    std::string line;
    std::string expected;
  };
  const std::string long_value = "1" + std::string(150, '0');  // 151 whole digits
  const Case cases[] = {
      {"", "0"},
      {" \t\r\n", "0"},
      {"  ; 1 2 3 4 \xff\n", "1"},
      {";", "1"},
      {"1 2 3 ;\n", "3"},    // a ";" after a value is a stray byte
      {"1 2 3 4 x\n", "3"},  // so is anything after the four values
      {"1 2 3\n", "4"},
      {"1 2 3 4\n",
       "2 [0+1 point 1 0.0-] [2+1 point 1 0.0-] [4+1 point 1 0.0-] [6+1 point 1 0.0-]"},
      {"\t-1.5 2..3 -4-5 --6 7\n",
       "2 [1+4 point 2 1.1-] [6+4 point 1 2.0-] [11+4 point 4 0.2- misplaced]"
       " [16+3 point 3 0.2- misplaced]"},
      {"1.2.3.4 0 0 -\n",
       "2 [0+7 point 1 2.0-] [8+1 point 1 0.0-] [10+1 point 1 0.0-] [12+1 point 1 0.1-]"},
      // Leading zeros are not significant; digits after the first "." never count.
      {"0000" + long_value + " " + std::string(200, '0') + "1 ." + long_value + " 1\n",
       "2 [0+155 point 155 0.0- long] [156+201 point 201 0.0-] [358+152 point 0 1.0-]"
       " [511+1 point 1 0.0-]"},
  };
  for (const Case& c : cases) {
    bool agree = false;
    EXPECT_EQ(tokenize_all_forms(c.line, &agree), c.expected) << c.line;
    EXPECT_TRUE(agree) << "the forms disagree on: " << c.line;
  }
}

// The forms must agree on any bytes: every line of up to 33 bytes drawn from
// the bytes that change a line's tokens, and a few that never belong in one.
TEST(TokenizeLine, FormsAgreeOnGeneratedLines) {
  const char alphabet[] = {' ', '\t', '\r', '\n', '\v', '0',  '1',
                           '9', '-',  '.',  ';',  'x',  '\0', '\x80'};
  std::uint64_t state = 88172645463325252ULL;
  for (int n = 0; n < 200000; ++n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::string line;
    const std::size_t length = state % 34;
    std::uint64_t bits = state;
    for (std::size_t i = 0; i < length; ++i) {
      if (i % 16 == 15) bits = bits * 6364136223846793005ULL + 1442695040888963407ULL;
      const std::size_t pick = (bits >> (4 * (i % 16))) & 15;
      // Mostly digits and blanks, so that many lines reach four values.
      line += pick < sizeof alphabet ? alphabet[pick] : (pick & 1 ? ' ' : '5');
    }
    bool agree = false;
    const std::string tokens = tokenize_all_forms(line, &agree);
    ASSERT_TRUE(agree) << "the forms disagree on a line of " << line.size() << " bytes: " << tokens;
  }
}

// The writing pass takes lines the check pass would refuse without harm: they
// write nothing, and a value it would refuse reads within the accepted range.
TEST(ParseDotLine, LinesTheCheckPassRefuses) {
  DotRecord dot{9, 9, 9, 9};
  EXPECT_EQ(parse_dot_line("1 2 3\n", dot), COMMENT_LINE);
  EXPECT_EQ(parse_dot_line("1 2 3 x\n", dot), COMMENT_LINE);
  EXPECT_EQ(parse_dot_line(std::string("1 2 \0 3 4\n", 10), dot), COMMENT_LINE);
  EXPECT_EQ(dot.x, 9);
  ASSERT_EQ(parse_dot_line("1" + std::string(400, '0') + " -1-2 1..5 --\n", dot), DOT_LINE);
  for (const double v : {dot.x, dot.y, dot.z, dot.radius}) {
    EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= 1e150) << v;
  }
}

}  // namespace
}  // namespace klyx
