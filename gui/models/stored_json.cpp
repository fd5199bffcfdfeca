/*
 * Parses stored JSON while recording repeated member names, which a finished value tree can no
 * longer show, and helps callers read records and keep damaged texts. The parse adds a marker
 * member to each affected object; `read_record` turns such a mark into an error for members it
 * knows, whereas `parse_dropping_repeated` removes the marked objects. For saving,
 * `write_keeping_copy` puts the old unreadable text aside before the key is replaced.
 */
#include "gui/models/stored_json.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/annotations/ui_tree_state.h"
#include "core/base/json_kind.h"
#include "core/base/log.h"
#include "core/base/utf8.h"

namespace quillmar::ui_state {
namespace {

using nlohmann::json;

// A NUL byte leads the name: no member a writer of ours makes starts with one.
constexpr std::string_view kDuplicateMarker{"\0duplicate-members", 18};

// One entry per object or array still open during the parse. Arrays need one too, so that each end
// event pops the entry its own start pushed.
struct Frame {
  bool is_object = false;
  std::set<std::string> keys;
  std::vector<std::string> repeated;
};

}  // namespace

Result<json> parse_marking_duplicates(std::string_view text) {
  std::vector<Frame> frames;
  const json::parser_callback_t mark = [&frames](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        frames.push_back(Frame{true, {}, {}});
        break;
      case json::parse_event_t::array_start:
        frames.push_back(Frame{});
        break;
      case json::parse_event_t::key:
        if (!frames.empty() && frames.back().is_object) {
          Frame& frame = frames.back();
          const auto& name = parsed.get_ref<const std::string&>();
          // A failed insert means the name was seen before in this object; the search keeps a
          // third occurrence from listing it again. `{"a":1,"a":2,"a":3}` records a once.
          if (!frame.keys.insert(name).second &&
              std::find(frame.repeated.begin(), frame.repeated.end(), name) == frame.repeated.end()) {
            frame.repeated.push_back(name);
          }
        }
        break;
      case json::parse_event_t::object_end:
        if (!frames.empty()) {
          // At the end event `parsed` is the finished object, so the marker can be added here
          // without being counted as a key.
          if (!frames.back().repeated.empty()) parsed[std::string(kDuplicateMarker)] = frames.back().repeated;
          frames.pop_back();
        }
        break;
      case json::parse_event_t::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case json::parse_event_t::value:
        break;
    }
    // True keeps the element; false would make the parser discard it.
    return true;
  };
  try {
    return json::parse(text, mark);
  } catch (const json::exception& error) {
    return err(error.what());
  }
}

std::vector<std::string> duplicate_members(const json& object) {
  if (!object.is_object()) return {};
  const auto it = object.find(std::string(kDuplicateMarker));
  if (it == object.end() || !it->is_array()) return {};
  std::vector<std::string> names;
  for (const auto& name : *it) {
    if (name.is_string()) names.push_back(name.get<std::string>());
  }
  return names;
}

// Members are read in the order of `members`, not of the text, and the first error stops the read.
// Members read before it have already been delivered, so a caller that needs all or nothing should
// read into a temporary.
Result<void> read_record(const json& value, std::string_view what, const std::vector<RecordMember>& members,
                         std::size_t min_elements) {
  if (value.is_object()) {
    // Keys the record does not define are skipped whole, repeated or not.
    for (const auto& name : duplicate_members(value)) {
      if (std::any_of(members.begin(), members.end(), [&](const RecordMember& m) { return m.key == name; })) {
        return err(fmt::format("duplicate field `{}` in {}", name, what));
      }
    }
    for (const auto& member : members) {
      const auto it = value.find(std::string(member.key));
      if (it == value.end()) {
        if (member.required) return err(fmt::format("missing field `{}` in {}", member.key, what));
        continue;
      }
      if (auto read = member.read(*it); !read) return err(fmt::format("{}: {}", member.key, read.error()));
    }
    return ok();
  }
  if (value.is_array()) {
    // In array form `min_elements` decides what may be missing and `required` is not consulted.
    // With four members and a minimum of two, three values fill the first three members, while one
    // or five values are an error.
    if (value.size() < min_elements || value.size() > members.size()) {
      return err(fmt::format("invalid length {}, expected {} to {} elements in {}", value.size(), min_elements,
                             members.size(), what));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto read = members[i].read(value[i]); !read) return err(fmt::format("{}: {}", members[i].key, read.error()));
    }
    return ok();
  }
  return err(fmt::format("invalid type: {}, expected {}", text::json_kind(value), what));
}

Result<void> read_string(const json& value, std::string& out) {
  if (!value.is_string()) return err(fmt::format("invalid type: {}, expected a string", text::json_kind(value)));
  out = value.get<std::string>();
  return ok();
}

std::optional<std::string> read_stored_text(const db::AppDb& db, std::string_view key) {
  auto stored = db::get_ui_tree_state(db, key);
  if (stored) return std::move(*stored);
  log::write_stderr(fmt::format("[Quillmar][ui-state] reading \"{}\" failed, using the defaults: {}", key, stored.error()));
  return std::nullopt;
}

void log_unreadable(std::string_view key, const std::vector<std::string>& problems) {
  log::write_stderr(fmt::format(
      "[Quillmar][ui-state] \"{}\" did not read whole: what could not be read takes its default and the stored "
      "text is kept under \"{}\": {}",
      key, unreadable_copy_key(key), fmt::join(problems, "; ")));
}

bool is_duplicate_marker(std::string_view name) { return name == kDuplicateMarker; }

namespace {

// False when `value` itself names a member twice and must go; its damaged parts are
// removed otherwise.
bool prune_repeated(json& value, bool& dropped) {
  if (value.is_object() && !duplicate_members(value).empty()) {
    dropped = true;
    return false;
  }
  // Scalars must stop here: iterating over one yields the value itself, so the loop would recurse
  // without end.
  if (!value.is_structured()) return true;
  for (auto it = value.begin(); it != value.end();) {
    if (prune_repeated(*it, dropped)) {
      ++it;
    } else {
      // `erase` returns the next element; advancing the old iterator would be invalid.
      // `[{"a":1,"a":2},{"b":3}]` becomes `[{"b":3}]`.
      it = value.erase(it);
    }
  }
  return true;
}

}  // namespace

// On success `out` holds no marker members, since each object carrying one was removed. On failure
// `out` is unchanged, though `dropped` may be set; it is never reset to false.
bool parse_dropping_repeated(std::string_view text, json& out, bool& dropped) {
  auto parsed = parse_marking_duplicates(text);
  if (!parsed) return false;
  if (!prune_repeated(*parsed, dropped)) return false;
  out = std::move(*parsed);
  return true;
}

void append_json_string(std::string& out, std::string_view text) {
  if (!utf8::is_valid(text)) {
    append_json_string(out, utf8::to_valid(text));
    return;
  }
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, bytes from 0x80 up could be negative and would be taken for control
    // characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Unescaped bytes are copied in runs. For `a"b` the quote at index 1 flushes `a` and moves
    // `run` to 2; the final append adds `b`.
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += fmt::format("\\u{:04x}", c); break;
    }
  }
  out.append(text.substr(run));
  out += '"';
}

std::string unreadable_copy_key(std::string_view key) { return std::string(key) + ".unreadable"; }

// A text with repeated members is still valid JSON and is kept unchanged. Cut-off text such as
// `[1,2` becomes the string `"[1,2"`; the replace handler keeps `dump` from throwing on invalid
// UTF-8.
std::string unreadable_copy_value(std::string_view text) {
  if (json::accept(text)) return std::string(text);
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<void> write_keeping_copy(const db::AppDb& db, std::string_view key, std::string_view json_text,
                                std::optional<std::string>& unreadable) {
  if (unreadable) {
    // The copy must succeed before the key is overwritten, because the key may hold the only other
    // instance of that text.
    if (auto kept = db::set_ui_tree_state(db, unreadable_copy_key(key), unreadable_copy_value(*unreadable)); !kept) {
      return kept;
    }
    // Cleared before the key itself is written: if that write fails, a retry does not store the
    // copy again.
    unreadable.reset();
  }
  return db::set_ui_tree_state(db, key, json_text);
}

}  // namespace quillmar::ui_state
