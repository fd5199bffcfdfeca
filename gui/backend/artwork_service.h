#pragma once
// The artwork service: the unique artworks of a query, the artwork extraction jobs, the
// image chooser and storing an image for a set of sounds. Implemented in
// backend_artwork.cpp.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/query/asset_query.h"
#include "core/query/asset_query_files.h"
#include "core/query/filter_clauses.h"
#include "gui/backend/channel.h"
#include "gui/backend/core_handles.h"

namespace quillmar::backend {

class ArtworkService {
 public:
  explicit ArtworkService(CoreHandles core);
  ArtworkService(const ArtworkService&) = delete;
  ArtworkService& operator=(const ArtworkService&) = delete;

  // Each answers once on its receiver. The unique artworks repaint only when the answer
  // was delivered; the extractions and the count repaint in any case.
  Rx<Result<std::vector<db::UniqueArtworkDto>>> spawn_unique_artworks(std::string text, db::AssetFilterDto filter,
                                                                      db::AdvancedAssetFilterDto advanced,
                                                                      db::AssetQueryScopeDto scope);
  Rx<Result<std::uint64_t>> spawn_extract_all_artwork();
  Rx<Result<std::uint64_t>> spawn_extract_missing_artwork();
  Rx<Result<std::uint64_t>> spawn_count_missing_artwork();
  // Whether any of the files an import has just read carries artwork (so the question to
  // load it now has something to load); answers once, and repaints.
  Rx<Result<bool>> spawn_imported_artwork_check(std::vector<std::string> paths);
  // Asks the chooser for an image file (png, jpg, jpeg, webp, gif); nothing when none
  // was chosen or no chooser could be asked. No repaint: the chooser's own frames show it.
  Rx<std::optional<std::string>> spawn_choose_image();
  // The stored artwork's data URL; nothing when the command failed or gave none.
  std::optional<std::string> set_artwork_from_path_for_assets(const std::vector<std::string>& asset_paths,
                                                              std::string_view image_path);
  // Stores the image once for the paths (trimmed, blanks and repeats dropped) and answers
  // the first path's artwork data URL.
  Result<std::optional<std::string>> set_artwork_from_bytes_for_assets(const std::vector<std::string>& asset_paths,
                                                                       std::span<const unsigned char> image);
  // The crop dialog's store, on a worker answering once: the image file read (refused when
  // too large), its square crop (x, y, zoom in percent) encoded as PNG and stored for the
  // paths. The error is the text the dialog shows.
  Rx<Result<std::optional<std::string>>> spawn_store_cropped_artwork(std::vector<std::string> asset_paths,
                                                                     std::string image_path, float x, float y,
                                                                     float zoom);

 private:
  CoreHandles core_;
};

}  // namespace quillmar::backend
