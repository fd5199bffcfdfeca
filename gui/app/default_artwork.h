#pragma once
// The image shown for sounds without a cover: the default artwork file of the settings,
// read once per chosen path and kept as shared bytes under a URI that changes with the
// path (the toolkit's image loader caches the decoded picture under it). A file that
// cannot be read is not read again on every frame: it waits 1 s after the first failure,
// doubling up to a minute, and a newly chosen path is read at once.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gui/app/app_state.h"

namespace quillmar::app {

inline constexpr std::chrono::milliseconds DEFAULT_ARTWORK_FIRST_RETRY{1000};
inline constexpr std::chrono::milliseconds DEFAULT_ARTWORK_LONGEST_RETRY{60000};

struct DefaultArtworkImage {
  std::string uri;  // "bytes://default-artwork/{path}"
  std::shared_ptr<const std::string> bytes;
};

// None without a chosen image, while a failed read waits for its retry, or when the read
// fails (then written to standard error once per failure).
std::optional<DefaultArtworkImage> default_artwork_bytes(QuillmarApp& app, std::chrono::steady_clock::time_point now);
std::optional<DefaultArtworkImage> default_artwork_bytes(QuillmarApp& app);

// The bytes of any image file through the same one-entry cache (the settings' preview of
// the default artwork shares the inspector's read): none for an empty path, a file larger
// than artwork files may be, or a failed read (retried as above).
std::optional<DefaultArtworkImage> artwork_image_bytes(QuillmarApp& app, const std::string& path,
                                                       std::chrono::steady_clock::time_point now);
std::optional<DefaultArtworkImage> artwork_image_bytes(QuillmarApp& app, const std::string& path);
// Empties the cache: the next use reads the file again at once.
void forget_artwork_image_bytes(QuillmarApp& app);

}  // namespace quillmar::app
