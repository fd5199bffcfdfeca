#pragma once
// The inspector artwork box's records and rules without the toolkit: the last accepted
// artwork read and the read in flight, the image address a read's bytes are loaded under,
// the texture ids and keys of the fallback pictures, and the data-URL decoding of a list
// row's own artwork.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::inspector {

// The bytes of the last accepted artwork read, with the hash and size they were read for;
// no bytes when the read found no image.
struct DetailArtwork {
  std::string hash{};
  std::uint32_t size_px = 0;
  std::shared_ptr<const std::vector<unsigned char>> bytes{};
};

// The artwork read in flight.
struct PendingDetailArtwork {
  std::string hash{};
  std::uint32_t size_px = 0;
  bool operator==(const PendingDetailArtwork&) const = default;
};

// Texture ids of the box's fallback pictures and the cache key of the built-in one.
inline constexpr std::string_view ROW_ARTWORK_FALLBACK_ID = "detail-row-artwork-fallback";
inline constexpr std::string_view BUILT_IN_DEFAULT_ARTWORK_ID = "detail-built-in-default-artwork";
inline constexpr std::string_view CUSTOM_DEFAULT_ARTWORK_ID = "detail-custom-default-artwork";
inline constexpr std::string_view BUILT_IN_DEFAULT_ARTWORK_KEY = "built-in-detail-default-artwork";

// A hash that asks for a read: present and not blank after trimming.
bool has_artwork_hash(const std::optional<std::string>& hash);

// "bytes://artwork-scaled/{hash}/{size}": the address the read's bytes are loaded under,
// so a new hash or size is a new image.
std::string scaled_artwork_uri(std::string_view hash, std::uint32_t size_px);

// The bytes of a data URL: the text before the first "," must contain ";base64"; the rest
// is standard Base64, where tab, line feed, form feed, carriage return, space and "=" are
// skipped. Any other character outside the alphabet, or no ",", gives none.
std::optional<std::vector<unsigned char>> decode_data_url(std::string_view url);

}  // namespace quillmar::inspector
