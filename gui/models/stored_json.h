#pragma once
// What the models share for reading and writing their stored JSON texts: a parse that
// keeps track of members given twice (nlohmann keeps only the last one), and keeping an
// unreadable stored text aside before it is replaced, so nothing the user built is lost
// to a damaged value.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::ui_state {

// The JSON value of `text` (white space around it allowed, nothing else). Every object in
// which a member name occurs more than once carries the repeated names under a reserved
// member, read back with `duplicate_members`. The error is the parser's own text.
Result<nlohmann::json> parse_marking_duplicates(std::string_view text);

// `text` parsed with every object that names a member twice left out (the element of its
// array, or the member holding it, is removed; `dropped` is then set), so one damaged
// node does not spoil its neighbours. False when the text is not JSON or the top-level
// value itself was left out.
bool parse_dropping_repeated(std::string_view text, nlohmann::json& out, bool& dropped);

// The member names given more than once in `object` as parsed above (none for any other
// value), in the order they were first repeated.
std::vector<std::string> duplicate_members(const nlohmann::json& object);

// Whether `name` is the reserved member `parse_marking_duplicates` adds.
bool is_duplicate_marker(std::string_view name);

// Appends `text` as a JSON string as the JSON writer writes it (control characters,
// quote and backslash escaped, other characters as UTF-8), for documents too large to
// build as a value tree first. Bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// One member of a stored record: its key, whether an object must hold it, and how its
// value is read into the record.
struct RecordMember {
  std::string_view key;
  bool required = false;
  std::function<Result<void>(const nlohmann::json&)> read;
};

// Reads a record stored as an object (members by key; other keys are skipped even when
// repeated, a member given twice or a required one missing is an error) or as an array of `min_elements` to
// `members.size()` values in member order. `what` names the record in error texts.
Result<void> read_record(const nlohmann::json& value, std::string_view what, const std::vector<RecordMember>& members,
                         std::size_t min_elements);

// A JSON string into `out`; another value is an error naming it.
Result<void> read_string(const nlohmann::json& value, std::string& out);

// The stored text of `key`, none when the key has no row. A failed read is logged and
// gives none too: the caller starts from its defaults.
std::optional<std::string> read_stored_text(const db::AppDb& db, std::string_view key);

// The one log line of a load whose stored text did not read whole.
void log_unreadable(std::string_view key, const std::vector<std::string>& problems);

// Where the unreadable stored text of `key` is kept: "<key>.unreadable".
std::string unreadable_copy_key(std::string_view key);

// The value kept under the copy key for `text`: the text itself when it is one JSON value,
// else the text as a JSON string (invalid UTF-8 replaced), since the store takes JSON only.
std::string unreadable_copy_value(std::string_view text);

// Writes `json` under `key`. When `unreadable` holds the text the key held and could not
// be read whole, that text is first kept under the copy key; it is cleared once kept, and
// the key is not written when keeping it fails.
Result<void> write_keeping_copy(const db::AppDb& db, std::string_view key, std::string_view json,
                                std::optional<std::string>& unreadable);

}  // namespace quillmar::ui_state
