// Feeds arbitrary bytes to the SWC reader and, when they make a tree, to the
// tree's walk, under an option set taken from the front of the input (laid
// out as fuzz_options.h describes; /c and --color rgb, which a tree refuses,
// are dropped). Any sanitizer report is a fault, and so is a file that
// passes with a fault told or fails with none.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dots/line_source.h"
#include "dots/swc.h"
#include "format/writer.h"
#include "fuzz_options.h"
#include "scene/choose_language.h"
#include "scene/tree_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  klyx::RunOptions options;
  std::size_t offset = 0;
  if (!klyx_fuzz::decode_options(data, size, options, offset)) return 0;
  options.close_loop = 0;
  if (options.colour == klyx::RGB_COLOUR) options.colour = klyx::NO_COLOUR;
  options.tree = 1;

  std::vector<char> bytes;
  std::FILE* stream = klyx_fuzz::open_dots(data, size, offset, bytes);
  if (stream == nullptr) return 0;
  klyx::SwcTree tree;
  std::vector<klyx::SwcFault> faults;
  bool passed = false;
  {
    klyx::LineSource lines(stream, 64);
    passed = klyx::read_swc(lines, tree, faults);
  }
  std::fclose(stream);
  if (passed != faults.empty()) std::abort();
  if (!passed) return 0;
  std::string console_text;
  std::string scene_text;
  {
    klyx::Writer console(&console_text, 4096);
    klyx::Writer scene(&scene_text, 4096);
    const auto language = klyx::make_scene_language(options);
    klyx::write_tree_scene(tree, scene, console, options, *language);
  }
  return 0;
}
