#include "scene/languages/html_page.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "format/spool.h"
#include "scene/driver.h"
#include "scene/languages/base64.h"
#include "scene/languages/mesh.h"
#include "scene/languages/page_builder.h"
#include "scene/languages/viewer_script.h"
#include "scene/page_dots.h"
#include "scene/tree_walk.h"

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

void put_floats(Writer& out, const float* f, std::size_t n) {
  out.put(std::string_view(reinterpret_cast<const char*>(f), n * sizeof(float)));
}

// The nearest float32, and whether it is one (not beyond float32's range).
float rounded(double value, bool& out_of_range) {
  const float f = static_cast<float>(value);
  if (!(std::fabs(value) <= FLT_MAX)) out_of_range = true;
  return f;
}

// The page's parts after its facts, in order, each a <script> element of
// base64 text.
constexpr std::string_view kBeforeDots =
    "</script>\n"
    "<script type=\"text/plain\" id=\"klyx-dots\">";
constexpr std::string_view kBeforeGroups =
    "</script>\n"
    "<script type=\"text/plain\" id=\"klyx-groups\">";
constexpr std::string_view kBeforeValues =
    "</script>\n"
    "<script type=\"text/plain\" id=\"klyx-values\">";
constexpr std::string_view kBeforeColourIndex =
    "</script>\n"
    "<script type=\"text/plain\" id=\"klyx-colour-index\">";
constexpr std::string_view kBeforeParents =
    "</script>\n"
    "<script type=\"text/plain\" id=\"klyx-parents\">";
constexpr std::string_view kBeforeTypes =
    "</script>\n"
    "<script type=\"text/plain\" id=\"klyx-types\">";
constexpr std::string_view kBeforeBuilder =
    "</script>\n"
    "<script type=\"text/plain\" id=\"klyx-builder\">";

void put_base64(Writer& out, std::string_view bytes) {
  constexpr std::size_t kBlock = 3 * 1024;
  for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
    const std::size_t n = std::min(kBlock, bytes.size() - at);
    out.commit(encode_base64(reinterpret_cast<const unsigned char*>(bytes.data() + at), n,
                             out.reserve(base64_length(n))));
  }
}

void put_field(Writer& out, std::string_view name, std::uint64_t value) {
  out.put(',');
  out.put('"');
  out.put(name);
  out.put("\":");
  out.put(std::to_string(value));
}

}  // namespace

PageDotRecorder::Part::Part() : file(open_spool_file(open_error)), out(file.get()) {
  if (file == nullptr) out.note_error(open_error);
}

template <class Row>
bool PageDotRecorder::Part::read_rows(Writer& page, int per_row, Row&& row) {
  out.flush();
  int error = 0;
  if (out.failed()) {
    error = out.error_number() != 0 ? out.error_number() : EIO;
  } else if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
    error = errno != 0 ? errno : EIO;
  } else {
    constexpr std::size_t kRows = 4096;
    const std::size_t n = static_cast<std::size_t>(per_row);
    std::vector<float> block(kRows * n);
    while (error == 0 && n > 0) {
      const std::size_t got = std::fread(block.data(), sizeof(float), block.size(), file.get());
      if (got % n != 0) error = EIO;
      for (std::size_t at = 0; error == 0 && at < got; at += n) row(block.data() + at);
      if (got < block.size()) {
        if (std::ferror(file.get())) error = errno != 0 ? errno : EIO;
        break;
      }
    }
  }
  if (error != 0) {
    note_spool_fault(error);
    page.note_error(error);
    return false;
  }
  return true;
}

bool PageDotRecorder::Part::copy_base64_into(Writer& page) {
  out.flush();
  if (out.failed()) {
    const int error = out.error_number() != 0 ? out.error_number() : EIO;
    note_spool_fault(error);
    page.note_error(error);
    return false;
  }
  if (std::fseek(file.get(), 0, SEEK_SET) != 0 || !copy_base64(file.get(), page)) {
    // A read that fails is the temporary file's; a write that fails, the page's.
    const int error = errno != 0 ? errno : EIO;
    if (!page.failed()) note_spool_fault(error);
    page.note_error(error);
    return false;
  }
  return true;
}

PageDotRecorder::PageDotRecorder(DotSource& from, ColourMode colour, DotRecord* ring_last)
    : from_(from), value_count_(page_value_count(colour)), ring_last_(ring_last) {}

void PageDotRecorder::round_dot(DotRecord& dot, float held[4], bool& out_of_range) const {
  held[0] = rounded(dot.x - origin_[0], out_of_range);
  held[1] = rounded(dot.y - origin_[1], out_of_range);
  held[2] = rounded(dot.z - origin_[2], out_of_range);
  held[3] = rounded(dot.radius, out_of_range);
  // As the page's builder reads them back (page_dot).
  if (has_origin_) {
    dot = DotRecord(origin_[0] + held[0], origin_[1] + held[1], origin_[2] + held[2], held[3]);
  } else {
    dot = DotRecord(held[0], held[1], held[2], held[3]);
  }
}

bool PageDotRecorder::next_dot(DotRecord& dot, bool& new_group, double* values) {
  bool group_begins = false;
  if (!from_.next_dot(dot, group_begins, values)) return false;
  new_group = group_begins && dots_ > 0;  // an empty line before the first dot begins nothing
  if (dots_ == 0) {
    // The mesh's own test of the first dot (on the radius the page holds),
    // so that the page counts from where its mesh will.
    const DotRecord first(dot.x, dot.y, dot.z, static_cast<float>(dot.radius));
    if (float32_moves_dot(first)) {
      has_origin_ = true;
      origin_[0] = dot.x;
      origin_[1] = dot.y;
      origin_[2] = dot.z;
    }
    if (ring_last_ != nullptr) {
      float unused[4];
      bool checked_when_it_comes = false;
      round_dot(*ring_last_, unused, checked_when_it_comes);
    }
  }
  float f[4];
  round_dot(dot, f, out_of_range_);
  put_floats(dot_part.out, f, 4);
  for (int i = 0; i < 4; ++i) dot_places_[i].note(f[i]);
  float v[kMaxColourValues] = {0, 0, 0};
  for (int i = 0; i < value_count_; ++i) {
    v[i] = rounded(values[i], out_of_range_);
    values[i] = v[i];
    value_places_[i].note(v[i]);
  }
  put_floats(value_part.out, v, static_cast<std::size_t>(value_count_));
  if (value_count_ > 0 && !palette_full_) note_colour(v);
  // An empty line before the first dot begins nothing.
  if (group_begins && dots_ > 0) {
    const std::uint32_t start = static_cast<std::uint32_t>(dots_);
    group_part.out.put(std::string_view(reinterpret_cast<const char*>(&start), sizeof start));
    ++group_starts_;
  }
  if (dots_ > UINT32_MAX) out_of_range_ = true;
  ++dots_;
  return true;
}

void PageDotRecorder::note_colour(const float v[kMaxColourValues]) {
  constexpr std::size_t kMostColours = 65536;
  ColourKey key;
  std::memcpy(key.bits, v, sizeof(float) * static_cast<std::size_t>(value_count_));
  const auto found = palette_numbers_.find(key);
  std::uint32_t number = 0;
  if (found != palette_numbers_.end()) {
    number = found->second;
  } else if (palette_numbers_.size() == kMostColours) {
    palette_full_ = true;
    palette_numbers_ = {};
    palette_ = {};
    return;
  } else {
    number = static_cast<std::uint32_t>(palette_numbers_.size());
    palette_numbers_.emplace(key, number);
    palette_.insert(palette_.end(), v, v + value_count_);
  }
  const std::uint16_t wide = static_cast<std::uint16_t>(number);
  index16_part.out.put(std::string_view(reinterpret_cast<const char*>(&wide), sizeof wide));
  if (palette_numbers_.size() <= 256) index8_part.out.put(static_cast<char>(number));
}

int PageDotRecorder::index_bytes(std::uint64_t carried) const {
  if (value_count_ == 0 || palette_full_ || dots_ == 0) return 0;
  const std::uint64_t colours = palette_.size() / static_cast<std::uint64_t>(value_count_);
  const int bytes = colours <= 256 ? 1 : 2;
  const std::uint64_t table = palette_.size() * sizeof(float) + dots_ * bytes;
  return table < carried ? bytes : 0;
}

namespace {

// The second look at a part's `count` columns, at the places the first look
// found: how each travels. False when the part cannot be read back.
bool plan_columns(PageDotRecorder::Part& part, Writer& page, const ColumnPlaces* places, int count,
                  std::vector<PageColumn>& columns) {
  std::vector<ColumnPlan> plans;
  for (int i = 0; i < count; ++i) plans.emplace_back(places[i].places());
  if (count > 0 && !part.read_rows(page, count, [&](const float* row) {
        for (int i = 0; i < count; ++i) plans[static_cast<std::size_t>(i)].note(row[i]);
      })) {
    return false;
  }
  columns.clear();
  for (const ColumnPlan& plan : plans) columns.push_back(plan.column());
  return true;
}

// How a tree's nodes (x, y, z and radius, in memory) travel: both looks at
// each column.
std::vector<PageColumn> plan_node_columns(const std::vector<float>& nodes) {
  std::vector<PageColumn> columns;
  for (std::size_t k = 0; k < 4; ++k) {
    ColumnPlaces places;
    for (std::size_t i = k; i < nodes.size(); i += 4) places.note(nodes[i]);
    ColumnPlan plan(places.places());
    for (std::size_t i = k; i < nodes.size(); i += 4) plan.note(nodes[i]);
    columns.push_back(plan.column());
  }
  return columns;
}

// The columns for the page's builder: for each, its places (-1: float32
// bits), bits, lowest, steps (1 or 0), first and minus_zero (1 or 0).
void put_columns_json(Writer& out, std::string_view name, const std::vector<PageColumn>& columns) {
  out.put(",\"");
  out.put(name);
  out.put("\":[");
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const PageColumn& c = columns[i];
    if (i > 0) out.put(',');
    out.put("[" + std::to_string(c.places) + "," + std::to_string(c.bits) + "," +
            std::to_string(c.lowest) + "," + std::to_string(c.steps ? 1 : 0) + "," +
            std::to_string(c.first) + "," + std::to_string(c.minus_zero ? 1 : 0) + "]");
  }
  out.put(']');
}

}  // namespace

HtmlMeshWriter::HtmlMeshWriter(Writer& out, const RunOptions& options, PageDotRecorder& dots,
                               std::string_view script, std::string_view builder)
    : out_(out), options_(options), dots_(&dots), script_(script), builder_(builder) {}

HtmlMeshWriter::HtmlMeshWriter(Writer& out, const RunOptions& options, const PageTreeParts& tree,
                               std::string_view script, std::string_view builder)
    : out_(out), options_(options), tree_(&tree), script_(script), builder_(builder) {}

void HtmlMeshWriter::finish() {
  // A page whose dots are not all there, or could not be float32, fails the
  // run: no page shows part of a tube.
  if (tree_ != nullptr ? tree_->out_of_range : dots_->out_of_range()) {
    out_.note_error(ERANGE);
    return;
  }
  if (dots_ != nullptr) {
    for (PageDotRecorder::Part* part : {&dots_->dot_part, &dots_->group_part, &dots_->value_part,
                                        &dots_->index8_part, &dots_->index16_part}) {
      part->out.flush();
      if (part->out.failed()) {
        // The temporary file's fault (in $TMPDIR), not the page's.
        const int error = part->out.error_number() != 0 ? part->out.error_number() : EIO;
        note_spool_fault(error);
        out_.note_error(error);
        return;
      }
    }
    if (!plan_columns(dots_->dot_part, out_, dots_->dot_places(), 4, dot_columns_) ||
        !plan_columns(dots_->value_part, out_, dots_->value_places(), dots_->value_count(),
                      value_columns_)) {
      return;
    }
  }
  out_.put(kHead);
  put_html_text(out_, options_.object_name);
  out_.put(" \xe2\x80\x94 klyx");  // an em dash
  out_.put(kAfterTitle);
  out_.put("{\"name\":");
  put_json_string(out_, options_.object_name);
  // What the page's builder needs: the dots it holds and the options that
  // shape the tube, by the numbers klyx gives them; and the mesh's size.
  out_.put(",\"build\":{");
  if (tree_ != nullptr) out_.put("\"tree\":1,");
  out_.put("\"dots\":" +
           std::to_string(tree_ != nullptr ? tree_->nodes.size() / 4 : dots_->dots()));
  put_field(out_, "groups", tree_ != nullptr ? 0 : dots_->group_starts());
  put_field(out_, "sides", static_cast<std::uint64_t>(options_.sides));
  put_field(out_, "smooth", static_cast<std::uint64_t>(options_.smooth_steps));
  put_field(out_, "close", static_cast<std::uint64_t>(options_.close_loop == 1));
  put_field(out_, "multiple", static_cast<std::uint64_t>(options_.multiple_composites == 1));
  put_field(out_, "spheres", static_cast<std::uint64_t>(options_.spheres_only == 1));
  put_field(out_, "connectors", static_cast<std::uint64_t>(options_.connectors_only == 1));
  put_field(out_, "cylinders", static_cast<std::uint64_t>(options_.cylinders_only == 1));
  put_field(out_, "colour", static_cast<std::uint64_t>(options_.colour));
  put_field(out_, "map", static_cast<std::uint64_t>(options_.colour_map));
  const int index_bytes =
      dots_ != nullptr ? dots_->index_bytes(page_column_bytes(value_columns_, dots_->dots())) : 0;
  if (index_bytes > 0) {
    put_field(out_, "palette",
              dots_->palette().size() / static_cast<std::uint64_t>(dots_->value_count()));
    put_field(out_, "index_bytes", static_cast<std::uint64_t>(index_bytes));
  }
  if (tree_ != nullptr) {
    dot_columns_ = plan_node_columns(tree_->nodes);
    put_columns_json(out_, "dot_columns", dot_columns_);
  } else {
    put_columns_json(out_, "dot_columns", dot_columns_);
    if (index_bytes == 0 && dots_->value_count() > 0) {
      put_columns_json(out_, "value_columns", value_columns_);
    }
  }
  const bool has_origin = tree_ != nullptr ? tree_->has_origin : dots_->has_origin();
  if (has_origin) {
    const double* origin = tree_ != nullptr ? tree_->origin : dots_->origin();
    // Each as the nearest decimal that reads back as the same double.
    out_.put(",\"origin\":[");
    for (int i = 0; i < 3; ++i) {
      char text[32];
      const std::to_chars_result r = std::to_chars(text, text + sizeof text, origin[i]);
      if (i > 0) out_.put(',');
      out_.put(std::string_view(text, static_cast<std::size_t>(r.ptr - text)));
    }
    out_.put(']');
  }
  out_.put('}');
  put_field(out_, "vertices", vertices_);
  // The caption's counts, as a page that holds a glb has them.
  put_field(out_, "dots", caption_.dots);
  put_field(out_, "triangles", triangles_);
  if (caption_.smooth > 0) {
    put_field(out_, "drawn", caption_.drawn);
    put_field(out_, "smooth", static_cast<std::uint64_t>(caption_.smooth));
  }
  if (caption_.has_view) {
    char view[80];
    std::snprintf(view, sizeof view, ",\"view\":[%.9g,%.9g]", caption_.view[0], caption_.view[1]);
    out_.put(view);
  }
  out_.put('}');
  if (tree_ != nullptr) {
    put_tree_parts();
  } else {
    put_chain_parts(index_bytes);
  }
  if (out_.failed()) return;
  out_.put(kBeforeBuilder);
  put_base64(out_, builder_);
  out_.put(kBeforeScript);
  out_.put(script_);
  out_.put(kTail);
}

bool HtmlMeshWriter::put_columns(PageDotRecorder::Part& part,
                                 const std::vector<PageColumn>& columns) {
  if (columns.empty()) return true;
  ColumnWriter packer(columns);
  bool fits = true;
  // Base64 of whole threes of bytes until the last.
  const auto flush = [&](bool all) {
    std::string& bytes = packer.bytes();
    const std::size_t n = all ? bytes.size() : bytes.size() / 3 * 3;
    put_base64(out_, std::string_view(bytes.data(), n));
    bytes.erase(0, n);
  };
  if (!part.read_rows(out_, static_cast<int>(columns.size()), [&](const float* row) {
        if (!packer.put_row(row)) fits = false;
        if (packer.bytes().size() >= 3 * 1024) flush(false);
      })) {
    return false;
  }
  packer.finish();
  flush(true);
  if (!fits) {
    // The plan was made from these very numbers: no page of other numbers.
    out_.note_error(EINVAL);
    return false;
  }
  return true;
}

void HtmlMeshWriter::put_chain_parts(int index_bytes) {
  out_.put(kBeforeDots);
  if (!put_columns(dots_->dot_part, dot_columns_)) return;
  out_.put(kBeforeGroups);
  if (!dots_->group_part.copy_base64_into(out_)) return;
  out_.put(kBeforeValues);
  if (index_bytes == 0) {
    put_columns(dots_->value_part, value_columns_);
    return;
  }
  // The palette, then each dot's number in it.
  const std::vector<float>& palette = dots_->palette();
  put_base64(out_, std::string_view(reinterpret_cast<const char*>(palette.data()),
                                    palette.size() * sizeof(float)));
  out_.put(kBeforeColourIndex);
  PageDotRecorder::Part& index = index_bytes == 1 ? dots_->index8_part : dots_->index16_part;
  index.copy_base64_into(out_);
}

void HtmlMeshWriter::put_tree_parts() {
  const auto bytes = [](const auto& v) {
    return std::string_view(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(v.front()));
  };
  out_.put(kBeforeDots);
  ColumnWriter packer(dot_columns_);
  for (std::size_t at = 0; at + 4 <= tree_->nodes.size(); at += 4) {
    if (!packer.put_row(tree_->nodes.data() + at)) {
      out_.note_error(EINVAL);  // planned from these very nodes: cannot be
      return;
    }
  }
  packer.finish();
  put_base64(out_, packer.bytes());
  out_.put(kBeforeParents);
  put_base64(out_, bytes(tree_->parents));
  if (!tree_->types.empty()) {
    out_.put(kBeforeTypes);
    put_base64(out_, bytes(tree_->types));
  }
}

void write_page(DotSource& dots, Writer& scene, Writer& console, const RunOptions& options,
                const DotsFacts& facts, ProgressGate progress) {
  // The ring's last dot as the page will hold it, rounded as the others once
  // the first dot has given the origin (before the walk reads it).
  DotsFacts rounded_facts = facts;
  PageDotRecorder recorded(dots, options.colour, &rounded_facts.last_dot);
  HtmlMeshWriter page(scene, options, recorded, viewer_script(), page_builder());
  MeshLanguage language(options, page);
  write_scene(recorded, scene, console, options, language, rounded_facts, progress);
}

void write_tree_page(SwcTree tree, Writer& scene, Writer& console, const RunOptions& options) {
  const PageTreeParts parts = page_tree_parts(std::move(tree), options);
  if (parts.out_of_range) {
    scene.note_error(ERANGE);
    return;
  }
  HtmlMeshWriter page(scene, options, parts, viewer_script(), page_builder());
  MeshLanguage language(options, page);
  write_tree_scene(parts.rounded, scene, console, options, language);
}

}  // namespace klyx
