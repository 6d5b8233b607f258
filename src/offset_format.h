// Day offsets written as printf's "%f" writes a double.
#pragma once

#include <cstddef>
#include <cstdint>

namespace contlapse {

// Room for any double in "%f": sign, 309 integer digits, point, six decimals.
inline constexpr std::size_t kOffsetBufferSize = 328;

// Writes `value` to `out` exactly as snprintf(out, n, "%f", value) does in the
// C locale, without the terminating NUL, and returns the number of characters
// written: six decimals, correctly rounded from the binary value with ties to
// even, a minus sign whenever the sign bit is set ("-0.000000" included).
// `out` must hold kOffsetBufferSize characters.
std::size_t format_offset(double value, char* out) noexcept;

// Writes millionths / 10^6 with six decimals, after a minus sign when
// `negative`, as format_offset() writes a value whose magnitude rounds to
// that many millionths. Returns the number of characters written.
std::size_t format_millionths(bool negative, std::uint64_t millionths, char* out) noexcept;

}  // namespace contlapse
