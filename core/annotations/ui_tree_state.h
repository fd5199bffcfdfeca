#pragma once
// The GUI's persistent view state (sidebar trees, tabs, settings records, ...) kept per
// library as JSON texts under string keys in `ui_tree_state`. The store neither knows
// the keys nor interprets the JSON; it only checks that each text is one JSON value and
// stores it exactly as given. Writing the stored text again changes nothing, not even
// `updated_at`.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// The stored JSON text of `key`, or none when the key was never written.
Result<std::optional<std::string>> get_ui_tree_state(const AppDb& db, std::string_view key);

// Writes `key` on the write connection under the database lock (may wait behind a long
// catalogue write).
Result<void> set_ui_tree_state(const AppDb& db, std::string_view key, std::string_view json);

// Writes `key` on a short-lived connection of its own with a 100 ms busy time-out and
// no `AppDb` lock; a busy database fails the write (the caller keeps the key pending).
// The connection never creates the file: a renamed or deleted library is not brought
// back empty. ":memory:" goes through `set_ui_tree_state`.
Result<void> try_set_ui_tree_state(const AppDb& db, std::string_view key, std::string_view json);
// The same into the library file `library`, whichever library is open by then: a write
// started before a switch lands in the library it was made for. ":memory:" is written only
// while it is still the open one.
Result<void> try_set_ui_tree_state_in(const AppDb& db, const std::filesystem::path& library, std::string_view key,
                                      std::string_view json);

// Writes every entry, in order, at application exit: on a connection of its own (never
// creating the file) in one BEGIN IMMEDIATE transaction with a 1 s busy time-out, so the
// batch lands whole or not at all. Every JSON text is checked before anything is opened.
// For ":memory:" the entries go one by one through `set_ui_tree_state`, stopping at the
// first failure.
Result<void> set_ui_tree_states_for_exit(const AppDb& db,
                                         const std::vector<std::pair<std::string, std::string>>& entries);

// The compare-and-write step shared by the writers: nothing is written when the stored
// text equals `json` byte for byte.
Result<void> save_ui_tree_state_on_connection(const Connection& conn, std::string_view key, std::string_view json);

}  // namespace quillmar::db
