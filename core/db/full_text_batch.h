#pragma once
// The full-text index of one batch of asset writes, brought up to date once at the end
// of the batch instead of row by row.
//
// Every statement that runs a trigger opens a statement savepoint, and FTS5 writes the
// terms it holds in memory out as a new segment at each savepoint. Through the triggers,
// a batch of N rows leaves N one-row segments, which the index then merges again and
// again. Here the three full-text triggers are dropped for the length of the caller's
// transaction; the entries of the rows the batch may change are removed up front (with
// the values the index holds, as the triggers would) and the entries of the visible rows
// among them are added at the end, each in one statement in row order, so the whole
// batch reaches the index as one or two segments.
//
// All of it happens inside the caller's transaction: `finish` puts the triggers back
// before the commit, and a rollback (of the transaction or by SQLite itself) takes the
// dropped triggers back with the rows, so no committed state lacks the triggers or holds
// an index that disagrees with the rows. Rolling back to a savepoint taken after `begin`
// is fine too: the rows it restores are among those `finish` enters.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/db/suspended_triggers.h"

namespace quillmar::db {

class Connection;

class BatchFullTextIndex {
 public:
  // Inside a transaction. `changing` are the rowids of existing rows the batch may write.
  // When all three triggers exist, drops them and removes the entries of the visible
  // rows among `changing`; otherwise does nothing, and the index is left to the triggers
  // that exist (a library without the full-text index).
  static Result<BatchFullTextIndex> begin(const Connection& conn, std::span<const int64_t> changing);

  // A row the batch wrote (inserted or updated).
  void wrote(int64_t rowid);

  // Adds the entries of the visible rows among those written and `changing`, with their
  // current values, and creates the triggers again from their stored text. Call it after
  // the last write and before the commit; without it the transaction must be rolled back.
  Result<void> finish(const Connection& conn);

 private:
  SuspendedTriggers triggers_;  // the three full-text triggers while the batch runs
  std::vector<int64_t> rows_;   // `changing`, then the rows written
};

}  // namespace quillmar::db
