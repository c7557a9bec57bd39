#include "scene/languages/html_page.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

// A square of two triangles in two pieces' worth of calls.
template <typename Sink>
void hand_square(Sink& sink) {
  const MeshVertex corners[4] = {{0, 0, 0, 0, 0, 1, 1, 1, 1},
                                 {1, 0, 0, 0, 0, 1, 1, 1, 1},
                                 {1, 1, 0.5, 0, 0, 1, 1, 1, 1},
                                 {0, 1, -0.25, 0, 0, 1, 1, 1, 1}};
  sink.begin_piece();
  for (const MeshVertex& v : corners) sink.add_vertex(v);
  sink.add_triangle(0, 1, 2, corners[0], corners[1], corners[2]);
  sink.end_piece();
  sink.begin_piece();
  sink.add_triangle(0, 2, 3, corners[0], corners[2], corners[3]);
  sink.end_piece();
  sink.finish();
}

// The page holds, byte for byte, the glb that the glb writer writes for the
// same mesh, and the caption counts its triangles and the dots it was told.
TEST(HtmlMesh, HoldsTheGlbOfTheSameMesh) {
  std::string glb;
  {
    Writer out(&glb);
    GlbMeshWriter writer(out, "Knot");
    hand_square(writer);
  }
  ASSERT_GT(glb.size(), 12u);
  std::string page;
  {
    Writer out(&page);
    HtmlMeshWriter writer(out, "Knot", "/* viewer */");
    writer.set_dot_count(7);
    hand_square(writer);
    EXPECT_EQ(writer.vertex_count(), 4u);
    EXPECT_EQ(writer.triangle_count(), 2u);
    out.flush();
    EXPECT_FALSE(out.failed());
  }
  EXPECT_EQ(decode_base64(element(page, "<script type=\"text/plain\" id=\"klyx-glb\">")), glb);
  EXPECT_EQ(element(page, "<script type=\"application/json\" id=\"klyx-facts\">"),
            "{\"name\":\"Knot\",\"dots\":7,\"triangles\":2}");
  EXPECT_EQ(element(page, "<script>\n"), "/* viewer */\n");
}

// With nowhere to hold the glb the page is not written, and the output fails.
TEST(HtmlMesh, FailsTheOutputWhenTheGlbCannotBeHeld) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", "/nonexistent/klyx", 1);
  std::string page;
  Writer out(&page);
  {
    HtmlMeshWriter writer(out, "Knot", "");
    hand_square(writer);
  }
  if (old != nullptr)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_TRUE(out.failed());
  out.flush();
  EXPECT_EQ(page, "");
}

}  // namespace
}  // namespace klyx
