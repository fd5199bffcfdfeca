#pragma once
// The change counter's row triggers of tag and metadata value inserts, done once for a
// whole batch of asset writes.
//
// `meta.assets_version` moves by one for every tag row and every metadata value row
// inserted, each through a trigger that updates `meta`: about ten updates per imported
// file. For one batch the two triggers are taken out inside the caller's transaction, the
// batch counts the rows it inserts into those tables, and `finish` moves the counter by
// that number at once and creates the triggers again, so the counter ends where the
// triggers would have left it. Only triggers whose stored text is exactly that one step
// per row are taken out; a library with other texts (or without them) keeps its triggers
// and the count is ignored. A rollback takes the dropped triggers back with the rows.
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
  // Inside a transaction: takes the two triggers out when both are plain counter steps.
  static Result<BatchChangeCount> begin(const Connection& conn);

  // True while the batch must count the tag and metadata value rows it inserts.
  bool active() const { return triggers_.active(); }

  // Rows inserted into `asset_tags` or `asset_metadata_values` that the transaction keeps.
  void add(int64_t rows) {
    if (active()) count_ += rows;
  }

  // Moves the counter by the rows added and creates the triggers again. Call it after the
  // last write and before the commit; without it the transaction must be rolled back.
  Result<void> finish(const Connection& conn);

 private:
  SuspendedTriggers triggers_;
  int64_t count_ = 0;
};

}  // namespace quillmar::db
