#include "dots/swc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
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

// The side nodes of a three-point soma: a type-1 node (whose parent is none
// or not of type 1) with exactly two type-1 children, both tips of its radius
// r, one at r below it along y and one at r above, in x and z where it is.
// Such a soma means one sphere of radius r at its first node.
void fold_three_point_somas(SwcTree& tree) {
  const std::vector<SwcNode>& nodes = tree.nodes;
  for (std::uint32_t s = 0; s < nodes.size(); ++s) {
    const SwcNode& soma = nodes[s];
    if (soma.type != 1) continue;
    if (soma.parent != kNoNode && nodes[soma.parent].type == 1) continue;
    std::uint32_t sides[2] = {kNoNode, kNoNode};
    int found = 0;
    for (std::uint32_t c = tree.child_start[s]; c < tree.child_start[s + 1]; ++c) {
      const std::uint32_t child = tree.children[c];
      if (nodes[child].type != 1) continue;
      if (found < 2) sides[found] = child;
      ++found;
    }
    if (found != 2) continue;
    // Files round the three points' coordinates: a thousandth of the radius
    // is taken as the same place.
    const double r = soma.radius;
    const double tolerance = 1e-3 * r + 1e-9;
    const auto near = [&](double a, double b) { return std::fabs(a - b) <= tolerance; };
    double offsets[2] = {};
    bool fits = true;
    for (int k = 0; k < 2; ++k) {
      const SwcNode& side = nodes[sides[k]];
      const bool tip = tree.child_start[sides[k]] == tree.child_start[sides[k] + 1];
      fits = fits && tip && near(side.radius, r) && near(side.x, soma.x) && near(side.z, soma.z);
      offsets[k] = side.y - soma.y;
    }
    if (!fits || r <= 0.0) continue;
    const double low = std::min(offsets[0], offsets[1]);
    const double high = std::max(offsets[0], offsets[1]);
    if (!near(low, -r) || !near(high, r)) continue;
    tree.hidden[sides[0]] = 1;
    tree.hidden[sides[1]] = 1;
    ++tree.three_point_somas;
  }
}

}  // namespace

bool build_swc_tree(std::vector<SwcNode> nodes, const std::vector<std::int64_t>& faulty_ids,
                    SwcTree& tree, std::vector<SwcFault>& faults) {
  tree = SwcTree{};
  tree.nodes = std::move(nodes);
  std::vector<SwcNode>& all = tree.nodes;
  const std::size_t faults_before = faults.size();
  if (all.size() >= kNoNode) {
    add_fault(faults, all[kNoNode - 1].line, all[kNoNode - 1].id_column,
              "too many nodes (at most " + std::to_string(kNoNode - 1) + ")");
    return false;
  }
  const auto n = static_cast<std::uint32_t>(all.size());

  // The lookup from id to node: (id, node) pairs in order of id, the first
  // of a repeated id first.
  std::vector<std::pair<std::int64_t, std::uint32_t>> by_id(n);
  for (std::uint32_t i = 0; i < n; ++i) by_id[i] = {all[i].id, i};
  // Files mostly number their nodes in order: then the table is sorted as it is.
  if (!std::is_sorted(by_id.begin(), by_id.end())) std::sort(by_id.begin(), by_id.end());
  bool repeated = false;
  for (std::size_t k = 1; k < by_id.size(); ++k) {
    if (by_id[k].first != by_id[k - 1].first) continue;
    repeated = true;
    // Every later use names the first.
    std::size_t first = k - 1;
    while (first > 0 && by_id[first - 1].first == by_id[k].first) --first;
    const SwcNode& again = all[by_id[k].second];
    add_fault(faults, again.line, again.id_column,
              "id " + std::to_string(again.id) + " was used before, on line " +
                  std::to_string(all[by_id[first].second].line));
  }
  // Ids from one number on with none skipped or repeated: an id's node is
  // found by its distance from the first.
  const bool dense =
      !repeated && n > 0 && by_id.back().first - by_id.front().first == std::int64_t{n} - 1;
  std::vector<std::int64_t> faulty(faulty_ids);
  std::sort(faulty.begin(), faulty.end());
  for (SwcNode& node : all) {
    if (node.parent_id < 0) continue;
    auto at = by_id.end();
    if (dense) {
      const std::int64_t k = node.parent_id - by_id.front().first;
      if (k >= 0 && k < std::int64_t{n}) at = by_id.begin() + k;
    } else {
      at = std::lower_bound(by_id.begin(), by_id.end(),
                            std::make_pair(node.parent_id, std::uint32_t{0}));
    }
    if (at != by_id.end() && at->first == node.parent_id) {
      node.parent = at->second;
    } else if (!std::binary_search(faulty.begin(), faulty.end(), node.parent_id)) {
      add_fault(faults, node.line, node.parent_column,
                "parent " + std::to_string(node.parent_id) + " is no node's id");
    }
  }
  by_id.clear();
  by_id.shrink_to_fit();

  // Cycles: follow each node's parents until a root, a node already known to
  // reach one, or a node of this same path (a cycle, told once, at its node
  // that comes first in the file). Where every parent comes before its child,
  // as files mostly write them, no path can come back.
  bool parents_first = true;
  for (std::uint32_t i = 0; i < n && parents_first; ++i) {
    parents_first = all[i].parent == kNoNode || all[i].parent < i;
  }
  if (!parents_first) {
    std::vector<std::uint8_t> state(n, 0);  // 0 not seen, 1 on the path, 2 done
    std::vector<std::uint32_t> path;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t at = i;
      while (at != kNoNode && state[at] == 0) {
        state[at] = 1;
        path.push_back(at);
        at = all[at].parent;
      }
      if (at != kNoNode && state[at] == 1) {
        std::uint32_t first = at;
        for (auto k = path.end(); k != path.begin();) {
          --k;
          if (*k < first) first = *k;
          if (*k == at) break;
        }
        add_fault(faults, all[first].line, all[first].parent_column,
                  "the parents of node " + std::to_string(all[first].id) + " go round in a cycle");
      }
      for (const std::uint32_t p : path) state[p] = 2;
      path.clear();
    }
  }
  if (faults.size() != faults_before) return false;

  tree.child_start.assign(static_cast<std::size_t>(n) + 1, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (all[i].parent == kNoNode) {
      tree.roots.push_back(i);
    } else {
      ++tree.child_start[all[i].parent + 1];
    }
  }
  for (std::uint32_t i = 0; i < n; ++i) tree.child_start[i + 1] += tree.child_start[i];
  tree.children.resize(n - tree.roots.size());
  {
    std::vector<std::uint32_t> filled(tree.child_start.begin(), tree.child_start.end() - 1);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (all[i].parent != kNoNode) tree.children[filled[all[i].parent]++] = i;
    }
  }
  tree.hidden.assign(n, 0);
  fold_three_point_somas(tree);
  return true;
}

bool read_swc(LineSource& lines, SwcTree& tree, std::vector<SwcFault>& faults) {
  std::vector<SwcNode> nodes;
  std::vector<std::int64_t> faulty_ids;
  std::string_view line;
  std::uint64_t line_number = 0;
  SwcNode node;
  while (lines.next_line(line)) {
    ++line_number;
    const SwcLineKind kind = parse_swc_line(line, line_number, node, faults);
    if (kind == SWC_NODE) nodes.push_back(node);
    if (kind == SWC_FAULTY_WITH_ID) faulty_ids.push_back(node.id);
  }
  if (lines.read_error()) return false;
  const bool lines_pass = faults.empty();
  const bool tree_passes = build_swc_tree(std::move(nodes), faulty_ids, tree, faults);
  std::stable_sort(faults.begin(), faults.end(), [](const SwcFault& a, const SwcFault& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  return lines_pass && tree_passes;
}

std::uint32_t drawn_children(const SwcTree& tree, std::uint32_t node) {
  std::uint32_t count = 0;
  for (std::uint32_t c = tree.child_start[node]; c < tree.child_start[node + 1]; ++c) {
    if (tree.hidden[tree.children[c]] == 0) ++count;
  }
  return count;
}

void start_branches(BranchWalk& walk, const SwcTree& tree, std::uint32_t root) {
  walk.tree = &tree;
  walk.pending.clear();
  walk.root = root;
  walk.root_pending = true;
}

namespace {

// Queues one branch for each drawn child of `node`, the first child's on top.
void queue_children(BranchWalk& walk, std::uint32_t node) {
  const SwcTree& tree = *walk.tree;
  for (std::uint32_t c = tree.child_start[node + 1]; c > tree.child_start[node];) {
    --c;
    const std::uint32_t child = tree.children[c];
    if (tree.hidden[child] != 0) continue;
    walk.pending.push_back(child);
    walk.pending.push_back(node);
  }
}

// The one drawn child of `node`, or kNoNode when it has none or several.
std::uint32_t only_child(const SwcTree& tree, std::uint32_t node) {
  std::uint32_t found = kNoNode;
  for (std::uint32_t c = tree.child_start[node]; c < tree.child_start[node + 1]; ++c) {
    const std::uint32_t child = tree.children[c];
    if (tree.hidden[child] != 0) continue;
    if (found != kNoNode) return kNoNode;
    found = child;
  }
  return found;
}

}  // namespace

bool next_branch(BranchWalk& walk, std::vector<std::uint32_t>& branch) {
  const SwcTree& tree = *walk.tree;
  branch.clear();
  std::uint32_t at;
  if (walk.root_pending) {
    walk.root_pending = false;
    branch.push_back(walk.root);
    // A root with one child begins the branch through it; with none it is a
    // branch of its own; with several, each of its branches grows from it.
    if (drawn_children(tree, walk.root) != 1) {
      queue_children(walk, walk.root);
      if (!walk.pending.empty()) return next_branch(walk, branch);
      return true;
    }
    at = only_child(tree, walk.root);
  } else {
    if (walk.pending.empty()) return false;
    branch.push_back(walk.pending.back());
    walk.pending.pop_back();
    at = walk.pending.back();
    walk.pending.pop_back();
  }
  for (;;) {
    branch.push_back(at);
    const std::uint32_t next = only_child(tree, at);
    if (next == kNoNode) break;
    at = next;
  }
  queue_children(walk, at);
  return true;
}

}  // namespace klyx
