/*
 * Judges names and paths by their text alone, without touching the file system: whether an
 * extension counts as audio, and whether a leading dot or underscore keeps something out of an
 * import. The path functions break the path apart with split_names and apply the single-name rules
 * to its last component; the exclusion checks also apply the dot rule to the components before it.
 */
#include "core/runtime/audio_file_rules.h"

#include <optional>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/base/utf8.h"

namespace quillmar::import_commands {

namespace {

// Components that name something (not the root, ".", "..", or the empty name a trailing
// separator leaves), as raw bytes.
struct PathNames {
  std::vector<std::string> parent;  // normal components before the last one
  std::optional<std::string> name;  // the last component when it is a normal one
};

// "/music/.cache/a.wav" gives parent {music, .cache} and name a.wav. After a final ".." the name
// stays unset, so "/music/a/.." leaves just the parent {music, a}.
PathNames split_names(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  bool last_is_parent_ref = false;
  for (const auto& component : path.relative_path()) {
    const std::string& text = component.native();
    if (text.empty() || text == ".") continue;
    last_is_parent_ref = text == "..";
    parts.push_back(text);
  }
  PathNames names;
  if (parts.empty()) return names;
  if (!last_is_parent_ref) names.name = parts.back();
  parts.pop_back();
  for (auto& part : parts) {
    // Dropped without being resolved: ".x/../b.wav" still has .x in its parent and is excluded.
    if (part != "..") names.parent.push_back(std::move(part));
  }
  return names;
}

bool any_dot_component(const std::vector<std::string>& components) {
  for (const auto& component : components) {
    // A component that is not valid UTF-8 never matches.
    if (!component.empty() && component.front() == '.' && utf8::is_valid(component)) return true;
  }
  return false;
}

bool starts_with_char(std::string_view name, char c) {
  return !name.empty() && name.front() == c && utf8::is_valid(name);
}

}  // namespace

bool is_supported_audio_name(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // A last dot at 0 means nothing stands before it, as in ".wav"; "take.v2.WAV" goes on with WAV.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (!utf8::is_valid(extension)) return false;
  for (std::string_view supported : SUPPORTED_AUDIO_EXTENSIONS) {
    if (text::eq_ignore_ascii_case(extension, supported)) return true;
  }
  return false;
}

bool is_excluded_import_audio_name(std::string_view name) {
  return starts_with_char(name, '.') || starts_with_char(name, '_');
}

bool is_supported_audio(const std::filesystem::path& path) {
  PathNames names = split_names(path);
  return names.name && is_supported_audio_name(*names.name);
}

bool is_excluded_import_directory(const std::filesystem::path& path) {
  PathNames names = split_names(path);
  // Unlike a file, a folder may start with an underscore.
  if (names.name && starts_with_char(*names.name, '.')) return true;
  return any_dot_component(names.parent);
}

bool is_excluded_import_audio_file(const std::filesystem::path& path) {
  PathNames names = split_names(path);
  if (names.name && is_excluded_import_audio_name(*names.name)) return true;
  return any_dot_component(names.parent);
}

}  // namespace quillmar::import_commands
