#include "scene/languages/html_page.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "format/spool.h"
#include "scene/languages/base64.h"

namespace klyx {

namespace {

// The page's fixed texts, in the order the page has them. The canvas fills
// the window; the caption sits in its lower left corner.
constexpr std::string_view kHead =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<meta name=\"generator\" content=\"klyx\">\n"
    "<title>";
constexpr std::string_view kAfterTitle =
    "</title>\n"
    "<style>\n"
    "html, body { margin: 0; height: 100%; overflow: hidden; background: #f2f1ec; }\n"
    "canvas { display: block; touch-action: none; }\n"
    "#caption { position: fixed; left: 12px; bottom: 10px; font: 13px/1.3 system-ui, sans-serif;"
    " color: #333; pointer-events: none; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<div id=\"caption\"></div>\n"
    "<noscript>This page shows a 3D object and needs JavaScript.</noscript>\n"
    "<script type=\"application/json\" id=\"klyx-facts\">";
constexpr std::string_view kBeforeGlb =
    "</script>\n"
    "<script type=\"text/plain\" id=\"klyx-glb\">";
constexpr std::string_view kBeforeScript =
    "</script>\n"
    "<script>\n";
constexpr std::string_view kTail =
    "\n</script>\n"
    "</body>\n"
    "</html>\n";

// The name as HTML text: the five characters HTML gives a meaning escaped.
void put_html_text(Writer& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out.put("&amp;");
        break;
      case '<':
        out.put("&lt;");
        break;
      case '>':
        out.put("&gt;");
        break;
      case '"':
        out.put("&quot;");
        break;
      case '\'':
        out.put("&#39;");
        break;
      default:
        out.put(c);
    }
  }
}

// The name as a JSON string inside a <script> element: quotes, backslashes
// and control characters escaped as JSON wants, and "<", ">" and "&" too, so
// that no "</script" can end the element early.
void put_json_string(Writer& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.put('\\');
      out.put(c);
    } else if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
      const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 15]};
      out.put(std::string_view(escape, sizeof escape));
    } else {
      out.put(c);
    }
  }
  out.put('"');
}

}  // namespace

bool write_html_page(Writer& out, const PageFacts& facts, std::FILE* glb, std::string_view script) {
  out.put(kHead);
  put_html_text(out, facts.name);
  out.put(" \xe2\x80\x94 klyx");  // an em dash
  out.put(kAfterTitle);
  out.put("{\"name\":");
  put_json_string(out, facts.name);
  out.put(",\"dots\":" + std::to_string(facts.dots) +
          ",\"triangles\":" + std::to_string(facts.triangles));
  if (facts.smooth > 0) {
    out.put(",\"drawn\":" + std::to_string(facts.drawn) +
            ",\"smooth\":" + std::to_string(facts.smooth));
  }
  if (facts.has_view) {
    char view[80];
    std::snprintf(view, sizeof view, ",\"view\":[%.9g,%.9g]", facts.view[0], facts.view[1]);
    out.put(view);
  }
  out.put('}');
  out.put(kBeforeGlb);
  const bool read = copy_base64(glb, out);
  out.put(kBeforeScript);
  out.put(script);
  out.put(kTail);
  return read;
}

namespace {

// An unnamed temporary file open for writing and reading back; nullptr, with
// the reason in `error`, when none could be made.
std::FILE* open_spool_file(int& error) {
  const int fd = open_unnamed_file();
  error = fd < 0 ? (errno != 0 ? errno : EIO) : 0;
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "w+");
  if (file == nullptr) {
    error = errno != 0 ? errno : EIO;
    close(fd);
  }
  return file;
}

}  // namespace

HtmlMeshWriter::HtmlMeshWriter(Writer& out, std::string_view name, std::string_view script,
                               bool coloured)
    : out_(out),
      name_(name),
      script_(script),
      file_(open_spool_file(open_error_)),
      glb_out_(file_.get()),
      glb_(glb_out_, name, coloured) {
  if (file_ == nullptr) glb_out_.note_error(open_error_);
}

namespace {

// Hands a fault of the page's glb on to the page, so that its walk stops; a
// fault of its file (in $TMPDIR) is the temporary file's, not the page's.
void pass_on(Writer& glb, Writer& page) {
  if (!glb.failed() || page.failed()) return;
  const int error = glb.error_number() != 0 ? glb.error_number() : EIO;
  if (error != EOVERFLOW && error != ERANGE) note_spool_fault(error);
  page.note_error(error);
}

}  // namespace

void HtmlMeshWriter::add_vertex(const MeshVertex& v) {
  ++vertices_;
  glb_.add_vertex(v);
  pass_on(glb_out_, out_);
}

void HtmlMeshWriter::add_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                  const MeshVertex& va, const MeshVertex& vb,
                                  const MeshVertex& vc) {
  ++triangles_;
  glb_.add_triangle(a, b, c, va, vb, vc);
}

void HtmlMeshWriter::finish() {
  glb_.finish();
  glb_out_.flush();
  // A glb that could not be written whole fails the page: no page shows
  // part of a mesh.
  if (glb_out_.failed()) {
    pass_on(glb_out_, out_);
    return;
  }
  if (std::fseek(file_.get(), 0, SEEK_SET) != 0) {
    note_spool_fault(errno);
    out_.note_error(errno != 0 ? errno : EIO);
    return;
  }
  if (!write_html_page(out_,
                       {name_, dots_, triangles_, drawn_, smooth_, has_view_, {view_[0], view_[1]}},
                       file_.get(), script_))
    out_.note_error(errno != 0 ? errno : EIO);
}

}  // namespace klyx
