// The colours a dot can be given: the two colour maps, which turn a number
// from 0 to 1 into a colour, and the palette that tells groups apart. Colours
// are sRGB, each part from 0 to 1.
#pragma once

#include <cstdint>

namespace klyx {

/// One colour, each part from 0 to 1 (sRGB).
struct Rgb {
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
};

/// Entries of the viridis table, evenly spaced from 0 to 1.
inline constexpr int kViridisEntries = 256;

/// The published viridis table: entry i is the map at i / 255.
extern const Rgb kViridisTable[kViridisEntries];

/// Viridis at `t` (0 to 1; beyond that, its end), linear between the table's entries.
Rgb viridis(double t);

/// Blue through cyan, green and yellow to red, the hue falling evenly from 240 to 0
/// degrees at full saturation: blue at 0, green at 0.5, red at 1 (beyond that, its end).
Rgb rainbow(double t);

/// The linear light of an sRGB part (0 to 1), as renderers that blend light want
/// it: c / 12.92 up to 0.04045, else ((c + 0.055) / 1.055) ^ 2.4.
double linear_from_srgb(double c);

/// Colours of the group palette before it starts again.
inline constexpr int kPaletteColours = 10;

/// Colour number `index` (from 0) of the group palette, Tableau 10, cycled.
Rgb palette_colour(std::uint64_t index);

}  // namespace klyx
