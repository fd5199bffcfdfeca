#include "platform/opener.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "core/base/text.h"

namespace quillmar::platform {
namespace fs = std::filesystem;

namespace {

// The scheme of an RFC 3986 URI ("http" of "http://…"), or nothing when the text does
// not start with one. A one-letter scheme is taken for a path, never a link.
std::optional<std::string_view> uri_scheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2) return std::nullopt;
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(text[0])) return std::nullopt;
  for (char c : text.substr(1, colon - 1)) {
    bool ok = is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  return text.substr(0, colon);
}

bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

Result<std::vector<std::string>> opener_command(std::string_view target) {
  if (target.starts_with('-')) return err(std::string(OPEN_REFUSED_OPTION));
  if (has_control_character(target)) return err(std::string(OPEN_REFUSED_CONTROL));

  if (auto scheme = uri_scheme(target)) {
    std::string name;
    for (char c : *scheme) name += text::ascii_lower(c);
    std::string_view rest = target.substr(scheme->size() + 1);
    if (name == "http" || name == "https") {
      // A host must follow the "//"; "http:" alone or "http:///x" opens nothing useful.
      if (!rest.starts_with("//") || rest.size() == 2 || rest[2] == '/') {
        return err(std::string(OPEN_REFUSED_INCOMPLETE));
      }
      return std::vector<std::string>{"xdg-open", std::string(target)};
    }
    if (name == "mailto") {
      if (rest.empty()) return err(std::string(OPEN_REFUSED_INCOMPLETE));
      return std::vector<std::string>{"xdg-open", std::string(target)};
    }
    // A file that exists under a name that merely looks like a link ("take:2.wav") is
    // still a file.
    std::error_code ec;
    if (!fs::exists(fs::path(std::string(target)), ec)) return err(std::string(OPEN_REFUSED_SCHEME));
  }

  const fs::path path{std::string(target)};
  std::error_code ec;
  if (!fs::exists(path, ec)) return err(std::string(OPEN_REFUSED_MISSING));
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return err(std::string(OPEN_REFUSED_MISSING));
  return std::vector<std::string>{"xdg-open", absolute.native()};
}

Result<void> open_external(std::string_view target, const Launcher& launch) {
  auto command = opener_command(target);
  if (!command) return err(command.error());
  return launch(*command);
}

}  // namespace quillmar::platform
