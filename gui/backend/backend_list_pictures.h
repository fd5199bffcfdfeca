#pragma once
// The slow work behind the list rows' pictures: the waveform cache database reads and
// writes and the decoder for the row waveforms (`list_waveform_services`), the cover
// thumbnails decoded for the cover cache (`load_list_cover`), and the start-up warm-up of
// the waveform cache database. Everything here runs on the caches' worker threads.
//
// Artwork bytes come from audio files and users, so they are checked before a full
// decode: at most MAX_ARTWORK_IMAGE_FILE_BYTES, a header of at most
// MAX_ARTWORK_DECODE_PIXELS pixels, and a JPEG must reach its end marker (a cut file is
// refused, not shown half grey).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/backend/core_handles.h"
#include "gui/models/cover_cache.h"
#include "gui/models/list_waveform_cache.h"

namespace quillmar::backend {

// The list waveform cache's services over the open library.
list_engine::ListWaveformServices list_waveform_services(const CoreHandles& core);

// Why these image bytes are not decoded; none when they may be.
std::optional<std::string> artwork_image_refusal(std::span<const unsigned char> bytes);
// Whether a JPEG's segments and entropy-coded data reach the end-of-image marker.
bool jpeg_is_complete(std::span<const unsigned char> bytes);

// The cover thumbnail of `hash` at `size` pixels, decoded to RGBA. A missing artwork or an
// image refused or not decodable is a final failure; a database error a passing one.
list_engine::CoverLoadResult load_list_cover(const db::AppDb& db, const std::string& hash, std::uint32_t size);

// The PNG of the square crop (`list_engine::square_crop`: x, y and zoom in percent) of an
// image, at its own resolution; none when the image is refused, does not decode or has no
// pixels. The settings' artwork crop dialog stores what this gives.
std::optional<std::vector<unsigned char>> square_cover_png(std::span<const unsigned char> image, float x, float y,
                                                           float zoom);

// The image shown for sounds without a cover (the built-in one or the user's), decoded,
// cropped (x, y and zoom as for `square_cover_png`) and resized to side x side (Lanczos,
// at most MAX_THUMBNAIL_DIMENSION); run by the list's default-cover worker. An image
// refused or not decodable is a final failure.
list_engine::CoverLoadResult decode_default_cover(std::span<const unsigned char> image, float x, float y, float zoom,
                                                  std::uint32_t side);

// (processed, total) of the running artwork extraction; none when none runs.
std::optional<std::pair<std::uint64_t, std::uint64_t>> artwork_extraction_progress();

// Warms the waveform cache database for the first rows on the thread
// "waveform-cache-prewarm" and writes one diagnostic line; with no paths nothing starts.
// False when no thread was started.
bool spawn_list_waveform_cache_prewarm(std::shared_ptr<db::AppDb> db, std::vector<std::string> paths,
                                       Repaint repaint);

}  // namespace quillmar::backend
