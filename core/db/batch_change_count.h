#pragma once
// The change counter's row triggers of asset, tag and metadata value inserts, done once
// for a whole batch of asset writes.
//
// `meta.assets_version` moves by one for every asset row, tag row and metadata value row
// inserted, each through a trigger that updates `meta`: about eleven updates per imported
// file. For one batch the triggers are taken out inside the caller's transaction, the
// batch counts the rows it inserts into those tables, and `finish` moves the counter by
// that number at once and creates the triggers again, so the counter ends where the
// triggers would have left it. Only triggers whose stored text is exactly that one step
// per row are taken out (the tag and value triggers together, the asset one on its own);
// a library with other texts (or without them) keeps its triggers and their count is
// ignored. A rollback takes the dropped triggers back with the rows.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/db/suspended_triggers.h"

namespace quillmar::db {

class Connection;

// Whether a trigger's stored text is the counter's step for each row inserted into
// `table` and nothing else (white space aside).
bool is_plain_insert_counter_trigger(std::string_view sql, std::string_view name, std::string_view table);

class BatchChangeCount {
 public:
  // Inside a transaction: takes the tag and value triggers out when both are plain counter
  // steps, and the asset trigger when it is one.
  static Result<BatchChangeCount> begin(const Connection& conn);

  // True while the batch must count the tag and metadata value rows it inserts.
  bool active() const { return triggers_.active(); }

  // Rows inserted into `asset_tags` or `asset_metadata_values` that the transaction keeps.
  void add(int64_t rows) {
    if (active()) count_ += rows;
  }

  // True while the batch must count the asset rows it inserts.
  bool counts_asset_rows() const { return asset_trigger_.active(); }
  // Rows inserted into `assets` that the transaction keeps.
  void add_asset_rows(int64_t rows) {
    if (counts_asset_rows()) count_ += rows;
  }

  // Moves the counter by the rows added and creates the triggers again. Call it after the
  // last write and before the commit; without it the transaction must be rolled back.
  Result<void> finish(const Connection& conn);

 private:
  SuspendedTriggers triggers_;
  SuspendedTriggers asset_trigger_;
  int64_t count_ = 0;
};

}  // namespace quillmar::db
