// The one place that names every scene language: it sits above them, so the
// interface they all include names none of them.
#pragma once

#include <memory>

#include "connectors/mesh_sink.h"
#include "options/run_options.h"
#include "scene/language.h"

namespace klyx {

/// The scene language that `options` asks for; `options` must outlive it.
std::unique_ptr<SceneLanguage> make_scene_language(const RunOptions& options);

/// The mesh language of `options` handing its tube to `sink` instead of a
/// file format's writer (the scene Writer gets nothing); both must outlive it.
std::unique_ptr<SceneLanguage> make_mesh_language(const RunOptions& options, MeshSink& sink);

}  // namespace klyx
