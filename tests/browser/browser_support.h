// Headless Chromium for the page tests: loading a page, taking its
// screenshot, and comparing silhouettes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "png_read.h"

namespace klyx_browser {

/// The screenshot's size. Headless Chromium gives a window no narrower than
/// 500 pixels, so the pictures are larger than the ray tracer's tests use.
constexpr int kShotWidth = 640;
constexpr int kShotHeight = 480;

/// The browser to run: $CHROMIUM, else chromium or chromium-browser on the
/// PATH; empty when there is none.
const std::string& chromium();

/// The node that drives it over its debugging pipe (drive.mjs): $NODE, else
/// node or nodejs on the PATH; empty when there is none.
const std::string& node();

#define REQUIRE_CHROMIUM()                                                                  \
  do {                                                                                      \
    if (::klyx_browser::chromium().empty()) GTEST_SKIP() << "chromium not found; skipping"; \
    if (::klyx_browser::node().empty()) GTEST_SKIP() << "node not found; skipping";         \
  } while (0)

/// A fresh directory, removed when the test passes and kept when it fails.
class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// Runs a shell command in `dir`; returns its exit code, and its standard
/// output and error together in `output`.
int run_in(const std::string& dir, const std::string& command, std::string& output);
std::string quote(const std::string& text);
std::string read_file(const std::string& path);

/// What a page showed once loaded.
struct PageRun {
  int exit_code = -1;
  std::string dom;        // the document after its scripts ran
  std::string status;     // <html data-status>: "ready" or "error: ..."
  std::string resources;  // <html data-resources>: how many resources it fetched
  std::string console;    // the console lines of Chromium's log
  std::string log;        // all of Chromium's log
};

/// Loads `page` (a path) with `fragment` ("" or "#...") and reads its DOM.
PageRun load_page(const std::string& dir, const std::string& page, const std::string& fragment);

/// Ready, with no console line and no resource fetched.
::testing::AssertionResult LoadedCleanly(const PageRun& run);

/// The value of attribute `name` on the document's <html> element.
std::string html_attribute(const std::string& dom, const std::string& name);

/// Takes a kShotWidth × kShotHeight screenshot of `page` with `fragment`.
bool screenshot(const std::string& dir, const std::string& page, const std::string& fragment,
                RgbPicture& shot);

/// Which pixels of a picture show the object.
struct Silhouette {
  Silhouette(int w, int h) : width(w), height(h), on(static_cast<std::size_t>(w) * h, 0) {}
  int width, height;
  std::vector<char> on;
  bool at(int x, int y) const { return on[static_cast<std::size_t>(y) * width + x] != 0; }
  void set(int x, int y) { on[static_cast<std::size_t>(y) * width + x] = 1; }
  int count() const;
};

/// The pixels of a screenshot that differ from its top left corner's, which
/// shows the page's plain background.
Silhouette silhouette_of(const RgbPicture& shot);

/// Pixels where one silhouette shows the object and the other shows it at no
/// pixel within one pixel of it (the eight around and itself), both ways.
int count_misses(const Silhouette& a, const Silhouette& b);

/// Pixels where one silhouette shows the object and the other does not.
int count_differences(const Silhouette& a, const Silhouette& b);

}  // namespace klyx_browser
