/*
 * Turns columns of float32 numbers into a bit stream and back to the same bits. A column is read
 * twice before it is written: ColumnPlaces finds the decimal places, then ColumnPlan, made with
 * that result and given the same numbers in the same order, picks a PageColumn. ColumnWriter packs
 * rows under those PageColumns, and read_page_columns needs the same ones, since the stream holds
 * codes alone. Both directions share float_of_decimal, so a decimal is accepted once the reader's
 * own arithmetic gives the float back.
 */
#include "scene/page_columns.h"

#include <cmath>
#include <cstring>

namespace klyx {
namespace {

// Powers of ten up to 10^kMostPlaces: each exact in double.
constexpr double kTen[kMostPlaces + 1] = {1e0, 1e1, 1e2, 1e3,  1e4,  1e5, 1e6,
                                          1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
// Integers up to 2^53 are exact in double: the quotient is then the double
// nearest n / 10^places wherever it is computed.
constexpr std::int64_t kMostExact = std::int64_t{1} << 53;

std::uint32_t bits_of(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Compares bits because -0.0f == 0.0f holds, while the two must come back as different bits.
bool is_minus_zero(float f) { return bits_of(f) == 0x80000000u; }

// The fewest bits that hold every code from 0 to `highest`.
int bits_for(std::uint64_t highest) {
  // 0 needs no bits, so a column of one repeated number costs nothing a row; 5 needs 3, as 5 >> 3
  // is the first shift to give 0.
  int bits = 0;
  while (bits < 64 && (highest >> bits) != 0) ++bits;
  return bits;
}

bool within_exact(std::int64_t n) { return n <= kMostExact && n >= -kMostExact; }

}  // namespace

float float_of_decimal(std::int64_t n, int places) {
  return static_cast<float>(static_cast<double>(n) / kTen[places]);
}

bool decimal_of(float f, int places, std::int64_t& n) {
  if (places < 0 || places > kMostPlaces) return false;
  const double scaled = std::nearbyint(static_cast<double>(f) * kTen[places]);
  // The negated <= makes NaN fail too: neither NaN, infinity nor a huge product may reach the cast
  // to int64, which would be undefined.
  if (!(std::fabs(scaled) <= static_cast<double>(kMostExact))) return false;
  // The product's own rounding can land next to the decimal.
  const std::int64_t near = static_cast<std::int64_t>(scaled);
  for (const std::int64_t candidate : {near, near - 1, near + 1}) {
    if (within_exact(candidate) && bits_of(float_of_decimal(candidate, places)) == bits_of(f)) {
      n = candidate;
      return true;
    }
  }
  return false;
}

// places_ rises until it gives up at -1, and earlier numbers are not tried again at the higher
// count. ColumnPlan::note does that: 1e6 fits at 0 places, but at 10 it is 10^16, beyond 2^53.
void ColumnPlaces::note(float f) {
  // A -0 has a code of its own (PageColumn::minus_zero).
  if (places_ < 0 || is_minus_zero(f)) return;
  std::int64_t n;
  while (!decimal_of(f, places_, n)) {
    if (++places_ > kMostPlaces) {
      places_ = -1;
      return;
    }
  }
}

void ColumnPlan::note(float f) {
  if (places_ < 0) return;
  if (is_minus_zero(f)) {
    minus_zero_ = true;
    return;
  }
  std::int64_t n;
  if (!decimal_of(f, places_, n)) {
    places_ = -1;  // a number the first look did not see at these places
    return;
  }
  if (rows_ == 0) {
    first_ = lowest_ = highest_ = n;
  } else {
    // lowest_step_ and highest_step_ start at 0, which counts the first row's step of 0: the
    // numbers 100, 101, 102 have steps 0, 1, 1.
    const std::int64_t step = n - previous_;
    if (step < lowest_step_) lowest_step_ = step;
    if (step > highest_step_) highest_step_ = step;
    if (n < lowest_) lowest_ = n;
    if (n > highest_) highest_ = n;
  }
  previous_ = n;
  ++rows_;
}

PageColumn ColumnPlan::column() const {
  const PageColumn bits_as_they_are;
  if (places_ < 0) return bits_as_they_are;
  PageColumn column;
  column.places = places_;
  column.lowest = lowest_;
  column.minus_zero = minus_zero_;
  const std::uint64_t span = static_cast<std::uint64_t>(highest_ - lowest_);
  // With a -0 the code of all ones is its, and the numbers' end below it.
  column.bits = bits_for(minus_zero_ ? span + 1 : span);
  // Steps from the first number (its own step 0 among them); a -0 would
  // break the chain of steps.
  const int step_bits = bits_for(static_cast<std::uint64_t>(highest_step_ - lowest_step_));
  // For 100, 101, 102, 103 the numbers span 3 (2 bits) and the steps span 1 (1 bit), so steps win,
  // with first 100 and lowest 0. A tie keeps the plain numbers.
  if (!minus_zero_ && step_bits < column.bits) {
    column.steps = true;
    column.bits = step_bits;
    column.lowest = lowest_step_;
    column.first = first_;
  }
  return column.bits < 32 ? column : bits_as_they_are;
}

std::uint64_t page_column_bytes(const std::vector<PageColumn>& columns, std::uint64_t rows) {
  std::uint64_t row_bits = 0;
  for (const PageColumn& c : columns) row_bits += static_cast<std::uint64_t>(c.bits);
  return (row_bits * rows + 7) / 8;
}

ColumnWriter::ColumnWriter(const std::vector<PageColumn>& columns)
    : columns_(columns), previous_(columns.size()) {
  for (std::size_t i = 0; i < columns_.size(); ++i) previous_[i] = columns_[i].first;
}

// Fewer than 8 bits wait in pending_ between calls, so a code of up to 32 bits fits above them.
// `code` must have no bit set at or above `bits`, or it would spill into the next code.
void ColumnWriter::put_code(std::uint64_t code, int bits) {
  pending_ |= code << pending_bits_;
  pending_bits_ += bits;
  while (pending_bits_ >= 8) {
    bytes_.push_back(static_cast<char>(pending_ & 0xFF));
    pending_ >>= 8;
    pending_bits_ -= 8;
  }
}

// Nothing is undone on false: the codes of the row's earlier columns stay in the stream.
bool ColumnWriter::put_row(const float* row) {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const PageColumn& c = columns_[i];
    const float f = row[i];
    if (c.places < 0) {
      put_code(bits_of(f), 32);
      continue;
    }
    const std::uint64_t all_ones = (std::uint64_t{1} << c.bits) - 1;
    if (is_minus_zero(f)) {
      if (!c.minus_zero) return false;
      put_code(all_ones, c.bits);
      continue;
    }
    std::int64_t n;
    if (!decimal_of(f, c.places, n)) return false;
    std::int64_t code = n - c.lowest;
    // Here `lowest` is the smallest step: with first 1 and lowest 0, the numbers 1, 10, 40 give
    // the codes 0, 9, 30.
    if (c.steps) {
      code -= previous_[i];
      previous_[i] = n;
    }
    const std::uint64_t codes = c.minus_zero ? all_ones : all_ones + 1;
    if (code < 0 || static_cast<std::uint64_t>(code) >= codes) return false;
    put_code(static_cast<std::uint64_t>(code), c.bits);
  }
  return true;
}

void ColumnWriter::finish() {
  if (pending_bits_ > 0) put_code(0, 8 - pending_bits_);
}

bool read_page_columns(const std::uint8_t* bytes, std::uint64_t size, const PageColumn* columns,
                       int count, std::uint64_t rows, float* out) {
  std::uint64_t row_bits = 0;
  for (int i = 0; i < count; ++i) {
    const PageColumn& c = columns[i];
    const bool as_bits = c.places == -1 && c.bits == 32;
    const bool decimal = c.places >= 0 && c.places <= kMostPlaces && c.bits >= 0 && c.bits < 32 &&
                         within_exact(c.lowest) && within_exact(c.first);
    if (!as_bits && !decimal) return false;
    row_bits += static_cast<std::uint64_t>(c.bits);
  }
  // Keeps row_bits * rows + 7 from wrapping, which could make a wrong size match. Columns of 0
  // bits allow any row count with no bytes.
  if (row_bits != 0 && rows > (UINT64_MAX - 7) / row_bits) return false;
  if ((row_bits * rows + 7) / 8 != size) return false;
  std::vector<std::int64_t> previous(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) previous[static_cast<std::size_t>(i)] = columns[i].first;
  std::uint64_t pending = 0;
  int pending_bits = 0;
  std::uint64_t at = 0;
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (int i = 0; i < count; ++i) {
      const PageColumn& c = columns[i];
      while (pending_bits < c.bits) {
        pending |= static_cast<std::uint64_t>(bytes[at++]) << pending_bits;
        pending_bits += 8;
      }
      const std::uint64_t all_ones = (std::uint64_t{1} << c.bits) - 1;
      const std::uint64_t code = pending & all_ones;
      pending = c.bits == 64 ? 0 : pending >> c.bits;
      pending_bits -= c.bits;
      float& f = out[r * static_cast<std::uint64_t>(count) + static_cast<std::uint64_t>(i)];
      if (c.places < 0) {
        const std::uint32_t b = static_cast<std::uint32_t>(code);
        std::memcpy(&f, &b, sizeof f);
        continue;
      }
      if (c.minus_zero && code == all_ones) {
        f = -0.0f;
        continue;
      }
      std::int64_t n = c.lowest + static_cast<std::int64_t>(code);
      if (c.steps) {
        n += previous[static_cast<std::size_t>(i)];
        previous[static_cast<std::size_t>(i)] = n;
      }
      // Checked at each row, so that a long chain of steps cannot grow until the int64 sum
      // overflows. Rows before the failing one are already in `out`.
      if (!within_exact(n)) return false;
      f = float_of_decimal(n, c.places);
    }
  }
  return true;
}

}  // namespace klyx
