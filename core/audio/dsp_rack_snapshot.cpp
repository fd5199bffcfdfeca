/*
 * Turns two JSON texts, a rack snapshot and a sidecar's result, into typed structs, and returns
 * the first failure as an error text instead of a partly filled struct. Both go through
 * parse_watching, which also catches repeated keys while the text is being parsed.
 * text::record_fields then gives the record's fields by index, and small type checks convert them
 * one at a time. No state outlives a call.
 */
#include "core/audio/dsp_rack_snapshot.h"

#include <algorithm>
#include <array>
#include <functional>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/json_kind.h"
#include "core/base/json_records.h"

namespace quillmar::audio_convert {

namespace {

using nlohmann::json;

// The order in these lists matters as well as the names: the readers below fetch fields by index,
// so moving a key here without changing its reader puts a value in the wrong member.
constexpr std::array<std::string_view, 2> kSnapshotKeys = {"enabled", "slots"};
constexpr std::array<std::string_view, 7> kSlotKeys = {"enabled",     "bypassed",    "pluginId",   "pluginPath",
                                                       "classId",     "displayName", "stateBase64"};
constexpr std::array<std::string_view, 4> kSidecarKeys = {"ok", "error", "framesProcessed", "outputPeak"};

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", text::json_kind(value), expected);
}

// The object records of a document and their duplicate listed keys, found while parsing
// (a parsed object has already lost its repeats).
enum class Context { Snapshot, SlotList, Slot, Sidecar, Other };

// Parser callback that keeps one Level for each object or array still open. For
// {"slots":[{"pluginId":"a","pluginId":"b"}]} the stack grows to Snapshot, SlotList, Slot, and the
// second key sets the error "duplicate field `pluginId`".
struct DuplicateWatch {
  Context root;
  struct Level {
    Context kind;
    std::string last_key;
    // Kept per level, so two slots may each have "enabled" without counting as a repeat.
    std::set<std::string> seen;
  };
  std::vector<Level> stack;
  std::string error;

  static bool listed(Context kind, const std::string& key) {
    const auto has = [&](const auto& keys) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
    switch (kind) {
      case Context::Snapshot: return has(kSnapshotKeys);
      case Context::Slot: return has(kSlotKeys);
      case Context::Sidecar: return has(kSidecarKeys);
      default: return false;
    }
  }

  // Decides what a newly opened object or array is from its parent, so it must run before the new
  // level is pushed. A root array counts as a snapshot only when a snapshot is expected, which
  // lets [true, [{...}]] reach its slots too.
  Context child(bool is_object) const {
    if (stack.empty()) return is_object ? root : (root == Context::Snapshot ? Context::Snapshot : Context::Other);
    const Level& parent = stack.back();
    if (is_object) return parent.kind == Context::SlotList ? Context::Slot : Context::Other;
    // A "slots" value, or the second element of a positional snapshot.
    if ((parent.kind == Context::Snapshot && parent.last_key == "slots") || (stack.size() == 1 && root == Context::Snapshot && parent.last_key.empty())) {
      return Context::SlotList;
    }
    return Context::Other;
  }

  bool operator()(int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: stack.push_back({child(true), {}, {}}); break;
      case json::parse_event_t::array_start: stack.push_back({child(false), {}, {}}); break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        if (!stack.empty()) stack.back().last_key.clear();
        break;
      case json::parse_event_t::key: {
        Level& level = stack.back();
        level.last_key = parsed.get<std::string>();
        // The insert runs before the error test, and only the first repeat is kept. Repeats of
        // unlisted keys pass unreported.
        if (listed(level.kind, level.last_key) && !level.seen.insert(level.last_key).second && error.empty()) {
          error = fmt::format("duplicate field `{}`", level.last_key);
        }
        break;
      }
      case json::parse_event_t::value:
        if (!stack.empty() && stack.back().kind != Context::Slot) stack.back().last_key.clear();
        break;
    }
    // True keeps the value in the document; false would make the parser drop it.
    return true;
  }
};

Result<json> parse_watching(std::string_view text, Context root) {
  DuplicateWatch watch{root, {}, {}};
  json value;
  try {
    // Passed by reference because the parser stores its callback by value: a copy would collect
    // the error and leave `watch.error` empty.
    value = json::parse(text, std::ref(watch));
  } catch (const json::exception& e) {
    return err(e.what());
  }
  // Reached only when the whole text parsed, so a syntax error wins over a repeated key found
  // before it.
  if (!watch.error.empty()) return err(watch.error);
  return value;
}


// Two layers: the Result fails on a wrong type, while null succeeds with an empty optional.
Result<std::optional<bool>> optional_bool(const json& value) {
  if (value.is_null()) return std::optional<bool>();
  if (!value.is_boolean()) return err(invalid_type(value, "a boolean"));
  return std::optional<bool>(value.get<bool>());
}

Result<std::optional<std::string>> optional_text(const json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return err(invalid_type(value, "a string"));
  return std::optional<std::string>(value.get<std::string>());
}

Result<DspRackRenderSlotSnapshot> read_slot(const json& value) {
  auto fields = text::record_fields(value, kSlotKeys, "DspRackRenderSlotSnapshot");
  if (!fields) return err(fields.error());
  DspRackRenderSlotSnapshot slot;
  const std::array<std::optional<bool>*, 2> flags = {&slot.enabled, &slot.bypassed};
  for (std::size_t i = 0; i < flags.size(); ++i) {
    auto flag = optional_bool(*(*fields)[i]);
    if (!flag) return err(flag.error());
    *flags[i] = *flag;
  }
  const std::array<std::optional<std::string>*, 5> texts = {&slot.plugin_id, &slot.plugin_path, &slot.class_id,
                                                            &slot.display_name, &slot.state_base64};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The texts follow the two flags in kSlotKeys, so texts[0] reads index 2 ("pluginId") and
    // texts[4] reads index 6 ("stateBase64").
    auto text = optional_text(*(*fields)[flags.size() + i]);
    if (!text) return err(text.error());
    *texts[i] = std::move(*text);
  }
  return slot;
}

}  // namespace

Result<DspRackRenderSnapshot> parse_dsp_rack_render_snapshot(std::string_view json_text) {
  auto document = parse_watching(json_text, Context::Snapshot);
  if (!document) return err(document.error());
  auto fields = text::record_fields(*document, kSnapshotKeys, "DspRackRenderSnapshot");
  if (!fields) return err(fields.error());
  DspRackRenderSnapshot snapshot;
  auto enabled = optional_bool(*(*fields)[0]);
  if (!enabled) return err(enabled.error());
  snapshot.enabled = *enabled;
  const json& slots = *(*fields)[1];
  // Null leaves `slots` empty, whereas [] gives a present list with no elements; callers can tell
  // the two apart.
  if (slots.is_null()) return snapshot;
  if (!slots.is_array()) return err(invalid_type(slots, "a sequence"));
  snapshot.slots.emplace();
  for (const json& element : slots) {
    auto slot = read_slot(element);
    if (!slot) return err(slot.error());
    snapshot.slots->push_back(std::move(*slot));
  }
  return snapshot;
}

Result<SidecarProcessFileResult> parse_sidecar_process_file_result(std::string_view json_text) {
  auto document = parse_watching(json_text, Context::Sidecar);
  if (!document) return err(document.error());
  if (document->is_object()) {
    // Unlike the snapshot's fields, these are all required. A key holding null passes this test,
    // but the type checks below accept no null.
    for (std::string_view key : kSidecarKeys) {
      if (!document->contains(std::string(key))) return err(fmt::format("missing field `{}`", key));
    }
  }
  auto fields = text::record_fields(*document, kSidecarKeys, "SidecarProcessFileResult");
  if (!fields) return err(fields.error());
  const json& ok_value = *(*fields)[0];
  const json& error_value = *(*fields)[1];
  const json& frames_value = *(*fields)[2];
  const json& peak_value = *(*fields)[3];
  // Types are tested before any get, which would throw on a mismatch, and only parse_watching
  // catches the library's exceptions.
  if (!ok_value.is_boolean()) return err(invalid_type(ok_value, "a boolean"));
  if (!error_value.is_string()) return err(invalid_type(error_value, "a string"));
  // Holds only for integers written without sign or fraction: 480 passes, -1 and 480.0 are
  // refused. The peak takes any number, so 1 is as good as 0.98.
  if (!frames_value.is_number_unsigned()) return err(invalid_type(frames_value, "u64"));
  if (!peak_value.is_number()) return err(invalid_type(peak_value, "f32"));
  return SidecarProcessFileResult{ok_value.get<bool>(), error_value.get<std::string>(),
                                  frames_value.get<std::uint64_t>(), peak_value.get<float>()};
}

}  // namespace quillmar::audio_convert
