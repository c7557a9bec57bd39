#include "scene/languages/html_page.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "dots/line_source.h"
#include "dots/validate.h"
#include "run/options.h"

namespace klyx {
namespace {

std::string page_of(const PageFacts& facts, const std::string& glb, std::string_view script,
                    bool* read = nullptr) {
  std::FILE* in = std::tmpfile();
  EXPECT_NE(in, nullptr);
  if (in == nullptr) return "";
  std::fwrite(glb.data(), 1, glb.size(), in);
  std::rewind(in);
  std::string page;
  {
    Writer out(&page);
    const bool ok = write_html_page(out, facts, in, script);
    if (read != nullptr) *read = ok;
  }
  std::fclose(in);
  return page;
}

std::string element(const std::string& page, const std::string& opening) {
  const std::size_t start = page.find(opening);
  if (start == std::string::npos) return "(no " + opening + ")";
  const std::size_t from = start + opening.size();
  return page.substr(from, page.find("</script>", from) - from);
}

// The mesh goes in as base64 text, the facts as JSON, the script whole, each
// in its own element, and the page is a whole document.
TEST(HtmlPage, HoldsTheMeshTheFactsAndTheScript) {
  bool read = false;
  const std::string page = page_of({"YourThing", 3, 5056}, "foobar", "console.log(1);", &read);
  EXPECT_TRUE(read);
  EXPECT_EQ(
      page.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n", 0), 0u);
  EXPECT_NE(page.find("<title>YourThing \xe2\x80\x94 klyx</title>"), std::string::npos);
  EXPECT_EQ(element(page, "<script type=\"text/plain\" id=\"klyx-glb\">"), "Zm9vYmFy");
  EXPECT_EQ(element(page, "<script type=\"application/json\" id=\"klyx-facts\">"),
            "{\"name\":\"YourThing\",\"dots\":3,\"triangles\":5056}");
  EXPECT_EQ(element(page, "<script>\n"), "console.log(1);\n");
  const std::string tail = "</script>\n</body>\n</html>\n";
  EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
}

// Under --smooth the facts hold the file's dots and those drawn; without it
// they are as they were.
TEST(HtmlPage, TheSmoothedCountsJoinTheFacts) {
  const std::string page = page_of({"P", 712, 20, 3532, 4}, "", "");
  EXPECT_EQ(element(page, "<script type=\"application/json\" id=\"klyx-facts\">"),
            "{\"name\":\"P\",\"dots\":712,\"triangles\":20,\"drawn\":3532,\"smooth\":4}");
  const std::string plain = page_of({"P", 712, 20, 712, 0}, "", "");
  EXPECT_EQ(element(plain, "<script type=\"application/json\" id=\"klyx-facts\">"),
            "{\"name\":\"P\",\"dots\":712,\"triangles\":20}");
}

// A name with markup in it can neither end an element nor break the JSON.
TEST(HtmlPage, EscapesTheNameInTheTitleAndInTheJson) {
  const std::string page = page_of({"a</script>\"&'\\\t", 1, 0}, "", "");
  EXPECT_NE(page.find("<title>a&lt;/script&gt;&quot;&amp;&#39;\\\t \xe2\x80\x94 klyx</title>"),
            std::string::npos);
  EXPECT_EQ(element(page, "<script type=\"application/json\" id=\"klyx-facts\">"),
            "{\"name\":\"a\\u003c/script\\u003e\\\"\\u0026'\\\\\\u0009\",\"dots\":1,"
            "\"triangles\":0}");
  EXPECT_EQ(element(page, "<script type=\"text/plain\" id=\"klyx-glb\">"), "");
}

TEST(HtmlPage, ReportsAMeshThatCannotBeRead) {
  std::FILE* in = std::fopen("/dev/null", "w");
  ASSERT_NE(in, nullptr);
  std::string page;
  Writer out(&page);
  EXPECT_FALSE(write_html_page(out, {"YourThing", 1, 1}, in, ""));
  std::fclose(in);
}

// Reads base64 text back into bytes (the page's glb), by the alphabet's
// order: A-Z are 0-25, a-z 26-51, 0-9 52-61, "+" 62, "/" 63.
std::string decode_base64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<unsigned>(value(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>(bits >> count & 0xff);
    }
  }
  return bytes;
}

// Dots handed on from memory, as a file's lines would give them.
class ListedDots final : public DotSource {
 public:
  struct Listed {
    DotRecord dot;
    bool after_empty_line;
    double values[kMaxColourValues];
  };
  explicit ListedDots(std::vector<Listed> dots) : dots_(std::move(dots)) {}
  bool next_dot(DotRecord& dot, bool& new_group, double* values) override {
    if (next_ == dots_.size()) return false;
    const Listed& d = dots_[next_++];
    dot = d.dot;
    new_group = d.after_empty_line;
    for (int i = 0; i < kMaxColourValues; ++i) values[i] = d.values[i];
    return true;
  }

 private:
  std::vector<Listed> dots_;
  std::size_t next_ = 0;
};

// Takes every dot of `recorder` as the walk would.
// Codes packed as the page packs its columns: each code's bits from its
// lowest, the stream's bits from each byte's lowest, zeros to the last byte.
std::string packed(const std::vector<std::pair<std::uint64_t, int>>& codes) {
  std::string bytes;
  int bit = 0;
  for (const auto& [code, bits] : codes) {
    for (int i = 0; i < bits; ++i, ++bit) {
      if (bit % 8 == 0) bytes.push_back('\0');
      if ((code >> i) & 1) bytes.back() = static_cast<char>(bytes.back() | (1 << (bit % 8)));
    }
  }
  return bytes;
}

void take_all(PageDotRecorder& recorder, int) {
  DotRecord dot;
  double values[kMaxColourValues];
  for (;;) {
    bool new_group = false;
    if (!recorder.next_dot(dot, new_group, values)) break;
  }
}

// The page holds each dot rounded to float32 (0.1 is not one), the group
// starts (an empty line before the first dot begins none), the colour values,
// the facts and options as JSON, the builder as base64 and the script whole.
// The dots' and the values' numbers are short decimals, so they travel as
// integers: x 1, 10, 40 (tenths) as steps 0, 9, 30 from 1 in 5 bits (the
// numbers themselves would take 6); y 2, 2, 5 less 2 in 2 bits (steps would
// take as many); z -3, 3, 6 as steps 0, 6, 3 from -3 in 3 bits; the radii
// 500, 1, 7000 (thousandths) less 1 in 13 bits; the values 25, 200, -100
// (hundredths) less -100 in 9 bits.
TEST(HtmlMesh, HoldsTheRoundedDotsTheFactsAndTheBuilder) {
  ListedDots file({{{0.1, 2, -3, 0.5}, true, {0.25}},
                   {{1, 2, 3, 1e-3}, false, {2}},
                   {{4, 5, 6, 7}, true, {-1}}});
  PageDotRecorder recorder(file, VALUE_COLOUR);
  DotRecord dot;
  bool new_group = false;
  double values[kMaxColourValues];
  ASSERT_TRUE(recorder.next_dot(dot, new_group, values));
  EXPECT_FALSE(new_group);
  EXPECT_EQ(dot.x, static_cast<double>(0.1f));  // the walk goes on with the rounded dot
  EXPECT_NE(dot.x, 0.1);
  take_all(recorder, 1);
  EXPECT_EQ(recorder.dots(), 3u);
  EXPECT_EQ(recorder.group_starts(), 1u);

  RunOptions options;
  options.target = HTML;
  options.object_name = "Knot";
  options.sides = 5;
  options.smooth_steps = 2;
  options.close_loop = 1;
  options.colour = VALUE_COLOUR;
  std::string page;
  {
    Writer out(&page);
    HtmlMeshWriter writer(out, options, recorder, "/* viewer */", "wasm!");
    writer.begin_piece();
    writer.add_vertex({});
    writer.add_vertex({});
    writer.add_vertex({});
    writer.add_triangle(0, 1, 2, {}, {}, {});
    writer.end_piece();
    writer.note_dots(3, 9, 2);
    writer.finish();
    out.flush();
    EXPECT_FALSE(out.failed());
  }
  EXPECT_EQ(element(page, "<script type=\"application/json\" id=\"klyx-facts\">"),
            "{\"name\":\"Knot\",\"build\":{\"dots\":3,\"groups\":1,\"sides\":5,\"smooth\":2,"
            "\"close\":1,\"multiple\":0,\"spheres\":0,\"connectors\":0,\"cylinders\":0,"
            "\"colour\":2,\"map\":0,\"dot_columns\":[[1,5,0,1,1,0],[0,2,2,0,0,0],"
            "[0,3,0,1,-3,0],[3,13,1,0,0,0]],\"value_columns\":[[2,9,-100,0,0,0]]},"
            "\"vertices\":3,\"dots\":3,\"triangles\":1,\"drawn\":9,\"smooth\":2}");
  EXPECT_EQ(decode_base64(element(page, "<script type=\"text/plain\" id=\"klyx-dots\">")),
            packed({{0, 5},
                    {0, 2},
                    {0, 3},
                    {499, 13},  //
                    {9, 5},
                    {0, 2},
                    {6, 3},
                    {0, 13},  //
                    {30, 5},
                    {3, 2},
                    {3, 3},
                    {6999, 13}}));
  const std::string groups =
      decode_base64(element(page, "<script type=\"text/plain\" id=\"klyx-groups\">"));
  EXPECT_EQ(groups, std::string("\x02\0\0\0", 4));
  EXPECT_EQ(decode_base64(element(page, "<script type=\"text/plain\" id=\"klyx-values\">")),
            packed({{125, 9}, {300, 9}, {0, 9}}));
  EXPECT_EQ(element(page, "<script type=\"text/plain\" id=\"klyx-builder\">"), "d2FzbSE=");
  EXPECT_EQ(element(page, "<script>\n"), "/* viewer */\n");
  EXPECT_EQ(page.find("klyx-glb"), std::string::npos);
}

// A first dot far from 0 for its size is the page's origin: the page holds
// the others less it, and the walk (and the ring's last dot it reads under
// /c --smooth) goes on with the origin plus those, rounded to float32.
TEST(HtmlMesh, FarDotsCountFromTheFirst) {
  const double x0 = 4100000.3, y0 = -2700000.7, z0 = 0.1;
  ListedDots file({{{x0, y0, z0, 0.5}, false, {}}, {{x0 + 1.1, y0 + 0.3, z0, 0.5}, false, {}}});
  DotRecord ring_last(x0 + 1.1, y0 + 0.3, z0, 0.5);
  PageDotRecorder recorder(file, NO_COLOUR, &ring_last);
  DotRecord dot;
  bool new_group = false;
  double values[kMaxColourValues];
  ASSERT_TRUE(recorder.next_dot(dot, new_group, values));
  ASSERT_TRUE(recorder.has_origin());
  EXPECT_EQ(recorder.origin()[0], x0);
  EXPECT_EQ(recorder.origin()[1], y0);
  EXPECT_EQ(recorder.origin()[2], z0);
  EXPECT_EQ(dot.x, x0);  // the origin plus a float32 0
  const double second_x = x0 + static_cast<double>(static_cast<float>(x0 + 1.1 - x0));
  EXPECT_EQ(ring_last.x, second_x);
  EXPECT_NE(ring_last.x, static_cast<double>(static_cast<float>(x0 + 1.1)));  // not float32's grid
  ASSERT_TRUE(recorder.next_dot(dot, new_group, values));
  EXPECT_EQ(dot.x, second_x);
  EXPECT_EQ(dot.y, y0 + static_cast<double>(static_cast<float>(y0 + 0.3 - y0)));

  // Near 0 nothing moves: no origin, plain float32.
  ListedDots near({{{1.1, 2, 3, 0.5}, false, {}}});
  PageDotRecorder plain(near, NO_COLOUR);
  ASSERT_TRUE(plain.next_dot(dot, new_group, values));
  EXPECT_FALSE(plain.has_origin());
  EXPECT_EQ(dot.x, static_cast<double>(1.1f));
}

// The colours travel as they are, or as a table of the distinct ones (in the
// order they came) and each dot's number in it, one byte while there are at
// most 256, else two: whichever is smaller; more than 65,536 never. The
// values (k + 1) / 1024 need 10 places, too many to pack: they travel as
// float32, 4 bytes each; k / 4 packs in 7 bits.
TEST(HtmlMesh, CarriesFewColoursAsATable) {
  struct Case {
    ColourMode mode;
    int dots, colours;
    bool short_decimals;
    int index_bytes;
  };
  const Case cases[] = {
      {VALUE_COLOUR, 3, 3, false, 0},         // a table of 3 and 3 bytes > 12 bytes as they are
      {VALUE_COLOUR, 40, 5, false, 1},        // 20 + 40 < 160
      {VALUE_COLOUR, 40, 5, true, 0},         // 20 + 40 > 35 packed
      {RGB_COLOUR, 600, 280, false, 2},       // 3,360 + 1,200 < 7,200
      {VALUE_COLOUR, 600, 280, false, 2},     // 1,120 + 1,200 < 2,400
      {VALUE_COLOUR, 600, 500, false, 0},     // 2,000 + 1,200 > 2,400
      {VALUE_COLOUR, 70000, 65537, false, 0}  // too many for two bytes
  };
  for (const Case& c : cases) {
    std::vector<ListedDots::Listed> listed;
    for (int i = 0; i < c.dots; ++i) {
      const double k = i % c.colours;
      if (c.short_decimals) {
        listed.push_back({{1.0 * i, 0, 0, 1}, false, {k / 4}});
      } else {
        listed.push_back(
            {{1.0 * i, 0, 0, 1}, false, {(k + 1) / 1024, (k + 2) / 1024, (k + 3) / 1024}});
      }
    }
    ListedDots file(listed);
    PageDotRecorder recorder(file, c.mode);
    take_all(recorder, 0);
    std::string page;
    {
      Writer out(&page);
      RunOptions options;
      options.colour = c.mode;
      HtmlMeshWriter writer(out, options, recorder, "", "");
      writer.finish();
      out.flush();
      EXPECT_FALSE(out.failed());
    }
    const std::string facts = element(page, "<script type=\"application/json\" id=\"klyx-facts\">");
    EXPECT_EQ(facts.find("index_bytes") == std::string::npos, c.index_bytes == 0)
        << c.dots << " dots, " << c.colours << ": " << facts;
    EXPECT_EQ(facts.find("value_columns") == std::string::npos, c.index_bytes != 0) << facts;
    if (c.index_bytes == 0) continue;
    const int per = c.mode == RGB_COLOUR ? 3 : 1;
    ASSERT_EQ(recorder.palette().size(), static_cast<std::size_t>(per * c.colours));
    EXPECT_EQ(recorder.palette()[per * 3], static_cast<float>(4.0 / 1024));
    const std::string index =
        decode_base64(element(page, "<script type=\"text/plain\" id=\"klyx-colour-index\">"));
    ASSERT_EQ(index.size(), static_cast<std::size_t>(c.dots * c.index_bytes));
    // Dot colours + 3 is colour 3 again.
    const std::size_t at = static_cast<std::size_t>((c.colours + 3) * c.index_bytes);
    EXPECT_EQ(static_cast<unsigned char>(index[at]), 3);
    EXPECT_EQ(decode_base64(element(page, "<script type=\"text/plain\" id=\"klyx-values\">")),
              std::string(reinterpret_cast<const char*>(recorder.palette().data()),
                          recorder.palette().size() * sizeof(float)));
    EXPECT_NE(page.find("\"palette\":" + std::to_string(c.colours) +
                        ",\"index_bytes\":" + std::to_string(c.index_bytes)),
              std::string::npos);
  }
}

// A page whose dots cannot all travel in it is not written whole, and its
// output fails: a dot beyond float32 (no page at all); nowhere to hold the
// dots (no temporary directory: no page at all); the dots' file unreadable
// when the page copies it in (nothing after the dots).
TEST(HtmlMesh, FailsTheOutputWhenItsDotsCannotAllTravel) {
  enum Fault { BEYOND_FLOAT32, NOWHERE_TO_HOLD, UNREADABLE };
  struct Case {
    const char* name;
    Fault fault;
    double first_x;
  };
  const Case cases[] = {
      {"a dot beyond float32", BEYOND_FLOAT32, 1e39},
      {"no temporary directory", NOWHERE_TO_HOLD, 1},
      {"the dots' file unreadable", UNREADABLE, 1},
  };
  RunOptions options;
  for (const Case& c : cases) {
    ListedDots file({{{c.first_x, 2, 3, 1}, false, {}}, {{4, 5, 6, 1}, false, {}}});
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old != nullptr ? old : "";
    if (c.fault == NOWHERE_TO_HOLD) setenv("TMPDIR", "/nonexistent/klyx", 1);
    PageDotRecorder recorder(file, NO_COLOUR);
    if (old != nullptr)
      setenv("TMPDIR", saved.c_str(), 1);
    else
      unsetenv("TMPDIR");
    take_all(recorder, 0);
    EXPECT_EQ(recorder.out_of_range(), c.fault == BEYOND_FLOAT32) << c.name;
    if (c.fault == UNREADABLE) {
      recorder.dot_part.out.flush();
      // The dots' file turns write-only under the recorder: reading it back fails.
      const int write_only = open("/dev/null", O_WRONLY);
      ASSERT_GE(write_only, 0);
      ASSERT_GE(dup2(write_only, fileno(recorder.dot_part.file.get())), 0);
      close(write_only);
    }
    std::string page;
    Writer out(&page);
    HtmlMeshWriter writer(out, options, recorder, "", "");
    writer.finish();
    EXPECT_TRUE(out.failed()) << c.name;
    out.flush();
    EXPECT_EQ(page.find("klyx-groups"), std::string::npos) << c.name << ": the page went on";
    if (c.fault != UNREADABLE) {
      EXPECT_EQ(page, "") << c.name;
    }
  }
}

// The page of a whole run: its facts as JSON text.
std::string facts_of_page(const std::string& dots, std::vector<std::string> arguments) {
  arguments.push_back("--html");
  const ParseOutcome parsed = parse_command_line(arguments);
  EXPECT_EQ(parsed.status, ParseStatus::RUN);
  std::string bytes = dots;
  std::FILE* stream = fmemopen(bytes.data(), bytes.size(), "r");
  std::string page, console;
  {
    Writer scene(&page);
    Writer out(&console);
    LineSource source(stream);
    DotsFacts facts;
    EXPECT_TRUE(validate_dots_file(source, out, "dots", ProgressGate(), &facts));
    LineDotSource file_dots(source, facts.colour_values);
    write_page(file_dots, scene, out, parsed.options, facts);
    scene.flush();
    EXPECT_FALSE(scene.failed());
  }
  std::fclose(stream);
  return element(page, "<script type=\"application/json\" id=\"klyx-facts\">");
}

// The caption counts the dots the page draws: under /t the ends of the
// connectors, a chain's first dot once, also where /c comes back to it; under
// --smooth the file's, then those drawn with the inserted ones. The count
// reaches the page, which is written at the end.
TEST(HtmlMesh, TheCaptionCountsTheDotsDrawn) {
  const std::string three = "0 0 0 1\n2 0 0 1\n2 2 0 0.5\n";
  const std::string groups = "0 0 0 1\n2 0 0 1\n\n5 0 0 1\n7 0 0 1\n";
  struct Case {
    const std::string& dots;
    std::vector<std::string> options;
    const char* counted;
  };
  const Case cases[] = {
      {three, {}, "\"dots\":3,\"triangles\":"},
      {three, {"/p"}, "\"dots\":3,\"triangles\":"},
      {three, {"/t"}, "\"dots\":3,\"triangles\":"},
      {three, {"/t", "/c"}, "\"dots\":3,\"triangles\":"},
      {three, {"--smooth", "2"}, "\"drawn\":7,\"smooth\":2}"},
      {groups, {"/t", "/m"}, "\"dots\":4,\"triangles\":"},
      {groups, {"/t", "/c"}, "\"dots\":4,\"triangles\":"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& o : c.options) shown += o + " ";
    // The caption's count, not the builder's count of the file's dots.
    const std::string facts = facts_of_page(c.dots, c.options);
    EXPECT_NE(facts.find(c.counted), std::string::npos) << shown << ": " << facts;
  }
}

}  // namespace
}  // namespace klyx
