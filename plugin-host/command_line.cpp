/*
 * Turns command-line text into numbers with no error report: both parsers skip leading blanks
 * through the same helper, take the longest numeric prefix and ignore what follows it, so "48k"
 * gives 48. Text with no digits gives 0. Input beyond the range still ends in a finite value: the
 * integer parser saturates, the double parser returns 0 on overflow.
 */
#include "plugin-host/command_line.h"

#include <cstdlib>
#include <limits>
#include <string>

namespace quillmar::command_line {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_blanks(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

}  // namespace

std::int32_t lenient_int32(std::string_view text) {
  std::size_t at = skip_blanks(text);
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::int64_t value = 0;
  // One past the largest value, because the negative side reaches 2147483648. Holding to it after
  // each digit keeps long input from overflowing: "99999999999" ends as 2147483647, "-99999999999"
  // as -2147483648.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; at < text.size() && is_digit(text[at]); ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) value = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

double lenient_double(std::string_view text) {
  std::size_t at = skip_blanks(text);
  const std::size_t start = at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t digits = 0;
  for (; at < text.size() && is_digit(text[at]); ++at) ++digits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    for (; at < text.size() && is_digit(text[at]); ++at) ++digits;
  }
  if (digits == 0) return 0.0;
  std::size_t end = at;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    std::size_t e = at + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    // An exponent counts only with a digit after it: "12e+" stays 12, "1.5e3x" gives 1500.
    if (e < text.size() && is_digit(text[e])) {
      while (e < text.size() && is_digit(text[e])) ++e;
      end = e;
    }
  }
  // strtod needs a terminated string, and would itself accept "inf", "nan" and hexadecimal, which
  // the scan above has kept out.
  const std::string prefix(text.substr(start, end - start));
  const double value = std::strtod(prefix.c_str(), nullptr);
  // An exponent too large overflows to infinity: no rate at all rather than an endless one.
  return value == std::numeric_limits<double>::infinity() || value == -std::numeric_limits<double>::infinity() ? 0.0
                                                                                                              : value;
}

}  // namespace quillmar::command_line
