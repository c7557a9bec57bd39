// The page of --html: one self-contained HTML file holding the tube as a glb
// (base64 text) and the viewer that shows it, so it opens from file:// with
// no network.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "format/writer.h"

namespace klyx {

/// What the page's caption says of the object.
struct PageFacts {
  std::string_view name;
  std::uint64_t dots = 0;
  std::uint64_t triangles = 0;
};

/// Writes the whole page to `out`: its head, the facts, the glb that `glb`
/// holds from where it stands to its end, and `script` (the viewer). Returns
/// false when `glb` could not be read; write faults are `out`'s.
bool write_html_page(Writer& out, const PageFacts& facts, std::FILE* glb, std::string_view script);

}  // namespace klyx
