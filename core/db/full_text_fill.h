#pragma once
// The full-text index of an upgrade filled on a thread of its own.
//
// Tokenizing every visible asset is the one large piece of an upgrade that needs nothing
// of the library's other tables, so it need not hold up the index builds and data moves
// that follow it. `start` reads the rows the index is to hold and hands them to a thread
// that builds the same index in a private temporary database (the library's own
// full-text script, then the rows in row order in one transaction). The migration goes
// on meanwhile; `finish` waits for the thread and copies the index's tables into the
// library.
//
// Threads: `start` and `finish` run on the migration's thread, which alone uses the
// library connection; `start` sends the rows through a bounded channel while the thread
// takes them. The thread alone uses the temporary database until it ends; `finish` reads
// it only after joining. Beyond the channel only the cancel flag and the handle to
// interrupt are shared.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "core/base/channel.h"
#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {

class BackgroundFullTextFill {
 public:
  // `assets_fts` must be freshly created and empty, with its default settings (the copy
  // carries none over), inside the caller's transaction. Reads its visible rows and
  // starts the thread; nullptr when there is no visible row (an empty index is already
  // filled). Until `finish` the index has no triggers: temporary ones note whether
  // `assets` changes where the index would follow it.
  static Result<std::unique_ptr<BackgroundFullTextFill>> start(const Connection& conn);

  // Stops a thread still running (its temporary database goes with it).
  ~BackgroundFullTextFill();
  BackgroundFullTextFill(const BackgroundFullTextFill&) = delete;
  BackgroundFullTextFill& operator=(const BackgroundFullTextFill&) = delete;

  // Waits for the thread and moves its index into `conn`'s `assets_fts`, in a savepoint
  // of the same transaction, then gives the index its triggers back. When `assets`
  // changed meanwhile or the thread failed, the index is filled in place from `assets`
  // instead, as the refill without a thread does. A transaction rolled back before
  // `finish` takes the temporary triggers with it.
  Result<void> finish(const Connection& conn);

 private:
  explicit BackgroundFullTextFill(Receiver<std::string> chunks);
  void run();
  Result<void> build();
  Result<void> copy_into(const Connection& conn) const;

  Receiver<std::string> chunks_;  // packed rows from `start`, taken by the thread
  Connection scratch_;           // the thread's temporary database
  std::atomic<bool> cancelled_{false};
  std::atomic<sqlite3*> running_{nullptr};  // the handle `~` interrupts while the thread works
  Result<void> built_;
  std::thread thread_;
};

}  // namespace quillmar::db
