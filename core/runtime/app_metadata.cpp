/*
 * Turns the JSON document embedded in the program into one AppMetadata record and shares it for
 * the whole run. parse_app_metadata reads text without touching shared state: parse_strict checks
 * syntax and repeated keys, then the field helpers check presence and type, and the first problem
 * found becomes the error. app_metadata wraps that reader in a function-local static, where a
 * failure ends the process instead of being returned.
 */
#include "core/runtime/app_metadata.h"

#include <atomic>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/fatal_error.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::app_metadata {
namespace {

using nlohmann::json;

constexpr std::string_view kDocumentName = "app_metadata.json";

// Relaxed ordering is enough, since the counter guards no other data.
std::atomic<std::size_t> g_bundled_parses{0};

// nlohmann keeps the last of two equal keys; this document must not have any, so the
// parser callback tracks the keys of every open object and stops at a repeat.
class DuplicateKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Each open object has its own key set, innermost last, so {"a":{"b":1},"b":2} passes while
// {"b":1,"b":2} fails at the second b.
Result<json> parse_strict(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  json::parser_callback_t check = [&open_objects](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key: {
        const std::string& key = parsed.get_ref<const std::string&>();
        if (!open_objects.empty() && !open_objects.back().insert(key).second) {
          throw DuplicateKeyError("duplicate field \"" + key + "\"");
        }
        break;
      }
      default:
        break;
    }
    // Returning false would make nlohmann discard the value just parsed.
    return true;
  };
  try {
    // Syntax errors and the callback's DuplicateKeyError both leave the parser as exceptions and
    // become an ordinary error result here.
    return json::parse(text.begin(), text.end(), check);
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

Result<std::string> string_field(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return err(std::string("missing field \"") + key + "\"");
  if (!found->is_string()) return err(std::string("invalid type for \"") + key + "\": expected a string");
  return found->get<std::string>();
}

Result<std::uint32_t> u32_field(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return err(std::string("missing field \"") + key + "\"");
  // nlohmann stores an integer literal without a minus sign as unsigned and one with it as signed,
  // so the later integer branch sees just the signed ones. 4294967295 passes, 4294967296 does not
  // fit, and 1.0 is a float that falls through to the type error.
  if (found->is_number_unsigned()) {
    auto value = found->get<std::uint64_t>();
    if (value <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(value);
    return err(std::string("invalid value for \"") + key + "\": " + std::to_string(value) +
               " does not fit in an unsigned 32-bit integer");
  }
  if (found->is_number_integer()) {
    return err(std::string("invalid value for \"") + key + "\": " + found->dump() +
               " is negative, expected an unsigned 32-bit integer");
  }
  return err(std::string("invalid type for \"") + key + "\": expected an unsigned 32-bit integer");
}

}  // namespace

Result<AppMetadata> parse_app_metadata(std::string_view text) {
  auto document = parse_strict(text);
  if (!document) return err(document.error());
  // Without this check an array would be reported as a missing field.
  if (!document->is_object()) return err("invalid type: expected a JSON object at the top level");

  AppMetadata metadata;
  auto schema_version = u32_field(*document, "schema_version");
  if (!schema_version) return err(schema_version.error());
  metadata.schema_version = *schema_version;

  struct TextField {
    const char* key;
    std::string AppMetadata::*member;
  };
  static constexpr TextField kTextFields[] = {
      {"product_name", &AppMetadata::product_name},
      {"bundle_name", &AppMetadata::bundle_name},
      {"identifier", &AppMetadata::identifier},
      {"version", &AppMetadata::version},
      {"main_executable", &AppMetadata::main_executable},
      {"minimum_macos_version", &AppMetadata::minimum_macos_version},
  };
  // Table order decides which of several bad fields is reported.
  for (const auto& field : kTextFields) {
    auto value = string_field(*document, field.key);
    if (!value) return err(value.error());
    metadata.*field.member = std::move(*value);
  }
  return metadata;
}

const AppMetadata& app_metadata() {
  // The language runs this initializer once even when threads race; the others wait until the
  // record is complete.
  static const AppMetadata metadata = [] {
    auto text = resources::find(kDocumentName);
    if (!text) fatal_error("bundled app metadata should be valid JSON: document not embedded");
    // Counted inside the initializer, so later calls leave it unchanged.
    g_bundled_parses.fetch_add(1, std::memory_order_relaxed);
    return detail::parse_bundled_or_die(*text);
  }();
  return metadata;
}

const std::string& app_version() { return app_metadata().version; }

namespace detail {

AppMetadata parse_bundled_or_die(std::string_view text) {
  auto parsed = parse_app_metadata(text);
  if (!parsed) fatal_error("bundled app metadata should be valid JSON: " + parsed.error());
  return std::move(*parsed);
}

std::size_t bundled_parse_count() { return g_bundled_parses.load(std::memory_order_relaxed); }

}  // namespace detail
}  // namespace quillmar::app_metadata
