// Every number writer against snprintf at every precision, on arbitrary
// doubles, each writing into a heap block of exactly the length of its text
// plus the overwrite its comment states, so that a writer going further is
// caught by the address sanitizer.
//
// Input: four doubles (x, y, z, w; missing bytes are zero), then a byte whose
// low bits pick a shape for y and z (as given, 0, 1, -0 or a copy of x, so
// that the shortcuts of the triple writer are reached), then a width byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "format/clause_writers.h"
#include "format/number_format.h"

namespace {

std::string printed(const char* format, int precision, double value) {
  char text[512];
  const int n = std::snprintf(text, sizeof text, format, precision, value);
  return std::string(text, static_cast<std::size_t>(n));
}

// Runs `write(out)` into a block of expected.size() + overwrite bytes and
// traps unless it wrote exactly `expected`.
template <typename Write>
void expect_text(const std::string& expected, std::size_t overwrite, Write&& write) {
  const std::size_t room = expected.size() + overwrite;
  const std::unique_ptr<char[]> block(new char[room == 0 ? 1 : room]);
  char* const end = write(block.get());
  if (end != block.get() + expected.size() ||
      std::memcmp(block.get(), expected.data(), expected.size()) != 0) {
    std::fprintf(stderr, "expected [%s], got [%.*s]\n", expected.c_str(),
                 static_cast<int>(end - block.get()), block.get());
    __builtin_trap();
  }
}

double pick(std::uint8_t shape, double given, double x) {
  switch (shape & 7) {
    case 0:
      return 0.0;
    case 1:
      return 1.0;
    case 2:
      return -0.0;
    case 3:
      return x;
    default:
      return given;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t bytes[34] = {};
  std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
  double v[4];
  std::memcpy(v, bytes, sizeof v);
  const double x = v[0];
  const double y = pick(bytes[32], v[1], x);
  const double z = pick(static_cast<std::uint8_t>(bytes[32] >> 3), v[2], x);
  const double w = v[3];
  const int width = bytes[33] % 40;

  for (int precision = 0; precision <= klyx::kMaxPrecision; ++precision) {
    using klyx::kMaxOverwrite;
    expect_text(printed("% .*f", precision, x), klyx::kWholeDigitsOverwrite,
                [&](char* out) { return klyx::format_compact(out, x, precision); });
    expect_text(printed("% 10.*f", precision, x), klyx::kPaddingOverwrite,
                [&](char* out) { return klyx::format_wide(out, x, precision); });
    expect_text(printed("%10.*f", precision, x), klyx::kPaddingOverwrite,
                [&](char* out) { return klyx::format_padded(out, x, precision); });
    {
      char format[16];
      std::snprintf(format, sizeof format, "%%%s%d.*f", (bytes[33] & 0x80) ? " " : "", width);
      expect_text(printed(format, precision, x), kMaxOverwrite, [&](char* out) {
        return klyx::format_fixed(out, x, precision, (bytes[33] & 0x80) != 0, width);
      });
    }
    const std::string cx = printed("% .*f", precision, x);
    const std::string cy = printed("% .*f", precision, y);
    const std::string cz = printed("% .*f", precision, z);
    const std::string cw = printed("% .*f", precision, w);
    const std::string wx = printed("% 10.*f", precision, x);
    const std::string wy = printed("% 10.*f", precision, y);
    const std::string wz = printed("% 10.*f", precision, z);
    const std::string px = printed("%10.*f", precision, x);
    const std::string py = printed("%10.*f", precision, y);
    const std::string pz = printed("%10.*f", precision, z);
    klyx::detail::at_precision(precision, [&](auto p) {
      constexpr int P = p();
      expect_text(cx + " " + cy + " " + cz, kMaxOverwrite,
                  [&](char* out) { return klyx::put_compact_triple<P>(out, x, y, z); });
      expect_text(wx + " " + wy + " " + wz, kMaxOverwrite,
                  [&](char* out) { return klyx::put_vivid_triple<P>(out, x, y, z); });
      expect_text("<" + px + ", " + py + ", " + pz + ">", kMaxOverwrite,
                  [&](char* out) { return klyx::put_polyray_triple<P>(out, x, y, z); });
      expect_text("plane { <" + cx + " " + cy + " " + cz + "> " + cw + " inverse }\n",
                  kMaxOverwrite,
                  [&](char* out) { return klyx::put_plane_inverse<P>(out, x, y, z, w); });
      // Written once and then copied from the remembered text: both the same.
      klyx::RememberedText remembered;
      const std::string sphere = "sphere { <" + cx + " " + cy + " " + cz + "> " + cw + " }\n";
      const std::size_t room = kMaxOverwrite + klyx::RememberedText::kRoom;
      for (int pass = 0; pass < 2; ++pass) {
        expect_text(sphere, room, [&](char* out) {
          return klyx::put_pov_sphere<P>(out, &remembered, x, y, z, w);
        });
      }
      return 0;
    });
  }

  std::uint64_t count;
  std::memcpy(&count, bytes, sizeof count);
  expect_text(std::to_string(count), 0, [&](char* out) { return klyx::format_count(out, count); });
  if (count != UINT64_MAX) {
    klyx::DecimalCounter counter(count);
    counter.increment();
    expect_text(std::to_string(count + 1), klyx::DecimalCounter::kMaxCountChars,
                [&](char* out) { return counter.write(out); });
  }
  return 0;
}
