/*
 * Converts a float through its shortest decimal text, and hands the AIFF rate bytes to the probe's
 * reader as a view without copying them.
 */
#include "core/base/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "metadata-probe/aiff_reader.h"

namespace quillmar::numbers {

std::uint32_t aiff_extended_sample_rate_to_u32(const std::array<unsigned char, 10>& bytes) {
  return probe_reader::aiff_extended_rate(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

double float_as_shortest_double(float value) {
  if (!std::isfinite(value)) return value;
  char buffer[32];
  // One byte is held back for the terminator that strtod needs and to_chars does not write.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer - 1, value).ptr;
  *end = '\0';
  return std::strtod(buffer, nullptr);
}

}  // namespace quillmar::numbers
