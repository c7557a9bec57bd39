#include "scene/languages/glb_mesh.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "format/colour_map.h"
#include "format/number_format.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "glb data is copied from memory as little-endian numbers");

namespace klyx {
namespace {

void store_u32(unsigned char* p, std::uint32_t value) { std::memcpy(p, &value, 4); }

void put_count(std::string& json, std::uint64_t n) {
  char digits[24];
  json.append(digits, static_cast<std::size_t>(format_count(digits, n) - digits));
}

// The shortest text that reads back as the same number: a bound must equal the
// float32 it bounds exactly.
void put_float(std::string& json, float value) {
  char text[32];
  const std::to_chars_result r =
      std::to_chars(text, text + sizeof text, static_cast<double>(value));
  json.append(text, static_cast<std::size_t>(r.ptr - text));
}

void put_triple(std::string& json, const float v[3]) {
  json += '[';
  for (int i = 0; i < 3; ++i) {
    if (i > 0) json += ',';
    put_float(json, v[i]);
  }
  json += ']';
}

// True when `text` is well-formed UTF-8.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t more = 0;
    unsigned int code = c;
    if (c < 0x80) {
      more = 0;
    } else if (c >= 0xC2 && c < 0xE0) {
      more = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c < 0xF0) {
      more = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c < 0xF5) {
      more = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + more >= text.size()) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const unsigned char t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      code = (code << 6) | (t & 0x3F);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code < 0xE000))) ||
        (more == 3 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    i += more + 1;
  }
  return true;
}

// A JSON string of the object name. JSON is UTF-8: a name that is not (from a
// command line in another encoding) is taken byte by byte as Latin-1.
void put_name(std::string& json, std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool utf8 = is_utf8(name);
  json += '"';
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (u < 0x20 || u == 0x7f || (u >= 0x80 && !utf8)) {
      json += "\\u00";
      json += kHex[u >> 4];
      json += kHex[u & 15];
    } else {
      json += c;
    }
  }
  json += '"';
}

// The shortest text that reads back as the same double.
void put_double(std::string& json, double value) {
  char text[32];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  json.append(text, static_cast<std::size_t>(r.ptr - text));
}

}  // namespace

void GlbMeshWriter::set_origin(double x, double y, double z) {
  origin_[0] = x;
  origin_[1] = y;
  origin_[2] = z;
}

GlbMeshWriter::GlbMeshWriter(Writer& out, std::string_view name, bool coloured)
    : out_(out),
      name_(name),
      coloured_(coloured),
      vertex_bytes_(coloured ? kGlbColouredVertexBytes : kGlbVertexBytes) {}

void GlbMeshWriter::add_vertex(const MeshVertex& v) {
  if (coloured_ && !(v.r == srgb_[0] && v.g == srgb_[1] && v.b == srgb_[2])) {
    // glTF's vertex colours are linear light; the dots' colours are sRGB. The
    // vertices of a ring share their dot's colour: converted once.
    srgb_[0] = v.r;
    srgb_[1] = v.g;
    srgb_[2] = v.b;
    for (int i = 0; i < 3; ++i) linear_[i] = static_cast<float>(linear_from_srgb(srgb_[i]));
  }
  const float f[9] = {static_cast<float>(v.x - origin_[0]),
                      static_cast<float>(v.y - origin_[1]),
                      static_cast<float>(v.z - origin_[2]),
                      static_cast<float>(v.nx),
                      static_cast<float>(v.ny),
                      static_cast<float>(v.nz),
                      linear_[0],
                      linear_[1],
                      linear_[2]};
  if (!(std::fabs(v.x) <= FLT_MAX && std::fabs(v.y) <= FLT_MAX && std::fabs(v.z) <= FLT_MAX)) {
    out_of_range_ = true;
  }
  for (int i = 0; i < 3; ++i) {
    if (vertices_ == 0 || f[i] < min_[i]) min_[i] = f[i];
    if (vertices_ == 0 || f[i] > max_[i]) max_[i] = f[i];
  }
  ++vertices_;
  // Stopped as soon as the file would pass what a glb can hold, rather than
  // after gigabytes of spool; and at a spool that cannot be written.
  if (!too_large_ &&
      vertices_ * vertex_bytes_ + triangles_ * kGlbTriangleBytes + kGlbRoomBesidesData >
          kGlbMaxBytes) {
    too_large_ = true;
    out_.note_error(EOVERFLOW);
  }
  vertex_spool_.failed_into(out_);
  Writer& w = vertex_spool_.writer();
  char* p = w.reserve(kGlbColouredVertexBytes);
  // Sizes the compiler knows, so each copy is a few moves.
  if (coloured_) {
    std::memcpy(p, f, kGlbColouredVertexBytes);
  } else {
    std::memcpy(p, f, kGlbVertexBytes);
  }
  w.commit(p + vertex_bytes_);
}

void GlbMeshWriter::add_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                 const MeshVertex&, const MeshVertex&, const MeshVertex&) {
  ++triangles_;
  index_spool_.failed_into(out_);
  const std::uint32_t index[3] = {a, b, c};
  Writer& w = index_spool_.writer();
  char* p = w.reserve(kGlbTriangleBytes);
  std::memcpy(p, index, kGlbTriangleBytes);
  w.commit(p + kGlbTriangleBytes);
}

std::string GlbMeshWriter::json_text(std::string_view name, std::uint64_t vertices,
                                     std::uint64_t triangles, const float min[3],
                                     const float max[3], bool coloured, const double origin[3]) {
  std::string json = R"j({"asset":{"generator":"klyx 2.0 (Klyxmaker)","version":"2.0"})j";
  if (vertices == 0) {
    // Nothing to draw: a file with no mesh (glTF has no empty mesh).
    json += '}';
    return json;
  }
  const std::size_t stride = coloured ? kGlbColouredVertexBytes : kGlbVertexBytes;
  const std::uint64_t vertex_bytes = vertices * stride;
  const std::uint64_t index_bytes = triangles * kGlbTriangleBytes;
  json += R"(,"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0,"name":)";
  put_name(json, name);
  if (origin != nullptr && (origin[0] != 0 || origin[1] != 0 || origin[2] != 0)) {
    json += R"(,"translation":[)";
    for (int i = 0; i < 3; ++i) {
      if (i > 0) json += ',';
      put_double(json, origin[i]);
    }
    json += ']';
  }
  json += R"(}],"meshes":[{"name":)";
  put_name(json, name);
  json +=
      coloured
          ? R"(,"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"COLOR_0":3},)"
            R"("indices":2,"material":0,"mode":4}]}])"
          : R"(,"primitives":[{"attributes":{"POSITION":0,"NORMAL":1},"indices":2,"mode":4}]}])";
  if (coloured) {
    // The vertex colours multiply the base colour: white shows them as they
    // are, and metal would darken them.
    json += R"(,"materials":[{"name":"vertex colours","pbrMetallicRoughness":)"
            R"({"baseColorFactor":[1,1,1,1],"metallicFactor":0,"roughnessFactor":0.5}}])";
  }
  json += R"(,"accessors":[{"bufferView":0,"byteOffset":0,"componentType":5126,"count":)";
  put_count(json, vertices);
  json += R"(,"type":"VEC3","min":)";
  put_triple(json, min);
  json += R"(,"max":)";
  put_triple(json, max);
  json += R"(},{"bufferView":0,"byteOffset":12,"componentType":5126,"count":)";
  put_count(json, vertices);
  json += R"(,"type":"VEC3"},{"bufferView":1,"byteOffset":0,"componentType":5125,"count":)";
  put_count(json, triangles * 3);
  json += R"(,"type":"SCALAR"})";
  if (coloured) {
    json += R"(,{"bufferView":0,"byteOffset":24,"componentType":5126,"count":)";
    put_count(json, vertices);
    json += R"(,"type":"VEC3"})";
  }
  json += R"(],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":)";
  put_count(json, vertex_bytes);
  json += coloured ? R"(,"byteStride":36,"target":34962},{"buffer":0,"byteOffset":)"
                   : R"(,"byteStride":24,"target":34962},{"buffer":0,"byteOffset":)";
  put_count(json, vertex_bytes);
  json += R"(,"byteLength":)";
  put_count(json, index_bytes);
  json += R"(,"target":34963}],"buffers":[{"byteLength":)";
  put_count(json, vertex_bytes + index_bytes);
  json += "}]}";
  return json;
}

void GlbMeshWriter::finish() {
  std::string json = json_text(name_, vertices_, triangles_, min_, max_, coloured_, origin_);
  json.append((4 - json.size() % 4) % 4, ' ');
  const std::uint64_t bin_bytes = vertices_ * vertex_bytes_ + triangles_ * kGlbTriangleBytes;
  const std::uint64_t total = sizeof(GlbHeader) + sizeof(GlbChunkHeader) + json.size() +
                              (vertices_ > 0 ? sizeof(GlbChunkHeader) + bin_bytes : 0);
  if (out_of_range_) out_.note_error(ERANGE);
  if (too_large_ || total > kGlbMaxBytes) {
    out_.note_error(EOVERFLOW);
    return;
  }
  GlbHeader header;
  store_u32(header.magic, kGlbMagic);
  store_u32(header.version, 2);
  store_u32(header.length, static_cast<std::uint32_t>(total));
  out_.put(std::string_view(reinterpret_cast<const char*>(&header), sizeof header));
  GlbChunkHeader chunk;
  store_u32(chunk.length, static_cast<std::uint32_t>(json.size()));
  store_u32(chunk.type, kGlbJsonChunk);
  out_.put(std::string_view(reinterpret_cast<const char*>(&chunk), sizeof chunk));
  out_.put(json);
  if (vertices_ == 0) return;
  store_u32(chunk.length, static_cast<std::uint32_t>(bin_bytes));
  store_u32(chunk.type, kGlbBinChunk);
  out_.put(std::string_view(reinterpret_cast<const char*>(&chunk), sizeof chunk));
  // Both parts are whole multiples of four bytes: the chunk needs no padding.
  vertex_spool_.copy_into(out_);
  index_spool_.copy_into(out_);
}

}  // namespace klyx
