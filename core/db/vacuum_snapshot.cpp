/*
 * Copies a live SQLite database into a new file and accepts the copy only once it opens on its own
 * connection and its quick_check answers "ok".
 */
#include "core/db/vacuum_snapshot.h"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/base/utf8.h"
#include "core/db/connection.h"
#include "core/db/schema_inspection.h"

namespace quillmar::db {

Result<void> vacuum_database_into(const Connection& source, const std::filesystem::path& target,
                                  std::string_view kind) {
  std::error_code ec;
  // exists() follows links and reports a dangling one as absent, so is_symlink is asked too: a
  // link at the target is refused whether or not it leads anywhere.
  if (std::filesystem::exists(target, ec) || std::filesystem::is_symlink(target, ec)) {
    return err(fmt::format("failed to create {} snapshot: target already exists", kind));
  }
  const std::string sql = "VACUUM main INTO " + sqlite_string_literal(utf8::to_valid(target.native()));
  if (auto done = source.exec(sql); !done) {
    return err(fmt::format("failed to create {} snapshot: {}", kind, done.error()));
  }
  if (auto checked = source.query_text("PRAGMA quick_check"); !checked) {
    return err(fmt::format("failed to verify source database after {}: {}", kind, checked.error()));
  }
  auto copy = open_configured_read_connection(target, kind, MmapPolicy::Off);
  if (!copy) return err(copy.error());
  auto result = copy->query_text("PRAGMA quick_check");
  if (!result) return err(fmt::format("failed to verify {} snapshot: {}", kind, result.error()));
  // A missing result becomes an empty verdict, which fails the comparison just as a list of
  // problems does.
  const std::string verdict = result->value_or("");
  if (verdict != "ok") return err(fmt::format("{} snapshot quick_check={}", kind, verdict));
  return {};
}

}  // namespace quillmar::db
