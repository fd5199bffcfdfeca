#include "tests/support/file_uris.h"

#include "core/base/text.h"

namespace quillmar::testing {

namespace {

// A byte a URI's path may hold as it is: unreserved, sub-delimiters, ":", "@" and "/".
bool raw_in_path(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<std::string> path_of_file_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return std::nullopt;
  uri.remove_prefix(kScheme.size());
  if (!uri.starts_with('/')) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    const char c = uri[i];
    if (c == '%') {
      if (i + 2 >= uri.size()) return std::nullopt;
      const int high = text::hex_digit_value(uri[i + 1]), low = text::hex_digit_value(uri[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      path += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (raw_in_path(static_cast<unsigned char>(c))) {
      path += c;
    } else {
      return std::nullopt;
    }
  }
  return path;
}

}  // namespace

std::optional<std::vector<std::string>> paths_of_file_uris(std::string_view list, std::string_view separator) {
  std::vector<std::string> paths;
  while (!list.empty()) {
    const auto end = list.find(separator);
    auto path = path_of_file_uri(list.substr(0, end));
    if (!path) return std::nullopt;
    paths.push_back(std::move(*path));
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + separator.size());
  }
  return paths;
}

}  // namespace quillmar::testing
