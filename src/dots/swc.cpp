#include "dots/swc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>

namespace klyx {
namespace {

// Above this no later product or square can overflow, as for dots files.
constexpr double kLargestValue = 1e150;
// Ids and types written longer than this are taken as faults, not wrapped.
constexpr std::size_t kMostIdDigits = 18;
constexpr std::size_t kMostTypeDigits = 9;

bool is_blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The 1-based column of byte `at`, a tab going on to the next multiple of 8.
std::uint32_t column_of(std::string_view line, std::size_t at) {
  // Without a tab before it, a byte's column is its place: every node's id
  // and parent columns are kept, so the usual line is not walked byte by byte.
  const std::size_t before = std::min(at, line.size());
  if (before == 0 || std::memchr(line.data(), '\t', before) == nullptr) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(before + 1, 0xFFFFFFFFu));
  }
  std::uint64_t column = 0;
  for (std::size_t i = 0; i < at && i < line.size(); ++i) {
    column = line[i] == '\t' ? (column / 8 + 1) * 8 : column + 1;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(column + 1, 0xFFFFFFFFu));
}

bool whole_number(std::string_view text, std::size_t most_digits, std::int64_t& value) {
  if (text.empty() || text.size() > most_digits) return false;
  std::int64_t v = 0;
  for (const char c : text) {
    if (!is_digit(c)) return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

enum class NumberRead { OK, NOT_A_NUMBER, OUT_OF_RANGE };

// A number as SWC files write it: a sign, digits with at most one point, and
// an exponent ("-1.5e-01", "+.5", "3.").
NumberRead real_number(std::string_view text, double& value) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t mantissa = i;
  // The digits as a whole number and the power of ten they are scaled by,
  // while they fit: below 10^15, which a double holds exactly.
  constexpr std::uint64_t kExactBelow = 1'000'000'000'000'000;
  std::uint64_t whole = 0;
  int scale = 0;
  bool exact = true;
  const auto take = [&](char c, bool after_point) {
    if (whole >= kExactBelow / 10) {
      exact = false;
      return;
    }
    whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
    if (after_point) --scale;
  };
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) take(text[i++], false), ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) take(text[i++], true), ++digits;
  }
  if (digits == 0) return NumberRead::NOT_A_NUMBER;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t exponent = i;
    int power = 0;
    while (i < text.size() && is_digit(text[i])) {
      if (power < 10000) power = power * 10 + (text[i] - '0');
      ++i;
    }
    if (i == exponent) return NumberRead::NOT_A_NUMBER;
    scale += negative ? -power : power;
  }
  if (i != text.size()) return NumberRead::NOT_A_NUMBER;
  double v = 0.0;
  // A whole number below 2^53 times or over a power of ten up to 10^22, both
  // exact doubles: one rounding, so the nearest double, as from_chars finds
  // it, with none of its work.
  static constexpr double kPowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (exact && scale >= -22 && scale <= 22) {
    v = static_cast<double>(whole);
    v = scale < 0 ? v / kPowers[-scale] : v * kPowers[scale];
  } else {
    const char* const begin = text.data() + mantissa;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), v);
    // A value too small to hold is 0; one too large is refused.
    if (error == std::errc::result_out_of_range) {
      const std::string copy(begin, text.data() + text.size());
      if (std::strtod(copy.c_str(), nullptr) != 0.0) return NumberRead::OUT_OF_RANGE;
      v = 0.0;
    } else if (error != std::errc() || end != text.data() + text.size()) {
      return NumberRead::NOT_A_NUMBER;
    }
  }
  if (std::fabs(v) > kLargestValue) return NumberRead::OUT_OF_RANGE;
  value = text[0] == '-' ? -v : v;
  return NumberRead::OK;
}

void add_fault(std::vector<SwcFault>& faults, std::uint64_t line, std::uint64_t column,
               std::string message) {
  faults.push_back(SwcFault{line, column, std::move(message)});
}

constexpr const char* kValueNames[4] = {"x", "y", "z", "radius"};

}  // namespace

std::string swc_fault_line(std::string_view path, const SwcFault& fault) {
  std::string text = "klyx:";
  text += path;
  text += ':' + std::to_string(fault.line) + ':' + std::to_string(fault.column) + ": ";
  return text + fault.message;
}

bool is_swc_path(std::string_view path) {
  if (path.size() < 4) return false;
  const std::string_view end = path.substr(path.size() - 4);
  return end[0] == '.' && (end[1] | 0x20) == 's' && (end[2] | 0x20) == 'w' &&
         (end[3] | 0x20) == 'c';
}

SwcLineKind parse_swc_line(std::string_view line, std::uint64_t line_number, SwcNode& node,
                           std::vector<SwcFault>& faults) {
  // "#" begins a comment, on a line of its own or after the fields.
  const std::size_t hash = line.find('#');
  const std::string_view fields = hash == std::string_view::npos ? line : line.substr(0, hash);
  std::string_view field[7];
  std::size_t start[7] = {};
  std::size_t count = 0;
  std::size_t i = 0;
  std::size_t eighth = 0;  // where an eighth field begins
  std::size_t end_of_last = 0;
  while (i < fields.size()) {
    while (i < fields.size() && is_blank(fields[i])) ++i;
    if (i == fields.size()) break;
    const std::size_t begin = i;
    while (i < fields.size() && !is_blank(fields[i])) ++i;
    if (count < 7) {
      field[count] = fields.substr(begin, i - begin);
      start[count] = begin;
    } else if (count == 7) {
      eighth = begin;
    }
    ++count;
    end_of_last = i;
  }
  if (count == 0) return SWC_NOTHING;
  if (count != 7) {
    // Too many: where the eighth begins; too few: where the next would.
    const std::size_t at = count > 7 ? eighth : end_of_last;
    add_fault(faults, line_number, column_of(line, at),
              "expected 7 fields (id type x y z radius parent), found " + std::to_string(count));
    return SWC_FAULTY;
  }

  const std::size_t faults_before = faults.size();
  const auto fault_at = [&](int k, std::string message) {
    add_fault(faults, line_number, column_of(line, start[k]), std::move(message));
  };
  std::int64_t id = 0;
  const bool id_read = whole_number(field[0], kMostIdDigits, id);
  if (!id_read) fault_at(0, "the id is not a whole number from 0 up");
  std::int64_t type = 0;
  if (!whole_number(field[1], kMostTypeDigits, type)) {
    fault_at(1, "the type is not a whole number from 0 up");
  }
  double values[4] = {};
  for (int k = 0; k < 4; ++k) {
    const NumberRead read = real_number(field[2 + k], values[k]);
    if (read == NumberRead::NOT_A_NUMBER) {
      fault_at(2 + k, std::string("the ") + kValueNames[k] + " value is not a number");
    } else if (read == NumberRead::OUT_OF_RANGE) {
      fault_at(2 + k, std::string("the ") + kValueNames[k] + " value is out of range");
    } else if (k == 3 && values[k] < 0.0) {
      fault_at(2 + k, "the radius is negative");
    }
  }
  std::int64_t parent = -1;
  if (field[6] != "-1" && !whole_number(field[6], kMostIdDigits, parent)) {
    fault_at(6, "the parent is not -1 or a whole number from 0 up");
  }
  if (id_read) node.id = id;
  if (faults.size() != faults_before) return id_read ? SWC_FAULTY_WITH_ID : SWC_FAULTY;
  node.x = values[0];
  node.y = values[1];
  node.z = values[2];
  node.radius = values[3];
  node.type = static_cast<std::int32_t>(type);
  node.parent_id = parent;
  node.parent = kNoNode;
  node.line = line_number;
  node.id_column = column_of(line, start[0]);
  node.parent_column = column_of(line, start[6]);
  return SWC_NODE;
}

namespace {

// Lines read together and parsed apart from the rest: the lines' bytes, where
// each ends, the number of the first, and what parsing them found.
struct SwcBlock {
  std::string bytes;
  std::vector<std::size_t> ends;
  std::uint64_t first_line = 0;
  std::vector<SwcNode> nodes;
  std::vector<SwcFault> faults;
  std::vector<std::int64_t> faulty_ids;
};

void parse_block(SwcBlock& block) {
  block.nodes.clear();
  block.faults.clear();
  block.faulty_ids.clear();
  block.nodes.reserve(block.ends.size());
  SwcNode node;
  std::size_t begin = 0;
  std::uint64_t line_number = block.first_line;
  for (const std::size_t end : block.ends) {
    const std::string_view line(block.bytes.data() + begin, end - begin);
    const SwcLineKind kind = parse_swc_line(line, line_number++, node, block.faults);
    if (kind == SWC_NODE) block.nodes.push_back(node);
    if (kind == SWC_FAULTY_WITH_ID) block.faulty_ids.push_back(node.id);
    begin = end;
  }
}

// Parsing takes most of the reading: the lines are cut into blocks of about
// this many bytes, each parsed on a thread of its own, up to kBlocksAtOnce at
// a time, while the next is read; their nodes join in file order.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
constexpr std::size_t kBlocksAtOnce = 4;

}  // namespace

bool read_swc(LineSource& lines, SwcTree& tree, std::vector<SwcFault>& faults) {
  std::vector<SwcNode> nodes;
  std::vector<std::int64_t> faulty_ids;
  std::vector<SwcBlock> blocks(kBlocksAtOnce);
  std::vector<std::future<void>> parsing(kBlocksAtOnce);
  std::size_t next = 0;  // the block being filled; the ones after it are parsing, oldest first
  const auto join = [&](std::size_t k) {
    if (parsing[k].valid()) parsing[k].get();
    SwcBlock& block = blocks[k];
    if (nodes.empty() && !block.nodes.empty() && lines.file_size() > 0) {
      // Room for the whole file at the first block's bytes a node: the vector
      // need not move as it grows, and pages it never touches cost nothing.
      const double per_node = static_cast<double>(block.bytes.size()) / block.nodes.size();
      nodes.reserve(static_cast<std::size_t>(lines.file_size() / per_node * 1.05) + 1024);
    }
    nodes.insert(nodes.end(), block.nodes.begin(), block.nodes.end());
    faults.insert(faults.end(), std::make_move_iterator(block.faults.begin()),
                  std::make_move_iterator(block.faults.end()));
    faulty_ids.insert(faulty_ids.end(), block.faulty_ids.begin(), block.faulty_ids.end());
    block.bytes.clear();
    block.ends.clear();
  };
  std::string_view line;
  std::uint64_t line_number = 0;
  bool more = true;
  while (more) {
    SwcBlock& block = blocks[next];
    block.first_line = line_number + 1;
    while (block.bytes.size() < kBlockBytes && (more = lines.next_line(line))) {
      ++line_number;
      block.bytes.append(line);
      block.ends.push_back(block.bytes.size());
    }
    if (!more) break;
    try {
      parsing[next] = std::async(std::launch::async, parse_block, std::ref(block));
    } catch (const std::system_error&) {
      parse_block(block);  // no thread to be had: parsed here
    }
    next = (next + 1) % kBlocksAtOnce;
    if (parsing[next].valid() || !blocks[next].ends.empty()) join(next);
  }
  // The last block, on this thread, after the ones still parsing, in order.
  for (std::size_t k = 1; k < kBlocksAtOnce; ++k) {
    const std::size_t older = (next + k) % kBlocksAtOnce;
    if (parsing[older].valid() || !blocks[older].ends.empty()) join(older);
  }
  parse_block(blocks[next]);
  join(next);
  if (lines.read_error()) return false;
  const bool lines_pass = faults.empty();
  const bool tree_passes = build_swc_tree(std::move(nodes), faulty_ids, tree, faults);
  std::stable_sort(faults.begin(), faults.end(), [](const SwcFault& a, const SwcFault& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  return lines_pass && tree_passes;
}

}  // namespace klyx
