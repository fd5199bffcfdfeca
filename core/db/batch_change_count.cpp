#include "core/db/batch_change_count.h"

#include <array>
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

constexpr std::array<std::string_view, kCountedTriggers.size()> kCountedTriggerNames = {
    kCountedTriggers[0].name, kCountedTriggers[1].name};

// The text with every run of white space made one space and none at either end.
std::string single_spaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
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

bool is_plain_insert_counter_trigger(std::string_view sql, std::string_view name, std::string_view table) {
  return single_spaced(sql) ==
         fmt::format("CREATE TRIGGER {} AFTER INSERT ON {} BEGIN UPDATE meta SET value = CAST(value AS INTEGER) + 1 "
                     "WHERE key = 'assets_version'; END",
                     name, table);
}

Result<BatchChangeCount> BatchChangeCount::begin(const Connection& conn) {
  auto triggers = SuspendedTriggers::suspend(conn, kCountedTriggerNames, [](std::string_view name, const std::string& sql) {
    for (const CountedTrigger& counted : kCountedTriggers) {
      if (counted.name == name) return is_plain_insert_counter_trigger(sql, counted.name, counted.table);
    }
    return false;
  });
  if (!triggers) return err(triggers.error());
  BatchChangeCount count;
  count.triggers_ = std::move(*triggers);
  return count;
}

Result<void> BatchChangeCount::finish(const Connection& conn) {
  if (!active()) return ok();
  if (count_ > 0) {
    // The triggers' own step, taken once for all the rows: CAST(...) + n is what n
    // single steps leave.
    auto stmt = conn.prepare("UPDATE meta SET value = CAST(value AS INTEGER) + ?1 WHERE key = 'assets_version'");
    if (!stmt) return err(fmt::format("failed to move the change counter: {}", stmt.error()));
    if (auto done = stmt->run_with(count_); !done) {
      return err(fmt::format("failed to move the change counter: {}", done.error()));
    }
  }
  if (auto restored = triggers_.restore(conn); !restored) {
    return err(fmt::format("failed to restore the change counter triggers: {}", restored.error()));
  }
  count_ = 0;
  return ok();
}

}  // namespace quillmar::db
