// Whole numbers given as command-line arguments.
#pragma once

#include <optional>

namespace contlapse {

// The integer that `text` begins with, read as sscanf's "%d" reads it in the
// C locale: optional white space, an optional sign, then decimal digits up to
// the first character that is not one; whatever follows is ignored ("2012abc"
// is 2012). Empty when `text` does not begin that way or the number lies
// outside the range of int.
std::optional<int> parse_int_argument(const char* text) noexcept;

}  // namespace contlapse
