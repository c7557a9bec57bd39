/*
 * Picks the classes that write a scene from the run's target. The mesh targets share one language
 * and differ in their encoder, which is chosen separately; a caller with its own sink gets that
 * same language without an encoder being made here.
 */
#include "scene/choose_language.h"

#include "scene/languages/glb_mesh.h"
#include "scene/languages/mesh.h"
#include "scene/languages/obj_mesh.h"
#include "scene/languages/polyray.h"
#include "scene/languages/pov37.h"
#include "scene/languages/povray.h"
#include "scene/languages/stl_mesh.h"
#include "scene/languages/vivid.h"

namespace klyx {

// HTML falls through to the glb writer, and a target that is not a mesh format ends up with the
// OBJ writer instead of an error.
std::unique_ptr<MeshEncoder> make_mesh_encoder(Writer& out, const RunOptions& options) {
  switch (options.target) {
    case STL:
      return std::make_unique<StlMeshWriter>(out);
    // A page is written by write_page or write_tree_page, which record what
    // it carries: none is made here.
    case HTML:
    case GLB:
      return std::make_unique<GlbMeshWriter>(out, options.object_name, options.colour != NO_COLOUR);
    default:
      return std::make_unique<ObjMeshWriter>(out, options.precision, options.object_name,
                                             options.colour != NO_COLOUR);
  }
}

std::unique_ptr<SceneLanguage> make_scene_language(const RunOptions& options) {
  switch (options.target) {
    case VIVID:
      return std::make_unique<VividLanguage>(options);
    case POLYRAY:
      return std::make_unique<PolyrayLanguage>(options);
    case POV37:
      return std::make_unique<Pov37Language>(options);
    case OBJ:
    case STL:
    case GLB:
    case HTML:
      return std::make_unique<MeshLanguage>(options);
    case POVRAY:
      break;
  }
  // Reached for POVRAY and for a value outside the enum, so the result is never null.
  return std::make_unique<PovrayLanguage>(options);
}

// Does not look at the target when choosing: the tube goes to `sink` whatever it says.
std::unique_ptr<SceneLanguage> make_mesh_language(const RunOptions& options, MeshSink& sink) {
  return std::make_unique<MeshLanguage>(options, sink);
}

}  // namespace klyx
