/*
 * Decodes a PNG held in memory into packed RGB rows, with its own small inflate. read_png walks
 * the chunks, joins the IDAT payloads, inflates them past the zlib header, then undoes each row's
 * filter and drops alpha. For each block inflate either copies stored bytes or sets up two Huffman
 * codes for inflate_codes; both append to one output vector, which also serves as the history that
 * later matches copy from. Bad input comes back as false, or as -1 from decode, and read_png turns
 * it into the error text.
 */
#include "png_read.h"

#include <array>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// Inflate (RFC 1951): stored, fixed and dynamic Huffman blocks.

struct BitReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;  // in bits
  bool overrun = false;
  // Takes n bits, lowest first: from the byte 0x06, bits(1) gives 0 and then bits(2) gives 3. Past
  // the end it returns 0 and sets overrun, which stays set, so a caller may do several reads and
  // test once. bits(0) reads nothing.
  unsigned bits(int n) {
    unsigned value = 0;
    for (int i = 0; i < n; ++i, ++pos) {
      if (pos / 8 >= size) {
        overrun = true;
        return 0;
      }
      value |= ((data[pos / 8] >> (pos % 8)) & 1u) << i;
    }
    return value;
  }
};

// A canonical Huffman code: how many codes of each length, and the symbols
// in code order.
struct Huffman {
  std::array<int, 16> counts{};
  std::vector<int> symbols;
  // A counting sort of the symbols by code length; lengths[s] must be 0 to 15, 0 meaning s has no
  // code. Lengths {2, 1, 0, 2} give counts[1] = 1, counts[2] = 2 and symbols starting 1, 0, 3.
  bool build(const std::vector<int>& lengths) {
    counts.fill(0);
    for (int length : lengths) ++counts[length];
    // Unused symbols must not count, or offsets[1] would start past the front of symbols.
    counts[0] = 0;
    std::array<int, 16> offsets{};
    for (int i = 1; i < 16; ++i) offsets[i] = offsets[i - 1] + counts[i - 1];
    symbols.assign(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s] != 0) symbols[offsets[lengths[s]]++] = static_cast<int>(s);
    return true;
  }
  // Reads bit by bit, since a code's highest bit comes first. first is the lowest code of this
  // length, index the number of shorter codes. With the lengths {2, 1, 0, 2}, bits 1, 1 fail at
  // length 1, then code 3 less first 2 picks symbols[1 + 1], symbol 3. A match can still rest on
  // zeros read past the end, so callers must test overrun too.
  int decode(BitReader& in) const {
    int code = 0, first = 0, index = 0;
    for (int length = 1; length < 16; ++length) {
      code |= static_cast<int>(in.bits(1));
      const int count = counts[length];
      if (code - first < count) return symbols[index + code - first];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
      if (in.overrun) return -1;
    }
    return -1;
  }
};

// Indexed by symbol - 257, with the extra bits added to the base: symbol 266 has base 13 and one
// extra bit, so length 13 or 14.
constexpr int kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kDistanceBase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                 33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistanceExtra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

bool inflate_codes(BitReader& in, const Huffman& lengths, const Huffman& distances,
                   std::vector<std::uint8_t>& out) {
  for (;;) {
    const int symbol = lengths.decode(in);
    if (symbol < 0 || in.overrun) return false;
    if (symbol < 256) {
      out.push_back(static_cast<std::uint8_t>(symbol));
    } else if (symbol == 256) {
      return true;
    } else {
      const int l = symbol - 257;
      // The fixed code also has codes for 286 and 287, which would index past the length tables.
      if (l >= 29) return false;
      const int length = kLengthBase[l] + static_cast<int>(in.bits(kLengthExtra[l]));
      const int d = distances.decode(in);
      if (d < 0 || d >= 30) return false;
      const std::size_t distance =
          static_cast<std::size_t>(kDistanceBase[d]) + in.bits(kDistanceExtra[d]);
      // A match may not start before the first output byte. The overrun test covers all the reads
      // since the length symbol.
      if (distance > out.size() || in.overrun) return false;
      // Byte by byte, because a match may overlap what it writes: distance 1 and length 5 repeat
      // the last byte five times.
      for (int i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
    }
  }
}

bool inflate(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
  BitReader in{data, size};
  for (;;) {
    const unsigned last = in.bits(1);
    const unsigned type = in.bits(2);
    if (in.overrun) return false;
    if (type == 0) {
      // Stored data starts on a byte boundary: bit position 3 moves to 8, and 8 stays.
      in.pos = (in.pos + 7) / 8 * 8;
      const unsigned length = in.bits(16);
      const unsigned complement = in.bits(16);
      if (in.overrun || (length ^ 0xffffu) != complement || in.pos / 8 + length > size)
        return false;
      out.insert(out.end(), data + in.pos / 8, data + in.pos / 8 + length);
      in.pos += 8 * static_cast<std::size_t>(length);
    } else if (type == 1) {
      std::vector<int> lengths(288);
      for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
      Huffman literal, distance;
      literal.build(lengths);
      // Thirty codes of 5 bits leave the patterns 30 and 31 unassigned, so decode returns -1 for
      // them.
      distance.build(std::vector<int>(30, 5));
      if (!inflate_codes(in, literal, distance, out)) return false;
    } else if (type == 2) {
      const int literals = static_cast<int>(in.bits(5)) + 257;
      const int distances = static_cast<int>(in.bits(5)) + 1;
      const int code_lengths = static_cast<int>(in.bits(4)) + 4;
      constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      std::vector<int> lengths(19, 0);
      // Lengths the stream leaves out at the end of kOrder stay 0, meaning unused.
      for (int i = 0; i < code_lengths; ++i) lengths[kOrder[i]] = static_cast<int>(in.bits(3));
      Huffman code_length_code;
      code_length_code.build(lengths);
      std::vector<int> all;
      // Both codes' lengths form one run, split only afterwards, because a repeat may cross from
      // the literals into the distances.
      while (static_cast<int>(all.size()) < literals + distances) {
        const int symbol = code_length_code.decode(in);
        if (symbol < 0 || in.overrun) return false;
        if (symbol < 16) {
          all.push_back(symbol);
        } else if (symbol == 16) {
          if (all.empty()) return false;
          const int repeat = 3 + static_cast<int>(in.bits(2));
          all.insert(all.end(), repeat, all.back());
        } else {
          const int repeat =
              symbol == 17 ? 3 + static_cast<int>(in.bits(3)) : 11 + static_cast<int>(in.bits(7));
          all.insert(all.end(), repeat, 0);
        }
      }
      // The last repeat can overshoot the total, which is refused.
      if (static_cast<int>(all.size()) != literals + distances) return false;
      Huffman literal, distance;
      literal.build(std::vector<int>(all.begin(), all.begin() + literals));
      distance.build(std::vector<int>(all.begin() + literals, all.end()));
      if (!inflate_codes(in, literal, distance, out)) return false;
    } else {
      return false;
    }
    if (last) return true;
  }
}

// ---------------------------------------------------------------------------
// PNG (RFC 2083): chunks, then the filtered rows.

std::uint32_t big_endian(const std::string& data, std::size_t at) {
  // Unsigned bytes keep values over 127 from being sign-extended. The caller must make sure four
  // bytes exist at `at`.
  const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Picks whichever of left, above and upper left is nearest to a + b - c, ties going in that order:
// 10, 20, 12 give p = 18, so 20. The order of the ties must match the encoder's.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

bool read_png(const std::string& data, RgbPicture& picture, std::string& error) {
  if (data.size() < 8 || data.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0) {
    error = "not a PNG file";
    return false;
  }
  std::string compressed;
  int channels = 0;
  // Each chunk has 12 bytes around its payload: length, type and a closing checksum, which is
  // stepped over.
  for (std::size_t at = 8; at + 12 <= data.size();) {
    const std::uint32_t length = big_endian(data, at);
    const std::string type = data.substr(at + 4, 4);
    // A chunk cut short ends the walk; whatever was collected before it is still tried.
    if (at + 12 + length > data.size()) break;
    if (type == "IHDR") {
      picture.width = static_cast<int>(big_endian(data, at + 8));
      picture.height = static_cast<int>(big_endian(data, at + 12));
      const int depth = static_cast<unsigned char>(data[at + 16]);
      const int colour = static_cast<unsigned char>(data[at + 17]);
      const int interlace = static_cast<unsigned char>(data[at + 20]);
      // 0 marks an unsupported colour type here, and after the loop that no header was seen.
      channels = colour == 2 ? 3 : colour == 6 ? 4 : 0;
      if (depth != 8 || channels == 0 || interlace != 0) {
        error = "a PNG of a kind this reader does not know";
        return false;
      }
    } else if (type == "IDAT") {
      // One zlib stream may be split anywhere between IDAT chunks, so they are joined before
      // inflating.
      compressed += data.substr(at + 8, length);
    } else if (type == "IEND") {
      break;
    }
    at += 12 + length;
  }
  // A width or height too big for int turns negative in the cast and is refused here. The size
  // test keeps compressed.size() - 2 from wrapping.
  if (channels == 0 || picture.width <= 0 || picture.height <= 0 || compressed.size() < 2) {
    error = "no picture in the PNG file";
    return false;
  }
  std::vector<std::uint8_t> raw;
  // Two bytes of zlib header before the deflate stream; its checksum after it
  // is not checked.
  if (!inflate(reinterpret_cast<const std::uint8_t*>(compressed.data()) + 2, compressed.size() - 2,
               raw)) {
    error = "the PNG's data does not inflate";
    return false;
  }
  const std::size_t stride = static_cast<std::size_t>(picture.width) * channels;
  // Each row is one filter byte and then stride bytes: 401 for 100 RGBA pixels.
  if (raw.size() < (stride + 1) * picture.height) {
    error = "the PNG's data is short";
    return false;
  }
  // The first row is filtered against a row of zeros above it.
  std::vector<std::uint8_t> previous(stride, 0), row(stride);
  picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
  for (int y = 0; y < picture.height; ++y) {
    const std::uint8_t* line = raw.data() + y * (stride + 1);
    const int filter = line[0];
    for (std::size_t i = 0; i < stride; ++i) {
      // The same channel one pixel to the left, already decoded, so bytes must be handled left to
      // right; the first pixel uses 0.
      const int a = i >= static_cast<std::size_t>(channels) ? row[i - channels] : 0;
      const int b = previous[i];
      const int c = i >= static_cast<std::size_t>(channels) ? previous[i - channels] : 0;
      const int x = line[1 + i];
      int value;
      switch (filter) {
        case 0:
          value = x;
          break;
        case 1:
          value = x + a;
          break;
        case 2:
          value = x + b;
          break;
        case 3:
          // The sum is taken in int, without wrapping: 200 and 100 average to 150.
          value = x + (a + b) / 2;
          break;
        case 4:
          value = x + paeth(a, b, c);
          break;
        default:
          error = "an unknown PNG row filter";
          return false;
      }
      // Filters work modulo 256: 250 + 10 is stored as 4.
      row[i] = static_cast<std::uint8_t>(value);
    }
    for (int x = 0; x < picture.width; ++x)
      std::memcpy(&picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3],
                  &row[static_cast<std::size_t>(x) * channels], 3);
    // The decoded row becomes the one above; the old buffer is fully overwritten next time, so it
    // needs no clearing.
    previous.swap(row);
  }
  return true;
}
