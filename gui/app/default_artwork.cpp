/*
 * Serves image files as shared bytes from a single cache slot in the application state, with a
 * growing pause between tries on a file that fails. A request is answered from the slot, turned
 * away while a pause lasts, or read from disk. A successful read clears the failure and a failed
 * one clears the bytes, so the slot never holds both. The overloads without a time use the steady
 * clock, so changes to the system time do not disturb the pauses.
 */
#include "gui/app/default_artwork.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <system_error>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/import/artwork_store.h"

#include <fmt/format.h>

namespace quillmar::app {
namespace {

// Errors come back as plain text, which the caller also compares to decide whether the same
// failure was already reported.
Result<std::string> read_artwork_file(const std::string& path) {
  const std::filesystem::path file(path);
  std::error_code ec;
  // With the error code overload a missing file gives false instead of throwing, so it gets the
  // same message as a folder.
  if (!std::filesystem::is_regular_file(file, ec)) return std::unexpected(std::string("not a readable file"));
  // Refused before reading: the decoder would refuse it anyway.
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return std::unexpected(ec.message());
  if (size > artwork_store::MAX_ARTWORK_IMAGE_FILE_BYTES) {
    return std::unexpected(fmt::format("the image of {} bytes is larger than {} bytes", size,
                                       artwork_store::MAX_ARTWORK_IMAGE_FILE_BYTES));
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(std::string("cannot be opened"));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::string("cannot be read"));
  return bytes;
}

}  // namespace

std::optional<DefaultArtworkImage> default_artwork_bytes(QuillmarApp& app, std::chrono::steady_clock::time_point now) {
  return artwork_image_bytes(app, app.inspector.default_artwork.default_artwork_image_path, now);
}

std::optional<DefaultArtworkImage> artwork_image_bytes(QuillmarApp& app, const std::string& path,
                                                       std::chrono::steady_clock::time_point now) {
  auto& cache = app.polls.default_artwork;
  if (path.empty()) return std::nullopt;
  const auto uri = "bytes://default-artwork/" + path;
  // A hit touches no file: a picture changed on disk under the same path keeps its old bytes until
  // the slot is emptied or taken by another path. Two paths asked for in turn replace each other
  // and are read each time.
  if (cache.bytes && cache.bytes->first == path) return DefaultArtworkImage{uri, cache.bytes->second};
  std::chrono::milliseconds wait = DEFAULT_ARTWORK_FIRST_RETRY;
  if (cache.failure && cache.failure->path == path) {
    if (now < cache.failure->retry_at) return std::nullopt;
    // The pauses run 1, 2, 4, 8, 16, 32 and then 60 seconds, where 64 is cut to the longest. A
    // failure of another path does not count and starts again at 1.
    wait = std::min(cache.failure->wait * 2, DEFAULT_ARTWORK_LONGEST_RETRY);
  }
  auto bytes = read_artwork_file(path);
  if (!bytes) {
    // Said once per path and reason, not on every later try.
    const bool said = cache.failure && cache.failure->path == path && cache.failure->reason == bytes.error();
    cache.bytes.reset();
    cache.failure = DefaultArtworkCache::Failure{path, now + wait, wait, bytes.error()};
    if (!said) {
      diagnostic_log_commands::write_stderr("[Quillmar][default-artwork] {} not used: {} (tried again later)", path,
                                            bytes.error());
    }
    return std::nullopt;
  }
  cache.failure.reset();
  // Holders of an image share ownership, so its bytes outlive their replacement in the slot.
  cache.bytes.emplace(path, std::make_shared<const std::string>(std::move(*bytes)));
  return DefaultArtworkImage{uri, cache.bytes->second};
}

std::optional<DefaultArtworkImage> default_artwork_bytes(QuillmarApp& app) {
  return default_artwork_bytes(app, std::chrono::steady_clock::now());
}

std::optional<DefaultArtworkImage> artwork_image_bytes(QuillmarApp& app, const std::string& path) {
  return artwork_image_bytes(app, path, std::chrono::steady_clock::now());
}

// Dropping the failure as well ends any pause and lets the same error be reported again.
void forget_artwork_image_bytes(QuillmarApp& app) {
  app.polls.default_artwork.bytes.reset();
  app.polls.default_artwork.failure.reset();
}

}  // namespace quillmar::app
