/*
 * Reads the stored CREATE statements of a set of triggers, drops the triggers, and later runs the
 * statements to create them again. The texts are read before the first drop, since SQLite discards
 * a trigger's text along with the trigger. An object without texts is inactive, and restoring it
 * does nothing.
 */
#include "core/db/suspended_triggers.h"

#include <fmt/format.h>

#include "core/db/schema_inspection.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {

Result<std::vector<std::string>> SuspendedTriggers::stored_texts(const Connection& conn,
                                                                 std::span<const std::string_view> names) {
  std::vector<std::string> texts;
  texts.reserve(names.size());
  for (std::string_view name : names) {
    auto sql = stored_object_sql(conn, "trigger", name);
    if (!sql) return err(sql.error());
    if (!*sql) return std::vector<std::string>{};
    texts.push_back(std::move(**sql));
  }
  return texts;
}

Result<SuspendedTriggers> SuspendedTriggers::drop(const Connection& conn, std::span<const std::string_view> names,
                                                  std::vector<std::string> sql) {
  SuspendedTriggers suspended;
  if (sql.empty()) return suspended;
  for (std::string_view name : names) {
    // The names are the program's own constants, never outside input.
    if (auto dropped = conn.exec(fmt::format("DROP TRIGGER IF EXISTS \"{}\"", name)); !dropped) {
      return err(fmt::format("failed to drop trigger {}: {}", name, dropped.error()));
    }
  }
  // Reached only when each drop succeeded; after an error the caller gets no object to restore
  // from.
  suspended.sql_ = std::move(sql);
  return suspended;
}

Result<void> SuspendedTriggers::restore(const Connection& conn) {
  for (const std::string& sql : sql_) {
    if (auto created = conn.exec(sql); !created) return created;
  }
  sql_.clear();
  return ok();
}

}  // namespace quillmar::db
