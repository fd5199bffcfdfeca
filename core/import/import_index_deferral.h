#pragma once
// A large import writes its rows without the asset list's sort and filter indexes and
// builds them once at the end: each row otherwise lands at a random place in two dozen
// indexes, and a batch slows several times over as the library grows.
//
// Crash safety: several of these indexes are among the schema's required objects, so a
// library whose import stopped before the rebuild is found incomplete when it is next
// opened, and opening it creates every one of them again from the schema.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
class Connection;
}  // namespace quillmar::db

namespace quillmar::import_commands {

// Below this many rows to write the indexes stay: their rebuild would cost more.
inline constexpr std::uint64_t MIN_DEFERRED_INDEX_IMPORT = 500;

// The indexes left out during a large import: sort, filter and value indexes that no
// statement names in INDEXED BY, that enforce nothing and that the import's own look-ups
// do not use.
const std::vector<std::string>& deferred_import_index_names();

// Whether a run writing `incoming` rows into a library of `existing` rows leaves the
// indexes out: many rows, and at least half as many as the library already has.
// `forced` (QUILLMAR_IMPORT_DEFER_INDEXES: 0 never, 1 always) overrides the rule.
bool defer_import_indexes(std::uint64_t incoming, std::uint64_t existing, std::optional<bool> forced);

// One deferred index: its name, the statement that creates it and the table it indexes.
struct DeferredIndex {
  std::string name;
  std::string sql;
  std::string table;
};

// Drops the deferred indexes that exist, in one transaction; what it dropped.
Result<std::vector<DeferredIndex>> drop_deferred_import_indexes(const db::Connection& conn);
// Creates them again (an index already there is left as it is).
Result<void> recreate_deferred_import_indexes(const db::Connection& conn, const std::vector<DeferredIndex>& dropped);

// The indexes left out for one run: dropped on construction when the rule says so,
// rebuilt by `restore` (or at the latest when this ends). Failures are logged: a failed
// drop leaves the indexes in place, a failed rebuild is repaired when the library opens.
class DeferredImportIndexes {
 public:
  DeferredImportIndexes(const db::AppDb& db, std::uint64_t incoming, std::optional<bool> forced);
  ~DeferredImportIndexes();
  DeferredImportIndexes(const DeferredImportIndexes&) = delete;
  DeferredImportIndexes& operator=(const DeferredImportIndexes&) = delete;

  bool active() const { return !dropped_.empty(); }
  void restore();

 private:
  const db::AppDb& db_;
  std::vector<DeferredIndex> dropped_;
};

}  // namespace quillmar::import_commands
