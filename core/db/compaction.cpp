// AppDb::compact: the compaction the user starts.
#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "core/base/clock.h"
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/db/files.h"
#include "core/db/maintenance.h"
#include "core/diagnostics/diagnostic_log_commands.h"

namespace quillmar::db {
namespace fs = std::filesystem;

Result<DatabaseMaintenanceDto> AppDb::compact() const {
  DatabaseLifecycleGuard lifecycle("compact_database");
  const auto started = std::chrono::steady_clock::now();
  const fs::path path = current_path();

  auto compacted = with_connection([](const Connection& conn) -> Result<void> {
    // The checkpoint folds the log into the file first; whether it was busy does not
    // matter, because VACUUM rewrites the file either way.
    if (auto checkpoint = conn.exec("PRAGMA wal_checkpoint(TRUNCATE);"); !checkpoint) return checkpoint;
    return vacuum_in_place(conn);
  });
  if (!compacted) return err(fmt::format("failed to compact database: {}", compacted.error()));

  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  const uint64_t size_bytes = ec ? 0 : static_cast<uint64_t>(size);
  const std::string shown_path = utf8::to_valid(path.native(), utf8::Invalid::replace_byte);
  diagnostic_log_commands::write_stderr("[Quillmar][db] compacted path={} size={} elapsed_ms={}", shown_path,
                                        size_bytes, clock::elapsed_ms(started));
  return DatabaseMaintenanceDto{fmt::format("数据库已压缩，当前大小 {} MB。", database_size_mb_text(size_bytes)),
                                shown_path};
}

}  // namespace quillmar::db
