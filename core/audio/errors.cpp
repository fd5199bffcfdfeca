/*
 * Builds the shared failure texts and turns a 64-bit multiplication overflow into one of them.
 */
#include "core/audio/errors.h"

#include "core/base/user_text.h"

namespace quillmar::audio_convert {

std::string memory_error(std::string_view context) { return user_text::fill(context, {kMemoryHint}); }

bool is_riff_refusal(std::string_view error) {
  for (std::string_view phrase : kRiffRefusalPhrases) {
    if (error.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

Result<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b, std::string_view context) {
  std::uint64_t product = 0;
  // The builtin reports overflow instead of wrapping, so a too-large size never becomes a small,
  // plausible one.
  if (__builtin_mul_overflow(a, b, &product)) return err(memory_error(context));
  return product;
}

}  // namespace quillmar::audio_convert
