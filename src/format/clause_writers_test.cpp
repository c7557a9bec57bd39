#include "format/clause_writers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace klyx {
namespace {

std::string written(const std::function<void(Writer&)>& write) {
  std::string text;
  {
    Writer out(&text);
    write(out);
  }
  return text;
}

TEST(ClauseWriters, EveryFormAndClause) {
  struct Case {
    std::function<void(Writer&)> write;
    std::string expected;
  };
  const Case cases[] = {
      {[](Writer& w) { write_wide_number(w, 6, 1); }, "  1.000000"},
      {[](Writer& w) { write_vivid_vector(w, 6, 1, -2.5, 0); }, "  1.000000  -2.500000   0.000000"},
      {[](Writer& w) { write_polyray_vector(w, 6, 1, -2.5, 0); },
       "<  1.000000,  -2.500000,   0.000000>"},
      {[](Writer& w) { write_compact_triple(w, 6, 1, -2.5, 0); }, " 1.000000 -2.500000  0.000000"},
      {[](Writer& w) { write_compact_quadruple(w, 6, 1, -2.5, 0, 0.25); },
       " 1.000000 -2.500000  0.000000>  0.250000"},
      {[](Writer& w) { write_translate(w, 6, 1, -2.5, 0); },
       "translate < 1.000000 -2.500000  0.000000>\n"},
      {[](Writer& w) { write_scale(w, 6, 1, -2.5, 0); },
       "scale     < 1.000000 -2.500000  0.000000>\n"},
      {[](Writer& w) { write_rotate(w, 6, 1, -2.5, 0); },
       "rotate    < 1.000000 -2.500000  0.000000>\n"},
      {[](Writer& w) { write_pov_sphere(w, 6, 1, -2.5, 0, 0.25); },
       "sphere { < 1.000000 -2.500000  0.000000>  0.250000 }\n"},
      {[](Writer& w) { write_plane(w, 6, 1, -2.5, 0, 0.25); },
       "plane { < 1.000000 -2.500000  0.000000>  0.250000 }\n"},
      {[](Writer& w) { write_plane_inverse(w, 6, 1, -2.5, 0, 0.25); },
       "plane { < 1.000000 -2.500000  0.000000>  0.250000 inverse }\n"},
      {[](Writer& w) {
         write_indent_12(w);
         write_scale(w, 6, 2, 2, 2);
       },
       "            scale     < 2.000000  2.000000  2.000000>\n"},
      {[](Writer& w) {
         write_indent_6(w);
         write_indent_9(w);
       },
       std::string(15, ' ')},
      // Precision 0 has no decimal point; 2 fills the field; 9 overflows it.
      {[](Writer& w) { write_translate(w, 0, 1, -2, 3); }, "translate < 1 -2  3>\n"},
      {[](Writer& w) { write_vivid_vector(w, 2, 1, -2, 3); }, "      1.00      -2.00       3.00"},
      {[](Writer& w) { write_polyray_vector(w, 9, 1, -2, 3); },
       "<1.000000000, -2.000000000, 3.000000000>"},
      {[](Writer& w) { write_wide_number(w, 3, -1234567.25); }, "-1234567.250"},
      // Precision 10 keeps going the same way.
      {[](Writer& w) { write_wide_number(w, 10, 0.5); }, " 0.5000000000"},
      {[](Writer& w) { write_translate(w, 10, -0.0, 1, 0); },
       "translate <-0.0000000000  1.0000000000  0.0000000000>\n"},
      // Negative zero keeps its sign, as printf shows it.
      {[](Writer& w) { write_compact_triple(w, 6, -0.0, -1e-9, 1e-9); },
       "-0.000000 -0.000000  0.000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.write), c.expected);
}

// Every clause, at every precision, is what printf's "% .Nf" would write,
// including the shapes that take a shortcut (0, -0, 1, repeated numbers).
TEST(ClauseWriters, MatchPrintfOnMixedTriples) {
  std::uint64_t state = 99;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 11;
  };
  const auto pick = [&] {
    switch (next() % 8) {
      case 0:
        return 0.0;
      case 1:
        return -0.0;
      case 2:
        return 1.0;
      case 3:
        return -1.0;
      case 4:
        return 180.0;
      default:
        return (static_cast<double>(next()) / 9007199254740992.0 - 0.5) * 2000.0;
    }
  };
  char expected[1024];
  for (int i = 0; i < 20000; ++i) {
    const double x = pick();
    const double y = i % 5 == 0 ? x : pick();
    const double z = i % 5 == 0 ? x : pick();
    const double w = pick();
    const int n = static_cast<int>(next() % 11);
    std::snprintf(expected, sizeof expected, "scale     <% .*f % .*f % .*f>\n", n, x, n, y, n, z);
    ASSERT_EQ(written([&](Writer& out) { write_scale(out, n, x, y, z); }), expected);
    std::snprintf(expected, sizeof expected, "plane { <% .*f % .*f % .*f> % .*f inverse }\n", n, x,
                  n, y, n, z, n, w);
    ASSERT_EQ(written([&](Writer& out) { write_plane_inverse(out, n, x, y, z, w); }), expected);
    std::snprintf(expected, sizeof expected, "% 10.*f % 10.*f % 10.*f", n, x, n, y, n, z);
    ASSERT_EQ(written([&](Writer& out) { write_vivid_vector(out, n, x, y, z); }), expected);
    std::snprintf(expected, sizeof expected, "<%10.*f, %10.*f, %10.*f>", n, x, n, y, n, z);
    ASSERT_EQ(written([&](Writer& out) { write_polyray_vector(out, n, x, y, z); }), expected);
  }
}

// A remembered text is copied only for the very same numbers in the same
// form at the same precision: a zero of the other sign, another form or a new
// precision is formatted afresh, and a text too long to keep is formatted
// every time. One remembered text serves every writer in turn here.
TEST(ClauseWriters, RememberedTextOnlyRepeatsTheSameNumbersAndForm) {
  enum Form { TRANSLATE, SPHERE, VIVID_POINT, POLYRAY_POINT, WIDE };
  struct Step {
    Form form;
    int precision;
    double x, y, z;
  };
  const Step steps[] = {
      {TRANSLATE, 6, 0.5, 0.0, 1.0},
      {SPHERE, 6, 0.5, 0.0, 1.0},
      {TRANSLATE, 6, 0.5, -0.0, 1.0},
      {TRANSLATE, 2, 0.5, -0.0, 1.0},
      {SPHERE, 6, 0.5, -0.0, 1.0},
      {VIVID_POINT, 6, 0.5, -0.0, 1.0},
      {POLYRAY_POINT, 6, 0.5, -0.0, 1.0},
      {VIVID_POINT, 6, 0.5, -0.0, 1.0},
      {TRANSLATE, 6, 1e150, -1e150, 1e150},
      {SPHERE, 6, 1e150, -1e150, 1e150},
      {TRANSLATE, 6, -1e150, -1e150, 1e150},
      {WIDE, 6, 0.25, 0.0, 0.0},
      {VIVID_POINT, 6, 0.25, 0.0, 0.0},
      {WIDE, 6, 0.25, 0.0, 0.0},
      {WIDE, 6, -0.25, 0.0, 0.0},
  };
  RememberedText remembered;
  static char room[4096];
  char expected[1024];
  for (const Step& s : steps) {
    const int n = s.precision;
    const bool six = n == 6;
    char* end = room;
    switch (s.form) {
      case TRANSLATE:
        end = six ? put_translate<6>(room, &remembered, s.x, s.y, s.z)
                  : put_translate<2>(room, &remembered, s.x, s.y, s.z);
        std::snprintf(expected, sizeof expected, "translate <% .*f % .*f % .*f>\n", n, s.x, n, s.y,
                      n, s.z);
        break;
      case SPHERE:
        end = put_pov_sphere<6>(room, &remembered, s.x, s.y, s.z, 2.0);
        std::snprintf(expected, sizeof expected, "sphere { <% .*f % .*f % .*f> % .*f }\n", n, s.x,
                      n, s.y, n, s.z, n, 2.0);
        break;
      case VIVID_POINT:
        end = put_vivid_triple<6>(room, &remembered, s.x, s.y, s.z);
        std::snprintf(expected, sizeof expected, "% 10.*f % 10.*f % 10.*f", n, s.x, n, s.y, n, s.z);
        break;
      case POLYRAY_POINT:
        end = put_polyray_triple<6>(room, &remembered, s.x, s.y, s.z);
        std::snprintf(expected, sizeof expected, "<%10.*f, %10.*f, %10.*f>", n, s.x, n, s.y, n,
                      s.z);
        break;
      case WIDE:
        end = put_wide<6>(room, &remembered, s.x);
        std::snprintf(expected, sizeof expected, "% 10.*f", n, s.x);
        break;
    }
    EXPECT_EQ(std::string(room, end), expected)
        << "step " << (&s - steps) << ": " << s.x << " " << s.y << " " << s.z;
  }
}

// A scene of many clauses goes through the buffer boundary without a seam,
// whether the buffer hands over everything or whole blocks and keeps the rest.
TEST(Writer, LongOutputThroughSmallBuffer) {
  for (const std::size_t capacity : {std::size_t{16}, Writer::kBlock + 34567}) {
    std::string text;
    std::string expected;
    {
      Writer out(&text, capacity);
      for (int i = 0; i < 5000; ++i) {
        write_translate(out, 6, i, -i, 0.5);
        expected += "translate < " + std::to_string(i) + ".000000 " + (i == 0 ? " " : "-") +
                    std::to_string(i) + ".000000  0.500000>\n";
      }
    }
    EXPECT_EQ(text, expected) << "capacity " << capacity;
  }
}

TEST(Writer, ReportsAFailedWrite) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
  Writer out(full, 4096);
  for (int i = 0; i < 2000; ++i) write_scale(out, 6, 1, 2, 3);
  EXPECT_FALSE(out.close());
  EXPECT_EQ(out.error_number(), ENOSPC);
}

#ifndef NDEBUG
// A debug build stops a writer that ends past the room it reserved.
TEST(WriterDeathTest, CommitPastTheReservationAsserts) {
  EXPECT_DEATH(
      {
        std::string text;
        Writer out(&text);
        char* const p = out.reserve(8);
        out.commit(p + 9);
      },
      "");
}
#endif

#ifdef KLYX_GUARD_RESERVATIONS
// Under the address sanitizer, scratch bytes written past the reserved room
// are caught even when the end committed is within it.
TEST(WriterDeathTest, ScratchPastTheReservationIsCaught) {
  EXPECT_DEATH(
      {
        std::string text;
        Writer out(&text);
        volatile char* const p = out.reserve(8);
        p[8] = 'x';
      },
      "use-after-poison");
}
#endif

}  // namespace
}  // namespace klyx
