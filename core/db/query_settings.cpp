#include "core/db/query_settings.h"

#include <cstdlib>

#include "core/path_utils.h"

namespace quillmar::db {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

AssetQueryBackendMode asset_query_backend_mode() {
  const char* raw = std::getenv("QUILLMAR_ASSET_QUERY_BACKEND");
  if (!raw || !path_utils::is_valid_utf8(raw)) return AssetQueryBackendMode::Sql;
  const std::string value = ascii_lowercase(path_utils::trim_unicode_whitespace(raw));
  if (value == "auto") return AssetQueryBackendMode::Auto;
  if (value == "memory" || value == "ram") return AssetQueryBackendMode::Memory;
  return AssetQueryBackendMode::Sql;
}

std::string parent_directory_path(std::string_view path) {
  std::string_view rest = path;
  while (!rest.empty() && is_separator(rest.back())) rest.remove_suffix(1);
  if (rest.empty()) return {};
  const std::size_t last = rest.find_last_of("/\\");
  if (last == std::string_view::npos || last == 0) return {};
  const std::string_view parent = rest.substr(0, last);
  const char separator = rest[last];
  // A drive keeps its separator (C:\), otherwise C: would name the drive's current folder.
  if (parent.ends_with(':')) return std::string(parent) + separator;
  if (separator == '\\' || path.starts_with('/')) return std::string(parent);
  return "/" + std::string(parent);
}

}  // namespace quillmar::db
