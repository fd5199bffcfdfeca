#pragma once
// Every connection to a library database is opened here, so all of them share the same
// settings: WAL journaling, a 30 s busy time-out, foreign keys, in-memory temporary
// storage, a page cache and memory map sized from the environment under the caller's
// MmapPolicy, and the SQL function and collation the schema relies on. Also: SQLite's
// NOCASE rules for in-memory comparisons, the busy retry rule and the query time-out
// wrapper.
#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {

// Advanced by the GUI backend to abandon running list and search queries; a query
// started at another generation is cancelled by `with_sqlite_timeout_ms`.
inline std::atomic<uint64_t> ASSET_QUERY_CANCEL_GENERATION{0};

// Whether a connection may map its file into memory, chosen by whoever opens it (the
// query engine's setting decides for library files: asset_query_mmap_policy).
// `FromEnvironment` maps as QUILLMAR_SQLITE_MMAP and QUILLMAR_SQLITE_MMAP_SIZE_MB say,
// never an in-memory database or a file on a network share; `Off` never maps.
enum class MmapPolicy { FromEnvironment, Off };

// Whether `path` names SQLite's in-memory database: ":memory:" compared component by
// component, so ":memory:/" counts too.
bool is_in_memory_path(const std::filesystem::path& path);

// Runs `sql` as a batch; a failure becomes `failure` with the SQLite error text in its
// one "{}".
Result<void> exec_or(const Connection& conn, std::string_view sql, std::string_view failure);

// A library file of at least this many bytes is "large": it gets the two extra sort
// indexes, the in-memory index is not used for it in memory mode, broad folder scopes
// get the default-order index, and the watcher skips discovering roots from every path.
inline constexpr uint64_t LARGE_DATABASE_BYTES = 4294967296ULL;

// Whether the file's size is at least `threshold` bytes; a file whose metadata cannot be
// read (":memory:" included) is not large.
bool is_large_database_file(const std::filesystem::path& path, uint64_t threshold = LARGE_DATABASE_BYTES);

// SQL functions of a floor above this one that every library connection carries (the
// search floor's ranking functions). That floor installs them when it is linked; every
// connection opened afterwards registers them, and a failure fails the opening.
struct ConnectionExtensions {
  Result<void> (*register_functions)(const Connection& conn) = nullptr;
};
void install_connection_extensions(const ConnectionExtensions* extensions);
const ConnectionExtensions* installed_connection_extensions();

// A read-write connection; the file is created when missing. `label` names the use of
// the connection in error texts ("database", "database maintenance", ...). A connection
// whose settings fail closes without folding its log into the file (see below).
Result<Connection> open_configured_connection(const std::filesystem::path& path, std::string_view label,
                                              MmapPolicy mmap);
// The same for a library file that must already exist: a missing file is an error and
// is never created (a library renamed or deleted meanwhile must not come back empty), and
// the path is never read as a URI.
Result<Connection> open_configured_existing_connection(const std::filesystem::path& path, std::string_view label,
                                                       MmapPolicy mmap);
// A read-only connection (query_only); a missing file is an error and is never created.
// It has no segment_cjk: SQL that calls it runs on read-write connections only.
Result<Connection> open_configured_read_connection(const std::filesystem::path& path, std::string_view label,
                                                   MmapPolicy mmap);
// The same without the connection's own mutex, for a connection that only one thread uses
// at a time (each column fetched through that mutex costs a scan of a million rows a
// measurable share of its time). Never hand it to two threads at once.
Result<Connection> open_configured_exclusive_read_connection(const std::filesystem::path& path,
                                                             std::string_view label, MmapPolicy mmap);

// A short write connection of a store's own on a library that must already exist (never
// created, never read as a URI), with the library's durability and its log's owner noted
// after each commit, so a killed run's log is still known as the file's own; none of the
// other configured settings. The error is SQLite's text or the setting that failed.
Result<Connection> open_store_write_connection(const std::filesystem::path& path, int busy_timeout_ms);

// Whether closing the connection folds its log into the file (SQLite's default, which
// also removes the log when it is the last connection). A road that opens a library for
// writing turns it off until it knows the library is sound: a log that is not the file's
// own would otherwise be written into it by the close of a failed opening.
void set_checkpoint_on_close(const Connection& conn, bool enabled);

// Whether a path lies on a network file system.
using NetworkFilesystemTest = std::function<bool(std::string_view path_bytes)>;

// The memory-map size for a database file in bytes (0: no mapping) under `mmap`, the
// variables read afresh on every call.
uint64_t sqlite_mmap_size_bytes(const std::filesystem::path& path, MmapPolicy mmap);
// The same with the network file-system test given, for callers with their own mount view.
uint64_t sqlite_mmap_size_bytes(const std::filesystem::path& path, MmapPolicy mmap,
                                const NetworkFilesystemTest& is_network);
// The cache_size pragma value (negative: KiB) for a memory-map size: half the mapping,
// kept between 128 MiB and 512 MiB.
int64_t sqlite_cache_size_for_mmap(uint64_t mmap_bytes);

// Per-connection pragmas one long job sets for as long as it runs (an import's page
// cache and WAL checkpoint interval, a migration's temporary store), with the values they
// replaced so the job can put them back: (name, value) in the order they were set.
using ConnectionPragmas = std::vector<std::pair<std::string, std::string>>;

// Sets each pragma after reading its current value; the first failure sets nothing more
// and puts back what was already changed. Returns the replaced values.
Result<ConnectionPragmas> set_connection_pragmas(const Connection& conn, const ConnectionPragmas& wanted);
// Sets them back, last first; a failure is only logged (the connection stays usable with
// the job's values).
void restore_connection_pragmas(const Connection& conn, const ConnectionPragmas& replaced);
// Runs `operation()` with `wanted` set for its length and the replaced values put back
// after it. Settings that cannot be made cost speed, not correctness: `operation` then
// runs with the connection's own, and `on_unset` (when given) hears why.
template <typename Operation>
auto with_connection_pragmas(const Connection& conn, const ConnectionPragmas& wanted, Operation&& operation,
                             const std::function<void(const std::string&)>& on_unset = nullptr)
    -> std::invoke_result_t<Operation&> {
  auto replaced = set_connection_pragmas(conn, wanted);
  if (!replaced && on_unset) on_unset(replaced.error());
  auto result = std::invoke(operation);
  if (replaced) restore_connection_pragmas(conn, *replaced);
  return result;
}

// SQLite's default page cache (about 2 MB), for jobs that read a whole database once:
// the large cache our connections keep makes such a pass several times slower.
inline constexpr const char* SCAN_PAGE_CACHE_SIZE = "-2000";

// The first row of "PRAGMA quick_check" ("ok" for a sound database), read with the scan
// page cache; the connection's cache size is put back afterwards (when it cannot be
// changed, the check runs with it as it is).
Result<std::string> quick_check_first_row(const Connection& conn);

// SQL "segment_cjk"(text): NULL gives NULL; other non-text values and invalid UTF-8
// fail the statement. Registering again replaces the earlier registration.
Result<void> register_segment_cjk_function(const Connection& conn);
// Collation "NATURALNOCASE": natural_sort::natural_nocase_cmp over the two operands,
// invalid UTF-8 read as U+FFFD.
Result<void> register_natural_nocase_collation(const Connection& conn);
// SQL "quillmar_parent_directory"(text): parent_directory_path of a TEXT argument; any
// other value, NULL included, and invalid UTF-8 fail the statement.
Result<void> register_parent_directory_function(const Connection& conn);

// Puts a space between CJK characters and around CJK runs so the full-text tokenizer
// sees each CJK character as a word: "abc中文def" gives "abc 中 文 def".
std::string segment_cjk(std::string_view text);

// SQLite's NOCASE comparison: bytes compared after folding ASCII capitals only.
std::strong_ordering sqlite_nocase_cmp(std::string_view a, std::string_view b);
// Substring test under the same folding; an empty needle is always contained.
bool sqlite_nocase_contains(std::string_view haystack, std::string_view needle);

// Whether an error text reports a locked or busy database.
bool is_sqlite_busy_error(std::string_view error);

using BusyRetrySleep = std::function<void(std::chrono::milliseconds)>;
void sleep_between_busy_attempts(std::chrono::milliseconds pause);

namespace detail {
// Writes the diagnostic line of a failed attempt that will be retried.
void report_busy_retry(uint32_t attempt, const std::string& error);
// The texts of a cancelled or overdue query.
std::string cancelled_query_message(std::string_view label);
std::string query_timeout_message(uint64_t timeout_ms);

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// Installs a progress handler on the connection for one query and removes it on
// destruction, whatever the outcome.
class QueryWatch {
 public:
  QueryWatch(const Connection& conn, uint64_t timeout_ms, uint64_t generation, bool watch_generation,
             SteadyNow now);
  ~QueryWatch();
  QueryWatch(const QueryWatch&) = delete;
  QueryWatch& operator=(const QueryWatch&) = delete;

  bool cancelled() const { return cancelled_; }
  bool timed_out() const { return timed_out_; }

 private:
  static int on_progress(void* self);

  sqlite3* handle_;
  std::chrono::steady_clock::time_point deadline_;
  uint64_t generation_;
  bool watch_generation_;
  SteadyNow now_;
  bool cancelled_ = false;
  bool timed_out_ = false;
};
}  // namespace detail

// Runs `operation` (returning Result<T>) under `mutex` up to `max_attempts` times
// (at least once), retrying only busy errors. Before each retry it writes
// "[Quillmar][db] retry_on_sqlite_busy attempt={} error={}" and sleeps 100 ms without
// holding the lock. The last result is returned unchanged.
template <typename Mutex, typename Operation>
auto retry_on_sqlite_busy(uint32_t max_attempts, Mutex& mutex, Operation&& operation,
                          const BusyRetrySleep& sleep = sleep_between_busy_attempts)
    -> std::invoke_result_t<Operation&> {
  for (uint32_t attempt = 1;; ++attempt) {
    auto result = [&] {
      std::lock_guard<Mutex> lock(mutex);
      return std::invoke(operation);
    }();
    if (result || attempt >= max_attempts || !is_sqlite_busy_error(result.error())) return result;
    detail::report_busy_retry(attempt, result.error());
    sleep(std::chrono::milliseconds(100));
  }
}

// Runs `operation(conn)` (returning Result<T>) with a deadline of `timeout_ms` (0: none)
// and, when `watch_generation` is set, cancellation by a change of
// ASSET_QUERY_CANCEL_GENERATION away from `generation`. A query already stale is not
// run. A stopped query gives the user's cancellation or time-out text; the connection
// stays usable.
template <typename Operation>
auto with_sqlite_timeout_ms(const Connection& conn, std::string_view label, uint64_t timeout_ms,
                            uint64_t generation, bool watch_generation, Operation&& operation,
                            detail::SteadyNow now = std::chrono::steady_clock::now)
    -> std::invoke_result_t<Operation&, const Connection&> {
  if (ASSET_QUERY_CANCEL_GENERATION.load() != generation) return err(detail::cancelled_query_message(label));
  if (timeout_ms == 0) return std::invoke(operation, conn);
  bool cancelled = false;
  bool timed_out = false;
  auto result = [&] {
    detail::QueryWatch watch(conn, timeout_ms, generation, watch_generation, std::move(now));
    auto outcome = std::invoke(operation, conn);
    cancelled = watch.cancelled();
    timed_out = watch.timed_out();
    return outcome;
  }();
  if (result) return result;
  if (cancelled) return err(detail::cancelled_query_message(label));
  if (timed_out) return err(detail::query_timeout_message(timeout_ms));
  return result;
}

}  // namespace quillmar::db
