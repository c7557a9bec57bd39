// The writing pass: walks the dots and writes the whole scene file.
#pragma once

#include "dots/dot_pair.h"
#include "dots/dot_source.h"
#include "dots/validate.h"
#include "format/number_format.h"
#include "format/progress_gate.h"
#include "format/writer.h"
#include "options/run_options.h"
#include "scene/language.h"

namespace klyx {

/// Writes the scene of every dot `dots` gives (all of them checked, by the
/// check pass or as arrays, which found `facts`) to `scene` in `language`, with
/// its progress on `console`. A read or a write error ends it early, with no
/// summary.
/// `progress` paces the progress lines on a terminal.
void write_scene(DotSource& dots, Writer& scene, Writer& console, const RunOptions& options,
                 SceneLanguage& language, const DotsFacts& facts,
                 ProgressGate progress = ProgressGate());

/// "\r     Connecting dot n to dot n+1".
void print_connection_progress(Writer& console, const DecimalCounter& n);

}  // namespace klyx
