// Drives the check pass and the writing pass on arbitrary dots-file bytes under
// an option set taken from the front of the input, into a real scene file
// (fuzz_scene_file.h). Whatever passes the check
// pass must give a scene in which every number is a real number: a "nan" or
// "inf" in the scene file (or a float of a binary mesh that is not finite) is
// a fault, and so is any crash or sanitizer report.
//
// The input is laid out as fuzz_options.h describes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dots/line_source.h"
#include "dots/validate.h"
#include "format/writer.h"
#include "fuzz_options.h"
#include "fuzz_scene_file.h"
#include "scene/choose_language.h"
#include "scene/dot_colours.h"
#include "scene/driver.h"

namespace {

// True when `scene` holds a non-finite number as printf spells it ("nan",
// "-nan", "inf", "-inf", in either case). None of the fixed texts of a scene
// contains these letters in a row, so a plain search is exact.
bool holds_non_finite(const std::string& scene) {
  for (std::size_t i = 0; i + 3 <= scene.size(); ++i) {
    char w[3];
    for (int k = 0; k < 3; ++k) w[k] = static_cast<char>(scene[i + k] | 0x20);
    if ((w[0] == 'n' && w[1] == 'a' && w[2] == 'n') ||
        (w[0] == 'i' && w[1] == 'n' && w[2] == 'f')) {
      return true;
    }
  }
  return false;
}

// True when one of `count` float32 values from `at`, `stride` bytes apart in
// runs of `run` floats, is not finite.
bool holds_non_finite_floats(const std::string& file, std::size_t at, std::size_t count,
                             std::size_t run, std::size_t stride) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t where = at + i / run * stride + i % run * 4;
    if (where + 4 > file.size()) return true;  // a file shorter than it says
    float value;
    std::memcpy(&value, file.data() + where, 4);
    if (!std::isfinite(value)) return true;
  }
  return false;
}

// The binary meshes: every number of an STL record, every position and normal of a glb.
bool mesh_holds_non_finite(const std::string& file, klyx::TargetRenderer target) {
  if (file.empty()) return false;  // a run that failed
  if (target == klyx::STL) {
    std::uint32_t count = 0;
    if (file.size() < 84) return true;
    std::memcpy(&count, file.data() + 80, 4);
    return holds_non_finite_floats(file, 84, std::size_t{count} * 12, 12, 50);
  }
  std::uint32_t json_length = 0;
  if (file.size() < 20) return true;
  std::memcpy(&json_length, file.data() + 12, 4);
  const std::string json = file.substr(20, json_length);
  const std::size_t key = json.find("\"byteLength\":");
  if (key == std::string::npos) return false;  // no mesh
  const std::size_t vertex_bytes = std::strtoull(json.c_str() + key + 13, nullptr, 10);
  return holds_non_finite_floats(file, 20 + json_length + 8, vertex_bytes / 4, 1, 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  klyx::RunOptions options;
  std::size_t offset = 0;
  if (!klyx_fuzz::decode_options(data, size, options, offset)) return 0;

  std::vector<char> bytes;
  std::FILE* stream = klyx_fuzz::open_dots(data, size, offset, bytes);
  if (stream == nullptr) return 0;

  std::string console_text;
  std::string scene_text;  // what a run that succeeds leaves in its file, else ""
  {
    klyx::Writer console(&console_text, 4096);
    klyx_fuzz::SceneThroughFile file((data[0] & 0x80) != 0, "an earlier scene\n");
    klyx::Writer& scene = file.writer();
    // Small chunks, so that lines longer than a chunk take the gathering path.
    klyx::LineSource dots(stream, 64);
    klyx::DotsFacts facts;
    facts.want_last_dot = options.smooth_steps > 0 && options.close_loop == 1;
    const bool passed =
        klyx::validate_dots_file(dots, console, options.input_path, klyx::ProgressGate(), &facts);
    if (passed) {
      const auto language = klyx::make_scene_language(options);
      klyx::LineDotSource source(dots, klyx::colour_value_count(options.colour));
      klyx::write_scene(source, scene, console, options, *language, facts);
    }
    console.flush();
    scene_text = file.finish(passed);
  }
  std::fclose(stream);
  const bool binary = options.target == klyx::STL || options.target == klyx::GLB;
  // (A page holds its glb in base64, and "inf" may stand in its script.)
  if (options.target != klyx::HTML && !scene_text.empty() &&
      (binary ? mesh_holds_non_finite(scene_text, options.target) : holds_non_finite(scene_text))) {
    std::fwrite(scene_text.data(), 1, scene_text.size(), stderr);
    std::fputs("\nscene holds a non-finite number\n", stderr);
    __builtin_trap();
  }
  return 0;
}
