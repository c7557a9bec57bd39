/*
 * Drives headless Chromium over a page and turns the outcome into values a test can assert on.
 * load_page and screenshot each build a shell line with chromium_command, pass it to run_in, and
 * then read back what the run left in the work directory: a DOM dump with its log, or a PNG.
 * LoadedCleanly judges the dump, while silhouette_of reduces a picture to a mask for count_misses
 * and count_differences to compare.
 */
#include "browser_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../find_program.h"

namespace klyx_browser {

namespace {

// Headless, WebGL on the CPU, every host name unresolvable, nothing of its
// own fetched in the background, and a fresh profile each time. The sandbox
// cannot run as root. drive.mjs starts it and waits for the page to say it
// is ready: a page builds its tube in a worker after it has loaded.
std::string chromium_command(const std::string& dir, const std::string& mode,
                             const std::string& url, const std::string& png) {
  // Callers append further browser flags, and load_page a redirect, so the string has to end among
  // Chromium's arguments. `mode` goes in unquoted and must be a plain word. A run that hangs is
  // ended after 120 seconds and shows up as a nonzero exit code.
  std::string command = "timeout 120 " + quote(node()) + " " +
                        quote(std::string(KLYX_SOURCE_DIR) + "/tests/browser/drive.mjs") + " " +
                        mode + " " + quote(url) + " " + quote(png) + " " + quote(chromium()) +
                        " --headless --use-angle=swiftshader --enable-unsafe-swiftshader"
                        " --host-resolver-rules='MAP * ~NOTFOUND' --disable-background-networking"
                        " --disable-component-update --no-first-run --no-default-browser-check"
                        " --hide-scrollbars --user-data-dir=" +
                        quote(dir + "/profile");
  if (geteuid() == 0) command += " --no-sandbox";
  return command;
}

std::string page_url(const std::string& page, const std::string& fragment) {
  // `fragment` is appended as it stands, so it brings its own '#'.
  return "file://" + std::filesystem::absolute(page).string() + fragment;
}

}  // namespace

const std::string& chromium() {
  // The search runs once per process; the static string also keeps the returned reference valid.
  static const std::string found =
      klyx_test::find_program("CHROMIUM", {"chromium", "chromium-browser"});
  return found;
}

const std::string& node() {
  static const std::string found = klyx_test::find_program("NODE", {"node", "nodejs"});
  return found;
}

WorkDir::WorkDir() {
  std::string base = testing::TempDir();
  if (base.empty() || base.back() != '/') base += '/';
  // mkdtemp overwrites the six X's in place, hence the writable, NUL-terminated copy. If it fails,
  // path_ stays empty and the destructor has nothing to remove.
  std::string pattern = base + "klyx_browser_XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

WorkDir::~WorkDir() {
  if (path_.empty()) return;
  if (::testing::Test::HasFailure()) {
    std::printf("files of the failed test kept in %s\n", path_.c_str());
  } else {
    // With an error_code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

std::string quote(const std::string& text) {
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the text, adds an escaped
  // quote and reopens: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `dir` must be absolute, since the log's path is resolved after the cd. Redirects inside
// `command` win over the outer one, which collects whatever remains. Returns -1 when the shell did
// not exit normally.
int run_in(const std::string& dir, const std::string& command, std::string& output) {
  const std::string log = dir + "/command.log";
  const std::string line =
      "cd " + quote(dir) + " && ( " + command + " ) >" + quote(log) + " 2>&1 </dev/null";
  const int status = std::system(line.c_str());
  output = read_file(log);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string html_attribute(const std::string& dom, const std::string& name) {
  const std::size_t tag = dom.find("<html");
  if (tag == std::string::npos) return "";
  const std::size_t tag_end = dom.find('>', tag);
  // The leading space keeps a name from matching the tail of a longer one, as "status" would in
  // "data-status".
  const std::string key = " " + name + "=\"";
  const std::size_t at = dom.find(key, tag);
  // A match beyond the tag's '>' belongs to some later element. An absent attribute and an empty
  // one both give "".
  if (at == std::string::npos || at > tag_end) return "";
  const std::size_t from = at + key.size();
  return dom.substr(from, dom.find('"', from) - from);
}

PageRun load_page(const std::string& dir, const std::string& page, const std::string& fragment) {
  PageRun run;
  const std::string dom_path = dir + "/dom.html";
  std::string output;
  // The redirect sends standard output to dom.html, leaving only standard error for the log
  // searched below.
  run.exit_code = run_in(dir,
                         chromium_command(dir, "dom", page_url(page, fragment), "-") +
                             " --enable-logging=stderr --v=0 >" + quote(dom_path),
                         output);
  run.log = output;
  run.dom = read_file(dom_path);
  run.status = html_attribute(run.dom, "data-status");
  run.resources = html_attribute(run.dom, "data-resources");
  // Every console message the page makes, whatever its level, is logged as
  // "...:CONSOLE..."; the viewer itself writes none when all goes well.
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line))
    if (line.find(":CONSOLE") != std::string::npos) run.console += line + "\n";
  return run;
}

::testing::AssertionResult LoadedCleanly(const PageRun& run) {
  if (run.exit_code != 0)
    return ::testing::AssertionFailure() << "chromium exited with " << run.exit_code << "\n"
                                         << run.log;
  if (run.status != "ready")
    return ::testing::AssertionFailure() << "status \"" << run.status << "\"\n" << run.console;
  if (!run.console.empty())
    return ::testing::AssertionFailure() << "console messages:\n" << run.console;
  // Compared as text, so a page that never set the attribute fails too.
  if (run.resources != "0")
    return ::testing::AssertionFailure() << run.resources << " resources fetched";
  return ::testing::AssertionSuccess();
}

bool screenshot(const std::string& dir, const std::string& page, const std::string& fragment,
                RgbPicture& shot) {
  const std::string png = dir + "/shot.png";
  // A picture left by an earlier run must not pass for this one's.
  std::remove(png.c_str());
  std::string output;
  const int code =
      run_in(dir,
             chromium_command(dir, "screenshot", page_url(page, fragment), png) +
                 " --window-size=" + std::to_string(kShotWidth) + "," + std::to_string(kShotHeight),
             output);
  std::string error;
  if (code != 0 || !read_png(read_file(png), shot, error)) {
    ADD_FAILURE() << "no screenshot (exit " << code << ") " << error << "\n" << output;
    return false;
  }
  return true;
}

int Silhouette::count() const {
  int n = 0;
  for (char c : on) n += c;
  return n;
}

// The top left pixel is taken as the background, so the object must not cover that corner. A
// difference of one step in one channel already sets a pixel.
Silhouette silhouette_of(const RgbPicture& shot) {
  Silhouette s(shot.width, shot.height);
  const std::uint8_t* background = shot.at(0, 0);
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      if (std::memcmp(shot.at(x, y), background, 3) != 0) s.set(x, y);
  return s;
}

// Both pictures must have the same size. An edge moved by one pixel costs nothing; moved by three,
// it costs two misses a row. The count is not symmetric: a line one pixel wide found only in `b`
// is forgiven, but found only in `a` it is counted, so swapping the arguments can change the
// result.
int count_misses(const Silhouette& a, const Silhouette& b) {
  int misses = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (a.at(x, y) == b.at(x, y)) continue;
      // Forgiven when the other picture shows the same within one pixel.
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy) {
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= a.width || ny >= a.height) continue;
          near = b.at(nx, ny) == a.at(x, y);
        }
      }
      misses += !near;
    }
  }
  return misses;
}

// Unlike count_misses this forgives no shift; `b` needs at least as many pixels as `a`.
int count_differences(const Silhouette& a, const Silhouette& b) {
  int count = 0;
  for (std::size_t i = 0; i < a.on.size(); ++i) count += a.on[i] != b.on[i];
  return count;
}

}  // namespace klyx_browser
