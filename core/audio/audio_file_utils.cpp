#include "core/audio/audio_file_utils.h"

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/runtime/path_utils.h"

namespace quillmar::audio_file_utils {

namespace {

bool exists_no_follow(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

// The n-th name of the sequence: the name itself for n = 1, numbered from 2 on.
std::string candidate_name(std::string_view file_name, std::uint64_t n) {
  if (n == 1) return std::string(file_name);
  const std::filesystem::path name{std::string(file_name)};
  std::string stem = name.stem().native();
  if (stem.empty() || !utf8::is_valid(stem)) stem = "Quillmar Audio";
  std::optional<std::string> extension;
  if (name.has_extension()) {
    std::string text = name.extension().native().substr(1);
    if (utf8::is_valid(text)) extension = std::move(text);
  }
  return extension ? fmt::format("{} {}.{}", stem, n, *extension) : fmt::format("{} {}", stem, n);
}

}  // namespace

std::string clean_file_stem(const std::filesystem::path& source) {
  std::string stem;
  const std::string raw = source.stem().native();
  if (!raw.empty() && utf8::is_valid(raw)) stem = path_utils::sanitize_file_stem(raw);
  if (text::trim_unicode_white_space(stem).empty()) stem = "Quillmar Audio";
  return stem;
}

std::filesystem::path unique_destination_path(const std::filesystem::path& folder, std::string_view file_name) {
  // The numbering goes on past 999 rather than hand back a name that is taken.
  for (std::uint64_t n = 1;; ++n) {
    std::filesystem::path candidate = folder / candidate_name(file_name, n);
    if (!exists_no_follow(candidate)) return candidate;
  }
}

Result<std::filesystem::path> publish_to_unique_destination(const std::filesystem::path& finished,
                                                            const std::filesystem::path& folder,
                                                            std::string_view file_name) {
  for (std::uint64_t n = 1;; ++n) {
    std::filesystem::path candidate = folder / candidate_name(file_name, n);
    if (exists_no_follow(candidate)) continue;
    const std::error_code moved = path_utils::rename_no_replace(finished, candidate);
    if (!moved) return candidate;
    if (moved != std::errc::file_exists) return err(moved.message());
  }
}

}  // namespace quillmar::audio_file_utils
