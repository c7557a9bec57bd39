// The connector between two consecutive dots, for each ray tracer.
#pragma once

#include "connectors/placement.h"
#include "dots/dot_pair.h"
#include "format/clause_writers.h"
#include "format/writer.h"
#include "options/run_options.h"

namespace klyx {

/// A cylinder from the current dot (its radius) to the next; for Vivid and
/// Polyray a cone statement from centre to centre with both radii. Writes
/// nothing for two dots at the same place, nor a Vivid or Polyray statement
/// whose two radii are both written as zero. The texts of the dots' positions
/// and radii are copied from, or kept in, `remembered` when that is given.
void write_cylinder_connector(Writer& out, const RunOptions& options, const DotPair& pair,
                              const ConnectorPlacement& placement,
                              RememberedDot* remembered = nullptr);

/// The cone piece that touches both spheres. Writes nothing when one sphere
/// lies inside the other (or touches it from inside): the larger covers it;
/// nor, as for the cylinder, a statement whose two radii both write as zero.
/// `remembered` as for the cylinder.
void write_cone_connector(Writer& out, const RunOptions& options, const DotPair& pair,
                          const ConnectorPlacement& placement, RememberedDot* remembered = nullptr);

}  // namespace klyx
