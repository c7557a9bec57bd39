#include "dots/smooth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace klyx {
namespace {

struct FileDot {
  DotRecord dot;
  DotLink link = DotLink::SAME_GROUP;  // how it follows the dot before it
};

// Walks a chain through the window as the scene driver does: the first dot
// is the caller's own, every later one is taken, then the rest is fetched.
// Returns every dot to write, the first one included.
std::vector<SmoothedDot> smooth_chain(int steps, const std::vector<FileDot>& file, bool closed) {
  std::vector<SmoothedDot> written{{file.front().dot, true, false}};
  SmoothWindow window;
  start_smoothing(window, steps, file.front().dot, closed ? &file.back().dot : nullptr);
  SmoothBatch batch;
  for (std::size_t i = 1; i < file.size(); ++i) {
    take_file_dot(window, file[i].dot, file[i].link, batch);
    written.insert(written.end(), batch.dots, batch.dots + batch.count);
  }
  finish_smoothing(window, batch);
  written.insert(written.end(), batch.dots, batch.dots + batch.count);
  return written;
}

bool same_bits(const DotRecord& a, const DotRecord& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Expected {
  double x, y, z, radius;
  bool from_file;
  bool new_group;
};

void expect_chain(const std::vector<SmoothedDot>& written, const std::vector<Expected>& expected) {
  ASSERT_EQ(written.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    const SmoothedDot& w = written[i];
    EXPECT_NEAR(w.dot.x, e.x, 1e-12) << "dot " << i;
    EXPECT_NEAR(w.dot.y, e.y, 1e-12) << "dot " << i;
    EXPECT_NEAR(w.dot.z, e.z, 1e-12) << "dot " << i;
    EXPECT_NEAR(w.dot.radius, e.radius, 1e-12) << "dot " << i;
    EXPECT_EQ(w.from_file, e.from_file) << "dot " << i;
    EXPECT_EQ(w.new_group, e.new_group) << "dot " << i;
  }
}

// The corner (0,0,0) r1, (4,0,0) r1, (4,1,0) r0.5 with one dot per segment,
// worked out by hand in the Barry-Goldman form: knots t0..t3 grow by the
// square roots of the step lengths, t = (t1 + t2) / 2, and
//   A1 = (t1-t)/(t1-t0) P0 + (t-t0)/(t1-t0) P1, likewise A2 (P1, P2), A3 (P2, P3),
//   B1 = (t2-t)/(t2-t0) A1 + (t-t0)/(t2-t0) A2, B2 = (t3-t)/(t3-t1) A2 + (t-t1)/(t3-t1) A3,
//   C  = (t2-t)/(t2-t1) B1 + (t-t1)/(t2-t1) B2.
// First segment: P0 = 2(0,0,0) - (4,0,0) = (-4,0,0) (open end), knots 0, 2, 4, 5, t = 3:
//   A1 = -1/2 (-4,0,0) + 3/2 (0,0,0) = (2,0,0); A2 = (2,0,0); A3 = 2 (4,0,0) - (4,1,0) = (4,-1,0);
//   B1 = (2,0,0); B2 = 2/3 (2,0,0) + 1/3 (4,-1,0) = (8/3,-1/3,0);
//   C = (7/3, -1/6, 0) = (2.333333, -0.166667, 0), radius (1 + 1)/2 = 1.
// Second segment: P3 = 2(4,1,0) - (4,0,0) = (4,2,0), knots 0, 2, 3, 4, t = 2.5:
//   A1 = -1/4 (0,0,0) + 5/4 (4,0,0) = (5,0,0); A2 = (4,1/2,0); A3 = 3/2 (4,1,0) - 1/2 (4,2,0) =
//   (4,1/2,0); B1 = 1/6 (5,0,0) + 5/6 (4,1/2,0) = (25/6,5/12,0); B2 = (4,1/2,0); C = (49/12, 11/24,
//   0) = (4.083333, 0.458333, 0), radius (1 + 0.5)/2 = 0.75.
TEST(SmoothChain, RightAngleCornerWithOneDotPerSegment) {
  const std::vector<FileDot> file = {{{0, 0, 0, 1}}, {{4, 0, 0, 1}}, {{4, 1, 0, 0.5}}};
  expect_chain(smooth_chain(1, file, false), {
                                                 {0, 0, 0, 1, true, false},
                                                 {7.0 / 3, -1.0 / 6, 0, 1, false, false},
                                                 {4, 0, 0, 1, true, false},
                                                 {49.0 / 12, 11.0 / 24, 0, 0.75, false, false},
                                                 {4, 1, 0, 0.5, true, false},
                                             });
}

// Dots every (1, 2, 2) (length 3): the knots are evenly spaced, the open
// ends' reflections keep the spacing, and the spline is the line itself.
TEST(SmoothChain, StraightEvenLineGetsEvenlySpacedDots) {
  std::vector<FileDot> file;
  for (int i = 0; i < 4; ++i) file.push_back({{1.0 * i, 2.0 * i, 2.0 * i, 0.3}});
  const std::vector<SmoothedDot> written = smooth_chain(2, file, false);
  ASSERT_EQ(written.size(), 4u + 3 * 2);
  for (std::size_t i = 0; i < written.size(); ++i) {
    const double along = i / 3.0;
    EXPECT_NEAR(written[i].dot.x, along, 1e-12) << i;
    EXPECT_NEAR(written[i].dot.y, 2 * along, 1e-12) << i;
    EXPECT_NEAR(written[i].dot.z, 2 * along, 1e-12) << i;
    EXPECT_EQ(written[i].dot.radius, 0.3) << "equal radii stay equal to the last bit: " << i;
    EXPECT_EQ(written[i].from_file, i % 3 == 0) << i;
  }
}

TEST(InsertSplineDots, RadiiGoLinearlyAndStayBetweenTheTwo) {
  struct Case {
    double from, to;
    int steps;
    std::vector<double> radii;
  };
  const Case cases[] = {
      {1, 2, 3, {1.25, 1.5, 1.75}},
      {2, 1, 1, {1.5}},
      {0.2, 0, 4, {0.16, 0.12, 0.08, 0.04}},
      {-1, 1, 1, {0}},
      {0.1, 0.1, 6, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1}},
  };
  for (const Case& c : cases) {
    SmoothedDot out[kMaxSmoothSteps];
    const DotRecord from{0, 0, 0, c.from};
    const DotRecord to{1, 1, 0, c.to};
    ASSERT_EQ(insert_spline_dots(nullptr, from, to, nullptr, c.steps, out), c.steps);
    for (int k = 0; k < c.steps; ++k) {
      EXPECT_NEAR(out[k].dot.radius, c.radii[k], 1e-15) << c.from << " to " << c.to << " #" << k;
      EXPECT_GE(out[k].dot.radius, std::min(c.from, c.to));
      EXPECT_LE(out[k].dot.radius, std::max(c.from, c.to));
      EXPECT_FALSE(out[k].from_file);
    }
  }
  // The far end of the range: 100 steps from a tiny radius down to zero stay positive.
  SmoothedDot out[kMaxSmoothSteps];
  insert_spline_dots(nullptr, {0, 0, 0, 1e-300}, {1, 0, 0, 0}, nullptr, kMaxSmoothSteps, out);
  for (const SmoothedDot& d : out) EXPECT_GT(d.dot.radius, 0.0);
}

// Under --color an inserted dot's colour and place on the map go linearly in the
// segment's parameter s = k / (steps + 1), whatever the neighbours: at 3 steps
// s is 1/4, 1/2, 3/4.
TEST(InsertSplineDots, ColoursGoLinearly) {
  DotRecord before{-3, 1, 0, 1}, from{0, 0, 0, 1}, to{2, 0, 0, 1}, after{2, 5, 0, 1};
  from.colour = {1, 0, 0.5, 0.2};
  to.colour = {0, 1, 0.5, 0.6};
  before.colour = after.colour = {0.3, 0.3, 0.3, 0.9};
  SmoothedDot out[kMaxSmoothSteps];
  ASSERT_EQ(insert_spline_dots(&before, from, to, &after, 3, out), 3);
  const double expected[3][4] = {
      {0.75, 0.25, 0.5, 0.3}, {0.5, 0.5, 0.5, 0.4}, {0.25, 0.75, 0.5, 0.5}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(out[k].dot.colour.r, expected[k][0], 1e-15) << k;
    EXPECT_NEAR(out[k].dot.colour.g, expected[k][1], 1e-15) << k;
    EXPECT_EQ(out[k].dot.colour.b, expected[k][2]) << k;
    EXPECT_NEAR(out[k].dot.colour.on_map, expected[k][3], 1e-15) << k;
  }
}

// The square (0,0), (2,0), (2,2), (0,2) closed: every step is 2 long, so the
// knots are even and the one dot of a segment is (-P0 + 9 P1 + 9 P2 - P3)/16.
// For (0,0)-(2,0) with P0 = (0,2) (the ring's last dot) and P3 = (2,2):
// ((-0 + 18 - 2)/16, (-2 - 2)/16) = (1, -0.25); by symmetry every side bulges
// out by 0.25 at its middle, the closing side (0,2)-(0,0) at (-0.25, 1).
TEST(SmoothChain, ClosedSquareWrapsAround) {
  const std::vector<FileDot> file = {
      {{0, 0, 0, 0.5}}, {{2, 0, 0, 0.5}}, {{2, 2, 0, 0.5}}, {{0, 2, 0, 0.5}}};
  expect_chain(smooth_chain(1, file, true), {
                                                {0, 0, 0, 0.5, true, false},
                                                {1, -0.25, 0, 0.5, false, false},
                                                {2, 0, 0, 0.5, true, false},
                                                {2.25, 1, 0, 0.5, false, false},
                                                {2, 2, 0, 0.5, true, false},
                                                {1, 2.25, 0, 0.5, false, false},
                                                {0, 2, 0, 0.5, true, false},
                                                {-0.25, 1, 0, 0.5, false, false},
                                            });
}

// (0,0,0), (1,0,0), (1,0,0) again, (1,1,0). The zero-length segment gets no
// dot; beside it the neighbour at the same place counts as missing, so both
// other segments see reflections and are straight and even: their middles
// (0.5,0,0) and (1,0.5,0).
TEST(SmoothChain, ZeroLengthSegmentGetsNoDotsAndNeighboursReflect) {
  const std::vector<FileDot> file = {
      {{0, 0, 0, 1}}, {{1, 0, 0, 1}}, {{1, 0, 0, 1}}, {{1, 1, 0, 1}}};
  expect_chain(smooth_chain(1, file, false), {
                                                 {0, 0, 0, 1, true, false},
                                                 {0.5, 0, 0, 1, false, false},
                                                 {1, 0, 0, 1, true, false},
                                                 {1, 0, 0, 1, true, false},
                                                 {1, 0.5, 0, 1, false, false},
                                                 {1, 1, 0, 1, true, false},
                                             });
}

TEST(SmoothChain, OneDotChainStaysOneDot) {
  for (const bool closed : {false, true}) {
    const std::vector<SmoothedDot> written = smooth_chain(5, {{{1, 2, 3, 0.5}}}, closed);
    ASSERT_EQ(written.size(), 1u) << closed;
  }
}

// Two groups of two dots, one dot per segment. As separate chains (/m) each
// segment is straight between reflections and nothing joins the groups; as
// one chain the joining segment's dot is the first one after the empty line
// (the joining connector is written in the new group), and the neighbours
// now bend the segments: for (0,0,0) (2,0,0) (2,2,0) (4,2,0), even knots,
// (-P0 + 9 P1 + 9 P2 - P3)/16 gives (18,-2)/16 = (1.125,-0.125), (32,16)/16 = (2,1)
// and, with the reflection (6,2) after the end, (46,34)/16 = (2.875,2.125).
TEST(SmoothChain, GroupsAsSeparateChainsOrAsOne) {
  const DotRecord a{0, 0, 0, 1}, b{2, 0, 0, 1}, c{2, 2, 0, 1}, d{4, 2, 0, 1};
  expect_chain(smooth_chain(1, {{a}, {b}, {c, DotLink::NEW_CHAIN}, {d}}, false),
               {
                   {0, 0, 0, 1, true, false},
                   {1, 0, 0, 1, false, false},
                   {2, 0, 0, 1, true, false},
                   {2, 2, 0, 1, true, true},
                   {3, 2, 0, 1, false, false},
                   {4, 2, 0, 1, true, false},
               });
  expect_chain(smooth_chain(1, {{a}, {b}, {c, DotLink::NEW_GROUP}, {d}}, false),
               {
                   {0, 0, 0, 1, true, false},
                   {1.125, -0.125, 0, 1, false, false},
                   {2, 0, 0, 1, true, false},
                   {2, 1, 0, 1, false, true},
                   {2, 2, 0, 1, true, false},
                   {2.875, 2.125, 0, 1, false, false},
                   {4, 2, 0, 1, true, false},
               });
}

// A small deterministic generator, the same on every library.
struct Lcg {
  std::uint64_t state;
  double next() {  // in [0, 1)
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
  double between(double lo, double hi) { return lo + (hi - lo) * next(); }
};

struct Vec {
  double x, y, z;
};
Vec minus(const DotRecord& a, const DotRecord& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot3(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double norm(const Vec& a) { return std::sqrt(dot3(a, a)); }

// The angle in degrees between the connector into `b` and the one out of it.
double turn_at(const DotRecord& a, const DotRecord& b, const DotRecord& c) {
  const Vec in = minus(b, a), out = minus(c, b);
  const double cosine = dot3(in, out) / (norm(in) * norm(out));
  return std::acos(std::max(-1.0, std::min(1.0, cosine))) * 180.0 / 3.14159265358979323846;
}

// Chains of 3 to 12 dots, steps 0.5 to 3 long, turning by 20 to 120 degrees
// about a random axis at every dot. The bound: the largest turn at an
// inserted dot is under `bound` times the largest turn at a file dot of the
// unsmoothed chain: 0.45 for N = 4, 0.35 for N = 8. Seen over these 500
// chains: at most 0.34 and 0.27 (0.38 and 0.27 over 3000 chains of another
// generator of the same kind). The ratio shrinks more slowly than 1/(N + 1)
// because where a short step meets a long one the spline bends hardest close
// to the dot.
TEST(SmoothChain, TurnsAtInsertedDotsAreMuchSmallerThanAtFileDots) {
  struct Case {
    int steps;
    double bound;
  };
  for (const Case c : {Case{4, 0.45}, Case{8, 0.35}}) {
    Lcg random{12345};
    double worst = 0.0;
    for (int chain = 0; chain < 500; ++chain) {
      const int count = 3 + static_cast<int>(random.next() * 10);
      std::vector<FileDot> file{{{0, 0, 0, 1}}};
      Vec heading{1, 0, 0};
      for (int i = 1; i < count; ++i) {
        // A unit axis across the heading, then the heading turned about it.
        Vec axis{random.between(-1, 1), random.between(-1, 1), random.between(-1, 1)};
        const double along = dot3(axis, heading);
        axis = {axis.x - along * heading.x, axis.y - along * heading.y, axis.z - along * heading.z};
        const double axis_length = norm(axis);
        if (axis_length < 1e-6)
          axis = {-heading.y, heading.x, 0};
        else
          axis = {axis.x / axis_length, axis.y / axis_length, axis.z / axis_length};
        const double turn = random.between(20, 120) * 3.14159265358979323846 / 180.0;
        heading = {std::cos(turn) * heading.x + std::sin(turn) * axis.x,
                   std::cos(turn) * heading.y + std::sin(turn) * axis.y,
                   std::cos(turn) * heading.z + std::sin(turn) * axis.z};
        const double step = random.between(0.5, 3);
        const DotRecord& p = file.back().dot;
        file.push_back(
            {{p.x + step * heading.x, p.y + step * heading.y, p.z + step * heading.z, 1}});
      }
      double file_turn = 0.0;
      for (int i = 1; i + 1 < count; ++i) {
        file_turn = std::max(file_turn, turn_at(file[i - 1].dot, file[i].dot, file[i + 1].dot));
      }
      const std::vector<SmoothedDot> written = smooth_chain(c.steps, file, false);
      ASSERT_EQ(written.size(), static_cast<std::size_t>(count + (count - 1) * c.steps));
      double inserted_turn = 0.0;
      for (std::size_t i = 1; i + 1 < written.size(); ++i) {
        if (written[i].from_file) continue;
        inserted_turn = std::max(inserted_turn,
                                 turn_at(written[i - 1].dot, written[i].dot, written[i + 1].dot));
      }
      worst = std::max(worst, inserted_turn / file_turn);
      ASSERT_LT(inserted_turn, c.bound * file_turn) << "N " << c.steps << ", chain " << chain;
      // The file's dots come through with their own values, in order.
      std::size_t next_file = 0;
      for (const SmoothedDot& w : written) {
        if (!w.from_file) continue;
        ASSERT_TRUE(same_bits(w.dot, file[next_file].dot)) << "chain " << chain;
        ++next_file;
      }
    }
    RecordProperty("worst_ratio_N" + std::to_string(c.steps), std::to_string(worst));
  }
}

}  // namespace
}  // namespace klyx
