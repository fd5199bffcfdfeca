#pragma once
// The helper's lenient number arguments: blanks skipped, the longest numeric prefix taken,
// text without one read as 0 (the operation's own check refuses values not above 0).
#include <cstdint>
#include <string_view>

namespace quillmar::command_line {

// An optional sign and decimal digits; values beyond 32 bits are held to its range.
std::int32_t lenient_int32(std::string_view text);
// As above, with a fraction and an exponent; never infinite or not a number.
double lenient_double(std::string_view text);

}  // namespace quillmar::command_line
