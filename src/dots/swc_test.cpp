#include "dots/swc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace klyx {
namespace {

struct Read {
  bool passed = false;
  SwcTree tree;
  std::vector<SwcFault> faults;
};

Read read_text(const std::string& text) {
  Read r;
  std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  EXPECT_NE(f, nullptr);
  LineSource lines(f);
  r.passed = read_swc(lines, r.tree, r.faults);
  std::fclose(f);
  return r;
}

// The tree's branches, each as the ids of its nodes.
std::vector<std::vector<std::int64_t>> branch_ids(const SwcTree& tree) {
  std::vector<std::vector<std::int64_t>> all;
  BranchWalk walk;
  std::vector<std::uint32_t> branch;
  for (const std::uint32_t root : tree.roots) {
    start_branches(walk, tree, root);
    while (next_branch(walk, branch)) {
      std::vector<std::int64_t> ids;
      for (const std::uint32_t n : branch) ids.push_back(tree.nodes[n].id);
      all.push_back(ids);
    }
  }
  return all;
}

using Branches = std::vector<std::vector<std::int64_t>>;

TEST(SwcPath, SuffixInAnyCase) {
  EXPECT_TRUE(is_swc_path("cell.swc"));
  EXPECT_TRUE(is_swc_path("dir/CELL.SWC"));
  EXPECT_TRUE(is_swc_path("a.SwC"));
  EXPECT_FALSE(is_swc_path("cell.swc.klx"));
  EXPECT_FALSE(is_swc_path("swc"));
  EXPECT_FALSE(is_swc_path("cellswc"));
}

// Each tree, read and cut into branches; the branches worked out by hand.
TEST(SwcBranches, TreesAsTheirBranches) {
  const struct {
    const char* name;
    const char* text;
    Branches branches;
  } cases[] = {
      {"Y: a root, a branch point, two tips",
       "1 1 0 0 0 1 -1\n2 3 0 5 0 0.5 1\n3 3 -3 8 0 0.25 2\n4 3 3 8 0 0.25 2\n",
       {{1, 2}, {2, 3}, {2, 4}}},
      {"the Y in reverse order: parents after children, children in file order",
       "4 3 3 8 0 0.25 2\n3 3 -3 8 0 0.25 2\n2 3 0 5 0 0.5 1\n1 1 0 0 0 1 -1\n",
       {{1, 2}, {2, 4}, {2, 3}}},
      {"a root with three children, one of them branching again",
       "10 1 0 0 0 2 -1\n11 3 1 0 0 1 10\n12 3 2 0 0 1 11\n13 3 3 1 0 1 12\n"
       "14 3 3 -1 0 1 12\n15 3 -1 0 0 1 10\n16 3 0 1 0 1 10\n17 3 0 2 0 1 16\n",
       {{10, 11, 12}, {12, 13}, {12, 14}, {10, 15}, {10, 16, 17}}},
      {"ids from 0 with gaps", "0 1 0 0 0 1 -1\n5 3 1 0 0 1 0\n9 3 2 0 0 1 5\n", {{0, 5, 9}}},
      {"a forest of two",
       "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 1 10 0 0 1 -1\n4 3 11 0 0 1 3\n",
       {{1, 2}, {3, 4}}},
      {"a root alone and a chain",
       "7 1 0 0 0 1 -1\n8 1 5 0 0 1 -1\n9 2 6 0 0 1 8\n",
       {{7}, {8, 9}}},
      {"comments, blank lines, CRLF and tabs",
       "# a neuron\n\n1\t1\t0 0 0 1 -1 # soma\r\n   \n2 2 1 0 0 1 1#axon\n",
       {{1, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read_text(c.text);
    ASSERT_TRUE(r.passed);
    EXPECT_EQ(branch_ids(r.tree), c.branches);
  }
}

TEST(SwcBranches, ALongChainNeedsNoDeepCalls) {
  std::string text = "0 1 0 0 0 1 -1\n";
  constexpr int kNodes = 200000;
  for (int i = 1; i < kNodes; ++i) {
    text +=
        std::to_string(i) + " 3 " + std::to_string(i) + " 0 0 1 " + std::to_string(i - 1) + "\n";
  }
  const Read r = read_text(text);
  ASSERT_TRUE(r.passed);
  const Branches b = branch_ids(r.tree);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].size(), static_cast<std::size_t>(kNodes));
  EXPECT_EQ(b[0].back(), kNodes - 1);
}

TEST(SwcSoma, ThreePointSomaIsOneSphereAtItsFirstNode) {
  // Soma radius 2 at the origin, its side points at y = -2 and y = +2.
  const std::string soma = "1 1 0 0 0 2 -1\n2 1 0 -2 0 2 1\n3 1 0 2 0 2 1\n";
  const std::string dendrite = "4 3 3 0 0 0.5 1\n5 3 6 0 0 0.5 4\n";
  const Read r = read_text(soma + dendrite);
  ASSERT_TRUE(r.passed);
  EXPECT_EQ(r.tree.three_point_somas, 1u);
  EXPECT_EQ(r.tree.hidden, (std::vector<std::uint8_t>{0, 1, 1, 0, 0}));
  EXPECT_EQ(branch_ids(r.tree), (Branches{{1, 4, 5}}));

  // Not the convention, so drawn as the nodes say: a side point off by more
  // than a thousandth of the radius, a side point with a child, other radii.
  const struct {
    const char* name;
    std::string text;
    Branches branches;
  } drawn[] = {
      {"side off",
       "1 1 0 0 0 2 -1\n2 1 0 -1.99 0 2 1\n3 1 0 2 0 2 1\n" + dendrite,
       {{1, 2}, {1, 3}, {1, 4, 5}}},
      {"side with a child", soma + "4 3 0 4 0 0.5 3\n", {{1, 2}, {1, 3, 4}}},
      {"side radius differs", "1 1 0 0 0 2 -1\n2 1 0 -2 0 1 1\n3 1 0 2 0 2 1\n", {{1, 2}, {1, 3}}},
      {"contour soma of four nodes",
       "1 1 0 0 0 1 -1\n2 1 1 0 0 1 1\n3 1 1 1 0 1 2\n4 1 0 1 0 1 3\n",
       {{1, 2, 3, 4}}},
  };
  for (const auto& c : drawn) {
    SCOPED_TRACE(c.name);
    const Read d = read_text(c.text);
    ASSERT_TRUE(d.passed);
    EXPECT_EQ(d.tree.three_point_somas, 0u);
    EXPECT_EQ(branch_ids(d.tree), c.branches);
  }
}

TEST(SwcNumbers, FormsRealFilesWrite) {
  const struct {
    const char* text;
    double value;
  } good[] = {{"1.5e-01", 0.15}, {"-2", -2.0},     {"+3.", 3.0},     {".5", 0.5},
              {"1E2", 100.0},    {"-0.25", -0.25}, {"2.5E+1", 25.0}, {"1e-400", 0.0}};
  for (const auto& g : good) {
    SCOPED_TRACE(g.text);
    SwcNode node;
    std::vector<SwcFault> faults;
    const std::string line = std::string("1 1 ") + g.text + " 0 0 1 -1";
    ASSERT_EQ(parse_swc_line(line, 1, node, faults), SWC_NODE);
    EXPECT_EQ(node.x, g.value);
  }
  const char* bad[] = {"1,5", "e5", "1e", "--1", "0x10", "nan", "inf", "1.2.3", "+", ".", "1e+"};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    SwcNode node;
    std::vector<SwcFault> faults;
    ASSERT_EQ(parse_swc_line(std::string("1 1 ") + b + " 0 0 1 -1", 1, node, faults),
              SWC_FAULTY_WITH_ID);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].message, "the x value is not a number");
  }
}

// Every number form a file may write reads as the nearest double, as the C
// library's strtod (correctly rounded) reads it, bit for bit: short ones,
// long ones, leading and trailing zeros, large and small exponents, near the
// 10^22 and 15-digit edges of the reading's shortcut.
TEST(SwcNumbers, EveryFormReadsAsTheNearestDouble) {
  std::mt19937_64 random(30);
  const auto digits = [&](int count) {
    std::string text;
    for (int k = 0; k < count; ++k) text += static_cast<char>('0' + random() % 10);
    return text;
  };
  std::vector<std::string> texts = {"0.1",
                                    "0.3",
                                    "1.7976931348623157",
                                    "9007199254740993",
                                    "123456789012345",
                                    "1234567890123456",
                                    "0.000000000000000000001",
                                    "1e22",
                                    "1e23",
                                    "3e-22",
                                    "3e-23",
                                    "-0.0000",
                                    "4.35",
                                    "2.675"};
  for (int n = 0; n < 20000; ++n) {
    std::string text = random() % 4 == 0 ? "-" : "";
    const int whole = static_cast<int>(random() % 12), fraction = static_cast<int>(random() % 14);
    text += digits(whole);
    if (fraction > 0 || whole == 0) text += "." + digits(fraction == 0 ? 1 : fraction);
    if (random() % 3 == 0) {
      text += random() % 2 == 0 ? "e" : "E-";
      text += std::to_string(random() % 40);
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    SwcNode node;
    std::vector<SwcFault> faults;
    ASSERT_EQ(parse_swc_line("1 1 " + text + " 0 0 1 -1", 1, node, faults), SWC_NODE) << text;
    const double expected = std::strtod(text.c_str(), nullptr);
    std::uint64_t got_bits = 0, expected_bits = 0;
    std::memcpy(&got_bits, &node.x, 8);
    std::memcpy(&expected_bits, &expected, 8);
    ASSERT_EQ(got_bits, expected_bits) << text;
  }
}

// Every fault of a line, its column worked out by hand (from 1, a tab to the
// next multiple of 8).
TEST(SwcFaults, LineFaultsAndTheirColumns) {
  const struct {
    const char* line;
    std::vector<std::pair<std::uint64_t, std::string>> faults;
  } cases[] = {
      {"1 1 0 0 0 1", {{12, "expected 7 fields (id type x y z radius parent), found 6"}}},
      {"1 1 0 0 0 1 -1 7", {{16, "expected 7 fields (id type x y z radius parent), found 8"}}},
      {"1 1 0 0 0 1 # -1", {{12, "expected 7 fields (id type x y z radius parent), found 6"}}},
      {"1 1 0 0 0 -1 -1", {{11, "the radius is negative"}}},
      {"1 1 0 a 0 1 -1", {{7, "the y value is not a number"}}},
      {"x 1 0 0 0 1 -1", {{1, "the id is not a whole number from 0 up"}}},
      {"1.0 1 0 0 0 1 -1", {{1, "the id is not a whole number from 0 up"}}},
      {"1 -1 0 0 0 1 -1", {{3, "the type is not a whole number from 0 up"}}},
      {"1 1 0 0 0 1 -2", {{13, "the parent is not -1 or a whole number from 0 up"}}},
      {"1\t1 1e999 0 0 1 -1", {{11, "the x value is out of range"}}},
      {"1 1 0 0 2e150 1 -1", {{9, "the z value is out of range"}}},
      {"1 1 a 0 0 -1 -1", {{5, "the x value is not a number"}, {11, "the radius is negative"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SwcNode node;
    std::vector<SwcFault> faults;
    EXPECT_NE(parse_swc_line(c.line, 4, node, faults), SWC_NODE);
    ASSERT_EQ(faults.size(), c.faults.size());
    for (std::size_t k = 0; k < faults.size(); ++k) {
      EXPECT_EQ(faults[k].line, 4u);
      EXPECT_EQ(faults[k].column, c.faults[k].first);
      EXPECT_EQ(faults[k].message, c.faults[k].second);
    }
  }
  SwcNode node;
  std::vector<SwcFault> faults;
  EXPECT_EQ(parse_swc_line("# only a comment", 1, node, faults), SWC_NOTHING);
  EXPECT_EQ(parse_swc_line(" \t \r", 1, node, faults), SWC_NOTHING);
  EXPECT_EQ(parse_swc_line("3 1 0 0 0 0 -1", 1, node, faults), SWC_NODE);  // radius 0 is a dot
  EXPECT_TRUE(faults.empty());
}

TEST(SwcFaults, TreeFaultsAllListedInLineOrder) {
  const Read r = read_text(
      "1 1 0 0 0 1 -1\n"   // 1
      "2 3 1 0 0 1 1\n"    // 2
      "2 3 2 0 0 1 1\n"    // 3: id 2 again
      "4 3 3 0 0 1 99\n"   // 4: no node 99
      "5 3 4 0 0 1 6\n"    // 5: 5 and 6 are each other's parents
      "6 3 5 0 0 1 5\n"    // 6
      "7 3 6 0 0 1 7\n"    // 7: its own parent
      "8 3 a 0 0 1 1\n"    // 8: faulty, but its id is known...
      "9 3 7 0 0 1 8\n"    // 9: ...so its child is not told again
      "10 3 8 0 0 1 11\n"  // 10 and 11: a cycle found from its later node
      "11 3 9 0 0 1 10\n");
  EXPECT_FALSE(r.passed);
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> expected = {
      {3, 1, "id 2 was used before, on line 2"},
      {4, 13, "parent 99 is no node's id"},
      {5, 13, "the parents of node 5 go round in a cycle"},
      {7, 13, "the parents of node 7 go round in a cycle"},
      {8, 5, "the x value is not a number"},
      {10, 14, "the parents of node 10 go round in a cycle"},
  };
  ASSERT_EQ(r.faults.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(r.faults[k].line, std::get<0>(expected[k]));
    EXPECT_EQ(r.faults[k].column, std::get<1>(expected[k]));
    EXPECT_EQ(r.faults[k].message, std::get<2>(expected[k]));
  }
}

// Each parent id found as a search of the whole file finds it (the first
// node of that id), and an id no node has told at its parent's column (after
// a tab, too), over id sets in order with none skipped, with one repeated,
// with gaps and shuffled: the lookup's shortcuts for ids in order give what
// the sorted search gives.
TEST(SwcIds, EveryParentIsTheNodeOfItsId) {
  const std::vector<std::vector<std::int64_t>> id_sets = {
      {1, 2, 3, 4, 5, 6},    // in order, none skipped
      {0, 1, 2, 3, 4, 5},    // from 0
      {1, 1, 2, 4},          // the span of four numbers, one repeated, 3 missing
      {1, 2, 2, 4},          // the same, another repeated
      {10, 12, 13, 17, 30},  // gaps
      {6, 3, 5, 1, 2, 4},    // none skipped, shuffled
      {9, 3, 3, 7},          // shuffled, repeated, gaps
  };
  for (const std::vector<std::int64_t>& ids : id_sets) {
    // Each node's parent: every id once, and ids next to them no node has.
    std::vector<std::int64_t> wanted;
    for (const std::int64_t id : ids) wanted.insert(wanted.end(), {id, id + 1, id - 1});
    for (std::size_t w = 0; w < wanted.size(); ++w) {
      if (wanted[w] < 0) continue;  // -1 is a root's
      std::string text;
      const std::size_t child = w % ids.size();
      for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::int64_t parent = i == child ? wanted[w] : -1;
        text += std::to_string(ids[i]) + (i == child ? "\t" : " ") + "3 0 0 0 1 " +
                std::to_string(parent) + "\n";
      }
      SCOPED_TRACE(text);
      const Read r = read_text(text);
      std::int64_t first = -1;
      for (std::size_t i = 0; i < ids.size() && first < 0; ++i) {
        if (ids[i] == wanted[w]) first = static_cast<std::int64_t>(i);
      }
      bool repeated = false;
      for (std::size_t i = 1; i < ids.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) repeated = repeated || ids[i] == ids[j];
      }
      const bool self = first == static_cast<std::int64_t>(child);  // a cycle of one
      if (first < 0) {
        const std::string message = "parent " + std::to_string(wanted[w]) + " is no node's id";
        const SwcFault* told = nullptr;
        for (const SwcFault& f : r.faults) told = f.message == message ? &f : told;
        ASSERT_NE(told, nullptr);
        const SwcFault& fault = *told;
        EXPECT_EQ(fault.line, child + 1);
        // The id, a tab to column 9, then "3 0 0 0 1 ": the parent at 19.
        EXPECT_EQ(fault.column, 19u);
      } else if (!repeated && !self) {
        ASSERT_TRUE(r.passed);
        EXPECT_EQ(r.tree.nodes[child].parent, static_cast<std::uint32_t>(first));
      } else if (!self) {
        // A repeated id is a fault of its own; the parent still names the first.
        EXPECT_FALSE(r.passed);
        for (const SwcFault& fault : r.faults) {
          EXPECT_EQ(fault.message.find("is no node's id"), std::string::npos) << fault.message;
        }
      }
    }
  }
}

// A file of many megabytes is parsed a block of lines at a time, several at
// once: its nodes come out in file order with their own lines, and its faults
// with their lines, whichever block they fall in: a line fault, an id used
// again far from its first use, a child far from its faulty parent (not told
// again), a parent no node has on the very last line.
TEST(SwcFaults, AFileOfManyBlocksKeepsItsLinesAndOrder) {
  constexpr std::uint64_t kLines = 250000;  // about 6.5 MB: blocks past those parsed at once
  const auto file_of = [&](bool with_faults) {
    std::string text;
    for (std::uint64_t k = 1; k <= kLines; ++k) {
      const std::string n = std::to_string(k);
      if (k == 1) {
        text += "1 1 0 0 0 1 -1\n";
      } else if (k == 50000) {
        text += "# a comment\n";
      } else if (k == 50001) {
        text += "\n";
      } else if (with_faults && k == 3) {
        text += "3 3 a 0 0 1 1\n";  // its id is known, so its children are not told
      } else if (k == 4 || k == 200000) {
        text += n + " 3 " + n + " 0 0 1 3\n";
      } else if (with_faults && k == 80000) {
        text += "5 3 80000 0 0 1 1\n";
      } else if (with_faults && k == 120000) {
        text += "120000 3 120000 0 0 -1 1\n";
      } else if (with_faults && k == kLines) {
        text += "250000 3 250000 0 0 1 999999\n";
      } else {
        text += n + " 3 " + n + " 0 0 1 1\n";
      }
    }
    return text;
  };
  const auto read_file = [](const std::string& text) {
    Read r;
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    std::rewind(f);
    LineSource lines(f);
    EXPECT_EQ(lines.file_size(), static_cast<std::int64_t>(text.size()));
    r.passed = read_swc(lines, r.tree, r.faults);
    std::fclose(f);
    return r;
  };

  const Read clean = read_file(file_of(false));
  ASSERT_TRUE(clean.passed);
  ASSERT_TRUE(clean.faults.empty());
  ASSERT_EQ(clean.tree.nodes.size(), kLines - 2);
  // Node i is on line i + 1 up to the comment and the blank line, on line i + 3 after them.
  for (std::size_t i = 0; i < clean.tree.nodes.size(); ++i) {
    const SwcNode& node = clean.tree.nodes[i];
    const std::uint64_t line = i < 49999 ? i + 1 : i + 3;
    ASSERT_EQ(node.line, line) << i;
    ASSERT_EQ(node.id, static_cast<std::int64_t>(line));
    ASSERT_EQ(node.x, i == 0 ? 0.0 : static_cast<double>(line));
    const std::uint32_t parent = line == 4 || line == 200000 ? 2 : line == 1 ? kNoNode : 0;
    ASSERT_EQ(node.parent, parent) << i;
  }

  const Read faulty = read_file(file_of(true));
  EXPECT_FALSE(faulty.passed);
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> expected = {
      {3, 5, "the x value is not a number"},
      {80000, 1, "id 5 was used before, on line 5"},
      {120000, 21, "the radius is negative"},
      {kLines, 23, "parent 999999 is no node's id"},
  };
  ASSERT_EQ(faulty.faults.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(faulty.faults[k].line, std::get<0>(expected[k]));
    EXPECT_EQ(faulty.faults[k].column, std::get<1>(expected[k]));
    EXPECT_EQ(faulty.faults[k].message, std::get<2>(expected[k]));
  }
}

}  // namespace
}  // namespace klyx
