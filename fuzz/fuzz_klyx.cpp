// Drives the check pass and the writing pass on arbitrary dots-file bytes under
// an option set taken from the front of the input. Whatever passes the check
// pass must give a scene in which every number is a real number: a "nan" or
// "inf" in the scene file is a fault, and so is any crash or sanitizer report.
//
// Input layout:
//   byte 0      target (low 2 bits: POV-Ray, Vivid, Polyray, --pov37),
//               precision ((byte >> 2) % 11)
//   bytes 1, 2  one flag per bit: /s /d /c /m /p /t /b /c1 /sc /^; the next three
//               bits pick --smooth N from a table (0 = none)
//   byte 3      fudge: high bit set = the next 8 bytes are a raw double, else a table entry
//   the rest    the dots file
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
#include "run/options.h"
#include "scene/driver.h"

namespace {

constexpr const char* kFlagArguments[] = {"/s", "/d", "/c",  "/m",  "/p",
                                          "/t", "/b", "/c1", "/sc", "/^"};
constexpr int kSmoothTable[] = {0, 0, 0, 0, 1, 2, 5, 100};
constexpr double kFudgeTable[] = {
    0.0,   2.5,  10.0, 100.0, 1e-300, 1e10, 1e100, 1e150, 99.999, 1e150 * 0.999999,
    5e149, 1e-5, 33.3, 7.0,   1.0,    50.0};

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::vector<std::string> arguments;
  const int target = data[0] & 3;
  if (target == 1) arguments.push_back("/v");
  if (target == 2) arguments.push_back("/x");
  if (target == 3) arguments.push_back("--pov37");
  arguments.push_back("/" + std::to_string((data[0] >> 2) % 11));
  const unsigned flags = data[1] | (static_cast<unsigned>(data[2]) << 8);
  for (unsigned bit = 0; bit < 10; ++bit) {
    if (flags & (1u << bit)) arguments.push_back(kFlagArguments[bit]);
  }
  if (const int steps = kSmoothTable[(flags >> 10) & 7]; steps != 0) {
    arguments.push_back("--smooth");
    arguments.push_back(std::to_string(steps));
  }
  std::size_t offset = 4;
  double fudge = kFudgeTable[data[3] & 15];
  if ((data[3] & 0x80) != 0) {
    if (size < 12) return 0;
    std::memcpy(&fudge, data + 4, sizeof fudge);
    offset = 12;
  }
  // Through the parser, so that the run sees exactly what the command line
  // would give: the fudge's text and its limits, and the refused combinations.
  char fudge_text[64];
  std::snprintf(fudge_text, sizeof fudge_text, "%.17g", fudge);
  arguments.push_back("/f");
  arguments.push_back(fudge_text);
  const klyx::ParseOutcome parsed = klyx::parse_command_line(arguments);
  if (parsed.status != klyx::ParseStatus::RUN) return 0;
  const klyx::RunOptions& options = parsed.options;

  // A copy, since fmemopen wants a writable buffer.
  std::vector<char> bytes(data + offset, data + size);
  bytes.push_back('\0');
  std::FILE* stream = fmemopen(bytes.data(), size - offset, "r");
  if (stream == nullptr) return 0;

  std::string console_text;
  std::string scene_text;
  {
    klyx::Writer console(&console_text, 4096);
    klyx::Writer scene(&scene_text, 4096);
    // Small chunks, so that lines longer than a chunk take the gathering path.
    klyx::LineSource dots(stream, 64);
    if (klyx::measure_longest_line(stream) == 0) __builtin_trap();
    if (klyx::validate_dots_file(dots, console, options.input_path)) {
      klyx::write_scene(dots, scene, console, options);
    }
    scene.flush();
    console.flush();
  }
  std::fclose(stream);
  if (holds_non_finite(scene_text)) {
    std::fwrite(scene_text.data(), 1, scene_text.size(), stderr);
    std::fputs("\nscene holds a non-finite number\n", stderr);
    __builtin_trap();
  }
  return 0;
}
