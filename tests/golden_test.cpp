// Runs the real binary on every case under golden/ and compares the console,
// the scene file and the exit code byte for byte with the hand-made expectations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "run_klyx.h"

namespace fs = std::filesystem;
using klyx_test::read_file;
using klyx_test::run_klyx_in;
using klyx_test::RunResult;

namespace {

// One argument per line: an empty line becomes an empty argument, and a case without the file runs
// with no arguments.
std::vector<std::string> read_args(const fs::path& path) {
  std::vector<std::string> args;
  if (!fs::exists(path)) return args;
  std::istringstream lines(read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    // Drops the carriage return that getline leaves on a CRLF line, which would otherwise become
    // part of the argument.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    args.push_back(line);
  }
  return args;
}

std::vector<std::string> golden_cases() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(KLYX_GOLDEN_DIR)) {
    if (entry.is_directory() && fs::exists(entry.path() / "dots.klx")) {
      names.push_back(entry.path().filename().string());
    }
  }
  // Directory iteration has no specified order, so sorting keeps the test order stable between
  // runs.
  std::sort(names.begin(), names.end());
  return names;
}

// Shows where two texts part, with control characters made visible.
std::string first_difference(const std::string& expected, const std::string& actual) {
  // Where one text is a prefix of the other, i stops at the shorter length; equal texts give their
  // full length.
  std::size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  const auto visible = [](const std::string& s, std::size_t from) {
    std::string v;
    for (std::size_t k = from; k < s.size() && k < from + 120; ++k) {
      if (s[k] == '\n')
        v += "\\n";
      else if (s[k] == '\r')
        v += "\\r";
      else
        v += s[k];
    }
    return v;
  };
  // Both excerpts start at the same byte, up to 40 before the difference: i = 100 shows bytes 60
  // to 179, i = 25 starts at 0.
  const std::size_t from = i > 40 ? i - 40 : 0;
  return "first difference at byte " + std::to_string(i) +
         "\n  expected: " + visible(expected, from) + "\n  actual:   " + visible(actual, from);
}

class GoldenCase : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenCase, MatchesByteForByte) {
  const fs::path case_dir = fs::path(KLYX_GOLDEN_DIR) / GetParam();
  const fs::path work =
      fs::temp_directory_path() / ("klyx_golden_" + GetParam() + "_" + std::to_string(getpid()));
  // Starting from an empty directory matters below: a KLYX.POV left by an earlier run with the
  // same process id would pass for this run's output.
  fs::remove_all(work);
  fs::create_directories(work);
  fs::copy_file(case_dir / "dots.klx", work / "KLYX.KLX");

  const RunResult result = run_klyx_in(work, read_args(case_dir / "args"));

  const std::string expected_out = read_file(case_dir / "stdout");
  EXPECT_EQ(result.out, expected_out) << "console: " << first_difference(expected_out, result.out);
  // A case without an exit_code file expects success.
  int expected_code = 0;
  if (fs::exists(case_dir / "exit_code"))
    expected_code = std::atoi(read_file(case_dir / "exit_code").c_str());
  EXPECT_EQ(result.exit_code, expected_code);
  // A case without scene.pov asserts that the run writes no scene at all.
  if (fs::exists(case_dir / "scene.pov")) {
    // A failure here leaves the test at once, so the work directory stays behind.
    ASSERT_TRUE(fs::exists(work / "KLYX.POV")) << "no scene file written";
    const std::string expected_scene = read_file(case_dir / "scene.pov");
    const std::string scene = read_file(work / "KLYX.POV");
    EXPECT_EQ(scene, expected_scene) << "scene: " << first_difference(expected_scene, scene);
  } else {
    EXPECT_FALSE(fs::exists(work / "KLYX.POV")) << "a scene file was written";
  }
  EXPECT_EQ(read_file(work / "KLYX.KLX"), read_file(case_dir / "dots.klx")) << "dots file changed";
  fs::remove_all(work);
}

// The directory name becomes the test name, so it may hold only ASCII letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Golden, GoldenCase, ::testing::ValuesIn(golden_cases()),
                         [](const auto& info) { return info.param; });

}  // namespace
