// The writing pass: walks the dots and writes the whole scene file.
#pragma once

#include "connectors/placement.h"
#include "dots/dot_pair.h"
#include "dots/line_source.h"
#include "dots/validate.h"
#include "format/clause_writers.h"
#include "format/number_format.h"
#include "format/progress_gate.h"
#include "format/writer.h"
#include "options/run_options.h"

namespace klyx {

/// Writes the scene of every dot in `dots` (read from its start; every line has
/// passed the check pass, which found `facts`) to `scene`, with its progress on
/// `console`. A read or a write error ends it early, with no summary.
/// `progress` paces the progress lines on a terminal.
void write_scene(LineSource& dots, Writer& scene, Writer& console, const RunOptions& options,
                 const DotsFacts& facts, ProgressGate progress = ProgressGate());

/// "\r     Connecting dot n to dot n+1".
void print_connection_progress(Writer& console, const DecimalCounter& n);

/// Fills the pair's deltas and the placement of the step from current to next.
void prepare_connection(DotPair& pair, ConnectorPlacement& placement);

/// The cylinder or the cone between the pair's current and next dot;
/// `remembered` as for the connector writers.
void write_connector(Writer& scene, const RunOptions& options, const DotPair& pair,
                     const ConnectorPlacement& placement, RememberedDot* remembered = nullptr);

}  // namespace klyx
