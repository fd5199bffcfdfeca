#pragma once
// Writes a library file's changed pages to disk while a long write transaction goes on.
//
// A schema upgrade changes nearly every page of the file, and through the rollback
// journal those pages reach the file (in the system's page cache) long before the
// COMMIT, but the system writes them out only when the COMMIT's sync asks for them: that
// sync then waited for the whole library's worth of writes. A thread of this object
// asks the system every fraction of a second to start writing what has changed, so the
// sync at the COMMIT finds little left. It only starts writes (never waits for them and
// never syncs), so it changes nothing of what a crash can leave behind.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillmar::db {

class Connection;

class EarlyWriteback {
 public:
  // Finds the descriptor SQLite holds on the connection's main file and starts the
  // thread; without one (a memory database, no /proc) it does nothing.
  explicit EarlyWriteback(const Connection& conn);
  ~EarlyWriteback();
  EarlyWriteback(const EarlyWriteback&) = delete;
  EarlyWriteback& operator=(const EarlyWriteback&) = delete;

  // Ends the thread; called before the COMMIT, whose sync does the rest.
  void stop();

  bool running() const { return thread_.joinable(); }

 private:
  void run(int fd);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quillmar::db
