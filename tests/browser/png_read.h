// Reads the PNG pictures that Chromium's --screenshot writes: 8-bit RGB or
// RGBA, not interlaced. Enough of zlib's inflate for that, and no more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // three bytes a pixel, rows top to bottom
  const std::uint8_t* at(int x, int y) const {
    return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
  }
};

/// Decodes `data`, a whole PNG file. Returns false, with `error` saying why,
/// when it is not one this reader knows.
bool read_png(const std::string& data, RgbPicture& picture, std::string& error);
