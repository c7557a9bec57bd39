#include "scene/driver.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "dots/smooth.h"
#include "format/clause_writers.h"
#include "format/number_format.h"
#include "scene/dot_colours.h"

namespace klyx {
namespace {

// Takes the first dot into the pair's current dot, coloured under --color.
bool find_first_dot(DotSource& dots, DotPair& pair, DotColouring& colouring) {
  double values[kMaxColourValues];
  bool new_group = false;
  if (!dots.next_dot(pair.current, new_group, values)) return false;
  if (colouring.mode != NO_COLOUR) {
    colour_file_dot(colouring, pair.current, false, values);
    finish_dot_colour(colouring, pair.current);
  }
  return true;
}

// Wipes a console line of `count` characters.
void print_wipe(Writer& console, std::size_t count) {
  static constexpr char kBlanks[] =
      "                                                                                ";
  console.put('\r');
  console.put(std::string_view(kBlanks, count));
}

// "\r     n dots of the file became m dots.\n".
void print_smoothing_summary(Writer& console, std::uint64_t file_dots, std::uint64_t written) {
  char* p = console.reserve(96);
  p = put_text(p, "\r     ");
  p = format_count(p, file_dots);
  p = file_dots == 1 ? put_text(p, " dot of the file became ")
                     : put_text(p, " dots of the file became ");
  p = format_count(p, written);
  console.commit(written == 1 ? put_text(p, " dot.\n") : put_text(p, " dots.\n"));
}

// "\r     Mesh written: v vertices, t triangles.\n".
void print_mesh_summary(Writer& console, std::uint64_t vertices, std::uint64_t triangles) {
  char* p = console.reserve(96);
  p = put_text(p, "\r     Mesh written: ");
  p = format_count(p, vertices);
  p = vertices == 1 ? put_text(p, " vertex, ") : put_text(p, " vertices, ");
  p = format_count(p, triangles);
  console.commit(triangles == 1 ? put_text(p, " triangle.\n") : put_text(p, " triangles.\n"));
}

}  // namespace

void print_connection_progress(Writer& console, const DecimalCounter& n) {
  static constexpr char kStart[] = "\r     Connecting dot ";
  static constexpr char kMiddle[] = " to dot ";
  char* p = console.reserve(sizeof kStart + sizeof kMiddle + 2 * DecimalCounter::kMaxCountChars);
  std::memcpy(p, kStart, sizeof kStart - 1);
  p = n.write(p + sizeof kStart - 1);
  std::memcpy(p, kMiddle, sizeof kMiddle - 1);
  DecimalCounter following = n;
  following.increment();
  console.commit(following.write(p + sizeof kMiddle - 1));
}

void write_scene(DotSource& dots, Writer& scene, Writer& console, const RunOptions& options,
                 SceneLanguage& language, const DotsFacts& facts, ProgressGate progress) {
  const bool quiet = options.quiet == 1;
  const bool framed = options.standalone == 1;
  DotPair pair;
  std::uint64_t dots_connected = 1;
  std::uint64_t file_dots = 1;            // dots read from the file
  std::uint64_t dots_written = 1;         // dots written, the inserted ones among them
  DecimalCounter dots_connected_text(1);  // the same count, as the progress lines show it

  // The first dot, or nothing to write. The check pass has told whether
  // an empty line follows it (then the groups need an outer composite) and,
  // for a closed chain smoothed, the last dot, which comes before the first on
  // the ring.
  DotColouring colouring;
  start_colouring(colouring, options, facts);
  const bool coloured = options.colour != NO_COLOUR;
  double values[kMaxColourValues];
  if (!find_first_dot(dots, pair, colouring)) {
    if (!dots.read_error() && !quiet) console.put("\n     No data found!\n");
    return;
  }
  const DotRecord first_dot = pair.current;
  ExtentBox group_box = extents_of(first_dot);
  ExtentBox overall_box = group_box;
  ExtentBox frame_box = group_box;  // the standalone camera's: every dot's sphere
  const ViewAxes axes = view_axes(options);
  if (framed) {
    constexpr double kFar = std::numeric_limits<double>::infinity();
    frame_box = ExtentBox{-kFar, kFar, -kFar, kFar, -kFar, kFar};
    extend_view_frame(frame_box, axes, first_dot, first_dot);
  }

  // Preamble, openings and the first sphere. The walk decides what is
  // written where (the groups, /p, /t, /m, /c); the language, called in chain
  // order, writes it.
  language.write_opening(scene, facts.has_groups);
  if (options.connectors_only != 1) language.write_dot(scene, pair.current);
  if (!quiet) print_wipe(console, 79);

  // The walk along the chain. Each dot's console text starts with a
  // carriage return and ends in the same wipe, and the counts only grow, so
  // once the last skipped text is written the terminal shows what it would.
  bool connection_unshown = false;  // the last announced connection was skipped
  // Counts one more connection, and shows it when `show`.
  const auto announce = [&](bool show) {
    if (show) print_connection_progress(console, dots_connected_text);
    ++dots_connected;
    dots_connected_text.increment();
  };
  // The one connect step, for the chain, a group's first dot and the closing
  // connection alike: the connector from the current dot to `to`.
  const auto connect = [&](const DotRecord& to) {
    if (options.spheres_only != 1) language.write_connection(scene, pair.current, to);
  };
  // One step of the walk: joins the current dot to `next` and writes it.
  const auto step = [&](const DotRecord& next, bool empty_line_seen) {
    if (&next != &pair.next) pair.next = next;
    if (coloured) finish_dot_colour(colouring, pair.next);
    if (framed) extend_view_frame(frame_box, axes, first_dot, pair.next);

    const bool show = progress.due(console, file_dots);
    if (!empty_line_seen) {
      announce(show);
      connection_unshown = !show;
      connect(pair.next);
    } else {
      language.write_group_break(scene, group_box);
      group_box = ExtentBox{};
      // Without /m the joining connector starts at the old group's last dot.
      if (options.multiple_composites != 1) {
        connect(pair.next);
        extend_by_dot(group_box, pair.current);
      }
    }
    if (options.connectors_only != 1) language.write_dot(scene, pair.next);
    extend_by_dot(group_box, pair.next);
    extend_by_box(overall_box, group_box);
    if (show) {
      if (!quiet) print_wipe(console, 36);
      progress.written(console);
    }
    pair.current = pair.next;
    ++dots_written;
  };
  // Under --smooth every file dot goes through the smoothing window, which
  // hands on the dots to write, the inserted ones among them.
  const bool smooth = options.smooth_steps > 0;
  SmoothWindow window;
  SmoothBatch batch;
  const auto step_batch = [&] {
    for (int i = 0; i < batch.count; ++i) step(batch.dots[i].dot, batch.dots[i].new_group);
  };
  if (smooth) {
    const bool ring = options.close_loop == 1;
    start_smoothing(window, options.smooth_steps, first_dot, ring ? &facts.last_dot : nullptr);
  }
  for (;;) {
    bool empty_line_seen = false;
    const bool found = dots.next_dot(pair.next, empty_line_seen, values);
    // Nothing more is formatted once the scene cannot be written.
    if (!found || scene.failed()) break;
    ++file_dots;
    if (coloured) colour_file_dot(colouring, pair.next, empty_line_seen, values);
    if (!smooth) {
      step(pair.next, empty_line_seen);
      continue;
    }
    const DotLink link = !empty_line_seen                   ? DotLink::SAME_GROUP
                         : options.multiple_composites == 1 ? DotLink::NEW_CHAIN
                                                            : DotLink::NEW_GROUP;
    take_file_dot(window, pair.next, link, batch);
    step_batch();
  }
  if (smooth) {
    finish_smoothing(window, batch);
    step_batch();
  }
  if (progress.catch_up(console) || connection_unshown) {
    if (connection_unshown) print_connection_progress(console, DecimalCounter(dots_connected - 1));
    if (!quiet) print_wipe(console, 36);
    progress.written(console);
  }
  // A read or a write error ends the pass here: no summary of a scene that is
  // thrown away.
  if (dots.read_error() || scene.failed()) return;

  // The closing connection back to the first dot.
  if (options.close_loop == 1 && !(pair.current.x == first_dot.x && pair.current.y == first_dot.y &&
                                   pair.current.z == first_dot.z)) {
    announce(true);
    connect(first_dot);
  }

  // Summary and the closing lines.
  if (!quiet) {
    print_wipe(console, 72);
    char* p = console.reserve(64);
    static constexpr std::string_view kStart = "\r     ";
    static constexpr std::string_view kEnd = " dots connected.\n";
    p = std::copy(kStart.begin(), kStart.end(), p);
    p = format_count(p, dots_connected);
    p = std::copy(kEnd.begin(), kEnd.end(), p);
    console.commit(p);
    if (options.smooth_steps > 0) print_smoothing_summary(console, file_dots, dots_written);
  }
  language.write_closing(
      scene, facts.has_groups,
      SceneExtents{
          group_box, overall_box, frame_box, file_dots, {first_dot.x, first_dot.y, first_dot.z}});
  std::uint64_t vertices = 0, triangles = 0;
  if (!quiet && !scene.failed() && language.mesh_counts(vertices, triangles)) {
    print_mesh_summary(console, vertices, triangles);
  }
}

}  // namespace klyx
