// The console on a terminal: the progress lines come at a pace the terminal
// can draw, and what the terminal finally shows is what it would have shown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_klyx.h"

namespace fs = std::filesystem;
using klyx_test::read_file;
using klyx_test::RunResult;

namespace {

// What a terminal shows after `bytes`: a carriage return goes back to the
// start of the line, a line feed to the start of the next, and any other byte
// replaces the one under the cursor and moves it on.
std::vector<std::string> screen_after(const std::string& bytes) {
  std::vector<std::string> screen(1);
  std::size_t column = 0;
  for (const char c : bytes) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      screen.emplace_back();
      column = 0;
    } else {
      std::string& row = screen.back();
      if (row.size() <= column) row.resize(column + 1, ' ');
      row[column++] = c;
    }
  }
  return screen;
}

struct TerminalCase {
  std::string name;
  std::vector<std::string> args;
  int group_every;                // an empty line after this many dots (0: none)
  std::vector<int> faulty_lines;  // dot lines given a stray letter
  int exit_code;
};

std::string hundred_thousand_dots(const TerminalCase& c) {
  std::string text;
  std::size_t next_fault = 0;
  for (int i = 0; i < 100000; ++i) {
    if (c.group_every != 0 && i != 0 && i % c.group_every == 0) text += "\n";
    text += std::to_string(i) + " " + std::to_string(i % 13) + " 0 1";
    if (next_fault < c.faulty_lines.size() && c.faulty_lines[next_fault] == i) {
      text += "x";
      ++next_fault;
    }
    text += "\n";
  }
  return text;
}

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class OnTerminal : public ::testing::TestWithParam<TerminalCase> {};

// Under a pseudo-terminal the console is far shorter than through a pipe, yet
// the screen it leaves is the same line for line, fault messages included, and
// it ends with the same text.
TEST_P(OnTerminal, FewerProgressLinesSameScreen) {
  const TerminalCase& c = GetParam();
  const fs::path work =
      fs::temp_directory_path() / ("klyx_terminal_" + c.name + "_" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  {
    const std::string dots = hundred_thousand_dots(c);
    std::ofstream(work / "KLYX.KLX", std::ios::binary) << dots;
  }
  const RunResult piped = klyx_test::run_klyx_in(work, c.args);
  const std::string piped_scene = read_file(work / "KLYX.POV");
  const RunResult shown = klyx_test::run_klyx_on_terminal(work, c.args);

  EXPECT_EQ(piped.exit_code, c.exit_code);
  EXPECT_EQ(shown.exit_code, c.exit_code);
  EXPECT_LT(shown.out.size() * 100, piped.out.size()) << shown.out.size();
  EXPECT_EQ(screen_after(shown.out), screen_after(piped.out));
  const std::string last_text = piped.out.substr(piped.out.rfind('\r'));
  EXPECT_EQ(shown.out.substr(shown.out.size() - std::min(shown.out.size(), last_text.size())),
            last_text);
  EXPECT_TRUE(read_file(work / "KLYX.POV") == piped_scene);
  fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(
    Consoles, OnTerminal,
    ::testing::Values(TerminalCase{"one_chain", {}, 0, {}, 0},
                      TerminalCase{"groups", {"/b"}, 997, {}, 0},
                      TerminalCase{"quiet", {"/^"}, 0, {}, 0},
                      // The last dot follows an empty line: no connection of its own.
                      TerminalCase{"quiet_groups", {"/^"}, 33333, {}, 0},
                      TerminalCase{"faulty_lines", {}, 0, {0, 9, 50000, 99999}, 1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
