// Reading the dots file when reading goes wrong: a read that fails in any
// pass, a file that changes while klyx reads it. The faults are injected
// through the test build of the line reader (klyx_read_hooked), which can
// log, fail or pause at any read of the dots file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_klyx.h"

namespace fs = std::filesystem;
using klyx_test::FullResult;
using klyx_test::read_file;
using klyx_test::run_with;
using klyx_test::RunSetup;

namespace {

const std::string kReadError = "\nError reading input file\nProgram aborting\n";
const std::string kChanged =
    "\nError reading input file (it changed while being read)\nProgram aborting\n";

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path make_work_dir(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() / ("klyx_input_" + name + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// About 330 kB of dots with no empty line, so that every pass reads the whole
// file in several 64 KiB reads.
std::string many_dots() {
  std::string text;
  for (int i = 0; i < 15000; ++i) {
    text += std::to_string(i) + ".5 " + std::to_string(i % 7) + ".25 -3 1.5\n";
  }
  return text;
}

// The reads of each pass, in order, from the hook's log ("r" per read, "|"
// between passes): the number of the pass's first read and how many it made.
struct PassReads {
  unsigned long first = 0;
  unsigned long count = 0;
};

std::vector<PassReads> passes_of(const std::string& log) {
  std::vector<PassReads> passes(1);
  unsigned long reads = 0;
  for (const char c : log) {
    if (c == 'r') {
      if (passes.back().count++ == 0) passes.back().first = reads + 1;
      ++reads;
    } else if (c == '|') {
      passes.emplace_back();
    }
  }
  return passes;
}

// The first, a middle and the last read of a pass.
std::vector<unsigned long> chosen_reads(const PassReads& pass) {
  return {pass.first, pass.first + pass.count / 2, pass.first + pass.count - 1};
}

struct InputWay {
  std::string name;
  std::vector<std::string> args;
  bool through_pipe;
  std::vector<std::string> pass_names;
};

const std::vector<InputWay> kInputWays = {
    {"file", {"/I", "dots.klx"}, false, {"measuring", "check", "look-ahead", "writing"}},
};

RunSetup hooked(const InputWay& way, const std::string& dots, const std::string& hook) {
  RunSetup setup;
  setup.binary = KLYX_READ_HOOKED;
  setup.env = {"KLYX_TEST_READS=" + hook};
  if (way.through_pipe) setup.stdin_bytes = dots;
  return setup;
}

// A read that fails anywhere (first, middle or last read of each pass, the
// copy of a pipe included) ends the run with the read error and an empty scene.
TEST(ReadErrors, EveryPassEndsWithTheMessage) {
  const std::string dots = many_dots();
  for (const InputWay& way : kInputWays) {
    const fs::path work = make_work_dir("read_errors_" + way.name);
    write_file(work / "dots.klx", dots);
    const FullResult logged = run_with(work, way.args, hooked(way, dots, "log"));
    ASSERT_EQ(logged.exit_code, 0) << way.name;
    const std::vector<PassReads> passes = passes_of(logged.err);
    ASSERT_EQ(passes.size(), way.pass_names.size()) << way.name << ": " << logged.err;
    for (std::size_t p = 0; p < passes.size(); ++p) {
      ASSERT_GE(passes[p].count, 6u) << way.pass_names[p];  // five full reads and the last
      for (const unsigned long read : chosen_reads(passes[p])) {
        SCOPED_TRACE(way.name + ", " + way.pass_names[p] + " pass, read " + std::to_string(read));
        write_file(work / "KLYX.POV", "an earlier scene");
        const FullResult r =
            run_with(work, way.args, hooked(way, dots, "fail " + std::to_string(read)));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(ends_with(r.out, kReadError)) << r.out.substr(r.out.size() - 200);
        EXPECT_EQ(r.out.find("dots connected"), std::string::npos);
        EXPECT_EQ(r.out.find("Input file has errors"), std::string::npos);
        EXPECT_EQ(fs::file_size(work / "KLYX.POV"), 0u);
        EXPECT_EQ(read_file(work / "dots.klx"), dots);
      }
    }
    fs::remove_all(work);
  }
}

// The dots file grows a line, shrinks by one, or is rewritten with the same
// size, before the check pass, between the passes, or in the middle of the
// writing pass: the changed-file message, exit 1, an empty scene.
TEST(ChangedFile, AnyChangeBetweenOrDuringPassesEndsTheRun) {
  const std::string dots = many_dots();
  struct Change {
    std::string name;
    std::string bytes;  // the file after the change
  };
  std::string same_size = dots;
  same_size[same_size.size() - 2] = '7';  // the last radius, 1.5 becomes 1.7
  const std::vector<Change> changes = {
      {"grows", dots + "99 99 99 1\n"},
      {"shrinks", dots.substr(0, dots.rfind('\n', dots.size() - 2) + 1)},
      {"same_size", same_size},
  };
  const InputWay& way = kInputWays[0];
  const fs::path work = make_work_dir("changed");
  write_file(work / "dots.klx", dots);
  const FullResult logged = run_with(work, way.args, hooked(way, dots, "log"));
  ASSERT_EQ(logged.exit_code, 0);
  const std::vector<PassReads> passes = passes_of(logged.err);
  ASSERT_EQ(passes.size(), 4u);
  const std::vector<std::pair<std::string, unsigned long>> moments = {
      {"before the check pass", passes[1].first},
      {"before the writing pass", passes[2].first},
      {"in the writing pass", passes[3].first + passes[3].count / 2},
  };
  for (const Change& change : changes) {
    for (const auto& [moment, read] : moments) {
      SCOPED_TRACE(change.name + " " + moment);
      write_file(work / "dots.klx", dots);
      RunSetup setup = hooked(way, dots, "stop " + std::to_string(read));
      bool stopped = false;
      setup.on_stop = [&, bytes = change.bytes] {
        stopped = true;
        write_file(work / "dots.klx", bytes);
      };
      const FullResult r = run_with(work, way.args, setup);
      EXPECT_TRUE(stopped);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(ends_with(r.out, kChanged)) << r.out.substr(r.out.size() - 200);
      EXPECT_EQ(fs::file_size(work / "KLYX.POV"), 0u);
    }
  }
  fs::remove_all(work);
}

}  // namespace
