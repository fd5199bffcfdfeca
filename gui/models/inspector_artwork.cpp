/*
 * Decides whether an artwork hash is usable, builds the address for a scaled picture and decodes
 * Base64 data URLs. Decoding runs on a 256-entry table built at compile time, so each input byte
 * costs one lookup.
 */
#include "gui/models/inspector_artwork.h"

#include <array>

#include <fmt/format.h>

namespace quillmar::inspector {
namespace {

// The value of a Base64 character; -1 outside the alphabet, -2 for skipped characters.
constexpr std::array<signed char, 256> base64_table() {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  // Runs after the fill with -1, so these characters are passed over instead of ending the decode.
  for (char skipped : {'\t', '\n', '\f', '\r', ' ', '='}) t[static_cast<unsigned char>(skipped)] = -2;
  return t;
}

constexpr auto kBase64 = base64_table();

}  // namespace

bool has_artwork_hash(const std::optional<std::string>& hash) {
  return hash && hash->find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

std::string scaled_artwork_uri(std::string_view hash, std::uint32_t size_px) {
  return fmt::format("bytes://artwork-scaled/{}/{}", hash, size_px);
}

std::optional<std::vector<unsigned char>> decode_data_url(std::string_view url) {
  const std::size_t comma = url.find(',');
  if (comma == std::string_view::npos || url.substr(0, comma).find(";base64") == std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<unsigned char> out;
  out.reserve((url.size() - comma) * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : url.substr(comma + 1)) {
    const int value = kBase64[static_cast<unsigned char>(c)];
    if (value == -2) continue;
    if (value < 0) return std::nullopt;
    // Old bits fall off the top harmlessly, as at most 6 are still owed. "TW" is 19 and 22: 12
    // bits, so 77 ("M") goes out and 4 bits stay.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<unsigned char>((bits >> count) & 0xFF));
    }
  }
  // Leftover bits short of a byte are dropped: "TWE=" gives two bytes.
  return out;
}

}  // namespace quillmar::inspector
