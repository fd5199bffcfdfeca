#pragma once
// Cover images of assets in the library database: each distinct image is stored once,
// keyed by its SHA-256 (the artwork hash), and asset rows point at it by `artwork_id`
// with `artwork_len` repeating its byte length. Square thumbnails made by the thumbnail
// builder are kept beside the images, keyed by (artwork hash, edge length). Rows of
// either table are never deleted here, and no asset's artwork is ever cleared here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue/file_signatures.h"  // PathFileSignature
#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// An image or thumbnail as stored, with its format text ("" when none was stored).
struct StoredArtwork {
  std::vector<unsigned char> data;
  std::string format;

  bool operator==(const StoredArtwork&) const = default;
};

// One extracted image for the batch write; empty `data` means the file had none.
struct ArtworkBatchItem {
  std::string path;
  std::vector<unsigned char> data;
};

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string artwork_hash(std::span<const unsigned char> bytes);
// The format word from the first bytes: "png", "jpeg", "gif", "webp" or "unknown".
std::string_view sniff_artwork_format(std::span<const unsigned char> bytes);
// "data:<mime>;base64,<standard base64>" with the MIME type sniffed from the bytes
// (unknown images are announced as JPEG); nothing for empty bytes.
std::optional<std::string> blob_to_data_url(std::span<const unsigned char> bytes);

// The full image by artwork hash; nothing when it is not stored.
Result<std::optional<StoredArtwork>> read_artwork_bytes(const AppDb& db, std::string_view hash);
// A thumbnail by artwork hash and edge length; nothing when it is not stored.
Result<std::optional<StoredArtwork>> read_scaled_artwork(const AppDb& db, std::string_view hash, int64_t dimension);
// Stores a thumbnail, replacing one of the same hash and size.
Result<void> write_scaled_artwork(const AppDb& db, std::string_view hash, int64_t dimension,
                                  std::span<const unsigned char> data, std::string_view format);

// Stores one image (once per hash) and links every listed asset to it, in one
// transaction; one result per path, in order. A path with no asset row gets "未找到素材".
// Empty bytes store nothing and succeed for every path.
std::vector<Result<void>> upsert_shared_artwork(const AppDb& db, std::span<const unsigned char> data,
                                                std::span<const std::string> paths);
// Stores a batch of extracted images and links each to its asset, in one transaction with
// two statements reused for the whole batch; one result per item, in order. Does not
// touch the in-memory asset index.
std::vector<Result<void>> upsert_artwork_batch_inner(const AppDb& db, std::span<const ArtworkBatchItem> items);

// The data URL of the artwork of the asset with this path (deleted assets included);
// nothing when it has none; an error when no asset has the path.
Result<std::optional<std::string>> asset_artwork_data_url(const AppDb& db, std::string_view path);
// The artwork bytes of the visible or placeholder asset with this path; nothing when the
// path is unknown, the asset is deleted or it has no artwork.
Result<std::optional<std::vector<unsigned char>>> asset_artwork_bytes_for_path(const AppDb& db, std::string_view path);

// Visible assets (not deleted, not the placeholder) without usable artwork: no link, a
// length of 0, or a link to a missing or empty image.
Result<uint64_t> count_assets_missing_artwork(const AppDb& db);
Result<std::vector<std::string>> asset_paths_missing_artwork_all(const AppDb& db);
// Among the given files, those whose non-deleted asset row stores exactly the given size
// and whole-second time and lacks usable artwork. Nanoseconds are not compared.
Result<std::set<std::string>> asset_paths_missing_artwork_for_file_signatures(
    const AppDb& db, const std::vector<PathFileSignature>& signatures);
// The same on a given connection, in statements of at most
// SIGNATURE_QUERY_CHUNK_SIZE signatures.
Result<std::set<std::string>> asset_paths_missing_artwork_for_file_signatures_on(
    const Connection& conn, const std::vector<PathFileSignature>& signatures);

}  // namespace quillmar::db
