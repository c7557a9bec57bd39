// The mesh as glTF 2.0 binary (glb): one mesh of one primitive, positions and
// normals (and, under --color, colours) interleaved, uint32 indices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "format/spool.h"
#include "format/writer.h"
#include "scene/languages/mesh_encoder.h"

namespace klyx {

/// The layout of a glb file, little-endian throughout: a header, then chunks,
/// each a length, a type and its data padded to four bytes. The JSON chunk
/// comes first; the binary chunk holds the vertices, then the indices.
struct GlbHeader {
  unsigned char magic[4];    // "glTF"
  unsigned char version[4];  // 2
  unsigned char length[4];   // of the whole file
};
struct GlbChunkHeader {
  unsigned char length[4];  // of the data, padding included
  unsigned char type[4];
};
static_assert(sizeof(GlbHeader) == 12 && sizeof(GlbChunkHeader) == 8,
              "glb headers have no padding");
inline constexpr std::uint32_t kGlbMagic = 0x46546C67;      // "glTF"
inline constexpr std::uint32_t kGlbJsonChunk = 0x4E4F534A;  // "JSON"
inline constexpr std::uint32_t kGlbBinChunk = 0x004E4942;   // "BIN\0"
/// A vertex in the binary chunk: POSITION then NORMAL, three float32 each;
/// under --color then COLOR_0, three float32 in linear light.
inline constexpr std::size_t kGlbVertexBytes = 24;
inline constexpr std::size_t kGlbNormalOffset = 12;
inline constexpr std::size_t kGlbColourOffset = 24;
inline constexpr std::size_t kGlbColouredVertexBytes = 36;
inline constexpr std::size_t kGlbTriangleBytes = 12;

/// Writes the mesh to `out` as glb. The vertices and the indices wait in two
/// spools until the end, when the JSON chunk (which must come first and holds
/// their lengths and the positions' bounds) is known. The mesh and its node
/// are named `name`; coordinates are written as they are. `coloured`
/// (--color): each vertex carries its colour as COLOR_0 (accessor 3), and the
/// primitive a material that shows it (white, not metallic).
class GlbMeshWriter final : public MeshEncoder {
 public:
  GlbMeshWriter(Writer& out, std::string_view name, bool coloured = false);
  void begin_piece() override {}
  void add_vertex(const MeshVertex& v) override;
  void add_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, const MeshVertex& va,
                    const MeshVertex& vb, const MeshVertex& vc) override;
  void end_piece() override {}
  void finish() override;
  /// The vertices are written relative to this point, which the node's
  /// translation puts back: a mesh far from 0 keeps float32's precision.
  void set_origin(double x, double y, double z) override;

  /// The JSON chunk's text for the counts and bounds given (unpadded), with
  /// the node's translation `origin` (none when it is 0, 0, 0).
  static std::string json_text(std::string_view name, std::uint64_t vertices,
                               std::uint64_t triangles, const float min[3], const float max[3],
                               bool coloured = false, const double origin[3] = nullptr);

 private:
  Writer& out_;
  std::string name_;
  bool coloured_;
  std::size_t vertex_bytes_;      // kGlbVertexBytes, or kGlbColouredVertexBytes
  float srgb_[3] = {-1, -1, -1};  // the last vertex colour converted...
  float linear_[3] = {0, 0, 0};   // ...and what it became
  Spool vertex_spool_;
  Spool index_spool_;
  float min_[3] = {0, 0, 0};
  float max_[3] = {0, 0, 0};
  bool out_of_range_ = false;  // a number beyond float32
  bool too_large_ = false;     // the file would pass the 4 GB a glb can hold
  double origin_[3] = {0, 0, 0};
};

/// The most bytes a glb file can have (its length is a uint32).
inline constexpr std::uint64_t kGlbMaxBytes = 0xFFFFFFFFu;
/// What a glb holds besides its binary data, at most, as the binary chunk
/// grows: the headers and a JSON chunk (a long object name included).
inline constexpr std::uint64_t kGlbRoomBesidesData = 1u << 16;

}  // namespace klyx
