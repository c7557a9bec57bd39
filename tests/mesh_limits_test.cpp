// What float32 and a glb's 32-bit length cannot hold: dots far from 0 for
// their size (a glb counts from its first dot, an STL refuses them), and a glb
// that would pass 4 GB (stopped as soon as it would, saying so). Also: a fault
// of a temporary file names $TMPDIR's directory, not the scene file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "run_klyx.h"

namespace fs = std::filesystem;
using klyx_test::FullResult;
using klyx_test::read_file;
using klyx_test::run_with;
using klyx_test::RunSetup;
using klyx_test::write_file;

namespace {

// The glb's JSON chunk, and its distinct positions (float32 triples).
struct GlbPositions {
  std::string json;
  std::uint32_t vertices = 0;
  std::size_t distinct = 0;
};

GlbPositions positions_of(const std::string& glb) {
  GlbPositions p;
  if (glb.size() < 20) return p;
  std::uint32_t json_length = 0;
  std::memcpy(&json_length, glb.data() + 12, 4);
  p.json = glb.substr(20, json_length);
  const std::size_t bin = 20 + json_length + 8;
  std::set<std::tuple<float, float, float>> seen;
  for (std::size_t at = bin; at + 24 <= glb.size(); at += 24) {
    float f[3];
    std::memcpy(f, glb.data() + at, sizeof f);
    // Only the vertex view: it ends where the index view begins.
    if (p.json.find("\"byteLength\":" + std::to_string(at - bin)) != std::string::npos) break;
    seen.insert({f[0], f[1], f[2]});
    ++p.vertices;
  }
  p.distinct = seen.size();
  return p;
}

// Three dots a few radii apart, at `x`, `x` + 0.002 and `x` + 0.004.
std::string dots_at(const std::string& x_text, const std::string& x2, const std::string& x3) {
  return x_text + " 0 0 0.001\n" + x2 + " 0 0 0.001\n" + x3 + " 0.001 0 0.001\n";
}

TEST(Float32, FarDotsKeepTheirShapeInAGlbAndAreRefusedByAnStl) {
  const fs::path work = klyx_test::make_fresh_dir("klyx_float32");
  write_file(work / "near.klx", dots_at("0", "0.002", "0.004"));
  write_file(work / "far.klx", dots_at("10000000000", "10000000000.002", "10000000000.004"));
  for (const char* name : {"near", "far"}) {
    const std::string dots = std::string(name) + ".klx";
    ASSERT_EQ(
        run_with(work, {"-q", "--glb", "/I", dots, "/O", std::string(name) + ".glb"}, {}).exit_code,
        0);
  }
  const GlbPositions near = positions_of(read_file(work / "near.glb"));
  const GlbPositions far = positions_of(read_file(work / "far.glb"));
  ASSERT_GT(near.distinct, 100u);
  // The same shape: as many distinct positions as near 0, and the distance
  // put back by the node.
  EXPECT_EQ(far.vertices, near.vertices);
  EXPECT_EQ(far.distinct, near.distinct);
  EXPECT_NE(far.json.find(R"("translation":[1e+10,0,0])"), std::string::npos) << far.json;
  EXPECT_EQ(near.json.find("translation"), std::string::npos) << near.json;

  // An STL cannot count from anywhere but 0: refused, with the reason; near
  // 0 the same dots pass. So does a dot at 100 with the same radius, and one
  // at 100000 does not (float32 steps of 0.0078 there, against 0.00001).
  struct Case {
    std::string dots;
    int exit_code;
  };
  for (const Case& c : {Case{"far.klx", 1}, Case{"near.klx", 0}, Case{"hundred.klx", 0},
                        Case{"hundred_thousand.klx", 1}}) {
    SCOPED_TRACE(c.dots);
    write_file(work / "hundred.klx", dots_at("100", "100.002", "100.004"));
    write_file(work / "hundred_thousand.klx", dots_at("100000", "100000.002", "100000.004"));
    write_file(work / "scene.stl", "earlier");
    const FullResult r = run_with(work, {"-q", "--stl", "/I", c.dots, "/O", "scene.stl"}, {});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code == 1) {
      EXPECT_EQ(r.err,
                "klyx: error writing 'scene.stl': float32 cannot hold these dots (rounding would "
                "move a vertex by more than 1 % of its dot's radius: they lie too far from 0 for "
                "their size; a glb keeps them)\n");
      EXPECT_EQ(read_file(work / "scene.stl"), "earlier");
    }
  }
  fs::remove_all(work);
}

// A fault of a spool is told as one of $TMPDIR, for each format that spools.
TEST(TemporaryFiles, SpoolFaultNamesTheirDirectory) {
  const fs::path work = klyx_test::make_fresh_dir("klyx_spool_fault");
  write_file(work / "KLYX.KLX", "0 0 0 1\n2 0 0 1\n");
  RunSetup setup;
  setup.env = {"TMPDIR=/nonexistent/spools"};
  for (const char* format : {"--glb", "--stl"}) {
    SCOPED_TRACE(format);
    // The STL spools only where it cannot seek: on a pipe.
    const bool piped = std::string(format) == "--stl";
    int pipe_fds[2] = {-1, -1};
    if (piped) {
      ASSERT_EQ(pipe(pipe_fds), 0);
      setup.stdout_fd = pipe_fds[1];
    }
    const FullResult r = run_with(work, {"-q", format, "/O", piped ? "-" : "scene.out"}, setup);
    if (piped) {
      close(pipe_fds[0]);
      close(pipe_fds[1]);
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "klyx: error writing a temporary file in '/nonexistent/spools': No such file or "
              "directory\n");
  }
  fs::remove_all(work);
}

// A glb that would pass 4 GB stops as soon as it would: no spool grows much
// past half of it (each file is held to 2.25 GB, and a glb's vertices and
// indices, at 256 sides, take half each). Writes 4.3 GB to $TMPDIR.
TEST(GlbLimit, StopsOnPassingFourGigabytes) {
  const fs::path work = klyx_test::make_fresh_dir("klyx_glb_limit");
  const fs::space_info room = fs::space(work);
  if (room.available < (6ull << 30)) GTEST_SKIP() << "needs 6 GB free in " << work;
  // 16,000 dots scattered in a cube of 1000: long connectors, about 0.54 MB
  // of glb a dot at 256 sides, so twice what a glb can hold.
  std::string dots;
  std::uint64_t seed = 1;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return std::to_string((seed >> 33) % 1000000 / 1000.0);
  };
  for (int i = 0; i < 16000; ++i) dots += next() + " " + next() + " " + next() + " 1\n";
  write_file(work / "KLYX.KLX", dots);
  RunSetup setup;
  setup.env = {"TMPDIR=" + work.string()};
  setup.file_size_limit = 2250000000;
  const FullResult r = run_with(work, {"-q", "--glb", "--sides", "256"}, setup);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "klyx: error writing 'KLYX.GLB': the glb would pass 4 GB (4294967295 bytes), the most "
            "a glb can hold\n");
  EXPECT_EQ(fs::file_size(work / "KLYX.GLB"), 0u);
  fs::remove_all(work);
}

}  // namespace
