/*
 * Parses JSON with a callback that keeps one record per open object, so a repeated name condemns
 * only the object that holds it and its siblings survive.
 */
#include "gui/models/lenient_json.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace quillmar::sidebar_tree {

bool parse_dropping_repeated(std::string_view text, nlohmann::json& out, bool& dropped) {
  using json = nlohmann::json;
  struct Open {
    std::set<std::string> names;
    bool repeated = false;
  };
  std::vector<Open> objects;
  bool any_dropped = false;
  // For {"a":{"b":1,"b":2},"c":3} the inner record is marked at the second "b", its object_end
  // answers false, and the outer object is left with only "c".
  const json::parser_callback_t keep = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        objects.emplace_back();
        return true;
      case json::parse_event_t::key:
        if (!objects.empty() && parsed.is_string() && !objects.back().names.insert(parsed.get<std::string>()).second) {
          objects.back().repeated = true;
        }
        return true;
      case json::parse_event_t::object_end: {
        if (objects.empty()) return true;
        const bool repeated = objects.back().repeated;
        objects.pop_back();
        if (repeated) any_dropped = true;
        return !repeated;
      }
      default:
        return true;
    }
  };
  try {
    out = json::parse(text.begin(), text.end(), keep);
  } catch (const json::exception&) {
    return false;
  }
  // Only ever raised, so a caller can gather one flag over several parses.
  if (any_dropped) dropped = true;
  return !out.is_discarded();
}

}  // namespace quillmar::sidebar_tree
