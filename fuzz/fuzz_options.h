// The option set a fuzz input starts with, read through the command-line
// parser so that a run sees exactly what the command line would give.
//
// Input layout:
//   byte 0      target (low 2 bits: POV-Ray, Vivid, Polyray, --pov37; under a
//               mesh format they pick --sides N from a table instead),
//               precision (bits 2 to 5, % 11), bit 6: --html in place of
//               --glb, bit 7: the scene file has a second name (written in
//               place, see fuzz_scene_file.h)
//   bytes 1, 2  one flag per bit: /s /d /c /m /p /t /b /c1 /sc /^; the next three
//               bits pick --smooth N from a table (0 = none), the next two a
//               mesh format (0 = none, --obj, --stl, --glb), the last one
//               --color for the targets that take it
//   byte 3      fudge: high bit set = the next 8 bytes are a raw double, else a table
//               entry (low 4 bits); bits 4 and 5 the colour mode (rgb, value,
//               chain, group), bit 6 --colormap rainbow
//   the rest    the dots file
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "run/options.h"

namespace klyx_fuzz {

/// The dots file behind the options as a read stream over `bytes`, which the
/// caller keeps until the stream is closed; null when it cannot be opened.
inline std::FILE* open_dots(const std::uint8_t* data, std::size_t size, std::size_t offset,
                            std::vector<char>& bytes) {
  // A copy, since fmemopen wants a writable buffer.
  bytes.assign(data + offset, data + size);
  bytes.push_back('\0');
  return fmemopen(bytes.data(), size - offset, "r");
}

/// Reads the options at the front of `data`; sets `offset` to where the dots
/// file starts. False when the input is too short or the options are refused.
inline bool decode_options(const std::uint8_t* data, std::size_t size, klyx::RunOptions& options,
                           std::size_t& offset) {
  static constexpr const char* kFlagArguments[] = {"/s", "/d", "/c",  "/m",  "/p",
                                                   "/t", "/b", "/c1", "/sc", "/^"};
  static constexpr int kSmoothTable[] = {0, 0, 0, 0, 1, 2, 5, 100};
  static constexpr const char* kMeshArguments[] = {nullptr, "--obj", "--stl", "--glb"};
  const bool page = (data[0] & 0x40) != 0;
  static constexpr const char* kSidesTable[] = {"16", "3", "7", "64"};
  static constexpr double kFudgeTable[] = {
      0.0,   2.5,  10.0, 100.0, 1e-300, 1e10, 1e100, 1e150, 99.999, 1e150 * 0.999999,
      5e149, 1e-5, 33.3, 7.0,   1.0,    50.0};
  if (size < 4) return false;
  std::vector<std::string> arguments;
  const unsigned flags = data[1] | (static_cast<unsigned>(data[2]) << 8);
  const int target = data[0] & 3;
  if (const char* mesh = kMeshArguments[(flags >> 13) & 3]; mesh != nullptr) {
    arguments.push_back(((flags >> 13) & 3) == 3 && page ? "--html" : mesh);
    arguments.push_back("--sides");
    arguments.push_back(kSidesTable[target]);
  } else if (target == 1) {
    arguments.push_back("/v");
  } else if (target == 2) {
    arguments.push_back("/x");
  } else if (target == 3) {
    arguments.push_back("--pov37");
  }
  arguments.push_back("/" + std::to_string(((data[0] >> 2) & 15) % 11));
  for (unsigned bit = 0; bit < 10; ++bit) {
    if (flags & (1u << bit)) arguments.push_back(kFlagArguments[bit]);
  }
  const bool takes_colour = ((flags >> 13) & 3) == 0 ? target == 3 : ((flags >> 13) & 3) != 2;
  if ((flags & 0x8000u) != 0 && takes_colour) {
    static constexpr const char* kColourModes[] = {"rgb", "value", "chain", "group"};
    const int mode = (data[3] >> 4) & 3;
    arguments.push_back("--color");
    arguments.push_back(kColourModes[mode]);
    if ((data[3] & 0x40) != 0 && (mode == 1 || mode == 2)) {
      arguments.push_back("--colormap");
      arguments.push_back("rainbow");
    }
  }
  if (const int steps = kSmoothTable[(flags >> 10) & 7]; steps != 0) {
    arguments.push_back("--smooth");
    arguments.push_back(std::to_string(steps));
  }
  offset = 4;
  double fudge = kFudgeTable[data[3] & 15];
  if ((data[3] & 0x80) != 0) {
    if (size < 12) return false;
    std::memcpy(&fudge, data + 4, sizeof fudge);
    offset = 12;
  }
  char fudge_text[64];
  std::snprintf(fudge_text, sizeof fudge_text, "%.17g", fudge);
  arguments.push_back("/f");
  arguments.push_back(fudge_text);
  const klyx::ParseOutcome parsed = klyx::parse_command_line(arguments);
  if (parsed.status != klyx::ParseStatus::RUN) return false;
  options = parsed.options;
  return true;
}

}  // namespace klyx_fuzz
