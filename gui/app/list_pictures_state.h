#pragma once
// The list rows' pictures inside the application state (ListPicturesArea, app_state.h): the
// row waveform cache, the cover cache and the default cover for rows without one (absent
// until start-up made them; absent for good without a backend), the shell's steering of the waveform cache, the distinct covers
// of the current list for the artwork browser and the open artwork popover. Only
// gui/app/list_pictures.cpp changes them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/query/asset_query_files.h"
#include "gui/backend/channel.h"
#include "gui/models/artwork_browser_model.h"
#include "gui/models/cover_cache.h"
#include "gui/models/list_default_artwork.h"
#include "gui/models/list_waveform_cache.h"

namespace quillmar::app {

// The toolkit's texture upload and release for the covers (empty: no textures; headless).
struct CoverTextureHooks {
  std::function<list_engine::TextureHandle(const list_engine::CoverImage&, const std::string& name)> upload;
  std::function<void(list_engine::TextureHandle)> release;
};

// The distinct covers of the current list and the request that keeps them current.
struct UniqueArtworksState {
  std::vector<db::UniqueArtworkDto> artworks{};
  std::optional<artwork_browser::UniqueArtworksQueryKey> loaded_key{};
  std::optional<artwork_browser::UniqueArtworksQueryKey> in_flight_key{};
  std::optional<backend::Rx<Result<std::vector<db::UniqueArtworkDto>>>> rx{};
  // The library's change counter, read at most every 500 ms (it takes the database lock).
  std::int64_t assets_version = 0;
  std::optional<std::chrono::steady_clock::time_point> version_read_at{};
};

struct ListPicturesArea {
  std::unique_ptr<list_engine::WaveformCache> waveforms{};
  std::unique_ptr<list_engine::CoverCache> covers{};
  // The built-in or the user's default artwork, following the settings every frame.
  std::unique_ptr<list_engine::BuiltInListArtworkCache> default_covers{};
  // The last read of the query index's readiness (read at most every 500 ms).
  std::optional<std::chrono::steady_clock::time_point> index_checked_at{};
  bool player_loading = false;         // a player load was pending at the last pump
  std::optional<std::string> handed_over_path{};  // the player waveform last handed to the list
  UniqueArtworksState unique{};
  std::optional<artwork_browser::ArtworkContextPopover> artwork_popover{};
};

}  // namespace quillmar::app
