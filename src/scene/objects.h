// The declared object, its group blocks and the sphere of every dot.
#pragma once

#include "dots/dot_pair.h"
#include "format/clause_writers.h"
#include "format/writer.h"
#include "options/run_options.h"
#include "scene/bounds.h"

namespace klyx {

/// Why a group block closes: an empty line follows, or the file ends.
enum class GroupEnd { GROUP_BREAK, END_OF_FILE };

/// The sphere of one dot for the run's target. The texts of its position and
/// radius are copied from, or kept in, `remembered` when that is given.
void write_sphere_clause(Writer& out, const RunOptions& options, const DotRecord& dot,
                         RememberedDot* remembered = nullptr);
/// "#declare <name> =", with " composite {" when the dots come in groups.
void write_object_opening(Writer& out, const RunOptions& options, bool has_groups);
/// The first lines of a group block.
void write_group_opening(Writer& out, const RunOptions& options);
/// The last lines of a group block, with the bounds of `box`.
void write_group_closing(Writer& out, const RunOptions& options, const ExtentBox& box,
                         GroupEnd place);
/// The outer composite's bounds and closing brace.
void write_object_closing(Writer& out, const RunOptions& options, const ExtentBox& box);

}  // namespace klyx
