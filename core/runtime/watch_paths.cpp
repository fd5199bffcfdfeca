#include "core/base/text.h"
#include "core/runtime/watch_paths.h"

#include <cstddef>
#include <unordered_set>

#include "core/runtime/path_utils.h"

namespace quillmar::db {

std::string normalize_watch_path(std::string_view path) {
  if (text::trim_unicode_white_space(path).empty()) return {};
  std::string out(path);
  while (!out.empty() && (out.back() == '/' || out.back() == '\\')) out.pop_back();
  return out;
}

std::vector<std::string> unique_watch_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& path : paths) {
    std::string normalized = normalize_watch_path(path);
    if (normalized.empty() || !seen.insert(normalized).second) continue;
    out.push_back(std::move(normalized));
  }
  return out;
}

namespace {

// The non-empty pieces of `text` between slashes.
std::vector<std::string_view> slash_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

bool is_drive_name(std::string_view piece) {
  if (piece.size() != 2 || piece[1] != ':') return false;
  const char c = piece[0];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "/" followed by the first `count` names.
std::string absolute_prefix(const std::vector<std::string_view>& names, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += '/';
    out += names[i];
  }
  return out.empty() ? "/" : out;
}

// A file on a mounted volume: the volume folder when the file lies directly in it, else
// the volume's first-level folder. `names` are the pieces of an absolute path.
std::optional<std::string> volume_watch_root(const std::vector<std::string_view>& names) {
  const std::size_t count = names.size();
  if (count >= 2 && names[0] == "Volumes") {
    // One name beyond the volume folder is the file directly in it (or the volume
    // folder itself); more make the volume's first-level folder the root.
    return absolute_prefix(names, count <= 3 ? 2 : 3);
  }
  // The Linux mount folders: `depth` names make the volume folder; a file must lie
  // inside it.
  std::size_t depth = 0;
  if (count >= 1 && names[0] == "mnt") depth = 2;
  if (count >= 1 && names[0] == "media") depth = 3;
  if (count >= 2 && names[0] == "run" && names[1] == "media") depth = 4;
  if (depth == 0 || count <= depth) return std::nullopt;
  return absolute_prefix(names, count == depth + 1 ? depth : depth + 1);
}

std::optional<std::string> share_candidate(std::string_view path) {
  const auto pieces = slash_pieces(path.substr(2));
  if (pieces.size() < 3) return std::nullopt;
  std::string out = "//" + std::string(pieces[0]) + "/" + std::string(pieces[1]);
  if (pieces.size() > 3) out += "/" + std::string(pieces[2]);
  return out;
}

std::optional<std::string> drive_candidate(std::string_view path) {
  const auto pieces = slash_pieces(path);
  if (pieces.size() < 3 || !is_drive_name(pieces[0])) return std::nullopt;
  return std::string(pieces[0]) + "/" + std::string(pieces[1]);
}

std::string trimmed_relative_path(std::string_view relative_path) {
  std::string_view text = text::trim_unicode_white_space(relative_path);
  while (!text.empty() && (text.front() == '/' || text.front() == '\\')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace

std::optional<std::string> watch_root_path_from_asset_path(std::string_view asset_path,
                                                           std::string_view relative_path) {
  const std::string normalized = normalize_watch_path(asset_path);
  if (normalized.empty()) return std::nullopt;
  const std::string path = path_utils::strip_windows_extended_path_prefix(normalized);
  const bool absolute = path.starts_with('/');
  const auto names = slash_pieces(path);

  if (absolute) {
    if (auto root = volume_watch_root(names)) return root;
  }

  if (!path.starts_with("///")) {
    std::optional<std::string> candidate;
    if (path.starts_with("//")) {
      candidate = share_candidate(path);
    } else {
      candidate = drive_candidate(path);
    }
    if (candidate && !path_utils::is_overly_broad_watch_root(*candidate)) return candidate;
  }

  const std::string relative = trimmed_relative_path(relative_path);
  if (!relative.empty()) {
    const std::string suffix = "/" + relative;
    if (path.size() > suffix.size() && path.ends_with(suffix)) return path.substr(0, path.size() - suffix.size());
  }

  // The parent folder, cut from the text so a leading "//" stays as it was.
  const std::size_t last_separator = path.rfind('/');
  if (last_separator == std::string::npos) return std::nullopt;
  std::string parent = path.substr(0, last_separator);
  while (!parent.empty() && parent.back() == '/') parent.pop_back();
  if (parent.empty()) return absolute ? std::optional<std::string>("/") : std::nullopt;
  return parent;
}

}  // namespace quillmar::db
