// Runs the real binary with and without --smooth on every example and checks
// that the file's dots keep their sphere texts, byte for byte, at the places
// the inserted dots leave them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_klyx.h"

namespace fs = std::filesystem;
using klyx_test::read_file;
using klyx_test::run_klyx_in;
using klyx_test::RunResult;

namespace {

constexpr int kSteps = 3;

// The texts of the dots' spheres in the order written. A legacy POV-Ray
// sphere is an "object { ... }" block whose shape is the quadric Dot or a
// sphere; the bounds' spheres stand in no such block.
std::vector<std::string> sphere_texts(const std::string& scene, const std::string& target) {
  std::vector<std::string> spheres;
  if (target == "" || target == "/s") {
    static const std::string kOpen = "      object {\n";
    static const std::string kClose = "\n      }\n";
    for (std::size_t at = scene.find(kOpen); at != std::string::npos;
         at = scene.find(kOpen, at + 1)) {
      const std::size_t end = scene.find(kClose, at);
      const std::string block = scene.substr(at, end + kClose.size() - at);
      const std::string shape = block.substr(kOpen.size(), 40);
      if (shape.rfind("         quadric {\n            Dot\n", 0) == 0 ||
          shape.rfind("         sphere {", 0) == 0) {
        spheres.push_back(block);
      }
    }
    return spheres;
  }
  // One line each: Vivid, Polyray, and POV-Ray 3.7 (indented in its union).
  const std::string start = target == "/v"   ? "sphere = {"
                            : target == "/x" ? "object { sphere "
                                             : "      sphere { <";
  std::istringstream lines(scene);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(start, 0) == 0) spheres.push_back(line);
  }
  return spheres;
}

// For every dot line of a dots file: whether an empty line comes before it.
std::vector<bool> empty_line_before_each_dot(const std::string& text) {
  std::vector<bool> breaks;
  std::istringstream lines(text);
  std::string line;
  bool empty_seen = false;
  while (std::getline(lines, line)) {
    const std::size_t first = line.find_first_not_of(" \t\r\v\f");
    if (first == std::string::npos) {
      empty_seen = true;
    } else if (line[first] != ';') {
      breaks.push_back(empty_seen && !breaks.empty());
      empty_seen = false;
    }
  }
  return breaks;
}

struct SceneRun {
  RunResult result;
  std::string scene;
};

SceneRun run_in(const fs::path& dir, const std::string& dots, std::vector<std::string> args) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "KLYX.KLX", std::ios::binary) << dots;
  SceneRun r{run_klyx_in(dir, args), ""};
  r.scene = read_file(dir / "KLYX.POV");
  fs::remove_all(dir);
  return r;
}

const char* const kExamples[] = {"helix.klx", "trefoil.klx", "two_groups.klx", "commented.klx",
                                 "jagged.klx"};
const char* const kTargets[] = {"", "/s", "/v", "/x", "--pov37"};
const char* const kChains[] = {"", "/m", "/c"};

TEST(SmoothedScene, FileDotsKeepTheirSphereTextsInPlace) {
  const fs::path dir = fs::temp_directory_path() / ("klyx_smooth_" + std::to_string(getpid()));
  for (const char* example : kExamples) {
    const std::string dots = read_file(fs::path(KLYX_SOURCE_DIR) / "examples" / example);
    ASSERT_FALSE(dots.empty()) << example;
    const std::vector<bool> breaks = empty_line_before_each_dot(dots);
    for (const std::string target : kTargets) {
      for (const std::string chain : kChains) {
        std::vector<std::string> args = {"/^"};
        if (!target.empty()) args.push_back(target);
        if (!chain.empty()) args.push_back(chain);
        const std::string shown = std::string(example) + " [" + target + "] [" + chain + "]";
        const SceneRun plain = run_in(dir, dots, args);
        args.insert(args.end(), {"--smooth", std::to_string(kSteps)});
        const SceneRun smooth = run_in(dir, dots, args);
        ASSERT_EQ(plain.result.exit_code, 0) << shown;
        ASSERT_EQ(smooth.result.exit_code, 0) << shown;
        const std::vector<std::string> before = sphere_texts(plain.scene, target);
        const std::vector<std::string> after = sphere_texts(smooth.scene, target);
        ASSERT_EQ(before.size(), breaks.size()) << shown;
        // Each segment of a chain puts kSteps dots before the dot that ends it;
        // under /m an empty line starts a new chain, with no segment across it.
        std::size_t place = 0;
        for (std::size_t k = 0; k < before.size(); ++k) {
          if (k > 0) place += 1 + ((chain == "/m" && breaks[k]) ? 0 : kSteps);
          ASSERT_LT(place, after.size()) << shown;
          if (after[place] != before[k]) {
            ADD_FAILURE() << shown << ": file dot " << k << " written as\n"
                          << after[place] << "instead of\n"
                          << before[k];
            break;
          }
        }
        const std::size_t closing = chain == "/c" ? kSteps : 0;
        EXPECT_EQ(after.size(), place + 1 + closing) << shown;
      }
    }
  }
}

// Every segment of a chain gets its dots, the closing one of a ring too, even
// where the ring has only two dots (there the closing segment runs back
// along the first).
TEST(SmoothedScene, EverySegmentGetsItsDotsInSmallChainsAndRings) {
  struct Case {
    const char* dots;
    std::vector<std::string> args;
    int written;
  };
  const Case cases[] = {
      {"0 0 0 1\n4 0 0 1\n", {"--smooth", "2", "/c"}, 6},
      {"0 0 0 1\n4 0 0 1\n", {"--smooth", "1", "/c"}, 4},
      {"0 0 0 1\n4 0 0 1\n", {"--smooth", "2"}, 4},
      {"0 0 0 1\n4 0 0 1\n4 4 0 1\n", {"--smooth", "2", "/c"}, 9},
      {"0 0 0 1\n4 0 0 1\n4 4 0 1\n", {"--smooth", "2"}, 7},
  };
  const fs::path dir = fs::temp_directory_path() / ("klyx_small_rings_" + std::to_string(getpid()));
  for (const Case& c : cases) {
    for (const char* target : kTargets) {
      std::vector<std::string> args = c.args;
      if (*target != '\0') args.push_back(target);
      const SceneRun r = run_in(dir, c.dots, args);
      ASSERT_EQ(r.result.exit_code, 0) << r.result.out;
      const std::string dots = c.dots;
      const auto file_dots = std::count(dots.begin(), dots.end(), '\n');
      const std::string summary = "\r     " + std::to_string(file_dots) +
                                  " dots of the file became " + std::to_string(c.written) +
                                  " dots.\n";
      std::string shown;
      for (const std::string& a : args) shown += a + " ";
      EXPECT_NE(r.result.out.find(summary), std::string::npos) << shown << "\n" << r.result.out;
      EXPECT_EQ(sphere_texts(r.scene, target).size(), static_cast<std::size_t>(c.written)) << shown;
    }
  }
}

}  // namespace
