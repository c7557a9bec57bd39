// klyx --html end to end: the page of every example loads cleanly in
// headless Chromium, builds the mesh of --glb vertex for vertex, and seen
// down z has the silhouette of POV-Ray's orthographic render of the --pov37
// scene.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../find_program.h"
#include "browser_support.h"
#include "png_read.h"
#include "scene/languages/page_builder.h"
#include "scene/languages/viewer_script.h"

namespace klyx_browser {
namespace {

const std::string kKlyx = KLYX_BIN;
const std::string kSourceDir = KLYX_SOURCE_DIR;

const std::string& povray() {
  static const std::string found = klyx_test::find_program("POVRAY", {"povray"});
  return found;
}

#define REQUIRE_HTML()                                                              \
  do {                                                                              \
    REQUIRE_CHROMIUM();                                                             \
    if (klyx::viewer_script().empty())                                              \
      GTEST_SKIP() << "klyx was built without the page viewer (npm ci in viewer/)"; \
    if (klyx::page_builder().empty())                                               \
      GTEST_SKIP() << "klyx was built without the page's builder (wasm32 clang)";   \
  } while (0)

struct Dot {
  double x, y, z, r;
};

// The dots of a dots file: comment lines and empty lines hold none. Of an
// SWC tree (`swc`), the nodes: x, y, z and the radius are its fields 3 to 6.
std::vector<Dot> read_dots(const std::string& text, bool swc = false) {
  std::vector<Dot> dots;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream values(line);
    std::array<std::string, 4> v;
    if (!(values >> v[0]) || v[0][0] == ';' || v[0][0] == '#') continue;
    if (swc) values >> v[0] >> v[0];
    values >> v[1] >> v[2] >> v[3];
    dots.push_back({std::atof(v[0].c_str()), std::atof(v[1].c_str()), std::atof(v[2].c_str()),
                    std::fabs(std::atof(v[3].c_str()))});
  }
  return dots;
}

// Undoes the page's base64 by the alphabet's order (A-Z 0-25, a-z 26-51,
// 0-9 52-61, "+" 62, "/" 63), to the first "=".
std::string decode_base64(const std::string& text) {
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+' || c == '/')
      v = c == '+' ? 62 : 63;
    else
      break;
    bits = bits << 6 | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>(bits >> count & 0xff);
    }
  }
  return bytes;
}

// The rectangle both pictures show, in the file's x and y: the box of every
// dot's sphere, 5 % larger, widened to the screenshot's proportions.
struct Frame {
  double x0, x1, y0, y1, z_front;
};

Frame frame_of(const std::vector<Dot>& dots) {
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (const Dot& d : dots) {
    const double c[3] = {d.x, d.y, d.z};
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], c[i] - d.r);
      hi[i] = std::max(hi[i], c[i] + d.r);
    }
  }
  const double aspect = static_cast<double>(kShotWidth) / kShotHeight;
  const double half_h = 1.05 * std::max((hi[1] - lo[1]) / 2, (hi[0] - lo[0]) / 2 / aspect);
  const double half_w = half_h * aspect;
  const double cx = (lo[0] + hi[0]) / 2, cy = (lo[1] + hi[1]) / 2;
  return {cx - half_w, cx + half_w, cy - half_h, cy + half_h, lo[2] - (hi[2] - lo[2]) - 1};
}

std::string number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// POV-Ray 3.7's orthographic camera on the same rectangle: it looks along +z
// from in front of every dot, x to the right and y up, as the page's camera
// does looking along -z (a silhouette seen straight on is the same from
// either side). White object on blue, no antialiasing.
std::string ortho_wrapper(const Frame& f) {
  const std::string cx = number((f.x0 + f.x1) / 2), cy = number((f.y0 + f.y1) / 2);
  return "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n#include \"scene.pov\"\n"
         "camera { orthographic location <" +
         cx + ", " + cy + ", " + number(f.z_front) + "> direction <0, 0, 1> right <" +
         number(f.x1 - f.x0) + ", 0, 0> up <0, " + number(f.y1 - f.y0) + ", 0> }\n" +
         "light_source { <" + cx + ", " + cy + ", " + number(f.z_front) + "> color rgb 1 }\n" +
         "background { color rgb <0, 0, 1> }\n" + "object { YourThing }\n";
}

std::string frame_fragment(const Frame& f) {
  return "#view=z-ortho&frame=" + number(f.x0) + "," + number(f.x1) + "," + number(f.y0) + "," +
         number(f.y1);
}

const char* const kExamples[] = {"commented.klx", "helix.klx",   "jagged.klx",
                                 "neuron.swc",    "trefoil.klx", "two_groups.klx"};

std::string test_name(std::string text) {
  for (char& c : text)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return text;
}

class ExamplePage : public ::testing::TestWithParam<const char*> {};

TEST_P(ExamplePage, LoadsCleanlyFramedWithPovRaysSilhouetteDownZ) {
  REQUIRE_HTML();
  if (povray().empty()) GTEST_SKIP() << "povray not found; skipping";
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  const std::string dots_text = read_file(kSourceDir + "/examples/" + GetParam());
  ASSERT_FALSE(dots_text.empty());
  // A tree keeps its suffix, by which klyx reads it as one.
  const bool swc = std::string(GetParam()).find(".swc") != std::string::npos;
  const std::string dots_name = swc ? "dots.swc" : "dots.klx";
  {
    std::FILE* f = std::fopen((dir + "/" + dots_name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(dots_text.data(), 1, dots_text.size(), f);
    std::fclose(f);
  }
  std::string output;
  ASSERT_EQ(run_in(dir, quote(kKlyx) + " /I " + dots_name + " /O page.html --html", output), 0)
      << output;
  ASSERT_EQ(run_in(dir, quote(kKlyx) + " /I " + dots_name + " /O scene.pov --pov37", output), 0)
      << output;

  const PageRun run = load_page(dir, dir + "/page.html", "");
  EXPECT_TRUE(LoadedCleanly(run));

  // At load the camera frames the whole object: nothing of it touches the
  // top, the left or the right edge (the caption sits at the bottom left),
  // and it fills a fair part of the picture.
  RgbPicture start;
  ASSERT_TRUE(screenshot(dir, dir + "/page.html", "", start));
  const Silhouette framed = silhouette_of(start);
  int on_edge = 0;
  for (int x = 0; x < framed.width; ++x) on_edge += framed.at(x, 0);
  for (int y = 0; y < framed.height * 3 / 4; ++y)
    on_edge += framed.at(0, y) + framed.at(framed.width - 1, y);
  EXPECT_EQ(on_edge, 0) << "the object reaches the edge of the first view";
  if (!swc) {
    EXPECT_GT(framed.count(), kShotWidth * kShotHeight / 20) << "the object fills too little";
  } else {
    // A tree's thin branches cover little of the picture: their reach must
    // span most of it across or down.
    int x0 = framed.width, x1 = -1, y0 = framed.height, y1 = -1;
    for (int y = 0; y < framed.height; ++y) {
      for (int x = 0; x < framed.width; ++x) {
        if (!framed.at(x, y)) continue;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
    EXPECT_TRUE(x1 - x0 > framed.width / 2 || y1 - y0 > framed.height / 2)
        << "the tree spans too little: x " << x0 << " to " << x1 << ", y " << y0 << " to " << y1;
  }

  const Frame frame = frame_of(read_dots(dots_text, swc));
  RgbPicture shot;
  ASSERT_TRUE(screenshot(dir, dir + "/page.html", frame_fragment(frame), shot));
  {
    std::FILE* f = std::fopen((dir + "/ortho.pov").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string wrapper = ortho_wrapper(frame);
    std::fwrite(wrapper.data(), 1, wrapper.size(), f);
    std::fclose(f);
  }
  ASSERT_EQ(run_in(dir,
                   quote(povray()) + " -D +WT1 +W" + std::to_string(kShotWidth) + " +H" +
                       std::to_string(kShotHeight) + " -A +FN +Iortho.pov +Oortho.png",
                   output),
            0)
      << output;
  RgbPicture traced;
  std::string error;
  ASSERT_TRUE(read_png(read_file(dir + "/ortho.png"), traced, error)) << error;
  ASSERT_EQ(traced.width, shot.width);
  ASSERT_EQ(traced.height, shot.height);

  const Silhouette page = silhouette_of(shot);
  const Silhouette reference = silhouette_of(traced);
  ASSERT_GT(reference.count(), kShotWidth * kShotHeight / 50) << "POV-Ray drew too little";
  const int misses = count_misses(page, reference);
  std::printf("%s: %d of %d object pixels differ by more than one pixel (%d differ at all)\n",
              GetParam(), misses, reference.count(), count_differences(page, reference));
  EXPECT_LE(misses, reference.count() / 100)
      << misses << " pixels differ by more than one pixel, of " << reference.count()
      << " object pixels (" << page.count() << " in the page)";
}

INSTANTIATE_TEST_SUITE_P(Examples, ExamplePage, ::testing::ValuesIn(kExamples),
                         [](const auto& info) { return test_name(info.param); });

// --color reaches the page: two dots, red at x = 0 and blue at x = 4, seen
// down z through x -1.5 ... 5.5, y -2.625 ... 2.625 (640 x 480 pixels of 1/91.4
// unit): the red dot's far side (x = -0.5, column 91) is red, the blue dot's
// (x = 4.5, column 548) blue, both on row 240 (y = 0).
TEST(ColouredPage, ShowsEachEndInItsDotsColour) {
  REQUIRE_HTML();
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  {
    std::FILE* f = std::fopen((dir + "/two.klx").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("0 0 0 1 1 0 0\n4 0 0 1 0 0 1\n", f);
    std::fclose(f);
  }
  std::string output;
  ASSERT_EQ(run_in(dir, quote(kKlyx) + " /I two.klx /O page.html --html --color rgb", output), 0)
      << output;
  RgbPicture shot;
  ASSERT_TRUE(
      screenshot(dir, dir + "/page.html", "#view=z-ortho&frame=-1.5,5.5,-2.625,2.625", shot));
  const std::uint8_t* red = shot.at(91, 240);
  const std::uint8_t* blue = shot.at(548, 240);
  EXPECT_GT(red[0], red[1] + 60) << "the red end is not red";
  EXPECT_GT(red[0], red[2] + 60) << "the red end is not red";
  EXPECT_GT(blue[2], blue[0] + 60) << "the blue end is not blue";
  EXPECT_GT(blue[2], blue[1] + 60) << "the blue end is not blue";
}

// The page's facts from a run: the 15 dots of the file, and under --smooth 4
// the 15 + 14 x 4 drawn (71; with /c the closing segment's 4 more, 75).
TEST(PageFacts, CountTheFilesDotsAndTheDrawnOnes) {
  if (klyx::viewer_script().empty())
    GTEST_SKIP() << "klyx was built without the page viewer (npm ci in viewer/)";
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  const std::string dots = quote(kSourceDir + "/examples/jagged.klx");
  const std::string facts = "<script type=\"application/json\" id=\"klyx-facts\">";
  const struct {
    const char* options;
    const char* counts;
  } cases[] = {{"", "\"dots\":15,\"triangles\":"},
               {"--smooth 4", "\"dots\":15,\"triangles\":"},
               {"--smooth 4", ",\"drawn\":71,\"smooth\":4}"},
               {"--smooth 4 /c", ",\"drawn\":75,\"smooth\":4}"}};
  for (const auto& c : cases) {
    std::string output;
    ASSERT_EQ(run_in(dir, quote(kKlyx) + " /I " + dots + " /O p.html --html " + c.options, output),
              0)
        << output;
    const std::string page = read_file(dir + "/p.html");
    const std::size_t at = page.find(facts);
    ASSERT_NE(at, std::string::npos);
    const std::string json = page.substr(at, page.find("</script>", at) - at);
    EXPECT_NE(json.find(c.counts), std::string::npos) << c.options << ": " << json;
    if (*c.options == '\0') {
      EXPECT_EQ(json.find("drawn"), std::string::npos) << json;
    }
  }
}

// A tree's page counts its nodes as the file's dots: a Y of 4 nodes and 3
// links, under --smooth 2 with 2 dots put in on each link, draws 4 + 3 x 2.
TEST(PageFacts, CountATreesNodesAndTheDrawnOnes) {
  if (klyx::viewer_script().empty())
    GTEST_SKIP() << "klyx was built without the page viewer (npm ci in viewer/)";
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  {
    std::FILE* f = std::fopen((dir + "/y.swc").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("1 1 0 0 0 1 -1\n2 3 0 5 0 0.5 1\n3 3 -3 8 0 0.3 2\n4 3 3 8 0 0.3 2\n", f);
    std::fclose(f);
  }
  std::string output;
  ASSERT_EQ(run_in(dir, quote(kKlyx) + " /I y.swc /O p.html --html --smooth 2", output), 0)
      << output;
  const std::string page = read_file(dir + "/p.html");
  const std::size_t at = page.find("<script type=\"application/json\" id=\"klyx-facts\">");
  ASSERT_NE(at, std::string::npos);
  const std::string json = page.substr(at, page.find("</script>", at) - at);
  EXPECT_NE(json.find("\"dots\":4,"), std::string::npos) << json;
  EXPECT_NE(json.find(",\"drawn\":10,\"smooth\":2}"), std::string::npos) << json;
}

// --view sets the page's first view: the dots seen from AZ,EL look as the
// dots turned to bring that side to the front (+z, and for straight above
// the far side up) look from 0,0. Turning an axis-aligned box by a quarter
// turn keeps its sphere, so both cameras stand as far off.
struct FirstView {
  const char* label;
  const char* view;
  Dot (*turn)(const Dot&);
};

const FirstView kFirstViews[] = {
    {"from_x", "90,0",
     [](const Dot& d) {
       return Dot{-d.z, d.y, d.x, d.r};
     }},
    {"from_above", "0,90",
     [](const Dot& d) {
       return Dot{d.x, -d.z, d.y, d.r};
     }},
};

void PrintTo(const FirstView& v, std::ostream* os) { *os << v.label; }

class PageFirstView : public ::testing::TestWithParam<FirstView> {};

TEST_P(PageFirstView, ShowsTheSideItNames) {
  REQUIRE_HTML();
  const FirstView& c = GetParam();
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  const std::vector<Dot> dots = {
      {0, 0, 0, 1}, {5, 0, 0, 0.8}, {5, 3, 0, 0.6}, {5, 3, 2, 0.45}, {3, 3, 2, 0.3}};
  std::string plain, turned;
  char line[160];
  for (const Dot& d : dots) {
    std::snprintf(line, sizeof line, "%.6f %.6f %.6f %.6f\n", d.x, d.y, d.z, d.r);
    plain += line;
    const Dot t = c.turn(d);
    std::snprintf(line, sizeof line, "%.6f %.6f %.6f %.6f\n", t.x, t.y, t.z, t.r);
    turned += line;
  }
  for (const auto& [name, text] :
       {std::pair{"plain.klx", plain}, std::pair{"turned.klx", turned}}) {
    std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  std::string output;
  ASSERT_EQ(
      run_in(dir, quote(kKlyx) + " -q /I plain.klx /O plain.html --html --view " + c.view, output),
      0)
      << output;
  ASSERT_EQ(
      run_in(dir, quote(kKlyx) + " -q /I turned.klx /O turned.html --html --view 0,0", output), 0)
      << output;
  RgbPicture seen, front;
  ASSERT_TRUE(screenshot(dir, dir + "/plain.html", "", seen));
  ASSERT_TRUE(screenshot(dir, dir + "/turned.html", "", front));
  const Silhouette a = silhouette_of(seen), b = silhouette_of(front);
  EXPECT_GT(b.count(), 1000);
  EXPECT_EQ(count_misses(a, b), 0) << count_differences(a, b) << " pixels differ of " << b.count();
}

INSTANTIATE_TEST_SUITE_P(Views, PageFirstView, ::testing::ValuesIn(kFirstViews),
                         [](const auto& info) { return std::string(info.param.label); });

// The page builds, vertex for vertex, the mesh that --glb writes for its
// dots: the file's dots rounded to float32, as the page holds them. The test
// takes the dots out of the page, checks that each is its file dot's nearest
// float32, writes them as a dots file of their exact decimal values, and
// compares --glb's binary chunk with the arrays read back out of Chromium.

// The text of the page's element `id`, or "" when it has none.
// Where the attribute id="`id`" of an element's tag stands (not the same
// words in the viewer's script), or npos.
std::size_t tag_of(const std::string& page, const std::string& id) {
  const std::string attribute = "id=\"" + id + "\"";
  for (std::size_t at = page.find(attribute); at != std::string::npos;
       at = page.find(attribute, at + 1)) {
    const char after = page[at + attribute.size()];
    if (page[at - 1] == ' ' && (after == '>' || after == ' ')) return at;
  }
  return std::string::npos;
}

std::string element_text(const std::string& page, const std::string& id) {
  const std::size_t from = tag_of(page, id);
  if (from == std::string::npos) return "";
  const std::size_t start = page.find('>', from) + 1;
  return page.substr(start, page.find('<', start) - start);
}

// The value of attribute `name` of the element `id`, or "" when it has none.
std::string attribute_of(const std::string& page, const std::string& id, const std::string& name) {
  const std::size_t from = tag_of(page, id);
  if (from == std::string::npos) return "";
  const std::size_t tag_end = page.find('>', from);
  const std::size_t at = page.find(" " + name + "=\"", from);
  if (at == std::string::npos || at > tag_end) return "";
  const std::size_t start = at + name.size() + 3;
  return page.substr(start, page.find('"', start) - start);
}

template <typename T>
std::vector<T> array_of(const std::string& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// A float32 as its exact decimal value (every float32 has one of at most
// 149 fraction digits), in the fixed-point form a dots file takes.
std::string exact(float f) {
  char text[400];
  std::snprintf(text, sizeof text, "%.150f", static_cast<double>(f));
  std::string s = text;
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// A double as the shortest decimal that reads back as it, in the fixed-point
// form a dots file takes.
std::string exact(double d) {
  char text[400];
  const std::to_chars_result r =
      std::to_chars(text, text + sizeof text, d, std::chars_format::fixed);
  return std::string(text, static_cast<std::size_t>(r.ptr - text));
}

// A generated chain: a helix of `n` dots whose radius swells and shrinks,
// with an empty line before dot n/2, every third dot of its predecessor's
// radius (a cylinder) and, after each radius, a number, or a red, green and
// blue; `far` moves it millions away from 0, where float32's spacing is
// 0.25 to 0.5, about the dots' radius. With `colours`, dot i takes the
// colour of dot i % colours: so many distinct colours. With `colours` or
// `tiny` the colour numbers are a billionth of those, with digits beyond 12
// places: their float32 are no decimals of 12 places or fewer, so they
// travel as they are, or as a table;
// `tiny` also gives dot 5 an x of -0.
std::string generated_chain(int n, bool rgb, bool far = false, int colours = 0, bool tiny = false) {
  const double dx = far ? 4.1e6 : 0, dy = far ? -2.7e6 : 0, dz = far ? 3.3e6 : 0;
  std::string text = "; generated\n";
  char line[200];
  for (int i = 0; i < n; ++i) {
    if (i == n / 2) text += "\n";
    const double t = i * 0.37;
    const int at = std::snprintf(line, sizeof line, "%.4f %.4f %.4f %.4f ", dx + 3 * std::cos(t),
                                 dy + 3 * std::sin(t), dz + 0.21 * i,
                                 0.4 + 0.25 * std::sin((i - (i % 3 == 0 ? 1 : 0)) * 0.9));
    const int c = colours > 0 ? i % colours : i;
    if (colours > 0 || tiny) {
      const double wobble = 5e-4 * (1 + std::sin(c + 1.0));  // digits beyond 12 places
      if (rgb) {
        std::snprintf(line + at, sizeof line - at, "%.18f %.18f %.18f\n",
                      1e-9 * (0.5 + 0.5 * std::sin(c * 0.37) + wobble),
                      1e-9 * (0.5 + 0.2 * std::cos(c) + wobble),
                      1e-9 * (0.5 - 0.5 * std::sin(c * 0.37) + wobble));
      } else {
        std::snprintf(line + at, sizeof line - at, "%.18f\n", 1e-9 * (10 - 0.7 * c + wobble));
      }
    } else if (rgb) {
      std::snprintf(line + at, sizeof line - at, "%.3f 0.5 %.3f\n", 0.5 + 0.5 * std::sin(c * 0.37),
                    0.5 - 0.5 * std::sin(c * 0.37));
    } else {
      std::snprintf(line + at, sizeof line - at, "%.3f\n", 10 - 0.7 * c);
    }
    if (tiny && i == 5) {
      std::string with_minus_zero = line;
      with_minus_zero.replace(0, with_minus_zero.find(' '), "-0.0000");
      text += with_minus_zero;
      continue;
    }
    text += line;
  }
  return text;
}

struct MeshCase {
  const char* dots;  // an example's file name or one of kGenerated's
  const char* options;
};

// The generated chains of the cases: dots, rgb, far from 0, distinct colours.
struct Generated {
  const char* name;
  int dots;
  bool rgb, far;
  int colours;
  bool tiny = false;
};
const Generated kGenerated[] = {
    {"generated", 40, false, false, 0},
    {"generated rgb", 40, true, false, 0},
    {"generated far", 40, false, true, 0},
    // Few colours: a table of them and a byte a dot; more than 256, two bytes.
    {"generated 5 colours", 40, false, false, 5},
    {"generated rgb 4 colours", 40, true, false, 4},
    {"generated 280 colours", 600, false, false, 280},
    {"generated rgb 280 colours", 600, true, false, 280},
    // Colour numbers that travel as float32, and an x of -0.
    {"generated tiny", 40, false, false, 0, true},
    {"generated rgb tiny", 40, true, false, 0, true},
};

// The numbers of a JSON array after `key` ("key":[a,b,c]) in `text`; none
// when it has no such key.
std::vector<double> json_numbers(const std::string& text, const std::string& key) {
  std::vector<double> numbers;
  std::size_t at = text.find("\"" + key + "\":[");
  if (at == std::string::npos) return numbers;
  at += key.size() + 4;
  while (at < text.size() && text[at] != ']') {
    char* end = nullptr;
    const double number = std::strtod(text.c_str() + at, &end);
    if (end == text.c_str() + at) break;  // no number there
    numbers.push_back(number);
    at = static_cast<std::size_t>(end - text.c_str());
    if (at < text.size() && text[at] == ',') ++at;
  }
  return numbers;
}

// The page's numbers packed in columns, unpacked by the page's layout: the
// facts' "key":[[places, bits, lowest, steps, first, minus_zero], ...] says
// how each column travels; each row's codes follow one another, each code's
// bits from its lowest, the stream's from each byte's lowest. A code is the
// float32's own bits (places -1), or n less `lowest` (with steps: n less the
// row before's n, or `first`, less `lowest`) of the decimal n / 10^places,
// rounded to float32 from double; under minus_zero the code of all ones is
// -0. Empty, with `ok` false, when the bytes are not the rows' size.
std::vector<float> unpack_columns(const std::string& facts, const std::string& key,
                                  const std::string& bytes, std::size_t rows, bool& ok) {
  struct Column {
    double places, bits, lowest, steps, first, minus_zero;
  };
  std::vector<Column> columns;
  std::size_t at = facts.find("\"" + key + "\":[");
  ok = at != std::string::npos;
  if (!ok) return {};
  at += key.size() + 4;
  while (at < facts.size() && facts[at] == '[') {
    double c[6];
    const char* p = facts.c_str() + at + 1;
    for (double& number : c) {
      char* end = nullptr;
      number = std::strtod(p, &end);
      p = end + 1;  // past the comma or the closing bracket
    }
    columns.push_back({c[0], c[1], c[2], c[3], c[4], c[5]});
    at = static_cast<std::size_t>(p - facts.c_str());
    if (at < facts.size() && facts[at] == ',') ++at;
  }
  std::size_t row_bits = 0;
  for (const Column& c : columns) row_bits += static_cast<std::size_t>(c.bits);
  ok = !columns.empty() && bytes.size() == (row_bits * rows + 7) / 8;
  if (!ok) return {};
  const double ten[13] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
  std::vector<float> out;
  std::vector<long long> previous;
  for (const Column& c : columns) previous.push_back(static_cast<long long>(c.first));
  std::size_t bit = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const Column& c = columns[i];
      const int bits = static_cast<int>(c.bits);
      std::uint64_t code = 0;
      for (int b = 0; b < bits; ++b, ++bit) {
        code |= static_cast<std::uint64_t>(
                    (static_cast<unsigned char>(bytes[bit / 8]) >> (bit % 8)) & 1)
                << b;
      }
      if (c.places < 0) {
        const std::uint32_t b32 = static_cast<std::uint32_t>(code);
        float f;
        std::memcpy(&f, &b32, sizeof f);
        out.push_back(f);
        continue;
      }
      if (c.minus_zero != 0 && code == (std::uint64_t{1} << bits) - 1) {
        out.push_back(-0.0f);
        continue;
      }
      long long n = static_cast<long long>(c.lowest) + static_cast<long long>(code);
      if (c.steps != 0) {
        n += previous[i];
        previous[i] = n;
      }
      out.push_back(static_cast<float>(static_cast<double>(n) / ten[static_cast<int>(c.places)]));
    }
  }
  return out;
}

std::string mesh_case_name(const MeshCase& c) {
  const std::string name = test_name(std::string(c.dots) + " " + c.options);
  return name;
}

void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.dots << " " << c.options; }

class PageMesh : public ::testing::TestWithParam<MeshCase> {};

// The mesh the page at `dir`/page.html builds (read back from the browser) is,
// bit for bit, the one --glb writes under `options` for the file `rounded` in
// `dir` (the page's own float32 values); counted from the glb's translation
// exactly when `far`.
void expect_page_builds_glbs_mesh(const std::string& dir, const std::string& rounded,
                                  const std::string& options, bool far) {
  std::string output;
  ASSERT_EQ(run_in(dir, quote(kKlyx) + " /I " + rounded + " /O mesh.glb --glb " + options, output),
            0)
      << output;
  const std::string glb = read_file(dir + "/mesh.glb");
  ASSERT_GE(glb.size(), 20u);
  std::uint32_t json_length;
  std::memcpy(&json_length, glb.data() + 12, 4);
  const std::size_t bin_at = 20 + json_length + 8;
  ASSERT_LE(bin_at, glb.size());
  const std::string bin = glb.substr(bin_at);
  const std::vector<double> translation = json_numbers(glb.substr(20, json_length), "translation");

  const PageRun run = load_page(dir, dir + "/page.html", "#readback");
  ASSERT_TRUE(LoadedCleanly(run));
  const std::string readback = element_text(run.dom, "klyx-readback");
  const std::size_t space = readback.find(' ');
  ASSERT_NE(space, std::string::npos) << "the page put no mesh in #klyx-readback";
  // Positions count from where the glb's do: its translation, or 0.
  const std::vector<double> counted_from =
      json_numbers("\"o\":[" + attribute_of(run.dom, "klyx-readback", "data-origin") + "]", "o");
  const std::vector<double> no_translation = {0, 0, 0};
  EXPECT_EQ(counted_from, translation.empty() ? no_translation : translation);
  EXPECT_EQ(!translation.empty(), far)
      << (far ? "the far dots count from the first" : "near dots count from 0");
  const std::string vertex_bytes = decode_base64(readback.substr(0, space));
  const std::string index_bytes = decode_base64(readback.substr(space + 1));
  ASSERT_GT(index_bytes.size(), 0u);
  ASSERT_EQ(vertex_bytes.size() + index_bytes.size(), bin.size())
      << "the page's mesh and --glb's differ in size";
  EXPECT_TRUE(index_bytes == bin.substr(vertex_bytes.size())) << "the indices differ";
  const std::vector<float> page_vertices = array_of<float>(vertex_bytes);
  const std::vector<float> glb_vertices = array_of<float>(bin.substr(0, vertex_bytes.size()));
  std::size_t differing = 0, first = 0;
  for (std::size_t i = 0; i < page_vertices.size(); ++i) {
    // Bit for bit: the same float32, a -0 not taken for a 0. A number that
    // is a zero to within the last bits of sin, cos and atan2 (which differ
    // between the page's C library and klyx's) is that zero's rounding
    // noise, which float32 keeps: two such are the same zero.
    const bool both_zero =
        std::fabs(page_vertices[i]) < 1e-12f && std::fabs(glb_vertices[i]) < 1e-12f;
    if (!both_zero && std::memcmp(&page_vertices[i], &glb_vertices[i], sizeof(float)) != 0) {
      if (differing++ == 0) first = i;
    }
  }
  EXPECT_EQ(differing, 0u) << "first at float " << first << ": page " << page_vertices[first]
                           << ", glb " << glb_vertices[first] << " (of " << page_vertices.size()
                           << ")";
}

TEST_P(PageMesh, IsGlbsMeshVertexForVertex) {
  REQUIRE_HTML();
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  const MeshCase& c = GetParam();
  const std::string source = c.dots;
  std::string dots_text;
  bool far = false, few_colours = false;
  for (const Generated& g : kGenerated) {
    if (source == g.name) {
      dots_text = generated_chain(g.dots, g.rgb, g.far, g.colours, g.tiny);
      far = g.far;
      few_colours = g.colours > 0;
    }
  }
  if (dots_text.empty()) dots_text = read_file(kSourceDir + "/examples/" + source);
  ASSERT_FALSE(dots_text.empty());
  {
    std::FILE* f = std::fopen((dir + "/dots.klx").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(dots_text.data(), 1, dots_text.size(), f);
    std::fclose(f);
  }
  const std::string options = c.options;
  std::string output;
  ASSERT_EQ(run_in(dir, quote(kKlyx) + " /I dots.klx /O page.html --html " + options, output), 0)
      << output;
  const std::string page = read_file(dir + "/page.html");

  // The page's dots are the file's, each number rounded to float32; far from
  // 0, its x, y and z less the first dot's, which is the origin.
  const std::string facts = element_text(page, "klyx-facts");
  const std::vector<Dot> file_dots = read_dots(dots_text);
  bool unpacked = false;
  const std::vector<float> dots =
      unpack_columns(facts, "dot_columns", decode_base64(element_text(page, "klyx-dots")),
                     file_dots.size(), unpacked);
  ASSERT_TRUE(unpacked) << facts;
  const std::vector<double> origin = json_numbers(facts, "origin");
  const std::vector<std::uint32_t> groups =
      array_of<std::uint32_t>(decode_base64(element_text(page, "klyx-groups")));
  // The colour values, each dot's (packed in columns); or a table of the
  // colours (float32) and each dot's number in it, one byte a dot for at most
  // 256, else two.
  const std::size_t palette_at = facts.find("\"palette\":");
  EXPECT_EQ(palette_at != std::string::npos, few_colours) << facts;
  const std::string value_bytes = decode_base64(element_text(page, "klyx-values"));
  std::vector<float> values = array_of<float>(value_bytes);
  if (palette_at == std::string::npos && facts.find("value_columns") != std::string::npos) {
    values = unpack_columns(facts, "value_columns", value_bytes, file_dots.size(), unpacked);
    ASSERT_TRUE(unpacked) << facts;
  }
  const std::string index = decode_base64(element_text(page, "klyx-colour-index"));
  ASSERT_EQ(dots.size(), 4 * file_dots.size());
  ASSERT_FALSE(file_dots.empty());
  const Dot o = far ? file_dots[0] : Dot{0, 0, 0, 0};
  if (far) {
    EXPECT_EQ(origin, (std::vector<double>{o.x, o.y, o.z}));
  } else {
    EXPECT_TRUE(origin.empty()) << origin.size();
  }
  for (std::size_t i = 0; i < file_dots.size(); ++i) {
    const Dot& d = file_dots[i];
    EXPECT_EQ(dots[4 * i], static_cast<float>(d.x - o.x)) << "dot " << i;
    EXPECT_EQ(std::signbit(dots[4 * i]), std::signbit(d.x - o.x)) << "dot " << i << ": a -0";
    EXPECT_EQ(dots[4 * i + 1], static_cast<float>(d.y - o.y)) << "dot " << i;
    EXPECT_EQ(dots[4 * i + 2], static_cast<float>(d.z - o.z)) << "dot " << i;
    EXPECT_EQ(std::fabs(dots[4 * i + 3]), static_cast<float>(d.r)) << "dot " << i;
  }
  if (palette_at != std::string::npos) {
    const std::size_t colours = std::strtoul(facts.c_str() + palette_at + 10, nullptr, 10);
    ASSERT_GT(colours, 0u);
    const std::size_t per_colour = values.size() / colours;
    ASSERT_EQ(values.size(), per_colour * colours);
    const std::size_t bytes = colours <= 256 ? 1 : 2;
    EXPECT_NE(facts.find("\"index_bytes\":" + std::to_string(bytes)), std::string::npos) << facts;
    ASSERT_EQ(index.size(), bytes * file_dots.size());
    std::vector<float> each;
    for (std::size_t i = 0; i < file_dots.size(); ++i) {
      std::size_t row = static_cast<unsigned char>(index[bytes * i]);
      if (bytes == 2)
        row |= static_cast<std::size_t>(static_cast<unsigned char>(index[2 * i + 1])) << 8;
      ASSERT_LT(row, colours);
      each.insert(each.end(), values.begin() + per_colour * row,
                  values.begin() + per_colour * (row + 1));
    }
    values = each;
  } else {
    EXPECT_EQ(element_text(page, "klyx-colour-index"), "");
  }
  const std::size_t per_dot = file_dots.empty() ? 0 : values.size() / file_dots.size();
  ASSERT_EQ(values.size(), per_dot * file_dots.size());
  // Each dot's colour is its own: the file's numbers after its radius, rounded to float32.
  if (per_dot > 0) {
    std::istringstream lines(dots_text);
    std::string line;
    std::size_t i = 0;
    while (std::getline(lines, line)) {
      std::istringstream numbers(line);
      std::string first;
      if (!(numbers >> first) || first[0] == ';') continue;
      double skipped;
      numbers >> skipped >> skipped >> skipped;
      for (std::size_t k = 0; k < per_dot; ++k) {
        double v = 0;
        numbers >> v;
        ASSERT_LT(i, file_dots.size());
        EXPECT_EQ(values[per_dot * i + k], static_cast<float>(v)) << "dot " << i << ", value " << k;
      }
      ++i;
    }
    EXPECT_EQ(i, file_dots.size());
  }

  // The same dots as a file of their exact values, and its glb.
  {
    std::string rounded;
    std::size_t next_group = 0;
    for (std::size_t i = 0; i < file_dots.size(); ++i) {
      if (next_group < groups.size() && groups[next_group] == i) {
        rounded += "\n";
        ++next_group;
      }
      if (far) {
        // The origin plus the page's float32, as the page's builder reads them.
        for (int k = 0; k < 3; ++k) rounded += exact(origin[k] + dots[4 * i + k]) + " ";
        rounded += exact(dots[4 * i + 3]) + " ";
      } else {
        for (int k = 0; k < 4; ++k) rounded += exact(dots[4 * i + k]) + " ";
      }
      for (std::size_t k = 0; k < per_dot; ++k) rounded += exact(values[per_dot * i + k]) + " ";
      rounded += "\n";
    }
    EXPECT_EQ(next_group, groups.size()) << "a group start beyond the dots";
    std::FILE* f = std::fopen((dir + "/rounded.klx").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(rounded.data(), 1, rounded.size(), f);
    std::fclose(f);
  }
  expect_page_builds_glbs_mesh(dir, "rounded.klx", options, far);
}

const MeshCase kMeshCases[] = {
    {"commented.klx", ""},
    {"helix.klx", ""},
    {"jagged.klx", ""},
    {"trefoil.klx", ""},
    {"two_groups.klx", ""},
    {"trefoil.klx", "--sides 5 /c /N Knot"},
    {"two_groups.klx", "--smooth 3 /m"},
    {"jagged.klx", "/c1 --smooth 2"},
    {"helix.klx", "/t /c"},
    {"generated", ""},
    {"generated", "--sides 3"},
    {"generated", "--sides 64 /c"},
    {"generated", "/m"},
    {"generated", "/p"},
    {"generated", "/t"},
    {"generated", "/t /c"},
    {"generated", "/c1"},
    {"generated", "--smooth 4"},
    {"generated", "--smooth 3 /c"},
    {"generated", "--smooth 2 /m /t"},
    {"generated", "--color value"},
    {"generated", "--color value --colormap rainbow --smooth 2"},
    {"generated rgb", "--color rgb /c"},
    {"generated rgb", "--color rgb --smooth 3"},
    {"generated", "--color chain /m --smooth 3"},
    {"generated", "--color group /c1"},
    {"generated 5 colours", "--color value"},
    {"generated rgb 4 colours", "--color rgb --smooth 2"},
    {"generated 280 colours", "--color value /c"},
    {"generated rgb 280 colours", "--color rgb"},
    {"generated far", ""},
    {"generated far", "--smooth 3 /c"},
    {"generated far", "/t /m"},
    {"generated tiny", "--color value --smooth 2"},
    {"generated rgb tiny", "--color rgb /c"},
};

INSTANTIATE_TEST_SUITE_P(DotsAndOptions, PageMesh, ::testing::ValuesIn(kMeshCases),
                         [](const auto& info) { return mesh_case_name(info.param); });

// A tree's page builds, vertex for vertex, the mesh --glb writes for the
// tree: its nodes rounded to float32 as the page holds them. The test reads
// the nodes, the parents and the types out of the page by their layout (one
// LEB128 number a node for the parent: 0 a root, 2d - 1 a parent d rows
// before, 2d one d rows after; the types as (nodes, type) pairs), checks them
// against the file, writes the rounded nodes as an SWC file of their exact
// decimal values with the file's own types, and compares its --glb with the
// arrays read back out of Chromium.

struct SwcRow {
  long id;
  int type;
  double x, y, z, r;
  long parent;
};

std::vector<SwcRow> read_swc_rows(const std::string& text) {
  std::vector<SwcRow> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    SwcRow row;
    if (line.empty() || line[0] == '#') continue;
    if (fields >> row.id >> row.type >> row.x >> row.y >> row.z >> row.r >> row.parent)
      rows.push_back(row);
  }
  return rows;
}

std::vector<std::uint64_t> leb128_numbers(const std::string& bytes) {
  std::vector<std::uint64_t> numbers;
  std::uint64_t v = 0;
  int shift = 0;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    shift += 7;
    if ((b & 0x80) == 0) {
      numbers.push_back(v);
      v = 0;
      shift = 0;
    }
  }
  return numbers;
}

// A generated forest of `n` nodes: the first tree grows from a three-point
// soma (type 1), or without `soma` from a dendrite's root; the nodes mostly follow their parent,
// every 13th starts a branch at an earlier node, the types run 3, 4 and 2
// in stretches; a second root half way. The last node's line comes first in
// the file (a child before its parent). `far` moves it millions from 0.
std::string generated_tree(int n, bool far, bool soma) {
  const double dx = far ? 4.1e6 : 0, dy = far ? -2.7e6 : 0, dz = far ? 3.3e6 : 0;
  std::vector<std::string> lines;
  char line[200];
  struct P {
    double x, y, z;
  };
  std::vector<P> at;
  const auto add = [&](int id, int type, P p, double r, int parent) {
    std::snprintf(line, sizeof line, "%d %d %.4f %.4f %.4f %.4f %d\n", id, type, dx + p.x, dy + p.y,
                  dz + p.z, r, parent);
    lines.push_back(line);
    at.push_back(p);
  };
  const int soma_type = soma ? 1 : 3;
  add(1, soma_type, {0, 0, 0}, 2, -1);
  add(2, soma_type, {0, -2, 0}, 2, 1);
  add(3, soma_type, {0, 2, 0}, 2, 1);
  for (int i = 4; i <= n; ++i) {
    const double t = i * 0.61;
    int parent = i - 1;
    if (i == 4) parent = 1;
    if (i % 13 == 0) parent = 1 + (i * 7) % (i - 1);
    if (parent == 2 || parent == 3) parent = 1;
    if (i == n / 2) parent = -1;
    const P& from = parent > 0 ? at[static_cast<std::size_t>(parent - 1)] : P{12, 0, 0};
    const P p = parent > 0 ? P{from.x + 1.6 * std::cos(t), from.y + 1.6 * std::sin(t),
                               from.z + 0.9 + 0.3 * std::sin(2 * t)}
                           : from;
    const int type = i < n / 3 ? 3 : i < 2 * n / 3 ? 4 : 2;
    add(i, type, p, 0.3 + 0.15 * std::sin(i * 0.8), parent);
  }
  std::string text = "# generated\n" + lines.back();
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) text += lines[i];
  return text;
}

struct TreeCase {
  const char* tree;  // an example's file name, "generated", "generated far" or "generated no soma"
  const char* options;
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.tree << " " << c.options; }

class TreeMesh : public ::testing::TestWithParam<TreeCase> {};

TEST_P(TreeMesh, IsGlbsMeshVertexForVertex) {
  REQUIRE_HTML();
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  const TreeCase& c = GetParam();
  const std::string source = c.tree;
  const bool far = source == "generated far";
  const std::string text = source.rfind("generated", 0) == 0
                               ? generated_tree(300, far, source != "generated no soma")
                               : read_file(kSourceDir + "/examples/" + source);
  ASSERT_FALSE(text.empty());
  {
    std::FILE* f = std::fopen((dir + "/tree.swc").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  const std::string options = c.options;
  std::string output;
  ASSERT_EQ(run_in(dir, quote(kKlyx) + " /I tree.swc /O page.html --html " + options, output), 0)
      << output;
  const std::string page = read_file(dir + "/page.html");
  const std::string facts = element_text(page, "klyx-facts");
  EXPECT_NE(facts.find("\"build\":{\"tree\":1,"), std::string::npos) << facts;
  EXPECT_EQ(tag_of(page, "klyx-glb"), std::string::npos) << "a tree's page holds no mesh";

  // The nodes in the file's order, each number its float32; far from 0, x,
  // y and z less the first root's.
  const std::vector<SwcRow> rows = read_swc_rows(text);
  ASSERT_FALSE(rows.empty());
  bool unpacked = false;
  const std::vector<float> nodes = unpack_columns(
      facts, "dot_columns", decode_base64(element_text(page, "klyx-dots")), rows.size(), unpacked);
  ASSERT_TRUE(unpacked) << facts;
  ASSERT_EQ(nodes.size(), 4 * rows.size());
  const std::vector<double> origin = json_numbers(facts, "origin");
  std::size_t first_root = 0;
  while (rows[first_root].parent != -1) ++first_root;
  const SwcRow o = far ? rows[first_root] : SwcRow{0, 0, 0, 0, 0, 0, 0};
  if (far) {
    EXPECT_EQ(origin, (std::vector<double>{o.x, o.y, o.z}));
  } else {
    EXPECT_TRUE(origin.empty()) << facts;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(nodes[4 * i], static_cast<float>(rows[i].x - o.x)) << "node " << i;
    EXPECT_EQ(nodes[4 * i + 1], static_cast<float>(rows[i].y - o.y)) << "node " << i;
    EXPECT_EQ(nodes[4 * i + 2], static_cast<float>(rows[i].z - o.z)) << "node " << i;
    EXPECT_EQ(nodes[4 * i + 3], static_cast<float>(rows[i].r)) << "node " << i;
  }
  // Each node's parent, as a row: the file's.
  const std::vector<std::uint64_t> parents =
      leb128_numbers(decode_base64(element_text(page, "klyx-parents")));
  ASSERT_EQ(parents.size(), rows.size());
  std::vector<long> parent_row(rows.size(), -1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::uint64_t v = parents[i];
    if (v != 0) {
      const long d = static_cast<long>(v / 2 + (v & 1));
      parent_row[i] = static_cast<long>(i) + ((v & 1) != 0 ? -d : d);
    }
    ASSERT_GE(parent_row[i], -1) << "node " << i;
    ASSERT_LT(parent_row[i], static_cast<long>(rows.size())) << "node " << i;
    EXPECT_EQ(parent_row[i] < 0 ? -1 : rows[static_cast<std::size_t>(parent_row[i])].id,
              rows[i].parent)
        << "node " << i;
  }
  // The types, where the page carries them, as runs that cover every node.
  const std::vector<std::uint64_t> runs =
      leb128_numbers(decode_base64(element_text(page, "klyx-types")));
  ASSERT_EQ(runs.size() % 2, 0u);
  std::vector<std::uint64_t> types;
  for (std::size_t k = 0; k < runs.size(); k += 2) types.insert(types.end(), runs[k], runs[k + 1]);
  const bool group = options.find("--color group") != std::string::npos;
  bool soma = false;
  for (const SwcRow& row : rows) soma = soma || row.type == 1;
  EXPECT_EQ(!types.empty(), group || soma) << "the types travel when the tube needs them";
  if (!types.empty()) {
    ASSERT_EQ(types.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Under --color group each type; else whether the node is a soma's.
      const std::uint64_t want =
          group ? static_cast<std::uint64_t>(rows[i].type) : rows[i].type == 1;
      EXPECT_EQ(types[i], want) << "node " << i;
    }
  }

  // The same tree from a file of the exact rounded values, with the file's
  // own types, and its glb.
  {
    std::string rounded;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      rounded += std::to_string(i + 1) + " " + std::to_string(rows[i].type) + " ";
      for (int k = 0; k < 3; ++k) {
        rounded += (far ? exact(origin[k] + nodes[4 * i + k]) : exact(nodes[4 * i + k])) + " ";
      }
      rounded += exact(nodes[4 * i + 3]) + " " +
                 std::to_string(parent_row[i] < 0 ? -1 : parent_row[i] + 1) + "\n";
    }
    std::FILE* f = std::fopen((dir + "/rounded.swc").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(rounded.data(), 1, rounded.size(), f);
    std::fclose(f);
  }
  expect_page_builds_glbs_mesh(dir, "rounded.swc", options, far);
}

const TreeCase kTreeCases[] = {
    {"neuron.swc", ""},
    {"neuron.swc", "--smooth 3"},
    {"neuron.swc", "--color group --sides 8"},
    {"neuron.swc", "--color chain --colormap rainbow --smooth 2"},
    {"generated", ""},
    {"generated", "--smooth 4"},
    {"generated", "--color value /m"},
    {"generated", "--color group --smooth 2"},
    {"generated", "/t --sides 5"},
    {"generated", "/p"},
    {"generated", "/c1 --smooth 2"},
    {"generated far", ""},
    {"generated far", "--smooth 3 --color chain"},
    {"generated no soma", ""},
    {"generated no soma", "--smooth 2 --color value"},
};

INSTANTIATE_TEST_SUITE_P(TreesAndOptions, TreeMesh, ::testing::ValuesIn(kTreeCases),
                         [](const auto& info) {
                           return test_name(std::string(info.param.tree) + " " +
                                            info.param.options);
                         });

}  // namespace
}  // namespace klyx_browser
