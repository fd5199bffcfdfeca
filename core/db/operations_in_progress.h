#pragma once
// The folders that library operations of running processes write private files into.
//
// A killed backup, restore, push or pull leaves its hidden full-size copy behind, and the
// operation's own clean-up only finds it when the next one uses that folder again; the
// start-up clean-up knows just the database and sync folders. So each operation records
// its folder here, with its process id, before it writes there and forgets it when it
// ends; a later start cleans the recorded folders of processes that no longer run.
//
// The record is one text file in the support root, a line "<pid> <absolute folder>" per
// operation, rewritten atomically under an advisory lock that processes take in turn.
// Lines it cannot read (a hand-edited or damaged file) are dropped when it is next
// written. Recording is housekeeping: when it fails, the operation goes on as before.
#include <cstddef>
#include <filesystem>
#include <optional>

namespace quillmar::db {

// Where the record is kept; nothing when the support root cannot be made.
std::optional<std::filesystem::path> operations_in_progress_path();

// Records `folder` for this process while it lives (each instance its own line, so the
// same folder may be recorded by two operations at once). Never fails and never throws
// for the record's sake; failures are written to standard error.
class OperationFolderRecord {
 public:
  explicit OperationFolderRecord(const std::filesystem::path& folder);
  ~OperationFolderRecord();
  OperationFolderRecord(const OperationFolderRecord&) = delete;
  OperationFolderRecord& operator=(const OperationFolderRecord&) = delete;

 private:
  std::optional<std::filesystem::path> recorded_;
};

// The start-up clean-up: removes from every folder recorded by a process that no longer
// runs the stale private files of library operations (remove_stale_library_operation_files:
// those names only, of writers that no longer run), then forgets those lines. Lines of
// running processes stay; so does the line of a folder that cannot be listed now (a disk
// not mounted), up to a few, for a later start. Never fails; returns how many files went.
std::size_t remove_leftovers_of_recorded_operations();

}  // namespace quillmar::db
