// The page of --html: one self-contained HTML file holding the dots and the
// options that shape the tube (base64 and JSON text), the builder that makes
// the tube from them and the viewer that shows it, so it opens from file://
// with no network. The viewer also shows a page that holds a finished glb.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dots/dot_source.h"
#include "dots/line_source.h"
#include "dots/swc.h"
#include "dots/validate.h"
#include "format/progress_gate.h"
#include "format/writer.h"
#include "options/run_options.h"
#include "scene/languages/mesh_encoder.h"
#include "scene/page_columns.h"
#include "scene/page_dots.h"

namespace klyx {

/// What the page's caption says of the object.
struct PageFacts {
  std::string_view name;
  std::uint64_t dots = 0;  // the file's
  std::uint64_t triangles = 0;
  std::uint64_t drawn = 0;  // under --smooth: the dots drawn, those it put in among them
  int smooth = 0;           // --smooth's N, 0 without it
  /// --view: the first view's azimuth and elevation; the viewer's own without.
  bool has_view = false;
  double view[2] = {0.0, 0.0};
};

/// Writes the whole page to `out`: its head, the facts, the glb that `glb`
/// holds from where it stands to its end, and `script` (the viewer). Returns
/// false when `glb` could not be read; write faults are `out`'s.
bool write_html_page(Writer& out, const PageFacts& facts, std::FILE* glb, std::string_view script);

/// What the page carries of the dots, noted as the walk takes them from
/// `from`: each number rounded to the nearest float32 (the walk then goes on
/// with the rounded dot, so what klyx counts is what the page builds), the
/// dots that begin a group, and the colour's values after the radius. When
/// the first dot lies far from 0 for its size (as a glb then counts from it),
/// it is the origin, and the page holds x, y and z less the origin: the walk
/// goes on with the origin plus those, rounded. They wait in unnamed
/// temporary files until the page is written.
class PageDotRecorder final : public DotSource {
 public:
  /// `ring_last`, when given, is the ring's last dot that the walk will read
  /// (in the facts it is handed): it is rounded as the page will hold it as
  /// soon as the origin is known, at the first dot.
  PageDotRecorder(DotSource& from, ColourMode colour, DotRecord* ring_last = nullptr);
  PageDotRecorder(const PageDotRecorder&) = delete;
  PageDotRecorder& operator=(const PageDotRecorder&) = delete;
  bool next_dot(DotRecord& dot, bool& new_group, double* values) override;
  bool read_error() const override { return from_.read_error(); }

  std::uint64_t dots() const { return dots_; }
  std::uint64_t group_starts() const { return group_starts_; }
  int value_count() const { return value_count_; }
  bool has_origin() const { return has_origin_; }
  const double* origin() const { return origin_; }
  /// A number beyond float32, or more dots than 32-bit numbers count.
  bool out_of_range() const { return out_of_range_; }

  /// How the page carries the colour values: 0 as they are (value_part, in
  /// `carried` bytes), or 1 or 2, the bytes of each dot's number in a table
  /// of the distinct colours (palette(); index8_part or index16_part), where
  /// that is smaller.
  int index_bytes(std::uint64_t carried) const;
  /// The first look at each column of the dots (x, y, z, radius) and of the
  /// colour values: the decimal places each needs.
  const ColumnPlaces* dot_places() const { return dot_places_; }
  const ColumnPlaces* value_places() const { return value_places_; }
  /// The distinct colours in the order they came, value_count floats each.
  const std::vector<float>& palette() const { return palette_; }

  /// One of the temporary files: its bytes in order, read back from the start.
  struct Part {
    Part();
    int open_error = 0;
    struct CloseFile {
      void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, CloseFile> file;
    Writer out;  // declared after its file, so closed before it
    /// Writes the part's base64 text to `page`; false, with the fault noted
    /// on `page`, when it cannot be read back whole.
    bool copy_base64_into(Writer& page);
    /// Reads the part back from its start as rows of `per_row` float32
    /// numbers, each handed to `row(const float*)`; false, with the fault
    /// noted on `page`, when it cannot be read back whole.
    template <class Row>
    bool read_rows(Writer& page, int per_row, Row&& row);
  };
  Part dot_part;    // x, y, z and radius of each dot, float32 little-endian
  Part group_part;  // the group starts, uint32 little-endian
  Part value_part;  // value_count float32 a dot
  // Each dot's number in the palette, uint8 (while it has at most 256
  // colours) and uint16 little-endian (at most 65,536).
  Part index8_part;
  Part index16_part;

 private:
  // The dot as the page holds it: x, y and z less the origin, and the radius,
  // rounded to float32; and as the walk then goes on with it.
  void round_dot(DotRecord& dot, float held[4], bool& out_of_range) const;
  // Notes the colour `v` in the palette, until it has too many.
  void note_colour(const float v[kMaxColourValues]);

  // A colour's value_count float32, bit for bit.
  struct ColourKey {
    std::uint32_t bits[kMaxColourValues] = {0, 0, 0};
    bool operator==(const ColourKey& o) const {
      return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2];
    }
  };
  struct ColourHash {
    std::size_t operator()(const ColourKey& k) const {
      return (k.bits[0] * 0x9E3779B1u) ^ (k.bits[1] * 0x85EBCA77u) ^ (k.bits[2] * 0xC2B2AE3Du);
    }
  };

  DotSource& from_;
  int value_count_;
  DotRecord* ring_last_;
  bool has_origin_ = false;
  double origin_[3] = {0, 0, 0};
  std::uint64_t dots_ = 0;
  std::uint64_t group_starts_ = 0;
  bool out_of_range_ = false;
  ColumnPlaces dot_places_[4];
  ColumnPlaces value_places_[kMaxColourValues];
  // At most 65,536 entries, then given up: memory stays bounded.
  std::unordered_map<ColourKey, std::uint32_t, ColourHash> palette_numbers_;
  std::vector<float> palette_;
  bool palette_full_ = false;
};

/// The page of --html: the caption's facts and the options that shape the
/// tube, the recorded dots as base64, the page's builder (the WebAssembly
/// module) as base64 and the viewer script. The mesh itself is only counted:
/// the page builds it. Faults of the temporary files are noted on `out`,
/// whose close then fails.
class HtmlMeshWriter final : public MeshEncoder {
 public:
  HtmlMeshWriter(Writer& out, const RunOptions& options, PageDotRecorder& dots,
                 std::string_view script, std::string_view builder);
  /// The page of a tree: its nodes, parents and types as `tree` holds them.
  HtmlMeshWriter(Writer& out, const RunOptions& options, const PageTreeParts& tree,
                 std::string_view script, std::string_view builder);

  void begin_piece() override {}
  void add_vertex(const MeshVertex&) override { ++vertices_; }
  void add_triangle(std::uint32_t, std::uint32_t, std::uint32_t, const MeshVertex&,
                    const MeshVertex&, const MeshVertex&) override {
    ++triangles_;
  }
  void end_piece() override {}
  void note_dots(std::uint64_t dots, std::uint64_t drawn, int smooth) override {
    caption_.dots = dots;
    caption_.drawn = drawn;
    caption_.smooth = smooth;
  }
  void note_view(double azimuth, double elevation) override {
    caption_.has_view = true;
    caption_.view[0] = azimuth;
    caption_.view[1] = elevation;
  }
  void finish() override;

 private:
  // The parts of a chain's page and of a tree's: the page writes the one given.
  void put_chain_parts(int index_bytes);
  // Writes `part` as base64 of its rows packed as `columns` say.
  bool put_columns(PageDotRecorder::Part& part, const std::vector<PageColumn>& columns);
  void put_tree_parts();

  Writer& out_;
  const RunOptions& options_;
  PageDotRecorder* dots_ = nullptr;
  const PageTreeParts* tree_ = nullptr;
  std::string_view script_;
  std::string_view builder_;
  PageFacts caption_;
  // How a chain's dots and its colour values travel.
  std::vector<PageColumn> dot_columns_;
  std::vector<PageColumn> value_columns_;
};

/// The writing pass of --html: the walk of write_scene over `dots` (which
/// passed the check pass, as `facts` says), its dots recorded for the page,
/// which is written to `scene`.
void write_page(DotSource& dots, Writer& scene, Writer& console, const RunOptions& options,
                const DotsFacts& facts, ProgressGate progress = ProgressGate());

/// The writing pass of --html for a tree (read from its file, or from
/// arrays): its nodes rounded to float32 as the page holds them, walked as the
/// page's builder will walk them, and the page written to `scene`. `tree` is
/// taken: its index is let go of once the page's parts are made.
void write_tree_page(SwcTree tree, Writer& scene, Writer& console, const RunOptions& options);

}  // namespace klyx
