// Day offsets written as printf's "%f" writes a double.
#pragma once

#include <cstddef>

namespace contlapse {

// Room for any double in "%f": sign, 309 integer digits, point, six decimals.
inline constexpr std::size_t kOffsetBufferSize = 328;

// Writes `value` to `out` exactly as snprintf(out, n, "%f", value) does in the
// C locale, without the terminating NUL, and returns the number of characters
// written: six decimals, correctly rounded from the binary value with ties to
// even, a minus sign whenever the sign bit is set ("-0.000000" included).
// `out` must hold kOffsetBufferSize characters.
std::size_t format_offset(double value, char* out) noexcept;

}  // namespace contlapse
