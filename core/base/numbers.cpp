#include "core/base/numbers.h"

#include <string_view>

#include "metadata-probe/aiff_reader.h"

namespace quillmar::numbers {

std::uint32_t aiff_extended_sample_rate_to_u32(const std::array<unsigned char, 10>& bytes) {
  return probe_reader::aiff_extended_rate(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace quillmar::numbers
