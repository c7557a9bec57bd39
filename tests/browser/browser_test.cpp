// The page of --html in a real browser: headless Chromium, drawing WebGL on
// the CPU, with every host name unresolvable so that no request can leave.
// A page passes when it reports that its first frame is drawn, logged nothing
// to the console and fetched nothing; its #view=z-ortho screenshot is then
// compared on its silhouette.
//
// The tests skip themselves when chromium is not installed, or when klyx was
// built without the viewer (no `npm ci` in viewer/).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "browser_support.h"
#include "format/writer.h"
#include "png_read.h"
#include "scene/languages/html_page.h"
#include "scene/languages/viewer_script.h"

namespace klyx_browser {
namespace {

// ---------------------------------------------------------------------------
// A glb made by hand: a cube of side 2 about `centre`, each face its own four
// vertices with the face's normal and colour.

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xff);
}
void put_f32(std::string& out, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  put_u32(out, v);
}

std::string cube_glb(double cx, double cy, double cz, bool colours) {
  // Faces as (normal axis, sign); corners counter-clockwise seen from outside.
  struct Face {
    float n[3];
    float colour[3];
  };
  const Face faces[] = {{{1, 0, 0}, {1, 0, 0}},  {{-1, 0, 0}, {0, 1, 1}}, {{0, 1, 0}, {0, 1, 0}},
                        {{0, -1, 0}, {1, 0, 1}}, {{0, 0, 1}, {0, 0, 1}},  {{0, 0, -1}, {1, 1, 0}}};
  std::string positions, normals, colour_bytes, indices;
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  std::uint32_t vertex = 0;
  for (const Face& f : faces) {
    // Two unit vectors u, v in the face's plane with u x v = n.
    const float* n = f.n;
    float u[3], v[3];
    if (n[0] != 0) {
      u[0] = 0, u[1] = 1, u[2] = 0;
    } else if (n[1] != 0) {
      u[0] = 0, u[1] = 0, u[2] = 1;
    } else {
      u[0] = 1, u[1] = 0, u[2] = 0;
    }
    v[0] = n[1] * u[2] - n[2] * u[1];
    v[1] = n[2] * u[0] - n[0] * u[2];
    v[2] = n[0] * u[1] - n[1] * u[0];
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
      const float p[3] = {static_cast<float>(cx + n[0] + c[0] * u[0] + c[1] * v[0]),
                          static_cast<float>(cy + n[1] + c[0] * u[1] + c[1] * v[1]),
                          static_cast<float>(cz + n[2] + c[0] * u[2] + c[1] * v[2])};
      for (int i = 0; i < 3; ++i) {
        put_f32(positions, p[i]);
        put_f32(normals, n[i]);
        put_f32(colour_bytes, f.colour[i]);
        lo[i] = std::min(lo[i], p[i]);
        hi[i] = std::max(hi[i], p[i]);
      }
    }
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) put_u32(indices, vertex + i);
    vertex += 4;
  }
  // The colours are in the buffer either way; only COLOR_0 names them.
  std::string bin = positions + normals + colour_bytes + indices;
  const std::size_t p = positions.size(), n = normals.size(), c = colour_bytes.size();
  char json[2048];
  std::snprintf(json, sizeof json,
                "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
                "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":"
                "{\"POSITION\":0,\"NORMAL\":1%s},\"indices\":2}]}],"
                "\"buffers\":[{\"byteLength\":%zu}],\"bufferViews\":["
                "{\"buffer\":0,\"byteOffset\":0,\"byteLength\":%zu},"
                "{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu},"
                "{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu},"
                "{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu}],\"accessors\":["
                "{\"bufferView\":0,\"componentType\":5126,\"count\":24,\"type\":\"VEC3\","
                "\"min\":[%.9g,%.9g,%.9g],\"max\":[%.9g,%.9g,%.9g]},"
                "{\"bufferView\":1,\"componentType\":5126,\"count\":24,\"type\":\"VEC3\"},"
                "{\"bufferView\":2,\"componentType\":5125,\"count\":36,\"type\":\"SCALAR\"},"
                "{\"bufferView\":3,\"componentType\":5126,\"count\":24,\"type\":\"VEC3\"}]}",
                colours ? ",\"COLOR_0\":3" : "", bin.size(), p, p, n, p + n + c, indices.size(),
                p + n, c, lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
  std::string json_chunk = json;
  while (json_chunk.size() % 4 != 0) json_chunk += ' ';
  std::string glb = "glTF";
  put_u32(glb, 2);
  put_u32(glb, static_cast<std::uint32_t>(12 + 8 + json_chunk.size() + 8 + bin.size()));
  put_u32(glb, static_cast<std::uint32_t>(json_chunk.size()));
  glb += "JSON" + json_chunk;
  put_u32(glb, static_cast<std::uint32_t>(bin.size()));
  glb += std::string("BIN\0", 4) + bin;
  return glb;
}

// The page around `glb`, as klyx writes it.
void write_page(const std::string& path, const std::string& name, const std::string& glb,
                const klyx::PageFacts& counts = {"", 8, 12}) {
  std::FILE* in = std::tmpfile();
  ASSERT_NE(in, nullptr);
  std::fwrite(glb.data(), 1, glb.size(), in);
  std::rewind(in);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  klyx::Writer writer(out);
  klyx::PageFacts facts = counts;
  facts.name = name;
  EXPECT_TRUE(klyx::write_html_page(writer, facts, in, klyx::viewer_script()));
  EXPECT_TRUE(writer.close());
  std::fclose(in);
}

#define REQUIRE_VIEWER()                                                            \
  do {                                                                              \
    REQUIRE_CHROMIUM();                                                             \
    if (klyx::viewer_script().empty())                                              \
      GTEST_SKIP() << "klyx was built without the page viewer (npm ci in viewer/)"; \
  } while (0)

// The page of a cube opens cleanly, says what it shows, and draws the
// vertex colours.
TEST(HandMadePage, LoadsCleanlyWithItsCaption) {
  REQUIRE_VIEWER();
  const WorkDir work;
  const std::string page = work.path() + "/cube.html";
  write_page(page, "Cube <1>", cube_glb(0, 0, 0, true));
  const PageRun run = load_page(work.path(), page, "");
  EXPECT_TRUE(LoadedCleanly(run));
  EXPECT_NE(run.dom.find(
                "<div id=\"caption\">Cube &lt;1&gt; \xc2\xb7 8 dots \xc2\xb7 12 triangles</div>"),
            std::string::npos)
      << run.dom.substr(0, 2000);
  EXPECT_NE(run.dom.find("<title>Cube &lt;1&gt; \xe2\x80\x94 klyx</title>"), std::string::npos);
}

// Under --smooth the caption counts the file's dots, and those drawn after them.
TEST(HandMadePage, CaptionCountsTheFilesDotsBeforeTheSmoothedOnes) {
  REQUIRE_VIEWER();
  const WorkDir work;
  const std::string page = work.path() + "/cube.html";
  write_page(page, "1TII", cube_glb(0, 0, 0, true), {"", 712, 12, 3532, 4});
  const PageRun run = load_page(work.path(), page, "");
  EXPECT_TRUE(LoadedCleanly(run));
  EXPECT_NE(run.dom.find("<div id=\"caption\">1TII \xc2\xb7 712 dots (3,532 with --smooth 4) "
                         "\xc2\xb7 12 triangles</div>"),
            std::string::npos)
      << run.dom.substr(0, 2000);
}

// A mesh the viewer cannot read is an error that shows in the log and the
// status: so the clean loads above are not clean for want of looking.
TEST(HandMadePage, ABrokenMeshIsAConsoleError) {
  REQUIRE_VIEWER();
  const WorkDir work;
  const std::string page = work.path() + "/broken.html";
  write_page(page, "Broken", "glTF and then nonsense");
  const PageRun run = load_page(work.path(), page, "");
  EXPECT_FALSE(LoadedCleanly(run));
  EXPECT_NE(run.status.rfind("error: ", 0), std::string::npos) << run.status;
  EXPECT_NE(run.console.find("klyx viewer:"), std::string::npos) << run.console;
}

// Seen down z through the frame x -2 … 2, y -1.5 … 1.5, the cube of side 2
// about (0.5, -0.25, 3) fills x -0.5 … 1.5, y -1.25 … 0.75: in 640 × 480
// pixels of 1/160 unit, columns 240 … 559 and rows 120 … 439 (rows count
// down from y = 1.5). Its front face, at +z, is blue.
TEST(HandMadePage, OrthographicViewDownZShowsTheExactSquare) {
  REQUIRE_VIEWER();
  const WorkDir work;
  const std::string page = work.path() + "/cube.html";
  write_page(page, "Cube", cube_glb(0.5, -0.25, 3, true));
  RgbPicture shot;
  ASSERT_TRUE(screenshot(work.path(), page, "#view=z-ortho&frame=-2,2,-1.5,1.5", shot));
  ASSERT_EQ(shot.width, kShotWidth);
  ASSERT_EQ(shot.height, kShotHeight);
  Silhouette expected(shot.width, shot.height);
  for (int y = 120; y < 440; ++y)
    for (int x = 240; x < 560; ++x) expected.set(x, y);
  const Silhouette seen = silhouette_of(shot);
  EXPECT_LE(count_misses(seen, expected), 0) << "of " << expected.count() << " pixels";
  const std::uint8_t* middle = shot.at(400, 280);
  EXPECT_GT(middle[2], middle[0] + 60) << "the blue front face is not blue";
  EXPECT_GT(middle[2], middle[1] + 60) << "the blue front face is not blue";
}

// Without COLOR_0 and with no material the same face shows the scene
// files' warm gold: red over green over blue.
TEST(HandMadePage, NoVertexColoursMeansTheDefaultGold) {
  REQUIRE_VIEWER();
  const WorkDir work;
  const std::string page = work.path() + "/cube.html";
  write_page(page, "Cube", cube_glb(0, 0, 0, false));
  RgbPicture shot;
  ASSERT_TRUE(screenshot(work.path(), page, "#view=z-ortho", shot));
  const std::uint8_t* middle = shot.at(kShotWidth / 2, kShotHeight / 2);
  EXPECT_GT(middle[0], middle[1] + 10);
  EXPECT_GT(middle[1], middle[2] + 30);
  // Framed on its own box, 5 % larger: the square is 2 / 2.1 of the height.
  const Silhouette seen = silhouette_of(shot);
  const double side = 2.0 / 2.1 * kShotHeight;
  EXPECT_NEAR(seen.count(), side * side, 4 * side);
}

}  // namespace
}  // namespace klyx_browser
