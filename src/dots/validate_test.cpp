#include "dots/validate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace klyx {
namespace {

struct PassResult {
  bool passed;
  std::string console;
};

PassResult run_pass(std::string text, DotsFacts* facts = nullptr) {
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  LineSource source(f);
  PassResult result{false, ""};
  {
    Writer console(&result.console);
    result.passed = validate_dots_file(source, console, "in.klx", ProgressGate(), facts);
  }
  std::fclose(f);
  return result;
}

const std::string kHeading = "\n     Testing input file: in.klx\nLine 0: ";
const std::string kWipe = "\r" + std::string(31, ' ');
const std::string kFailEnd =
    "\n     Input file has errors.\n     Please correct them.\n     Program aborted.\n";

std::string label(int n) { return "\r   * Line " + std::to_string(n) + ": "; }

// Each line after the file's first line "5 5 5 1", checked alone.
TEST(CheckDotLine, MessageForEachKindOfFault) {
  struct Case {
    std::string line;
    const char* message;
  };
  const std::string nul_line = std::string("1 2 3 4\0 junk\n", 14);
  const Case cases[] = {
      {"1 2 3 4\n", nullptr},
      {"1 2 3 -4\n", nullptr},
      {"1 2 3 4 5 6\n", nullptr},
      {"- . -. 0\n", nullptr},
      {"1 2 3 4;\n", "Invalid character(s) found on this line\n"},
      {"1 2 3 4 abc\n", "Invalid character(s) found on this line\n"},
      {"1e5 2 3 4\n", "Invalid character(s) found on this line\n"},
      {nul_line, "Invalid character(s) found on this line\n"},
      {"1 2 3 4 \x80\n", "Invalid character(s) found on this line\n"},
      {"1 2 3 \xff\n", "Invalid character(s) found on this line\n"},
      {"1 2 3\n", "Insufficient number of values on this line\n"},
      {"1 2\n", "Insufficient number of values on this line\n"},
      {"1\n", "Insufficient number of values on this line\n"},
      {"5 5 5 2\n", "X, Y, and Z coordinates are the same as the previous line's\n"},
      {"5.0 5 5 1\n", nullptr},
      {"1..5 0 0 1\n", "Too many decimal characters in X value\n"},
      {"-1-1 0 0 1\n", "Too many minus signs in X value\n"},
      {"1- 0 0 1\n", "Misplaced minus sign in X value\n"},
      {"0 --1 0 1\n", "Too many minus signs in Y value\n"},
      {"0 1.2.3 0 1\n", "Too many decimal characters in Y value\n"},
      {"0 1- 0 1\n", "Misplaced minus sign in Y value\n"},
      {"0 0 1..1 1\n", "Too many decimal characters in Z value\n"},
      {"0 0 -1- 1\n", "Too many minus signs in Z value\n"},
      {"0 0 1- 1\n", "Misplaced minus sign in Z value\n"},
      {"0 0 0 1..\n", "Too many decimal characters in radius value\n"},
      {"0 0 0 -.-\n", "Too many minus signs in radius value\n"},
      {"0 0 0 2-\n", "Misplaced minus sign in radius value\n"},
      {"1..5 1..5 1..5 1\n", "Too many decimal characters in X value\n"},
      {"1 2 3 4 1..5 --\n", nullptr},  // values after the fourth are not examined
      {std::string(151, '1') + " 0 0 1\n", "Value out of range on this line\n"},
      {"0 0 0 -" + std::string(200, '9') + "\n", "Value out of range on this line\n"},
      {"1" + std::string(150, '0') + " 0 0 1\n", nullptr},  // exactly 1e150 is allowed
  };
  for (const Case& c : cases) {
    // Short lines and long ones are split by different code: try both.
    std::string padded = c.line;
    padded.insert(padded.find_last_not_of("\n") + 1, std::string(40, ' '));
    for (const std::string& line : {c.line, padded}) {
      RememberedCoordinates remembered;
      remembered.assign("5", "5", "5");
      const char* message = check_dot_line(line, remembered, true);
      if (c.message == nullptr) {
        EXPECT_EQ(message, nullptr) << line << " got " << message;
      } else {
        ASSERT_NE(message, nullptr) << line;
        EXPECT_STREQ(message, c.message) << line;
      }
    }
  }
}

// A stray byte is found wherever it stands in lines of every length.
TEST(CheckDotLine, FindsAStrayByteAnywhere) {
  for (std::size_t length = 8; length <= 50; ++length) {
    std::string line = "1 2 3 4" + std::string(length - 7, '5');
    RememberedCoordinates remembered;
    ASSERT_EQ(check_dot_line(line, remembered, false), nullptr) << line;
    for (std::size_t at = 0; at < length; ++at) {
      for (const char stray : {'x', ';', '\0', '\x80', '/', ':'}) {
        std::string bad = line;
        bad[at] = stray;
        const char* message = check_dot_line(bad, remembered, false);
        ASSERT_NE(message, nullptr) << length << " " << at;
        EXPECT_STREQ(message, "Invalid character(s) found on this line\n") << length << " " << at;
      }
    }
  }
}

TEST(ValidateDotsFile, EmptyFilePasses) {
  const PassResult r = run_pass("");
  EXPECT_TRUE(r.passed);
  EXPECT_EQ(r.console, kHeading + kWipe + "\r     Input file passed error tests.");
}

TEST(ValidateDotsFile, SecondOfThreeLinesFaulty) {
  const PassResult r = run_pass("0 0 0 1\n1 2\n2 2 0 0.5\n");
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.console, kHeading + label(1) + "Insufficient number of values on this line\n" +
                           label(2) + label(3) + kWipe + kFailEnd);
}

// The remembered coordinates, with and without empty and comment lines.
TEST(ValidateDotsFile, SameCoordinatesFollowTheRememberedTexts) {
  const std::string same = "X, Y, and Z coordinates are the same as the previous line's\n";
  struct Case {
    std::string text;
    std::string expected;  // the console between the heading and the wipe
  };
  const Case cases[] = {
      // The radius is not compared.
      {"1 2 3 4\n1 2 3 5\n", label(1) + same + label(2)},
      // Texts, not numbers.
      {"1 2 3 4\n1.0 2 3 4\n", label(1) + label(2)},
      {"10 20 30 1\n1 2 3 1\n", label(1) + label(2)},
      // A line failing the count check does not update what is remembered.
      {"1 2 3 4\n1 2 3\n1 2 3 4\n",
       label(1) + "Insufficient number of values on this line\n" + label(2) + same + label(3)},
      // A line failing a later check does.
      {"1 2 3 4\n7 8 9 1..\n7 8 9 1\n",
       label(1) + "Too many decimal characters in radius value\n" + label(2) + same + label(3)},
      // Texts longer than the usual ones are remembered whole.
      {std::string(60, '1') + " " + std::string(60, '2') + " 3 4\n" + std::string(60, '1') + " " +
           std::string(60, '2') + " 3 5\n" + std::string(60, '1') + " " + std::string(60, '2') +
           " 33 5\n",
       label(1) + same + label(2) + label(3)},
      // Comments change nothing on their own.
      {"1 2 3 4\n; note\n1 2 3 4\n", label(1) + same + label(2)},
      // After an empty line nothing is compared or remembered...
      {"1 2 3 4\n\n1 2 3 4\n5 5 5 5\n5 5 5 5\n", label(1) + label(2) + label(3) + label(4)},
      // ...until a comment line: then the last text remembered before the empty line counts.
      {"1 2 3 4\n\n5 5 5 5\n; resume\n1 2 3 4\n", label(1) + label(2) + same + label(3)},
  };
  for (const Case& c : cases) {
    const PassResult r = run_pass(c.text);
    const bool faulty = c.expected.find('\n') != std::string::npos;
    EXPECT_EQ(r.passed, !faulty) << c.text;
    const std::string ending =
        faulty ? kWipe + kFailEnd : kWipe + "\r     Input file passed error tests.";
    EXPECT_EQ(r.console, kHeading + c.expected + ending) << c.text;
  }
}

// What the writing pass learns from the check pass: an empty line counts only
// after the first dot line, whitespace-only lines are empty, and the last dot
// is the last dot line's, when asked for.
TEST(ValidateDotsFile, FactsForTheWritingPass) {
  struct Case {
    std::string text;
    bool has_groups;
    DotRecord last_dot;
  };
  const Case cases[] = {
      {"1 2 3 4\n5 6 7 8\n", false, {5, 6, 7, 8}},
      {"\n; head\n \t\n1 2 3 4\n5 6 7 8\n; tail\n", false, {5, 6, 7, 8}},
      {"1 2 3 4\n\n5 6 7 8\n", true, {5, 6, 7, 8}},
      {"1 2 3 4\n5 6 7 8\n  \r\n", true, {5, 6, 7, 8}},
      {"; one dot\n-1 -2 -3 0.5", false, {-1, -2, -3, 0.5}},
  };
  for (const Case& c : cases) {
    for (const bool want_last : {false, true}) {
      DotsFacts facts;
      facts.want_last_dot = want_last;
      ASSERT_TRUE(run_pass(c.text, &facts).passed) << c.text;
      EXPECT_EQ(facts.has_groups, c.has_groups) << c.text;
      const DotRecord expected = want_last ? c.last_dot : DotRecord{};
      EXPECT_EQ(facts.last_dot.x, expected.x) << c.text;
      EXPECT_EQ(facts.last_dot.y, expected.y) << c.text;
      EXPECT_EQ(facts.last_dot.z, expected.z) << c.text;
      EXPECT_EQ(facts.last_dot.radius, expected.radius) << c.text;
    }
  }
}

// Under --color rgb (3 values) or value (1), the values after the radius are
// checked too; the other checks come first, and further values are ignored.
TEST(CheckDotLine, ColourValuesMessages) {
  struct Case {
    int count;
    std::string line;
    const char* message;
  };
  const char* const missing = "Colour values missing on this line\n";
  const char* const outside = "Colour value outside 0 to 1 on this line\n";
  const Case cases[] = {
      {3, "1 2 3 4 0 0.5 1\n", nullptr},
      {3, "1 2 3 4 1 1 1 7 junk-free 9\n", "Invalid character(s) found on this line\n"},
      {3, "1 2 3 4 1 1 1 7 -8\n", nullptr},
      {3, "1 2 3 4 -0 .5 1.\n", nullptr},
      {3, "1 2 3 4 - . 0\n", nullptr},  // read as atof reads them: 0
      {3, "1 2 3 4\n", missing},
      {3, "1 2 3 4 0.5 0.5\n", missing},
      {3, "1 2 3 4 0.5 0.5\t \r\n", missing},
      {3, "1 2 3 4 1.5 0 0\n", outside},
      {3, "1 2 3 4 0 0 1.000001\n", outside},
      {3, "1 2 3 4 0 -0.1 0\n", outside},
      {3, "1 2 3 4 0 0 1..\n", "Too many decimal characters in colour value\n"},
      {3, "1 2 3 4 --1 0 0\n", "Too many minus signs in colour value\n"},
      {3, "1 2 3 4 0 1- 0\n", "Misplaced minus sign in colour value\n"},
      {3, "1 2 3 4 2 0 1..\n", "Too many decimal characters in colour value\n"},  // forms first
      {3, "1 2 3 4 0 0 1" + std::string(150, '0') + "\n", outside},
      {3, "1 2 3 4 0 0 1" + std::string(151, '0') + "\n", "Value out of range on this line\n"},
      {3, "1 2 3\n", "Insufficient number of values on this line\n"},
      {3, "1 2 3 1..4\n", "Too many decimal characters in radius value\n"},
      {3, "5 5 5 4\n", "X, Y, and Z coordinates are the same as the previous line's\n"},
      {1, "1 2 3 4 -273.15\n", nullptr},
      {1, "1 2 3 4 1e5\n", "Invalid character(s) found on this line\n"},
      {1, "1 2 3 4\n", "Colour value missing on this line\n"},
      {1, "1 2 3 4 .-5\n", "Misplaced minus sign in colour value\n"},
      {1, "1 2 3 4 -" + std::string(151, '9') + "\n", "Value out of range on this line\n"},
      {0, "1 2 3 4\n", nullptr},
      {0, "1 2 3 4 7 -9 1..\n", nullptr},
  };
  for (const Case& c : cases) {
    std::string padded = c.line;
    padded.insert(padded.find_last_not_of("\r\n") + 1, std::string(40, ' '));
    for (const std::string& line : {c.line, padded}) {
      RememberedCoordinates remembered;
      remembered.assign("5", "5", "5");
      const char* message = check_dot_line(line, remembered, true, c.count);
      if (c.message == nullptr) {
        EXPECT_EQ(message, nullptr) << line << " got " << message;
      } else {
        ASSERT_NE(message, nullptr) << line;
        EXPECT_STREQ(message, c.message) << line;
      }
    }
  }
}

// Every faulty line of a coloured file is listed, and the run fails.
TEST(ValidateDotsFile, ListsEveryLineWithFaultyColours) {
  DotsFacts facts;
  facts.colour_values = 3;
  const PassResult r =
      run_pass("0 0 0 1 1 0 0\n1 0 0 1 2 0 0\n; note\n\n2 0 0 1\n3 0 0 1 0 0 1\n", &facts);
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.console, kHeading + label(1) + "Colour value outside 0 to 1 on this line\n" +
                           label(2) + "Colour values missing on this line\n" + label(3) + label(4) +
                           kWipe + kFailEnd);
}

// The value mode's range, and the dots of each group, as the writing pass needs them.
TEST(ValidateDotsFile, ValueRangeAndGroupSizes) {
  DotsFacts facts;
  facts.colour_values = 1;
  facts.want_group_sizes = true;
  const std::string text =
      "; a comment before the first dot\n0 0 0 1 5\n1 0 0 1 -2.5 7\n\n\n2 0 0 1 12\n"
      "; a comment does not end a group\n3 0 0 1 0\n \n4 0 0 1 -0\n";
  ASSERT_TRUE(run_pass(text, &facts).passed);
  EXPECT_EQ(facts.lowest_value, -2.5);
  EXPECT_EQ(facts.highest_value, 12.0);
  EXPECT_EQ(facts.group_sizes, (std::vector<std::uint64_t>{2, 2, 1}));

  DotsFacts one;
  one.colour_values = 1;
  ASSERT_TRUE(run_pass("0 0 0 1 -3\n", &one).passed);
  EXPECT_EQ(one.lowest_value, -3.0);
  EXPECT_EQ(one.highest_value, -3.0);
  EXPECT_TRUE(one.group_sizes.empty());  // not asked for
}

TEST(ValidateDotsFile, CrlfAndLongLinesPass) {
  const std::string long_line = "1 2 3 4" + std::string(100000, ' ') + "\r\n";
  const PassResult r = run_pass("0 0 0 1\r\n" + long_line + "; \x01\xff comment\r\n2 2 2 2");
  EXPECT_TRUE(r.passed) << r.console;
}

}  // namespace
}  // namespace klyx
