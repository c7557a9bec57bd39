#include "dots/smooth.h"

#include <cmath>

namespace klyx {
namespace {

struct Point {
  double x, y, z;
};

Point point_of(const DotRecord& dot) { return {dot.x, dot.y, dot.z}; }

double squared_distance(const Point& a, const Point& b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double dz = b.z - a.z;
  return dx * dx + dy * dy + dz * dz;
}

// The knot interval of a step of that squared length: its length to the power
// one half, which makes the spline centripetal.
double knot_interval(double squared) { return std::sqrt(std::sqrt(squared)); }

// p + k (p - q): for k = 1 the reflection of q through p.
Point push_away(const Point& p, const Point& q, double k) {
  return {p.x + k * (p.x - q.x), p.y + k * (p.y - q.y), p.z + k * (p.z - q.z)};
}

Point blend(const Point& p, double wp, const Point& q, double wq) {
  return {wp * p.x + wq * q.x, wp * p.y + wq * q.y, wp * p.z + wq * q.z};
}

// The neighbour of `end` (away from `other`) and its knot interval: `given`
// when it is there and not at `end`'s place, else the reflection of `other`
// through `end`, whose interval is the segment's own.
Point neighbour_of(const DotRecord* given, const Point& end, const Point& other,
                   double segment_interval, double& interval) {
  if (given != nullptr) {
    const Point p = point_of(*given);
    const double squared = squared_distance(end, p);
    if (squared != 0.0) {
      interval = knot_interval(squared);
      return p;
    }
  }
  interval = segment_interval;
  return push_away(end, other, 1.0);
}

// The previous dot of the chain being walked, the neighbour before `back1`.
const DotRecord* dot_before_back1(const SmoothWindow& w) {
  if (w.held >= 3) return &w.back2;
  return w.closed ? &w.ring_before : nullptr;
}

// Hands on the dots between back1 and last, then last, now that the dot
// after last is known (null: there is none).
void hand_on_last(SmoothWindow& w, const DotRecord* after, SmoothBatch& out) {
  SmoothedDot* const begin = out.dots + out.count;
  const int inserted =
      insert_spline_dots(dot_before_back1(w), w.back1, w.last, after, w.steps, begin);
  begin[inserted] = {w.last, true, false};
  begin[0].new_group = w.last_new_group;
  out.count += inserted + 1;
  w.last_written = true;
}

}  // namespace

int insert_spline_dots(const DotRecord* before, const DotRecord& from, const DotRecord& to,
                       const DotRecord* after, int steps, SmoothedDot* out) {
  const Point p1 = point_of(from);
  const Point p2 = point_of(to);
  const double squared = squared_distance(p1, p2);
  if (squared == 0.0) return 0;
  // Knot intervals a, b, c of the steps p0-p1, p1-p2, p2-p3. The pyramid of
  // the Barry-Goldman form is written in these differences rather than in the
  // knots themselves, so that a short step after a long one keeps its digits.
  const double b = knot_interval(squared);
  double a = 0.0;
  double c = 0.0;
  const Point p0 = neighbour_of(before, p1, p2, b, a);
  const Point p3 = neighbour_of(after, p2, p1, b, c);
  const double radius_change = to.radius - from.radius;
  const double radius_low = radius_change < 0.0 ? to.radius : from.radius;
  const double radius_high = radius_change < 0.0 ? from.radius : to.radius;
  for (int k = 1; k <= steps; ++k) {
    const double s = static_cast<double>(k) / (steps + 1);  // the parameter within the segment
    const double u = 1.0 - s;
    const Point a1 = push_away(p1, p0, s * b / a);
    const Point a2 = blend(p1, u, p2, s);
    const Point a3 = push_away(p2, p3, u * b / c);
    const Point b1 = blend(a1, u * b / (a + b), a2, (a + s * b) / (a + b));
    const Point b2 = blend(a2, (u * b + c) / (b + c), a3, s * b / (b + c));
    const Point q = blend(b1, u, b2, s);
    // from + s (to - from) keeps equal radii equal to the last bit, so a run
    // of equal radii stays a run of cylinders.
    double radius = from.radius + s * radius_change;
    if (radius < radius_low) radius = radius_low;
    if (radius > radius_high) radius = radius_high;
    out[k - 1] = {{q.x, q.y, q.z, radius}, false, false};
    // The colour, and the place on the colour map, go linearly too.
    DotColour& colour = out[k - 1].dot.colour;
    colour.r = from.colour.r + s * (to.colour.r - from.colour.r);
    colour.g = from.colour.g + s * (to.colour.g - from.colour.g);
    colour.b = from.colour.b + s * (to.colour.b - from.colour.b);
    colour.on_map = from.colour.on_map + s * (to.colour.on_map - from.colour.on_map);
  }
  return steps;
}

void start_smoothing(SmoothWindow& window, int steps, const DotRecord& first,
                     const DotRecord* ring_last) {
  window = SmoothWindow{};
  window.steps = steps;
  window.last = first;
  window.held = 1;
  window.last_written = true;  // the caller writes it
  if (ring_last != nullptr) {
    window.closed = true;
    window.ring_before = *ring_last;
    window.first = first;
  }
}

void take_file_dot(SmoothWindow& window, const DotRecord& dot, DotLink link, SmoothBatch& out) {
  out.count = 0;
  if (link == DotLink::NEW_CHAIN) {
    // The old chain ends: its last segment has no dot after it.
    if (!window.last_written) hand_on_last(window, nullptr, out);
    window.last = dot;
    window.held = 1;
    window.last_written = true;
    out.dots[out.count++] = {dot, true, true};
    return;
  }
  if (!window.last_written) hand_on_last(window, &dot, out);
  window.back2 = window.back1;
  window.back1 = window.last;
  window.last = dot;
  if (window.held < 3) ++window.held;
  if (window.closed && window.held == 2) window.second = dot;
  window.last_written = false;
  window.last_new_group = link == DotLink::NEW_GROUP;
}

void finish_smoothing(SmoothWindow& window, SmoothBatch& out) {
  out.count = 0;
  if (!window.last_written) hand_on_last(window, window.closed ? &window.first : nullptr, out);
  if (window.closed && window.held >= 2) {
    out.count += insert_spline_dots(&window.back1, window.last, window.first, &window.second,
                                    window.steps, out.dots + out.count);
  }
}

}  // namespace klyx
