#pragma once
// A verified copy of a whole database written with VACUUM INTO: the one way backups,
// the restore of a backup and the safety copy before a CSV import snapshot a library.
#include <filesystem>
#include <string_view>

#include "core/base/result.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {

// Writes the main database of `source` into `target`, which must not exist, then runs
// quick_check on the source and on the copy (opened read-only under the label `kind`).
// `kind` ("backup", "restore", "csv-import-backup") names the copy in every message:
// "failed to create {kind} snapshot: ..." (including "target already exists"),
// "failed to verify source database after {kind}: ...", "failed to verify {kind}
// snapshot: ...", "{kind} snapshot quick_check={result}". A copy it wrote is never
// removed: the caller decides. Holds the source connection for the whole copy.
Result<void> vacuum_database_into(const Connection& source, const std::filesystem::path& target,
                                  std::string_view kind);

}  // namespace quillmar::db
