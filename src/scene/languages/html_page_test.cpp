#include "scene/languages/html_page.h"

#include <gtest/gtest.h>

#include <cstdio>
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

}  // namespace
}  // namespace klyx
