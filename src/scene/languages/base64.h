// Base64 (RFC 4648, the standard alphabet with "=" padding): how a page
// carries the binary mesh inside its text.
#pragma once

#include <cstddef>
#include <cstdio>

#include "format/writer.h"

namespace klyx {

/// The length of the base64 text of `n` bytes: four characters for every
/// three bytes begun.
constexpr std::size_t base64_length(std::size_t n) { return (n + 2) / 3 * 4; }

/// Writes the base64 text of `n` bytes at `out` (base64_length(n) characters,
/// no terminator) and returns the end of what it wrote.
char* encode_base64(const unsigned char* bytes, std::size_t n, char* out);

/// Writes to `out` the base64 text of what `in` holds from where it stands to
/// its end, reading a block at a time. Returns false when reading failed.
bool copy_base64(std::FILE* in, Writer& out);

}  // namespace klyx
