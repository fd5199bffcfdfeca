/*
 * Reads, checks and writes single theme files and the catalogue that holds many themes, all as
 * JSON. Reading goes from bounded text through the JSON parser to section checks that fill a
 * document; writing runs the same section checks over the document before turning it back into
 * text. Failures come back as error values of three kinds, and the first one ends the work, except
 * that a catalogue sets an unusable theme aside and carries on. Saving a catalogue first reads the
 * old file again, so that one that does not read is renamed rather than overwritten.
 */
#include "gui/style/theme_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/base/file_handle.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/runtime/local_ipc.h"

namespace quillmar::theme_io {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 9> kBasePresets = {"deep-ink",     "lime-blue",    "berry-candy",
                                                          "nuendo-mono",  "morning-mist", "quiet-studio",
                                                          "forest-green", "vibrant-orange", "red-white-blue"};
constexpr std::array<std::string_view, 6> kRuleKeys = {"selector", "label", "part", "scope", "state_host", "states"};
constexpr std::array<std::string_view, 6> kStateNames = {"default", "hover",    "pressed",
                                                         "focus",   "selected", "disabled"};
constexpr std::array<std::string_view, 3> kChromeSections = {"shared", "scrollbar", "range"};
// The limit is spelled out in words here while the tests use kMaxFileBytes, so the two have to
// change together.
constexpr std::string_view kTooLarge = "file exceeds the 2 MiB limit";

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view text) {
  return std::find(set.begin(), set.end(), text) != set.end();
}

bool valid_key(std::string_view key) {
  const auto chars = utf8::char_count(key);
  return chars >= 1 && chars <= kMaxKeyChars;
}
bool oversized(std::string_view text) { return utf8::char_count(text) > kMaxStringChars; }

std::unexpected<ThemeIoError> fail(std::string message) { return std::unexpected(invalid(std::move(message))); }
std::unexpected<ThemeIoError> invalid_key(std::string_view subject) {
  return fail(fmt::format("{} contains an invalid key", subject));
}
std::unexpected<ThemeIoError> oversized_string(std::string_view subject) {
  return fail(fmt::format("{} contains an oversized string", subject));
}
std::unexpected<ThemeIoError> io_error(const std::string& message) {
  return std::unexpected(ThemeIoError{ThemeIoError::Kind::Io, message});
}
std::unexpected<ThemeIoError> json_error(const std::string& message) {
  return std::unexpected(ThemeIoError{ThemeIoError::Kind::Json, message});
}

// get_ref throws when the value is not a string, so callers test is_string first. The reference
// points into the JSON value and is good only while that value lives unchanged.
const std::string& str(const json& v) { return v.get_ref<const std::string&>(); }

// Rename a file that does not read as a catalogue out of the way of a write.
IoResult<void> move_aside(const std::filesystem::path& path) {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(now)));
  std::filesystem::path target = path;
  // += extends the file name itself, without a separator, so the renamed file stays in the same
  // directory.
  target += ".bad-" + stamp;
  // Two moves within one second share a stamp, and a rename can replace an existing file, so a
  // number is added until the name is free: first the stamp alone, then the stamp with -2, then
  // -3.
  for (int n = 2; std::filesystem::exists(target); ++n) {
    target = path;
    target += fmt::format(".bad-{}-{}", stamp, n);
  }
  std::error_code ec;
  std::filesystem::rename(path, target, ec);
  if (ec) return io_error(ec.message());
  return {};
}

}  // namespace

std::string ThemeIoError::display() const {
  switch (kind) {
    case Kind::Io:
      return "theme file I/O failed: " + message;
    case Kind::Json:
      return "theme JSON is invalid: " + message;
    case Kind::Invalid:
      break;
  }
  return "theme file is invalid: " + message;
}

ThemeIoError invalid(std::string message) { return ThemeIoError{ThemeIoError::Kind::Invalid, std::move(message)}; }

// Whole numbers are accepted in whichever form the JSON library stores them, so 2 and 2.0 are the
// same version while 2.5, -1 and "2" are refused. A missing version counts as 1 when allow_missing
// is set, and that answer is not looked up in the supported list.
IoResult<std::uint64_t> expect_version(const json& root, std::span<const std::uint64_t> supported, bool allow_missing) {
  const auto it = root.find("version");
  if (it == root.end()) {
    if (allow_missing) return 1;
    return fail("version is required");
  }
  std::uint64_t version = 0;
  // is_number_integer is also true for unsigned values, so the unsigned case comes first; reading
  // a value above the signed range as int64 would change it.
  if (it->is_number_unsigned()) {
    version = it->get<std::uint64_t>();
  } else if (it->is_number_integer()) {
    if (it->get<std::int64_t>() < 0) return fail("version must be an integer");
    version = static_cast<std::uint64_t>(it->get<std::int64_t>());
  } else if (it->is_number_float()) {
    const double v = it->get<double>();
    if (!std::isfinite(v) || v < 0 || v != std::trunc(v)) return fail("version must be an integer");
    // As a double the literal rounds up to 2^64, the first value that no longer fits. Casting it
    // would be undefined, so it becomes the largest integer and is looked up like any other
    // version.
    version = v >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(v);
  } else {
    return fail("version must be an integer");
  }
  if (std::find(supported.begin(), supported.end(), version) == supported.end()) {
    return fail(fmt::format("unsupported version: {}", version));
  }
  return version;
}

std::optional<std::string> normalize_optional_name(std::string_view text) {
  const auto trimmed = text::trim_unicode_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(utf8::first_chars(trimmed, kMaxNameChars));
}

IoResult<std::optional<std::string>> parse_optional_mode(const json& root) {
  const auto it = root.find("mode");
  if (it == root.end()) return std::optional<std::string>{};
  if (!it->is_string()) return fail("mode must be a string");
  if (str(*it) != "dark" && str(*it) != "light") return fail(fmt::format("unsupported theme mode: {}", str(*it)));
  return std::optional<std::string>{str(*it)};
}

// Every value must be a string, number or boolean; null and arrays are refused, and an object
// passes only under themeGradient with its from, to and angle. The entry count is tested before
// the walk, so an overfull map costs no work per entry.
IoResult<void> validate_theme_map(const json& theme) {
  if (theme.size() > kMaxThemeEntries) return fail("theme contains too many entries");
  for (const auto& [key, value] : theme.items()) {
    if (!valid_key(key)) return invalid_key("theme");
    if (value.is_boolean() || value.is_number()) continue;
    if (value.is_string()) {
      if (oversized(str(value))) return oversized_string("theme value");
      continue;
    }
    // Comes after the string case, so themeGradient may also be a plain string. Other keys inside
    // the object are not looked at.
    if (key == "themeGradient" && value.is_object()) {
      const auto from = value.find("from");
      if (from == value.end() || !from->is_string()) return fail("theme.themeGradient.from must be a string");
      const auto to = value.find("to");
      if (to == value.end() || !to->is_string()) return fail("theme.themeGradient.to must be a string");
      if (oversized(str(*from))) return oversized_string("theme.themeGradient.from");
      if (oversized(str(*to))) return oversized_string("theme.themeGradient.to");
      const auto angle = value.find("angle");
      if (angle == value.end() || !angle->is_number()) return fail("theme.themeGradient.angle must be a number");
      continue;
    }
    return fail(fmt::format("theme.{} must be a string, number, or boolean", key));
  }
  return {};
}

IoResult<json> parse_optional_chrome(const json& root) {
  const auto it = root.find("chrome");
  // A missing section becomes an empty object rather than null, because export writes the value as
  // it is and a null would be refused as not an object on the next read.
  if (it == root.end()) return json::object();
  if (!it->is_object()) return fail("chrome must be an object");
  if (auto checked = validate_chrome(*it); !checked) return std::unexpected(checked.error());
  return *it;
}

IoResult<void> validate_chrome(const json& chrome) {
  std::size_t count = 0;
  for (const auto& [section, colours] : chrome.items()) {
    if (!one_of(kChromeSections, section)) return fail(fmt::format("chrome.{} is unsupported", section));
    if (!colours.is_object()) return fail(fmt::format("chrome.{} must be an object", section));
    // One running total covers the sections together, and it is tested before this section's keys
    // are walked.
    count += colours.size();
    if (count > kMaxChromeEntries) return fail("chrome contains too many entries");
    for (const auto& [key, value] : colours.items()) {
      if (!valid_key(key)) return invalid_key("chrome");
      if (!value.is_string()) return fail(fmt::format("chrome.{}.{} must be a string", section, key));
      if (oversized(str(value))) return oversized_string("chrome color");
      // Unlike a string in the theme map, one made of white space alone is refused here.
      if (text::trim_unicode_white_space(str(value)).empty()) {
        return fail(fmt::format("chrome.{}.{} must not be empty", section, key));
      }
    }
  }
  return {};
}

IoResult<std::map<std::string, std::string>> parse_optional_string_map(const json& root, std::string_view key) {
  std::map<std::string, std::string> out;
  const auto it = root.find(key);
  if (it == root.end()) return out;
  if (!it->is_object()) return fail(fmt::format("{} must be an object", key));
  for (const auto& [entry, value] : it->items()) {
    if (!valid_key(entry)) return invalid_key(key);
    if (!value.is_string()) return fail(fmt::format("{}.{} must be a string", key, entry));
    if (oversized(str(value))) return oversized_string(key);
    out.emplace(entry, str(value));
  }
  // The loop has covered types and lengths; this call adds the limit on the number of entries.
  // Export uses the same check on maps that may have been filled in code.
  if (auto checked = validate_string_map(key, out); !checked) return std::unexpected(checked.error());
  return out;
}

IoResult<void> validate_string_map(std::string_view key, const std::map<std::string, std::string>& map) {
  if (map.size() > kMaxMapEntries) return fail(fmt::format("{} contains too many entries", key));
  for (const auto& [entry, value] : map) {
    if (!valid_key(entry)) return invalid_key(key);
    if (oversized(value)) return oversized_string(key);
  }
  return {};
}

IoResult<json> parse_optional_element_styles(const json& root) {
  const auto it = root.find("designer_element_styles");
  if (it == root.end()) return json::object();
  if (!it->is_object()) return fail("designer_element_styles must be an object");
  if (auto checked = validate_element_styles(*it); !checked) return std::unexpected(checked.error());
  return *it;
}

// Each rule needs a selector that is not blank and a states object, and may have four more texts.
// Unknown rule keys and state names are errors here, whereas parse_theme_value passes over unknown
// keys at the top level of a theme, so a new rule key has to be added to kRuleKeys before files
// may use it.
IoResult<void> validate_element_styles(const json& rules) {
  if (rules.size() > kMaxRules) return fail("designer_element_styles contains too many rules");
  for (const auto& [r, rule] : rules.items()) {
    if (!valid_key(r)) return invalid_key("designer_element_styles");
    if (!rule.is_object()) return fail(fmt::format("designer_element_styles.{} must be an object", r));
    for (const auto& [key, unused] : rule.items()) {
      if (!one_of(kRuleKeys, key)) return fail(fmt::format("designer_element_styles.{}.{} is unsupported", r, key));
    }
    // The string test for selector has to come before the blank test below, because str throws on
    // any other type. The states key is left out as it holds an object.
    for (std::string_view key : {"selector", "label", "part", "scope", "state_host"}) {
      const auto it = rule.find(key);
      if (it == rule.end()) continue;
      if (!it->is_string()) return fail(fmt::format("designer_element_styles.{}.{} must be a string", r, key));
      if (oversized(str(*it))) return oversized_string(key);
    }
    const auto selector = rule.find("selector");
    if (selector == rule.end() || text::trim_unicode_white_space(str(*selector)).empty()) {
      return fail(fmt::format("designer_element_styles.{}.selector is required", r));
    }
    const auto states = rule.find("states");
    if (states == rule.end() || !states->is_object()) {
      return fail(fmt::format("designer_element_styles.{}.states must be an object", r));
    }
    for (const auto& [s, declarations] : states->items()) {
      if (!one_of(kStateNames, s)) return fail(fmt::format("designer_element_styles.{}.states.{} is unsupported", r, s));
      if (!declarations.is_object()) {
        return fail(fmt::format("designer_element_styles.{}.states.{} must be an object", r, s));
      }
      if (declarations.size() > kMaxDeclarations) {
        return fail(fmt::format("designer_element_styles.{}.states.{} has too many declarations", r, s));
      }
      for (const auto& [property, value] : declarations.items()) {
        if (!valid_key(property)) return invalid_key("style declaration");
        if (!value.is_string()) {
          return fail(fmt::format("designer_element_styles.{}.states.{}.{} must be a string", r, s, property));
        }
        if (oversized(str(value))) return oversized_string("style declaration");
      }
    }
  }
  return {};
}

IoResult<void> validate_base_preset(std::string_view id) {
  if (!one_of(kBasePresets, id)) return fail(fmt::format("unsupported {} base preset: {}", kVisualsKey, id));
  return {};
}

IoResult<std::optional<ThemeVisualsPayload>> parse_optional_visuals_payload(const json& root) {
  const auto it = root.find(kVisualsKey);
  if (it == root.end()) return std::optional<ThemeVisualsPayload>{};
  if (!it->is_object()) return fail(fmt::format("{} must be an object", kVisualsKey));
  const auto base = it->find("base_preset");
  if (base == it->end() || !base->is_string()) return fail(fmt::format("{}.base_preset must be a string", kVisualsKey));
  if (auto checked = validate_base_preset(str(*base)); !checked) return std::unexpected(checked.error());
  const auto overrides = it->find("overrides");
  if (overrides == it->end()) return fail(fmt::format("{}.overrides is required", kVisualsKey));
  auto snapshot = style::snapshot_from_json_value(*overrides);
  if (!snapshot) return fail(fmt::format("{}.overrides is invalid: {}", kVisualsKey, snapshot.error()));
  return std::optional<ThemeVisualsPayload>{ThemeVisualsPayload{str(*base), std::move(*snapshot)}};
}

IoResult<void> ThemeDocument::set_visuals_payload(std::string_view base_preset, style::OverrideSnapshot overrides) {
  // Tested before the assignment, so a refused preset leaves the visuals already in the document
  // as they were.
  if (auto checked = validate_base_preset(base_preset); !checked) return checked;
  visuals = ThemeVisualsPayload{std::string(base_preset), std::move(overrides)};
  return {};
}

IoResult<ThemeDocument> parse_theme_json(std::string_view text) {
  // The size is tested here as well because the text need not have come through the file readers;
  // the parser then sees at most kMaxFileBytes bytes.
  if (text.size() > kMaxFileBytes) return fail(std::string(kTooLarge));
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    return json_error(e.what());
  }
  return parse_theme_value(std::move(value));
}

// Takes its own value, because the theme map is moved out of it into the document. Fields are
// checked in a fixed order and the first failure is returned, so a half-filled document never
// leaves the function.
IoResult<ThemeDocument> parse_theme_value(json value) {
  if (!value.is_object()) return fail("theme root must be an object");
  const auto type = value.find("type");
  if (type == value.end() || !type->is_string() || str(*type) != "quillmar-theme") {
    return fail("type must equal quillmar-theme");
  }
  static constexpr std::uint64_t kSupported[] = {1, 2};
  auto version = expect_version(value, kSupported, true);
  if (!version) return std::unexpected(version.error());
  ThemeDocument doc;
  doc.version = static_cast<std::uint8_t>(*version);
  const auto theme = value.find("theme");
  if (theme == value.end() || !theme->is_object()) return fail("theme must be an object");
  if (auto checked = validate_theme_map(*theme); !checked) return std::unexpected(checked.error());
  doc.theme = std::move(*theme);
  if (const auto name = value.find("name"); name != value.end()) {
    if (!name->is_string()) return fail("name must be a string");
    doc.name = normalize_optional_name(str(*name));
  }
  // A version 1 theme ends here: mode, chrome, gradients, tokens, element styles and visuals are
  // not read even when the file has them, and keep the defaults of a new document.
  if (doc.version != 2) return doc;
  auto mode = parse_optional_mode(value);
  if (!mode) return std::unexpected(mode.error());
  doc.mode = std::move(*mode);
  auto chrome = parse_optional_chrome(value);
  if (!chrome) return std::unexpected(chrome.error());
  doc.chrome = std::move(*chrome);
  auto gradients = parse_optional_string_map(value, "custom_gradients");
  if (!gradients) return std::unexpected(gradients.error());
  doc.custom_gradients = std::move(*gradients);
  auto tokens = parse_optional_string_map(value, "designer_tokens");
  if (!tokens) return std::unexpected(tokens.error());
  doc.designer_tokens = std::move(*tokens);
  auto rules = parse_optional_element_styles(value);
  if (!rules) return std::unexpected(rules.error());
  doc.designer_element_styles = std::move(*rules);
  auto visuals = parse_optional_visuals_payload(value);
  if (!visuals) return std::unexpected(visuals.error());
  doc.visuals = std::move(*visuals);
  return doc;
}

IoResult<std::string> read_bounded_text_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return io_error(ec.message());
  if (size > kMaxFileBytes) return fail(std::string(kTooLarge));
  std::ifstream in(path, std::ios::binary);
  if (!in) return io_error(std::generic_category().message(errno));
  std::string text;
  // Read one byte past the limit: a file that grew since its size was asked is still caught.
  text.resize(kMaxFileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Reading a file shorter than the buffer sets the end and fail flags, which is the normal case;
  // only bad reports a real read error, and gcount gives the length.
  if (in.bad()) return io_error(std::generic_category().message(errno));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxFileBytes) return fail(std::string(kTooLarge));
  if (!utf8::is_valid(text)) return io_error("stream did not contain valid UTF-8");
  return text;
}

IoResult<std::string> read_own_text_file(const std::filesystem::path& path) {
  std::string text;
  // The reader hands back an errno value, 0 for success. EFBIG is turned into the same
  // invalid-file error as in read_bounded_text_file, so callers see one answer for an overlong
  // file.
  if (const int error = read_own_file_noted(path.c_str(), kMaxFileBytes, text); error != 0) {
    if (error == EFBIG) return fail(std::string(kTooLarge));
    return io_error(std::generic_category().message(error));
  }
  if (!utf8::is_valid(text)) return io_error("stream did not contain valid UTF-8");
  return text;
}

IoResult<ThemeDocument> read_theme_file(const std::filesystem::path& path) {
  auto text = read_bounded_text_file(path);
  if (!text) return std::unexpected(text.error());
  return parse_theme_json(*text);
}

// Writes version 2 whatever version the document was read from, so a version 1 theme is upgraded
// on its first save. The checks run again because the document can have been changed since it was
// parsed; a refused one gives an error and no partial JSON.
IoResult<json> export_theme_value(const ThemeDocument& doc) {
  if (doc.mode && *doc.mode != "dark" && *doc.mode != "light") {
    return fail(fmt::format("unsupported theme mode: {}", *doc.mode));
  }
  if (auto c = validate_theme_map(doc.theme); !c) return std::unexpected(c.error());
  if (auto c = validate_chrome(doc.chrome); !c) return std::unexpected(c.error());
  if (auto c = validate_string_map("custom_gradients", doc.custom_gradients); !c) return std::unexpected(c.error());
  if (auto c = validate_string_map("designer_tokens", doc.designer_tokens); !c) return std::unexpected(c.error());
  if (auto c = validate_element_styles(doc.designer_element_styles); !c) return std::unexpected(c.error());
  json out = json::object();
  out["type"] = "quillmar-theme";
  out["version"] = 2;
  if (doc.name) {
    if (auto name = normalize_optional_name(*doc.name)) out["name"] = *name;
  }
  if (doc.mode) out["mode"] = *doc.mode;
  out["theme"] = doc.theme;
  out["chrome"] = doc.chrome;
  out["custom_gradients"] = doc.custom_gradients;
  out["designer_tokens"] = doc.designer_tokens;
  out["designer_element_styles"] = doc.designer_element_styles;
  if (doc.visuals) {
    if (auto c = validate_base_preset(doc.visuals->base_preset); !c) return std::unexpected(c.error());
    out[std::string(kVisualsKey)] =
        json{{"base_preset", doc.visuals->base_preset}, {"overrides", style::snapshot_to_json_value(doc.visuals->overrides)}};
  }
  return out;
}

IoResult<std::string> serialize_pretty_bounded(const json& value) {
  std::string text;
  try {
    // dump throws when a string is not valid UTF-8. The limit below is applied to the indented
    // text, the same bytes a reader will measure, so what passes here is not refused for its size
    // later.
    text = value.dump(2);
  } catch (const json::exception& e) {
    return json_error(e.what());
  }
  if (text.size() > kMaxFileBytes) return fail(std::string(kTooLarge));
  return text;
}

IoResult<void> write_text_file(const std::filesystem::path& path, std::string_view bytes) {
  if (auto written = local_ipc::write_private_atomic(path, bytes); !written) return io_error(written.error());
  return {};
}

// Checking and serializing finish before the path is touched, so a document that fails leaves an
// existing file alone.
IoResult<void> write_theme_file(const std::filesystem::path& path, const ThemeDocument& document) {
  auto value = export_theme_value(document);
  if (!value) return std::unexpected(value.error());
  auto text = serialize_pretty_bounded(*value);
  if (!text) return std::unexpected(text.error());
  // A theme file is the user's to share: the user's usual modes, not the private ones.
  if (auto written = local_ipc::write_shared_atomic(path, *text); !written) return io_error(written.error());
  return {};
}

// ---------------------------------------------------------------------------------------
// The catalogue

IoResult<CatalogRead> read_catalog_file(const std::filesystem::path& path) {
  auto text = read_own_text_file(path);
  if (!text) return std::unexpected(text.error());
  json root;
  try {
    root = json::parse(*text);
  } catch (const json::exception& e) {
    return json_error(e.what());
  }
  if (!root.is_object()) return fail("catalog root must be an object");
  const auto type = root.find("type");
  if (type == root.end() || !type->is_string() || str(*type) != "quillmar-theme-catalog") {
    return fail("type must equal quillmar-theme-catalog");
  }
  static constexpr std::uint64_t kSupported[] = {1};
  if (auto version = expect_version(root, kSupported, false); !version) return std::unexpected(version.error());
  const auto themes = root.find("themes");
  if (themes == root.end() || !themes->is_array()) return fail("catalog themes must be an array");
  if (themes->size() > kMaxCatalogThemes) return fail("catalog contains too many themes");
  CatalogRead read;
  std::set<std::string> seen;
  std::size_t position = 0;
  for (auto& element : *themes) {
    ++position;
    // A theme that cannot be used here is skipped with a notice and kept as it was.
    auto skip = [&](const ThemeIoError& error) {
      read.notices.push_back(fmt::format("catalog theme {} skipped: {}", position, error.display()));
      read.catalog.unreadable.push_back(element);
    };
    // parse_theme_value gets a copy, so element is still whole when skip stores it.
    auto doc = parse_theme_value(element);
    if (!doc) {
      skip(doc.error());
      continue;
    }
    if (!doc->name) {
      skip(invalid("catalog theme is missing a name"));
      continue;
    }
    // Names are compared in lower case and the first one wins: "Dusk" then "dusk" keeps "Dusk" as
    // a theme and puts the other with the unreadable ones.
    if (!seen.insert(text::unicode_lowercase(*doc->name)).second) {
      skip(invalid("catalog contains duplicate theme names"));
      continue;
    }
    read.catalog.themes.push_back(std::move(*doc));
  }
  return read;
}

// Loaded themes are written first and the kept unreadable ones after them, unchecked, so a save
// carries them along though their place in the list may change. Both groups count towards the
// limit, as the reader counts every element.
IoResult<void> write_catalog_file(const std::filesystem::path& path, const CustomThemeCatalog& catalog) {
  if (catalog.themes.size() + catalog.unreadable.size() > kMaxCatalogThemes) {
    return fail("catalog contains too many themes");
  }
  json themes = json::array();
  for (const auto& doc : catalog.themes) {
    auto value = export_theme_value(doc);
    if (!value) return std::unexpected(value.error());
    themes.push_back(std::move(*value));
  }
  for (const auto& kept : catalog.unreadable) themes.push_back(kept);
  const json root = {{"type", "quillmar-theme-catalog"}, {"version", 1}, {"themes", std::move(themes)}};
  auto text = serialize_pretty_bounded(root);
  if (!text) return std::unexpected(text.error());
  std::error_code ec;
  // Runs after the new text is complete, so a theme that cannot be exported neither moves nor
  // replaces the old file. A file that does not read, for whatever reason, is renamed first, and
  // if that fails nothing is written.
  if (std::filesystem::exists(path, ec) && !read_catalog_file(path)) {
    if (auto moved = move_aside(path); !moved) return moved;
  }
  return write_text_file(path, *text);
}

// Stores the document under a name that no other entry or reserved name uses and returns it, as it
// may differ from the one asked for. With "Dusk" and "Dusk (2)" in the catalogue, a request for
// "dusk" is saved as "dusk (3)".
std::string CustomThemeCatalog::save_as_unique_with_reserved(std::string_view desired, ThemeDocument document,
                                                             std::span<const std::string> reserved) {
  std::set<std::string> taken;
  for (const auto& theme : themes) {
    if (theme.name) taken.insert(text::unicode_lowercase(*theme.name));
  }
  for (const auto& kept : unreadable) {
    // Unreadable themes go back into the file on saving, so their names are taken too, normalized
    // as the parser would do it.
    if (const auto name = kept.find("name"); name != kept.end() && name->is_string()) {
      if (auto normal = normalize_optional_name(str(*name))) taken.insert(text::unicode_lowercase(*normal));
    }
  }
  for (const auto& name : reserved) taken.insert(text::unicode_lowercase(name));
  const auto trimmed = text::trim_unicode_white_space(desired);
  const std::string base = trimmed.empty() ? "Untitled Theme" : std::string(utf8::first_chars(trimmed, kMaxNameChars));
  std::string final_name = base;
  for (std::size_t n = 2; taken.contains(text::unicode_lowercase(final_name)); ++n) {
    const std::string suffix = fmt::format(" ({})", n);
    // The suffix is ASCII, so its bytes equal its characters, and base is shortened by that much:
    // " (2)" leaves room for kMaxNameChars - 4 characters. Starting from base each time, not from
    // the previous try, keeps suffixes from piling up.
    const std::size_t keep = suffix.size() > kMaxNameChars ? 0 : kMaxNameChars - suffix.size();
    final_name = std::string(utf8::first_chars(base, keep)) + suffix;
  }
  document.version = 2;
  document.name = final_name;
  themes.push_back(std::move(document));
  return final_name;
}

// Hands the removed document to the caller, or nothing when no theme matches. Only ASCII letters
// match in either case, and the unreadable entries are not searched.
std::optional<ThemeDocument> CustomThemeCatalog::remove(std::string_view name) {
  const auto wanted = text::trim_unicode_white_space(name);
  const auto it = std::find_if(themes.begin(), themes.end(), [&](const ThemeDocument& theme) {
    return theme.name && text::eq_ignore_ascii_case(*theme.name, wanted);
  });
  if (it == themes.end()) return std::nullopt;
  ThemeDocument taken = std::move(*it);
  themes.erase(it);
  return taken;
}

}  // namespace quillmar::theme_io
