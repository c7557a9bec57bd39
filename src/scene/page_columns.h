// How a page carries a column of float32 numbers (the dots' x, y, z, radius,
// the colour values) in few bits, and gets back the very same float32 bits.
// A dots file's numbers are mostly short decimals: "12.3456" is the integer
// 123456 at 4 places, and its float32 is float32(123456 / 10^4) computed in
// double, which the page's builder computes as klyx does. So a column whose
// every number is such a decimal travels as those integers, less the
// smallest, in as many bits as the largest needs; or as the steps from one
// number to the next, when those need fewer (a chain's dots lie close). A
// column where that saves nothing travels as its float32 bits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace klyx {

/// How one column travels: each row's number is a code of `bits` bits.
struct PageColumn {
  /// -1: the code is the float32's own bits (and `bits` 32). Else the number
  /// is the decimal n / 10^places rounded to float32, n = lowest + code; or,
  /// with `steps`, n = the row before's n + lowest + code (`first` before the
  /// first row).
  int places = -1;
  int bits = 32;
  std::int64_t lowest = 0;
  bool steps = false;
  std::int64_t first = 0;
  /// Without steps: the code just past the largest n's is a -0.
  bool minus_zero = false;
};

/// The most decimal places a column may have.
constexpr int kMostPlaces = 12;

/// The float32 of the decimal `n` / 10^`places`: their quotient in double,
/// rounded to float32.
float float_of_decimal(std::int64_t n, int places);

/// Sets `n` to the decimal at `places` places whose float32 is `f`, bit for
/// bit; false when there is none (or none within 2^53).
bool decimal_of(float f, int places, std::int64_t& n);

/// The first look at a column: the fewest places at which each of its
/// numbers is a decimal (none when some number is none at kMostPlaces).
class ColumnPlaces {
 public:
  void note(float f);
  /// -1 when the column must travel as float32 bits.
  int places() const { return places_; }

 private:
  int places_ = 0;
};

/// The second look, at the places the first found: the smallest way the
/// column can travel.
class ColumnPlan {
 public:
  explicit ColumnPlan(int places) : places_(places) {}
  void note(float f);
  PageColumn column() const;

 private:
  int places_;
  std::uint64_t rows_ = 0;
  std::int64_t first_ = 0, previous_ = 0;
  std::int64_t lowest_ = 0, highest_ = 0;
  std::int64_t lowest_step_ = 0, highest_step_ = 0;
  bool minus_zero_ = false;
};

/// The bytes `rows` rows of `columns` take.
std::uint64_t page_column_bytes(const std::vector<PageColumn>& columns, std::uint64_t rows);

/// Packs rows of float32 numbers as `columns` say, one code after another
/// (each row's columns in order), each code's bits from its lowest, and the
/// stream's bits from each byte's lowest.
class ColumnWriter {
 public:
  explicit ColumnWriter(const std::vector<PageColumn>& columns);
  /// One row: columns.size() numbers. False when a number does not fit its
  /// column (it was not planned with it).
  bool put_row(const float* row);
  /// The bytes packed so far, whole bytes only until finish() has added the
  /// last bits; take() empties it.
  std::string& bytes() { return bytes_; }
  void finish();

 private:
  void put_code(std::uint64_t code, int bits);

  std::vector<PageColumn> columns_;
  std::vector<std::int64_t> previous_;
  std::string bytes_;
  std::uint64_t pending_ = 0;
  int pending_bits_ = 0;
};

/// Unpacks `rows` rows of the `count` columns from `bytes` (`size` of them)
/// into `out` (count floats a row). False when the bytes are not as many as
/// the columns take or a column cannot be (bits beyond 32, places beyond
/// kMostPlaces, a number beyond 2^53).
bool read_page_columns(const std::uint8_t* bytes, std::uint64_t size, const PageColumn* columns,
                       int count, std::uint64_t rows, float* out);

}  // namespace klyx
