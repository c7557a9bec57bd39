// The page of --html: one self-contained HTML file holding the tube as a glb
// (base64 text) and the viewer that shows it, so it opens from file:// with
// no network.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "format/writer.h"
#include "scene/languages/glb_mesh.h"
#include "scene/languages/mesh_encoder.h"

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

/// Writes the mesh as the page of --html: the very glb that GlbMeshWriter
/// writes, held in an unnamed temporary file until the mesh is complete (so
/// memory stays flat), then the page around it with the viewer script. Faults
/// of the temporary file are noted on `out`, whose close then fails.
class HtmlMeshWriter final : public MeshEncoder {
 public:
  /// `script` is the viewer (viewer_script()); `coloured` as for GlbMeshWriter.
  HtmlMeshWriter(Writer& out, std::string_view name, std::string_view script,
                 bool coloured = false);
  HtmlMeshWriter(const HtmlMeshWriter&) = delete;
  HtmlMeshWriter& operator=(const HtmlMeshWriter&) = delete;

  void begin_piece() override { glb_.begin_piece(); }
  void add_vertex(const MeshVertex& v) override;
  void add_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, const MeshVertex& va,
                    const MeshVertex& vb, const MeshVertex& vc) override;
  void end_piece() override { glb_.end_piece(); }
  void set_origin(double x, double y, double z) override { glb_.set_origin(x, y, z); }
  void finish() override;
  /// The dots the caption counts, the file's and, under --smooth `smooth`,
  /// those drawn; call before finish.
  void set_dot_count(std::uint64_t dots, std::uint64_t drawn = 0, int smooth = 0) {
    dots_ = dots;
    drawn_ = drawn;
    smooth_ = smooth;
  }
  /// The first view's direction (--view), in degrees; call before finish.
  void set_view(double azimuth, double elevation) {
    has_view_ = true;
    view_[0] = azimuth;
    view_[1] = elevation;
  }

 private:
  Writer& out_;
  std::string name_;
  std::uint64_t dots_ = 0;
  std::uint64_t drawn_ = 0;
  int smooth_ = 0;
  bool has_view_ = false;
  double view_[2] = {0.0, 0.0};
  std::string_view script_;
  int open_error_ = 0;
  // The glb, until the page is written. Declared before the writer on it,
  // so it is closed after that writer's last flush.
  struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, CloseFile> file_;
  Writer glb_out_;
  GlbMeshWriter glb_;
};

}  // namespace klyx
