/*
 * Replaces one counter update per inserted row with a single UPDATE per batch. `begin` suspends
 * the insert triggers whose stored SQL matches the expected text, in two independent groups, and
 * the returned object holds them while the caller adds its row counts. `finish` moves
 * `assets_version` by the sum and then restores both groups, so it runs on the same connection and
 * in the same transaction as `begin`.
 */
#include "core/db/batch_change_count.h"

#include <array>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {

namespace {

struct CountedTrigger {
  std::string_view name;
  std::string_view table;
};

constexpr std::array<CountedTrigger, 2> kCountedTriggers = {{
    {"asset_tags_version_after_insert", "asset_tags"},
    {"asset_metadata_fields_version_after_insert", "asset_metadata_values"},
}};

// Takes the names from the table above so the two cannot differ. A third counted trigger needs its
// own entry here too: the array grows with the table, and an entry left out would be an empty
// name.
constexpr std::array<std::string_view, kCountedTriggers.size()> kCountedTriggerNames = {
    kCountedTriggers[0].name, kCountedTriggers[1].name};

// Taken out on its own: a library whose asset trigger differs still has the two above
// counted once per batch.
constexpr CountedTrigger kAssetInsertTrigger = {"assets_version_after_insert", "assets"};
constexpr std::array<CountedTrigger, 1> kAssetInsertTriggers = {kAssetInsertTrigger};
constexpr std::array<std::string_view, 1> kAssetInsertTriggerNames = {kAssetInsertTrigger.name};

// The callback decides for each trigger by its stored SQL. A name with no entry in `counted` is
// refused, so both arguments have to list the same triggers.
template <size_t N>
Result<SuspendedTriggers> suspend_counter_triggers(const Connection& conn, const std::array<std::string_view, N>& names,
                                                   std::span<const CountedTrigger> counted) {
  return SuspendedTriggers::suspend(conn, names, [&](std::string_view name, const std::string& sql) {
    for (const CountedTrigger& trigger : counted) {
      if (trigger.name == name) return is_plain_insert_counter_trigger(sql, trigger.name, trigger.table);
    }
    return false;
  });
}

// The text with every run of white space made one space and none at either end.
std::string single_spaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A space is owed, not written, until the next visible character: a trailing run is dropped, and
  // a leading one never counts because `out` is still empty. "  A \n B " becomes "A B".
  bool space = false;
  for (const char c : text) {
    if (text::is_ascii_space(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

// Compares the whole text, letter case included. A WHEN clause, a second statement or a quoted
// name makes it false.
bool is_plain_insert_counter_trigger(std::string_view sql, std::string_view name, std::string_view table) {
  return single_spaced(sql) ==
         fmt::format("CREATE TRIGGER {} AFTER INSERT ON {} BEGIN UPDATE meta SET value = CAST(value AS INTEGER) + 1 "
                     "WHERE key = 'assets_version'; END",
                     name, table);
}

Result<BatchChangeCount> BatchChangeCount::begin(const Connection& conn) {
  auto triggers = suspend_counter_triggers(conn, kCountedTriggerNames, kCountedTriggers);
  if (!triggers) return err(triggers.error());
  // When this second step fails the first group may already be out, so the caller has to roll
  // back.
  auto asset_trigger = suspend_counter_triggers(conn, kAssetInsertTriggerNames, kAssetInsertTriggers);
  if (!asset_trigger) return err(asset_trigger.error());
  BatchChangeCount count;
  count.triggers_ = std::move(*triggers);
  count.asset_trigger_ = std::move(*asset_trigger);
  return count;
}

Result<void> BatchChangeCount::finish(const Connection& conn) {
  // With no group suspended, the add methods ignored every row and the triggers did the counting.
  if (!active() && !counts_asset_rows()) return ok();
  if (count_ > 0) {
    // The triggers' own step, taken once for all the rows: CAST(...) + n is what n
    // single steps leave.
    auto stmt = conn.prepare("UPDATE meta SET value = CAST(value AS INTEGER) + ?1 WHERE key = 'assets_version'");
    if (!stmt) return err(fmt::format("failed to move the change counter: {}", stmt.error()));
    if (auto done = stmt->run_with(count_); !done) {
      return err(fmt::format("failed to move the change counter: {}", done.error()));
    }
  }
  for (SuspendedTriggers* triggers : {&triggers_, &asset_trigger_}) {
    if (auto restored = triggers->restore(conn); !restored) {
      return err(fmt::format("failed to restore the change counter triggers: {}", restored.error()));
    }
  }
  // Cleared only after both groups are back, so these rows cannot be added again.
  count_ = 0;
  return ok();
}

}  // namespace quillmar::db
