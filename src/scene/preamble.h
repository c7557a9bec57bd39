// The fixed text at the top of every scene file.
#pragma once

#include "format/writer.h"
#include "options/run_options.h"

namespace klyx {

/// The comment box naming the program and the ray tracer.
void write_scene_header(Writer& out, TargetRenderer target);
/// The texture, shapes and transform numbers the object refers to; nothing for Vivid.
void write_declarations(Writer& out, TargetRenderer target);

}  // namespace klyx
