// Fixed-point number text, byte for byte what the printf-style conversions
// "%.*f", "% .*f" and "%*.*f" produce, without going through printf.
#pragma once

#include <cstddef>

namespace klyx {

/// The most characters one number can take (a finite double at precision 10).
inline constexpr std::size_t kMaxNumberChars = 340;
/// The highest precision any writer accepts.
inline constexpr int kMaxPrecision = 10;

/// Writes `value` rounded to `precision` decimals (0 to 10) at `out` and
/// returns the end. `sign_blank` puts a blank before a number without a minus
/// sign (the printf ' ' flag); the text is padded on the left with blanks to
/// at least `width` characters. Requires room for kMaxNumberChars bytes.
char* format_fixed(char* out, double value, int precision, bool sign_blank, int width);

/// "% .Nf": the compact form.
char* format_compact(char* out, double value, int precision);
/// "% 10.Nf": the wide form.
char* format_wide(char* out, double value, int precision);
/// "%10.Nf": a Polyray vector's number.
char* format_padded(char* out, double value, int precision);

}  // namespace klyx
