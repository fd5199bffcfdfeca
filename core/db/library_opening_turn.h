#pragma once
// Turns that processes take to make, upgrade or first open a library. Two windows started
// together on one home would otherwise both make the same file, or one would read the
// other's half-made file (locked, read-only, or not a library yet) and refuse it, upgrade
// it as an old one or set it aside as damaged. A turn is an advisory lock (flock) on one
// hidden file in the library's folder, held from the first look at the file to the end of
// its schema step; the system lets it go with its process, however that ends.
//
// A turn is housekeeping: where the lock file cannot be made (a folder the user may not
// write, a read-only drive) the road goes on without one and meets its own refusal.
#include <chrono>
#include <filesystem>
#include <functional>

#include "core/base/file_handle.h"

namespace quillmar::db {

// The lock file's name, in the folder of the libraries it orders.
inline constexpr const char* LIBRARY_OPENING_LOCK_NAME = ".quillmar-library-opening.lock";

class LibraryOpeningTurn {
 public:
  // Waits up to `patience` for the turn of the folder that holds `library`; `waiting` runs
  // once when another process holds it now (before the wait). A thread that holds the
  // turn of that folder already takes it again at once (an opening inside an opening).
  // After `patience` the road goes on without the turn.
  explicit LibraryOpeningTurn(const std::filesystem::path& library,
                              std::chrono::milliseconds patience = std::chrono::minutes(2),
                              const std::function<void()>& waiting = {});
  ~LibraryOpeningTurn();
  LibraryOpeningTurn(const LibraryOpeningTurn&) = delete;
  LibraryOpeningTurn& operator=(const LibraryOpeningTurn&) = delete;

  // Whether this turn holds the lock (false for an inner turn, a folder without a lock
  // file, or a wait that ran out).
  bool held() const { return fd_.valid(); }
  // Whether the turn had to wait for another holder.
  bool waited() const { return waited_; }

 private:
  UniqueFd fd_;
  std::filesystem::path lock_;
  bool waited_ = false;
};

}  // namespace quillmar::db
