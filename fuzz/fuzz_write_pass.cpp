// Feeds arbitrary bytes straight to the writing pass, with no check pass
// before it, under an option set taken from the front of the input (laid out
// as fuzz_options.h describes). The pass may write nonsense for bytes the
// check pass would refuse, but it must never read or write out of bounds nor
// meet undefined behaviour: any sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dots/line_source.h"
#include "format/writer.h"
#include "fuzz_options.h"
#include "fuzz_scene_file.h"
#include "scene/choose_language.h"
#include "scene/dot_colours.h"
#include "scene/driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  klyx::RunOptions options;
  std::size_t offset = 0;
  if (!klyx_fuzz::decode_options(data, size, options, offset)) return 0;

  std::vector<char> bytes;
  std::FILE* stream = klyx_fuzz::open_dots(data, size, offset, bytes);
  if (stream == nullptr) return 0;
  std::string console_text;
  {
    klyx::Writer console(&console_text, 4096);
    klyx_fuzz::SceneThroughFile file((data[0] & 0x80) != 0, "an earlier scene\n");
    klyx::Writer& scene = file.writer();
    // Small chunks, so that lines longer than a chunk take the gathering path.
    klyx::LineSource dots(stream, 64);
    // What the check pass would have found is unknown here: no groups, and
    // the origin as a closed chain's last dot.
    const auto language = klyx::make_scene_language(options);
    klyx::LineDotSource source(dots, klyx::colour_value_count(options.colour));
    klyx::write_scene(source, scene, console, options, *language, klyx::DotsFacts());
    file.finish();
  }
  std::fclose(stream);
  return 0;
}
