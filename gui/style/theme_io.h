#pragma once
// Theme documents (the portable form of a theme) and the custom theme catalogue: reading
// with full validation, exporting to JSON and bounded pretty text, and writing files.
// Every object of a document keeps its keys in ascending byte order, so validation reports
// the first offending key in that order and written files list keys that way.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/style/style_store.h"

namespace quillmar::theme_io {

inline constexpr std::size_t kMaxFileBytes = 2'097'152;
inline constexpr std::size_t kMaxThemeEntries = 512;
inline constexpr std::size_t kMaxChromeEntries = 1024;
inline constexpr std::size_t kMaxMapEntries = 1024;
inline constexpr std::size_t kMaxRules = 400;
inline constexpr std::size_t kMaxDeclarations = 256;
inline constexpr std::size_t kMaxKeyChars = 128;
inline constexpr std::size_t kMaxStringChars = 16'384;
inline constexpr std::size_t kMaxNameChars = 32;
inline constexpr std::size_t kMaxCatalogThemes = 256;
// The top-level key of the toolkit-visuals section.
inline constexpr std::string_view kVisualsKey = "visuals";

struct ThemeIoError {
  enum class Kind { Io, Json, Invalid };
  Kind kind;
  std::string message;
  // "theme file I/O failed: …", "theme JSON is invalid: …", "theme file is invalid: …".
  std::string display() const;
  bool operator==(const ThemeIoError&) const = default;
};

template <typename T>
using IoResult = std::expected<T, ThemeIoError>;

ThemeIoError invalid(std::string message);

struct ThemeVisualsPayload {
  std::string base_preset;
  style::OverrideSnapshot overrides;
  bool operator==(const ThemeVisualsPayload&) const = default;
};

struct ThemeDocument {
  std::uint8_t version = 2;
  std::optional<std::string> name;
  std::optional<std::string> mode;
  nlohmann::json theme = nlohmann::json::object();
  nlohmann::json chrome = nlohmann::json::object();
  std::map<std::string, std::string> custom_gradients;
  std::map<std::string, std::string> designer_tokens;
  nlohmann::json designer_element_styles = nlohmann::json::object();
  std::optional<ThemeVisualsPayload> visuals;

  // Replaces the visuals section; an id outside the nine built-in presets is refused.
  IoResult<void> set_visuals_payload(std::string_view base_preset, style::OverrideSnapshot overrides);
  bool operator==(const ThemeDocument&) const = default;
};

IoResult<ThemeDocument> parse_theme_json(std::string_view text);
IoResult<ThemeDocument> parse_theme_value(nlohmann::json value);
IoResult<ThemeDocument> read_theme_file(const std::filesystem::path& path);
IoResult<nlohmann::json> export_theme_value(const ThemeDocument& document);
IoResult<std::string> serialize_pretty_bounded(const nlohmann::json& value);
// Exports and writes through a temporary file in the same folder that replaces the target
// only when complete, so an interrupted write never leaves a torn file. The file gets the
// user's usual mode (it is meant to be shared).
IoResult<void> write_theme_file(const std::filesystem::path& path, const ThemeDocument& document);

// Shared routines of documents and the catalogue.
IoResult<std::uint64_t> expect_version(const nlohmann::json& root, std::span<const std::uint64_t> supported,
                                       bool allow_missing);
std::optional<std::string> normalize_optional_name(std::string_view text);
IoResult<std::optional<std::string>> parse_optional_mode(const nlohmann::json& root);
IoResult<nlohmann::json> parse_optional_chrome(const nlohmann::json& root);
IoResult<std::map<std::string, std::string>> parse_optional_string_map(const nlohmann::json& root,
                                                                       std::string_view key);
IoResult<nlohmann::json> parse_optional_element_styles(const nlohmann::json& root);
IoResult<std::optional<ThemeVisualsPayload>> parse_optional_visuals_payload(const nlohmann::json& root);
IoResult<void> validate_theme_map(const nlohmann::json& theme);
IoResult<void> validate_chrome(const nlohmann::json& chrome);
IoResult<void> validate_string_map(std::string_view key, const std::map<std::string, std::string>& map);
IoResult<void> validate_element_styles(const nlohmann::json& rules);
IoResult<void> validate_base_preset(std::string_view id);

// The user's custom themes in insertion order. Entries of the file that this build cannot
// read (a damaged theme, a newer format) are kept as they were and written back after the
// readable ones, so saving never loses a theme.
struct CustomThemeCatalog {
  std::vector<ThemeDocument> themes;
  std::vector<nlohmann::json> unreadable;

  // Stores the document under a unique name (case-insensitive against the catalogue and
  // the reserved names, at most 32 characters, " (n)" added when taken) and returns it.
  std::string save_as_unique_with_reserved(std::string_view desired, ThemeDocument document,
                                           std::span<const std::string> reserved);
  // Takes out the first theme with that name (trimmed; ASCII letters folded).
  std::optional<ThemeDocument> remove(std::string_view name);
};

struct CatalogRead {
  CustomThemeCatalog catalog;
  // One line per theme that was skipped ("catalog theme 3 skipped: theme file is invalid: …").
  std::vector<std::string> notices;
};

IoResult<CatalogRead> read_catalog_file(const std::filesystem::path& path);
// Writes the whole catalogue through a temporary file and a rename. A file already at the
// path that does not read as a catalogue is first renamed aside ("<name>.bad-<UTC time>"),
// so the themes it may still hold are never written over.
IoResult<void> write_catalog_file(const std::filesystem::path& path, const CustomThemeCatalog& catalog);

// The atomic replacement the theme files share (temporary file, flush, rename).
IoResult<void> write_text_file(const std::filesystem::path& path, std::string_view bytes);
// Reads a whole file of at most 2 MiB as UTF-8 text.
IoResult<std::string> read_bounded_text_file(const std::filesystem::path& path);
// The same for a file the program keeps for itself (the catalogue, the appearance and user
// settings): a link, a named pipe or a device at its name is refused unread, with a log line.
IoResult<std::string> read_own_text_file(const std::filesystem::path& path);

}  // namespace quillmar::theme_io
