#include "scene/dot_colours.h"

#include "format/colour_map.h"

namespace klyx {
namespace {

double unit(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

}  // namespace

int colour_value_count(ColourMode mode) {
  return mode == RGB_COLOUR ? 3 : mode == VALUE_COLOUR ? 1 : 0;
}

void start_colouring(DotColouring& colouring, const RunOptions& options, const DotsFacts& facts) {
  colouring = DotColouring{};
  colouring.mode = options.colour;
  colouring.map = options.colour_map;
  colouring.values = colour_value_count(options.colour);
  colouring.lowest_value = facts.lowest_value;
  colouring.value_span = facts.highest_value - facts.lowest_value;
  colouring.group_sizes = &facts.group_sizes;
  colouring.chain_per_group = options.multiple_composites == 1;
  if (options.colour == CHAIN_COLOUR && !colouring.chain_per_group) {
    // Without /m the connectors run on across the groups: one chain.
    colouring.chain_length = facts.dots;
  }
}

void colour_file_dot(DotColouring& colouring, DotRecord& dot, bool new_group,
                     const double* values) {
  if (!colouring.first_taken) {
    colouring.first_taken = true;
    new_group = false;  // an empty line before the first dot begins nothing
    if (colouring.chain_per_group && !colouring.group_sizes->empty()) {
      colouring.chain_length = (*colouring.group_sizes)[0];
    }
  } else if (new_group) {
    ++colouring.group;
    if (colouring.chain_per_group) {
      colouring.place = 0;
      const std::vector<std::uint64_t>& sizes = *colouring.group_sizes;
      colouring.chain_length = colouring.group < sizes.size() ? sizes[colouring.group] : 0;
    }
  }
  DotColour& colour = dot.colour;
  switch (colouring.mode) {
    case NO_COLOUR:
      break;
    case RGB_COLOUR:
      // The check pass holds them within 0 to 1; a pass without it (bytes no
      // one checked) still writes colours.
      colour.r = unit(values[0]);
      colour.g = unit(values[1]);
      colour.b = unit(values[2]);
      break;
    case VALUE_COLOUR:
      // All values equal: the map's middle.
      colour.on_map = colouring.value_span > 0.0
                          ? (values[0] - colouring.lowest_value) / colouring.value_span
                          : 0.5;
      break;
    case CHAIN_COLOUR:
      // First dot 0, last dot 1; a chain of one dot: the middle.
      colour.on_map = colouring.chain_length > 1
                          ? static_cast<double>(colouring.place) /
                                static_cast<double>(colouring.chain_length - 1)
                          : 0.5;
      ++colouring.place;
      break;
    case GROUP_COLOUR: {
      const Rgb c = palette_colour(colouring.group);
      colour.r = c.r;
      colour.g = c.g;
      colour.b = c.b;
      break;
    }
  }
}

void finish_dot_colour(const DotColouring& colouring, DotRecord& dot) {
  if (colouring.mode != VALUE_COLOUR && colouring.mode != CHAIN_COLOUR) return;
  const Rgb c = colouring.map == RAINBOW ? rainbow(dot.colour.on_map) : viridis(dot.colour.on_map);
  dot.colour.r = c.r;
  dot.colour.g = c.g;
  dot.colour.b = c.b;
}

}  // namespace klyx
