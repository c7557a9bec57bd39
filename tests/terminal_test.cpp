// The console on a terminal: the progress lines come at a pace the terminal
// can draw, or give way to a bar fitted to its width, and what the terminal
// finally shows is what it would have shown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "run_klyx.h"

namespace fs = std::filesystem;
using klyx_test::read_file;
using klyx_test::RunResult;

namespace {

// What a terminal `width` columns wide shows after `bytes`: a carriage return
// goes back to the start of the row, a line feed to the start of the next, and
// any other byte replaces the one under the cursor and moves it on; a byte
// after the last column starts a new row (the line wraps). Blanks at the end
// of a row look like nothing, so they are left out.
std::vector<std::string> screen_after(const std::string& bytes, std::size_t width = 80) {
  std::vector<std::string> screen(1);
  std::size_t column = 0;
  for (const char c : bytes) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      screen.emplace_back();
      column = 0;
    } else {
      if (column == width) {
        screen.emplace_back();
        column = 0;
      }
      std::string& row = screen.back();
      if (row.size() <= column) row.resize(column + 1, ' ');
      row[column++] = c;
    }
  }
  for (std::string& row : screen) row.erase(row.find_last_not_of(' ') + 1);
  return screen;
}

// A terminal's screen keeps the line that names the output file, which a
// pipe's console, shown on a terminal, writes over: `screen` without that
// line, which must stand right after the check pass's verdict.
std::vector<std::string> without_named_output(std::vector<std::string> screen,
                                              const std::string& output) {
  const std::string named = "     Generating output file: " + output;
  const auto at = std::find(screen.begin(), screen.end(), named);
  EXPECT_NE(at, screen.end()) << "the screen does not name " << output;
  if (at == screen.end()) return screen;
  EXPECT_TRUE(at != screen.begin() && *(at - 1) == "     Input file passed error tests.");
  screen.erase(at);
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
  if (c.exit_code == 0) {
    EXPECT_EQ(without_named_output(screen_after(shown.out), "KLYX.POV"), screen_after(piped.out));
  } else {
    EXPECT_EQ(screen_after(shown.out), screen_after(piped.out));
  }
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

// ---------------------------------------------------------------------------
// The bar: a terminal of a given width, through bench/on_pty, which records
// what the terminal got and when.

struct Read {
  std::int64_t us;  // from the run's start
  std::size_t end;  // offset in the whole after this read
};

struct Recorded {
  std::string bytes;  // all the terminal got
  std::vector<Read> reads;
  int exit_code = -1;
};

// Runs klyx with `args` in `dir` on a terminal `columns` wide.
Recorded run_on_terminal(const fs::path& dir, int columns, const std::vector<std::string>& args) {
  const fs::path record = dir / "terminal.record";
  klyx_test::RunSetup setup;
  setup.binary = KLYX_ON_PTY;
  std::vector<std::string> all = {"--columns", std::to_string(columns), "--record", record.string(),
                                  KLYX_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  const klyx_test::FullResult result = klyx_test::run_with(dir, all, setup);
  Recorded recorded;
  recorded.exit_code = result.exit_code;
  const std::string text = read_file(record);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t line_end = text.find('\n', at);
    if (line_end == std::string::npos) break;
    std::istringstream header(text.substr(at, line_end - at));
    Read read{};
    std::size_t length = 0;
    header >> read.us >> length;
    recorded.bytes.append(text, line_end + 1, length);
    read.end = recorded.bytes.size();
    recorded.reads.push_back(read);
    at = line_end + 1 + length;
  }
  return recorded;
}

struct Draw {
  std::string line;  // without its carriage return
  std::size_t at;    // offset of its carriage return
};

// Every bar drawn: a carriage return, then a pass's name and " [", up to the next
// carriage return.
std::vector<Draw> bar_draws(const std::string& bytes) {
  std::vector<Draw> draws;
  for (std::size_t at = bytes.find('\r'); at != std::string::npos; at = bytes.find('\r', at + 1)) {
    const std::string_view rest = std::string_view(bytes).substr(at + 1);
    if (rest.rfind("Testing [", 0) != 0 && rest.rfind("Writing [", 0) != 0) continue;
    const std::size_t end = bytes.find('\r', at + 1);
    draws.push_back({bytes.substr(at + 1, end == std::string::npos ? end : end - at - 1), at});
  }
  return draws;
}

std::string dots_file(int n) {
  std::string text;
  text.reserve(static_cast<std::size_t>(n) * 16);
  for (int i = 0; i < n; ++i) text += std::to_string(i) + " " + std::to_string(i % 13) + " 0 1\n";
  return text;
}

fs::path bar_work_dir(const std::string& name, int dots) {
  const fs::path work =
      fs::temp_directory_path() / ("klyx_bar_" + name + "_" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  std::ofstream(work / "KLYX.KLX", std::ios::binary) << dots_file(dots);
  return work;
}

class BarOnTerminal : public ::testing::TestWithParam<int> {};

// At each width every bar is one line one column short of the width (so no
// terminal wraps it), shows what fits in the order kept, and once the run is
// over the screen is the one a pipe's console gives, with the output file
// named: nothing of a bar is left.
TEST_P(BarOnTerminal, FitsTheWidthAndLeavesNothing) {
  const int columns = GetParam();
  // Over a megabyte, so that the check pass draws its bar too.
  const fs::path work = bar_work_dir(std::to_string(columns), 500000);
  const std::vector<std::string> args = {"/O", "/dev/null"};
  const Recorded shown = run_on_terminal(work, columns, args);
  const RunResult piped = klyx_test::run_klyx_in(work, args);
  ASSERT_EQ(shown.exit_code, 0);
  ASSERT_EQ(piped.exit_code, 0);

  const std::vector<Draw> draws = bar_draws(shown.bytes);
  std::size_t testing = 0;
  for (const Draw& d : draws) {
    EXPECT_EQ(d.line.size(), static_cast<std::size_t>(columns - 1)) << d.line;
    EXPECT_NE(d.line.find("] "), std::string::npos) << d.line;
    EXPECT_NE(d.line.find('%'), std::string::npos) << d.line;
    if (d.line.rfind("Testing [", 0) == 0) ++testing;
  }
  ASSERT_GT(testing, 0u);
  ASSERT_GT(draws.size(), testing);
  // The last bar of the writing pass, a tenth of a second or more into it.
  const std::string& last = draws.back().line;
  EXPECT_EQ(last.rfind("Writing [", 0), 0u) << last;
  EXPECT_NE(last.find(" left"), std::string::npos) << last;
  if (columns >= 80) {
    EXPECT_NE(last.find("/500000 dots"), std::string::npos) << last;
    EXPECT_NE(last.find(" dots/s"), std::string::npos) << last;
  } else {
    EXPECT_EQ(last.find(" dots/s"), std::string::npos) << last;
    EXPECT_EQ(last.find("/500000"), std::string::npos) << last;
  }

  const std::vector<std::string> screen =
      without_named_output(screen_after(shown.bytes, columns), "/dev/null");
  EXPECT_EQ(screen, screen_after(piped.out, columns));
  for (const std::string& row : screen) {
    EXPECT_EQ(row.find('#'), std::string::npos) << row;
    EXPECT_EQ(row.find("dots/s"), std::string::npos) << row;
    EXPECT_EQ(row.find("Writing ["), std::string::npos) << row;
  }
  EXPECT_NE(screen.at(screen.size() - 4).find("500000 dots connected."), std::string::npos);
  fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Widths, BarOnTerminal, ::testing::Values(40, 80, 200));

// The check pass's bar counts the bytes read, not the dots: on 30 lines of
// 200,000 bytes each its first bar, drawn after the first line, shows at
// least that line's 0.2 of 6.0 MB, 3 %.
TEST(BarOnTerminal, CheckPassCountsTheBytesRead) {
  const fs::path work = bar_work_dir("bytes", 0);
  {
    std::ofstream dots(work / "KLYX.KLX", std::ios::binary);
    for (int i = 0; i < 30; ++i) dots << i << " 0 0 1" << std::string(200000 - 8, ' ') << "\n";
  }
  const Recorded shown = run_on_terminal(work, 100, {"/O", "/dev/null"});
  ASSERT_EQ(shown.exit_code, 0);
  const std::vector<Draw> draws = bar_draws(shown.bytes);
  ASSERT_FALSE(draws.empty());
  const std::string& first = draws.front().line;
  ASSERT_EQ(first.rfind("Testing [", 0), 0u) << first;
  const std::size_t percent = first.find('%');
  ASSERT_NE(percent, std::string::npos) << first;
  EXPECT_GE(std::stoi(first.substr(percent - 3, 3)), 3) << first;
  const std::size_t count = first.find("/6.0 MB");
  ASSERT_NE(count, std::string::npos) << first;
  const std::size_t start = first.rfind(' ', count) + 1;
  EXPECT_GE(std::stod(first.substr(start, count - start)), 0.2) << first;
  fs::remove_all(work);
}

// A million dots: the bar is redrawn at most 10 times a second, and each
// redraw reaches the terminal when it is drawn, not at some later flush.
TEST(BarOnTerminal, RedrawsAtMostTenTimesASecondEachAtOnce) {
  const fs::path work = bar_work_dir("redraws", 1000000);
  // Ten dots written for each dot of the file, so that the run lasts a second or so.
  const Recorded shown = run_on_terminal(work, 80, {"/O", "/dev/null", "--smooth", "9"});
  ASSERT_EQ(shown.exit_code, 0);
  ASSERT_FALSE(shown.reads.empty());
  const std::vector<Draw> draws = bar_draws(shown.bytes);
  const double seconds = static_cast<double>(shown.reads.back().us - shown.reads.front().us) / 1e6;
  // Each pass draws its first bar at once, then one a tenth of a second.
  EXPECT_LE(static_cast<double>(draws.size()), 10 * seconds + 2) << seconds << " s";
  ASSERT_GE(draws.size(), 4u) << seconds << " s";
  // A draw flushed at once comes in a read of its own (or shares one when the
  // reader fell behind); draws held back come together.
  std::set<std::size_t> reads_with_draws;
  std::size_t read = 0;
  for (const Draw& d : draws) {
    while (shown.reads[read].end <= d.at) ++read;
    reads_with_draws.insert(read);
  }
  EXPECT_GE(reads_with_draws.size() * 2, draws.size())
      << draws.size() << " draws in " << reads_with_draws.size() << " reads, " << seconds << " s";
  fs::remove_all(work);
}

}  // namespace
