#include "scene/dot_colours.h"

#include <gtest/gtest.h>

#include <vector>

#include "format/colour_map.h"

namespace klyx {
namespace {

struct FileDot {
  bool new_group;
  double value;
};

// The place on the map (value, chain) or the colour (group) each file dot gets.
std::vector<DotRecord> colour_all(ColourMode mode, int multiple, const DotsFacts& facts,
                                  const std::vector<FileDot>& dots) {
  RunOptions options;
  options.colour = mode;
  options.multiple_composites = multiple;
  DotColouring colouring;
  start_colouring(colouring, options, facts);
  std::vector<DotRecord> out;
  for (const FileDot& d : dots) {
    DotRecord dot;
    const double values[3] = {d.value, 0.0, 0.0};
    colour_file_dot(colouring, dot, d.new_group, values);
    out.push_back(dot);
  }
  return out;
}

// Without /m the whole file is one chain (as its connectors run on across the
// empty lines); with it each group is a chain of its own; a chain of one dot
// sits at the map's middle.
TEST(DotColours, ChainPlacesCountTheFileDots) {
  DotsFacts facts;
  facts.dots = 6;
  facts.group_sizes = {3, 1, 2};
  const std::vector<FileDot> dots = {{false, 0}, {false, 0}, {false, 0},
                                     {true, 0},  {true, 0},  {false, 0}};
  const std::vector<double> one_chain = {0, 0.2, 0.4, 0.6, 0.8, 1};
  const std::vector<double> per_group = {0, 0.5, 1, 0.5, 0, 1};
  const std::vector<DotRecord> whole = colour_all(CHAIN_COLOUR, 0, facts, dots);
  const std::vector<DotRecord> groups = colour_all(CHAIN_COLOUR, 1, facts, dots);
  for (std::size_t i = 0; i < dots.size(); ++i) {
    EXPECT_DOUBLE_EQ(whole[i].colour.on_map, one_chain[i]) << i;
    EXPECT_DOUBLE_EQ(groups[i].colour.on_map, per_group[i]) << i;
  }
  facts.dots = 1;
  EXPECT_EQ(colour_all(CHAIN_COLOUR, 0, facts, {{false, 0}})[0].colour.on_map, 0.5);
}

TEST(DotColours, ValuesFromSmallestToLargest) {
  DotsFacts facts;
  facts.lowest_value = -2;
  facts.highest_value = 6;
  const std::vector<DotRecord> dots =
      colour_all(VALUE_COLOUR, 0, facts, {{false, -2}, {false, 0}, {true, 6}});
  EXPECT_EQ(dots[0].colour.on_map, 0.0);
  EXPECT_EQ(dots[1].colour.on_map, 0.25);
  EXPECT_EQ(dots[2].colour.on_map, 1.0);
  facts.lowest_value = facts.highest_value = 3;
  EXPECT_EQ(colour_all(VALUE_COLOUR, 0, facts, {{false, 3}})[0].colour.on_map, 0.5);
}

// Each group the palette's next colour, the first group the first colour even
// when empty lines stand before it; past ten groups the palette starts again.
TEST(DotColours, GroupsTakeThePaletteInTurn) {
  std::vector<FileDot> dots = {{true, 0}, {false, 0}};
  for (int g = 1; g < 12; ++g) dots.push_back({true, 0});
  const std::vector<DotRecord> out = colour_all(GROUP_COLOUR, 0, DotsFacts{}, dots);
  const auto expect_palette = [&](std::size_t i, int index) {
    const Rgb c = palette_colour(static_cast<std::uint64_t>(index));
    EXPECT_EQ(out[i].colour.r, c.r) << i;
    EXPECT_EQ(out[i].colour.g, c.g) << i;
    EXPECT_EQ(out[i].colour.b, c.b) << i;
  };
  expect_palette(0, 0);
  expect_palette(1, 0);
  expect_palette(2, 1);
  expect_palette(11, 10 % kPaletteColours);
  EXPECT_EQ(out[11].colour.r, out[1].colour.r);
  expect_palette(12, 11);
}

TEST(DotColours, FinishTurnsThePlaceIntoTheMapsColour) {
  RunOptions options;
  options.colour = CHAIN_COLOUR;
  options.colour_map = RAINBOW;
  DotColouring colouring;
  start_colouring(colouring, options, DotsFacts{});
  DotRecord dot;
  dot.colour.on_map = 0.5;
  finish_dot_colour(colouring, dot);
  EXPECT_EQ(dot.colour.r, 0.0);
  EXPECT_EQ(dot.colour.g, 1.0);
  EXPECT_EQ(dot.colour.b, 0.0);
  // rgb and group keep what the file or the palette gave.
  options.colour = RGB_COLOUR;
  start_colouring(colouring, options, DotsFacts{});
  dot.colour = {0.1, 0.2, 0.3, 0.9};
  finish_dot_colour(colouring, dot);
  EXPECT_EQ(dot.colour.r, 0.1);
  EXPECT_EQ(dot.colour.b, 0.3);
}

}  // namespace
}  // namespace klyx
