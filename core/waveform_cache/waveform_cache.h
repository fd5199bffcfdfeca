#pragma once
// The waveform cache database: a SQLite file beside each library database that keeps the
// display peaks computed for the library's audio files. Everything in it can be
// recomputed, so durability is relaxed (WAL, synchronous NORMAL) and a schema version
// other than the current one is re-initialised instead of refused.
//
// File: "<library stem>.waveform-cache.db" in the library file's folder (":memory:" for an
// in-memory library), with SQLite's "-wal" and "-shm" companions beside it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::waveform_cache {

inline constexpr std::string_view SCHEMA_FULL_VERSION = "2";
inline constexpr std::string_view CACHE_FILE_SUFFIX = ".waveform-cache.db";
inline constexpr std::string_view IN_MEMORY_PATH = ":memory:";
inline constexpr std::chrono::milliseconds DEFAULT_BUSY_TIMEOUT{30'000};

// Labels of the read-only connection in error texts, one per kind of read.
inline constexpr std::string_view LOOKUP_LABEL = "waveform cache lookup";
inline constexpr std::string_view BATCH_LOOKUP_LABEL = "waveform cache batch lookup";
inline constexpr std::string_view ANY_RESOLUTION_BATCH_LOOKUP_LABEL = "waveform cache any-resolution batch lookup";
inline constexpr std::string_view SIZE_LABEL = "waveform cache size";

// One stored waveform as written and as read back. On reading, `path` is the path the
// caller looked up, not the stored column.
struct WaveformCacheDto {
  std::string path;
  int64_t file_mtime = 0;  // whole seconds since the Unix epoch when the peaks were made
  int64_t file_size = 0;   // bytes then
  double duration = 0.0;
  int64_t sample_rate = 0;
  int64_t channels = 0;
  int64_t resolution = 0;  // the peak bins per channel the row is stored under
  std::string peaks_format = "u16";
  std::vector<unsigned char> peaks_blob;
  double peak_max = 1.0;

  bool operator==(const WaveformCacheDto&) const = default;
};

// What a file looks like on disk now.
struct WaveformCacheSignature {
  int64_t file_size = 0;
  int64_t file_mtime = 0;

  bool operator==(const WaveformCacheSignature&) const = default;
};

// One entry of a batch lookup. Rows keyed by asset are found by (asset id, content
// revision); rows keyed by path by `path`, checked against `signature` when verifying.
struct WaveformCacheCandidate {
  std::optional<WaveformCacheSignature> signature;
  std::string path;
  std::optional<std::string> asset_id;
  std::optional<std::string> content_revision;
};

// The stored peaks, not the file: summed blob bytes and rows over both tables.
struct WaveformCacheSize {
  uint64_t total_bytes = 0;
  uint64_t rows = 0;

  bool operator==(const WaveformCacheSize&) const = default;
};

// Any-resolution lookups never answer rows wider than this; each row's own target width
// is round(duration × 120) clamped to 300..1200, the adaptive peak width.
inline constexpr int64_t ANY_RESOLUTION_MAX_BINS = 1200;
inline constexpr int64_t ANY_RESOLUTION_MIN_BINS = 300;
inline constexpr int64_t ANY_RESOLUTION_BINS_PER_SECOND = 120;

// The cache file that belongs to a library database file. Never fails: a library file
// without a usable stem (none, not UTF-8, blank after trimming) gets "library".
std::filesystem::path waveform_cache_path_for_database(const std::filesystem::path& db_path);

// Settings of the read-write connection: the busy timeout (30 s unless given),
// incremental auto-vacuum, WAL, synchronous NORMAL, foreign keys, in-memory temporary
// storage, a 128 MiB page cache and a 256 MiB memory map. Runs before the schema is
// created so a new file gets incremental auto-vacuum from its first table on.
Result<void> configure_connection(const db::Connection& conn,
                                  std::chrono::milliseconds busy_timeout = DEFAULT_BUSY_TIMEOUT);

// A configured read-only (query_only) connection; a missing file is an error and is never
// created. `label` names the reader in the error text.
Result<db::Connection> open_read_connection(const std::filesystem::path& cache_path, std::string_view label);

// Whether sqlite_master holds an object of that type ("table", "index") and name.
Result<bool> sqlite_object_exists(const db::Connection& conn, std::string_view type, std::string_view name);

// Brings the schema to the current version. A complete current file is only inspected;
// anything else is (re)initialised in one immediate transaction, keeping every row.
Result<void> init_schema(const db::Connection& conn);

// Deletes the cache file of a library database and its "-wal" and "-shm" companions.
// Missing files are skipped; other failures are written to standard error and the next
// file is tried. Nothing to do for an in-memory library.
void remove_waveform_cache_bundle(const std::filesystem::path& db_path);

// An open waveform cache. Shared between threads by reference; every operation locks
// internally. Reads of a file-backed cache go through their own read-only connection so
// they can run while a write holds the read-write connection.
class WaveformCacheStore {
  struct Passkey {};

 public:
  // Opens, creating when missing, the cache that belongs to the library database file
  // (folders included). On error nothing stays open. `busy_timeout` bounds the wait for a
  // lock another connection holds.
  static Result<std::shared_ptr<WaveformCacheStore>> open_for_database(
      const std::filesystem::path& db_path, std::chrono::milliseconds busy_timeout = DEFAULT_BUSY_TIMEOUT);

  // The cache of a library being opened. The cache only holds what can be computed
  // again, so it never keeps the library from opening: a file recognisably our own cache
  // but damaged (a regular file that starts as every SQLite database does and that SQLite
  // calls corrupt or not a database) is deleted with its companions and made anew, once.
  // Anything else that cannot be opened (a folder in its place, a file of another kind,
  // missing rights, a lock held too long, a full disk) is kept as it is; one log line
  // says why and the store that comes back is `unavailable`. Never null.
  static std::shared_ptr<WaveformCacheStore> open_or_unavailable_for_database(
      const std::filesystem::path& db_path, std::chrono::milliseconds busy_timeout = DEFAULT_BUSY_TIMEOUT);

  // A store without a file, for a library whose cache cannot be opened: lookups find
  // nothing (the peaks are computed), renames and deletes have nothing to change, and
  // everything that needs the file (saves, size, prune, clear, the connections) fails
  // with `reason`, the user's text.
  static std::shared_ptr<WaveformCacheStore> unavailable(std::filesystem::path cache_path, std::string reason);

  WaveformCacheStore(Passkey, std::filesystem::path path, db::Connection write_connection);
  WaveformCacheStore(Passkey, std::filesystem::path path, std::string unavailable_reason);
  WaveformCacheStore(const WaveformCacheStore&) = delete;
  WaveformCacheStore& operator=(const WaveformCacheStore&) = delete;

  // The cache file's path, ":memory:" for an in-memory cache.
  const std::filesystem::path& path() const { return path_; }
  bool is_in_memory() const { return in_memory_; }
  // False for a store without a file (`unavailable`); then the reason, else empty.
  bool is_available() const { return unavailable_reason_.empty(); }
  const std::string& unavailable_reason() const { return unavailable_reason_; }

  // Write access: `operation(conn)` runs on the read-write connection under the write
  // lock. Every write, and every read of an in-memory cache, goes this way. A store
  // without a file runs nothing: a `Result` fails with its reason, any other answer is
  // the empty value.
  template <typename Operation>
  auto with_write_connection(Operation&& operation) const
      -> std::invoke_result_t<Operation&, const db::Connection&> {
    if (!is_available()) return without_file<std::invoke_result_t<Operation&, const db::Connection&>>();
    std::lock_guard lock(write_mutex_);
    return std::invoke(operation, write_connection_);
  }

  // Read access: an in-memory cache uses write access. A file cache runs `operation(conn)`
  // on the read-only connection under the read lock, opening that connection on first
  // use (and keeping it); when it cannot be opened the error is returned, nothing is kept
  // and the next read tries again. A store without a file answers as for writes.
  template <typename Operation>
  auto with_read_connection(std::string_view label, Operation&& operation) const
      -> std::invoke_result_t<Operation&, const db::Connection&> {
    if (!is_available()) return without_file<std::invoke_result_t<Operation&, const db::Connection&>>();
    if (in_memory_) return with_write_connection(std::forward<Operation>(operation));
    std::lock_guard lock(read_mutex_);
    if (!read_connection_) {
      auto opened = open_read_connection(path_, label);
      if (!opened) return err(opened.error());
      read_connection_ = std::move(*opened);
    }
    return std::invoke(operation, read_connection_);
  }

  // Writes one waveform: with both an asset id and a content revision the asset's row
  // (dropping the asset's rows of every other revision), otherwise the path's row. An
  // existing row of the same key is replaced. Atomic.
  Result<void> save(const WaveformCacheDto& row, const std::optional<std::string>& asset_id,
                    const std::optional<std::string>& content_revision) const;

  // The asset's row at `resolution` when both ids are given and it exists (no signature
  // check: the revision stands for the content), else the path's row whose stored size
  // and time equal the given ones.
  Result<std::optional<WaveformCacheDto>> get_one(const std::optional<std::string>& asset_id,
                                                  const std::optional<std::string>& content_revision,
                                                  int64_t resolution, std::string_view path, int64_t file_size,
                                                  int64_t file_mtime) const;

  // One answer per candidate, in order, at exactly `resolution`. With `verify`, a path's
  // row counts only when the candidate's signature equals the stored one. One query
  // error fails the whole batch. An empty list costs nothing.
  Result<std::vector<std::optional<WaveformCacheDto>>> get_batch(const std::vector<WaveformCacheCandidate>& candidates,
                                                                 int64_t resolution, bool verify) const;

  // As `get_batch`, each answer the stored row at most 1200 bins wide nearest to that
  // row's own target width (ties: the wider row).
  Result<std::vector<std::optional<WaveformCacheDto>>> get_batch_any_resolution(
      const std::vector<WaveformCacheCandidate>& candidates, bool verify) const;

  // Moves the cached peaks of a renamed file to its new path in both tables, atomically:
  // on failure nothing moved. Rows already stored under the new path belong to the file
  // the rename replaced, so they are dropped first. Rows keyed by asset keep their asset
  // id and revision.
  Result<void> rename_path(std::string_view old_path, std::string_view new_path) const;

  // Drops the cached peaks of one file: every row of the asset (when its id is known)
  // and every row stored under the path. Statement by statement: a failure keeps what
  // the earlier statements removed.
  Result<void> delete_asset(const std::optional<std::string>& asset_id, std::string_view path) const;

  // Drops every row whose path equals `exact` or lies in [first_low, first_high) or
  // [second_low, second_high) (byte-wise text order; the caller builds the bounds, so no
  // pattern characters are involved). Returns the rows removed from both tables; a
  // failure on the second table keeps the first table's deletions.
  Result<uint64_t> delete_under_path(std::string_view exact, std::string_view first_low, std::string_view first_high,
                                     std::string_view second_low, std::string_view second_high) const;

  // Drops every row last written more than `days` whole days ago and hands the freed
  // pages back to the file system; the rows removed. Statement by statement.
  Result<uint64_t> prune_older_than(uint32_t days) const;

  // Drops every row, then checkpoints the log and vacuums the file; the rows removed.
  // A failed compaction leaves the rows deleted.
  Result<uint64_t> clear_all() const;

  // Summed blob bytes and rows of both tables.
  Result<WaveformCacheSize> size_bytes() const;

  // Runs `routine()` while nothing can write through this store and no read-only
  // connection is open, so the caller can copy the cache files. The read-only connection
  // is closed first (the next read opens a new one); an in-memory cache and a store
  // without a file run the routine without locks.
  template <typename Routine>
  auto with_sync_snapshot(Routine&& routine) const -> std::invoke_result_t<Routine&> {
    if (in_memory_ || !is_available()) return std::invoke(routine);
    {
      std::lock_guard lock(read_mutex_);
      read_connection_.close();
    }
    std::lock_guard lock(write_mutex_);
    return std::invoke(routine);
  }

  // Whether the read-only connection is currently open.
  bool has_read_connection() const {
    std::lock_guard lock(read_mutex_);
    return static_cast<bool>(read_connection_);
  }

 private:
  // What an operation on the connections of a store without a file answers.
  template <typename Answer>
  Answer without_file() const {
    if constexpr (std::is_constructible_v<Answer, std::unexpected<std::string>>) {
      return err(unavailable_reason_);
    } else {
      return Answer{};
    }
  }

  std::filesystem::path path_;
  bool in_memory_ = false;
  std::string unavailable_reason_;
  mutable std::mutex write_mutex_;
  db::Connection write_connection_;
  mutable std::mutex read_mutex_;
  mutable db::Connection read_connection_;
};

}  // namespace quillmar::waveform_cache

namespace quillmar {
using waveform_cache::WaveformCacheStore;
}  // namespace quillmar
