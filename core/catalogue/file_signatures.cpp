/*
 * Reads the size and modification time of files, stores them on asset rows, and compares or loads
 * the stored values in bulk. A refresh stats every file first and then updates all rows in one
 * transaction. The unchanged check sends the given signatures to SQLite in chunks and collects the
 * paths whose rows agree. Stored signatures under folders are read in up to four rowid parts, side
 * by side, and merged into StoredFileSignatures, a hash table over one shared text buffer. For an
 * in-memory library these two bulk reads use the database's own connection instead of private
 * ones.
 */
#include "core/catalogue/file_signatures.h"
#include "core/db/app_db.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <span>
#include <stdexcept>
#include <thread>

#include "core/db/path_ranges.h"
#include "core/db/query_settings.h"
#include "core/sqlite/sqlite.h"
#include "core/runtime/watch_paths.h"

namespace quillmar::db {
namespace {

// Soft-deleted rows don't match, and the resulting change count of 0 is what the refresh turns
// into an error.
constexpr std::string_view kRefreshSql =
    "UPDATE assets SET file_size = ?2, file_mtime = ?3, file_mtime_ns = ?4 "
    "WHERE path = ?1 AND deleted_at IS NULL";

constexpr std::string_view kUnchangedLabel = "unchanged_asset_paths_for_file_signatures";
constexpr std::string_view kWatchedLabel = "watched_asset_file_signatures";

// Points at a path inside the caller's list of items, so it is valid only while that list lives
// unchanged.
struct RefreshItem {
  const std::string* asset_path;
  FileSignature signature;
};

// Size and seconds have to be equal, and as NULL equals nothing in SQL, a row that lacks either is
// not reported as unchanged. Nanoseconds decide only when both sides have them: a stored NULL
// against 1700000000500000000 still matches, while 1700000000400000000 against that value does
// not.
constexpr SignatureQuery kUnchangedQuery{
    .columns = SignatureColumns::size_seconds_and_nanoseconds,
    .select_sql = "SELECT assets.path FROM assets JOIN input ON assets.path = input.path "
                  "AND assets.file_size = input.file_size AND assets.file_mtime = input.file_mtime "
                  "WHERE assets.deleted_at IS NULL AND (assets.file_mtime_ns IS NULL OR input.file_mtime_ns IS NULL "
                  "OR assets.file_mtime_ns = input.file_mtime_ns)",
    .prepare_error = "failed to prepare unchanged asset query: ",
    .bind_error = "failed to query unchanged assets: ",
    .read_error = "failed to read unchanged asset path: ",
};

// One statement per chunk: a VALUES table of the chunk's signatures, then the query's select.
std::string signature_query_sql(const SignatureQuery& query, std::size_t rows) {
  // The same flag sets the column names here and the number of values bind_signature binds, so the
  // two have to agree. Two rows with nanoseconds give "(?, ?, ?, ?), (?, ?, ?, ?)", which is eight
  // parameters.
  const bool with_ns = query.columns == SignatureColumns::size_seconds_and_nanoseconds;
  std::string sql = with_ns ? "WITH input(path, file_size, file_mtime, file_mtime_ns) AS (VALUES "
                            : "WITH input(path, file_size, file_mtime) AS (VALUES ";
  for (std::size_t i = 0; i < rows; ++i) {
    if (i > 0) sql += ", ";
    sql += with_ns ? "(?, ?, ?, ?)" : "(?, ?, ?)";
  }
  sql += ") ";
  sql += query.select_sql;
  return sql;
}

// index is the last parameter already bound and is carried from row to row. Starting at 0, the
// first row with nanoseconds takes 1 to 4 and the second 5 to 8. After a failed bind the later
// ones are skipped, and that first error is returned.
Result<void> bind_signature(Statement& stmt, int& index, const PathFileSignature& signature, SignatureColumns columns) {
  Result<void> bound = stmt.bind(++index, signature.path);
  if (bound) bound = stmt.bind(++index, signature.file_size);
  if (bound) bound = stmt.bind(++index, signature.file_mtime);
  if (bound && columns == SignatureColumns::size_seconds_and_nanoseconds) {
    bound = stmt.bind(++index, signature.file_mtime_ns);
  }
  return bound;
}

// One range of stored paths: ?1 <= path < ?2 (an equality is the range [F, F + "\0")).
// The range is taken from the path index alone and its rows are then read in row order:
// read in path order, the rows of a large library sit on pages all over the file, and
// which order the planner picks would depend on the statistics it has loaded.
constexpr std::string_view kStoredSignaturesSql =
    "SELECT assets.path, assets.file_size, assets.file_mtime, assets.file_mtime_ns, "
    QUILLMAR_ASSET_LACKS_ARTWORK_SQL
    " FROM assets LEFT JOIN artwork_cache ON artwork_cache.id = assets.artwork_id "
    "WHERE assets.rowid IN (SELECT rowid FROM assets WHERE path >= ?1 AND path < ?2 "
    "AND +rowid >= ?3 AND +rowid < ?4) "
    "AND assets.deleted_at IS NULL";

// Rows from here on are read in parts, each on a connection and thread of its own: the
// read of a large folder's rows takes as long as the walk of its files otherwise.
constexpr int64_t kRowsPerSignaturePart = 4096;
// The calling thread reads one part itself, so at most three threads are started.
constexpr int64_t kMaxSignatureParts = 4;

// The rows [first, last) of the rowid space.
struct RowidSpan {
  // These defaults serve a read that is not split, and the outer ends of one that is.
  int64_t first = std::numeric_limits<int64_t>::min();
  int64_t last = std::numeric_limits<int64_t>::max();
};

constexpr std::string_view kStoredSignaturesLabel = "stored_file_signatures_under";

// Runs one prepared statement over every root and then every file, limited to the given rowids.
// The unary plus on rowid in the SQL keeps SQLite from using those bounds for an index search,
// which leaves the path range to drive it. On an error, out keeps what was read so far, so the
// caller has to discard it.
Result<void> collect_stored_signatures(const Connection& conn, const std::vector<std::string>& roots,
                                       const std::vector<std::string>& files, StoredFileSignatures& out,
                                       RowidSpan rows = {}) {
  auto stmt = conn.prepare(kStoredSignaturesSql);
  if (!stmt) return err("failed to prepare stored signature query: " + stmt.error());
  // Roots and files share this loop. With 2 roots and 3 files, i = 0 and 1 are the roots, and i =
  // 2 to 4 are files[0] to files[2].
  for (std::size_t i = 0; i < roots.size() + files.size(); ++i) {
    const bool file = i >= roots.size();
    const FolderPathRange range = folder_path_range(file ? files[i - roots.size()] : roots[i]);
    // A string with a zero byte added is the very next one in byte order, so the first span holds
    // range.folder and nothing else. The other two cover what lies below it, one for each path
    // separator.
    const std::pair<std::string, std::string> spans[] = {
        {range.folder, range.folder + std::string(1, '\0')},
        {range.slash_low, range.slash_high},
        {range.backslash_low, range.backslash_high},
    };
    // A file has nothing below it, so it needs only the first span.
    for (const auto& [low, high] : std::span(spans).first(file ? 1 : 3)) {
      stmt->reset();
      if (auto bound = stmt->bind_all(low, high, rows.first, rows.last); !bound) {
        return err("failed to query stored signatures: " + bound.error());
      }
      while (true) {
        auto row = stmt->step();
        if (!row) return err("failed to read stored signature: " + row.error());
        if (!*row) break;
        // A path found under two overlapping roots is written again in place and still has one
        // entry.
        out.insert_or_assign(stmt->column_text(0), StoredFileSignature{.file_size = stmt->column_optional_i64(1),
                                                                       .file_mtime = stmt->column_optional_i64(2),
                                                                       .file_mtime_ns = stmt->column_optional_i64(3),
                                                                       .lacks_artwork = stmt->column_i64(4) != 0});
      }
    }
  }
  return ok();
}

// The locator of a row from its five locator columns (1 to 5), or nothing for a row
// without one. The version is checked first, so a wrong version is what gets reported.
Result<std::optional<portable_paths::PortableLocator>> signature_locator_from_row(const Statement& stmt) {
  // The column numbers fit the select in query_watched, where path is column 0 and the file size
  // follows the locator as column 6. A NULL version passes here and makes the count below fall
  // short if other locator columns are set.
  const auto version = stmt.column_optional_i64(5);
  if (version && *version != 1) return err(fmt::format("unsupported portable locator version: {}", *version));
  int present = 0;
  for (int column = 1; column <= 5; ++column) present += stmt.is_null(column) ? 0 : 1;
  if (present == 0) return std::optional<portable_paths::PortableLocator>();
  if (present != 5) return err("asset has an incomplete portable locator");
  portable_paths::PortableLocator locator;
  locator.root_uuid = stmt.column_text(1);
  locator.relative_path = stmt.column_text(2);
  locator.relative_path_key = stmt.column_text(3);
  locator.locator_hash = stmt.column_text(4);
  return std::optional<portable_paths::PortableLocator>(std::move(locator));
}

// Queries each folder in turn and gathers the rows in a map keyed by path. An asset below two
// nested folders therefore comes out once, and the result is sorted by path. One row with a bad
// locator fails the whole call.
Result<std::vector<WatchedAssetFileSignature>> query_watched(const Connection& conn,
                                                             const std::vector<std::string>& folders) {
  // INDEXED BY makes SQLite refuse the statement when it can't use that index, instead of quietly
  // scanning the table. A change to the WHERE clause or to the index can therefore surface as a
  // prepare error.
  const std::string sql =
      "SELECT path, root_uuid, relative_path, relative_path_key, locator_hash, locator_version, "
      "file_size, file_mtime, file_mtime_ns FROM assets INDEXED BY idx_assets_visible_path_prefix "
      "WHERE deleted_at IS NULL AND parse_status != 'placeholder' AND " +
      folder_path_range_condition("path", 1);
  std::map<std::string, WatchedAssetFileSignature> by_path;
  for (const auto& folder : folders) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return err("failed to prepare watched asset signature query: " + stmt.error());
    const auto range = folder_path_range(folder);
    // The order of these five values has to fit the parameters that folder_path_range_condition
    // numbers from 1.
    if (auto bound = stmt->bind_all(range.folder, range.slash_low, range.slash_high, range.backslash_low,
                                    range.backslash_high);
        !bound) {
      return err("failed to query watched asset signatures: " + bound.error());
    }
    while (true) {
      auto row = stmt->step();
      if (!row) return err("failed to read watched asset signature: " + row.error());
      if (!*row) break;
      auto locator = signature_locator_from_row(*stmt);
      if (!locator) return err(locator.error());
      WatchedAssetFileSignature signature{
          .path = stmt->column_text(0),
          .locator = std::move(*locator),
          .file_size = stmt->column_optional_i64(6),
          .file_mtime = stmt->column_optional_i64(7),
          .file_mtime_ns = stmt->column_optional_i64(8),
      };
      // A separate copy, because signature is moved into the map, its path included, in the same
      // call.
      std::string key = signature.path;
      by_path.insert_or_assign(std::move(key), std::move(signature));
    }
  }
  std::vector<WatchedAssetFileSignature> out;
  out.reserve(by_path.size());
  for (auto& [path, signature] : by_path) out.push_back(std::move(signature));
  return out;
}

Result<Connection> open_signature_connection(const std::filesystem::path& path) {
  // Every page is read once, so neither a memory map nor a large page cache pays back: a
  // few pages used over and over read 20,000 rows in a third of the time an 8 MiB cache
  // took to fill with fresh memory.
  auto conn = open_configured_read_connection(path, kStoredSignaturesLabel, MmapPolicy::Off);
  if (!conn) return err(conn.error());
  // SQLite reads a positive cache_size as pages and a negative one as KiB, so this is 128 pages
  // whatever the page size.
  if (auto small = conn->exec("PRAGMA cache_size = 128"); !small) return err(small.error());
  return conn;
}

// The rows split by rowid into parts of their own, the first read here and the others
// beside it. Each part is a read of its own: a row a writer moves meanwhile may be missed,
// and its file is then read again as a new one.
Result<void> collect_stored_signatures_in_parts(const std::filesystem::path& path,
                                                const std::vector<std::string>& roots,
                                                const std::vector<std::string>& files, StoredFileSignatures& out) {
  // This connection reads the rowid bounds and then the first part.
  auto conn = open_signature_connection(path);
  if (!conn) return err(conn.error());
  std::vector<RowidSpan> parts{RowidSpan{}};
  // Without roots there are only narrow single-path ranges to read, so the work stays in one part.
  if (!roots.empty()) {
    // A failure here, an empty table or a negative lowest rowid is not reported: parts keeps its
    // single default span and the read goes on unsplit. With low at 0 or more, high - low can't
    // overflow.
    if (auto stmt = conn->prepare("SELECT min(rowid), max(rowid) FROM assets"); stmt) {
      if (auto row = stmt->step(); row && *row && !stmt->is_null(0) && stmt->column_i64(0) >= 0) {
        const int64_t low = stmt->column_i64(0);
        const int64_t high = stmt->column_i64(1);
        // With rowids 1 to 10000, 9999 / 4096 + 1 gives 3 parts, and 9999 / 3 + 1 gives a step of
        // 3334, so the parts start at 1, 3335 and 6669. The split goes by rowid distance and not
        // by row count, so gaps left by removed rows make the parts uneven.
        const int64_t count = std::min(kMaxSignatureParts, (high - low) / kRowsPerSignaturePart + 1);
        const int64_t step = (high - low) / count + 1;
        parts.clear();
        for (int64_t i = 0; i < count; ++i) {
          // The outermost ends stay open, so a row added above high after the bounds were read
          // still falls into the last part.
          parts.push_back(RowidSpan{.first = i == 0 ? std::numeric_limits<int64_t>::min() : low + i * step,
                                    .last = i + 1 == count ? std::numeric_limits<int64_t>::max() : low + (i + 1) * step});
        }
      }
    }
  }
  struct Part {
    StoredFileSignatures found;
    Result<void> done = ok();
  };
  // Sized before the first thread starts and not resized after that, since the threads hold
  // references into it. Each thread writes only its own element, so no lock is needed.
  std::vector<Part> others(parts.size() - 1);
  std::vector<std::thread> readers;
  readers.reserve(others.size());
  for (std::size_t i = 0; i < others.size(); ++i) {
    // i is captured by value because the loop goes on changing it while the thread runs. The other
    // captures are references to locals, which is why the threads are joined below before this
    // function returns its result.
    readers.emplace_back([&, i] {
      // An exception that leaves a thread's function ends the program through std::terminate, so
      // it becomes the error of this part instead.
      try {
        auto own = open_signature_connection(path);
        others[i].done = own ? collect_stored_signatures(*own, roots, files, others[i].found, parts[i + 1])
                             : Result<void>(err(own.error()));
      } catch (const std::exception& error) {
        others[i].done = err(std::string("failed to read stored signatures: ") + error.what());
      }
    });
  }
  Result<void> done = collect_stored_signatures(*conn, roots, files, out, parts.front());
  // Joined before any result is looked at: returning early would destroy threads that are still
  // joinable, which also ends the program.
  for (std::thread& reader : readers) reader.join();
  if (!done) return done;
  for (Part& part : others) {
    if (!part.done) return part.done;
    // Merged on the calling thread once all readers are done. If two parts hold the same path, the
    // values of the later part win.
    part.found.for_each_entry([&](std::string_view stored, const StoredFileSignature& signature) {
      out.insert_or_assign(stored, signature);
    });
  }
  return ok();
}

}  // namespace

// Stores a new path's text at the end of texts_ and its offset and length in an entry, or
// overwrites the signature of a path already held. A slot holds the entry's index plus one, which
// is why readers subtract 1.
void StoredFileSignatures::insert_or_assign(std::string_view path, const StoredFileSignature& signature) {
  // At least half of the slots stay free, which slot_of needs to end its search. With 64 slots,
  // the 33rd entry gives 33 * 2 = 66 and doubles the table. Growing comes before the slot is
  // looked up, because it gives entries new slots.
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  const std::size_t slot = slot_of(path, std::hash<std::string_view>{}(path));
  if (slots_[slot] != kEmpty) {
    entries_[slots_[slot] - 1].signature = signature;
    return;
  }
  // The offset is the length of texts_ before this path is added, so the append has to come
  // afterwards.
  entries_.push_back(Entry{.offset = texts_.size(), .length = path.size(), .signature = signature});
  texts_.append(path);
  slots_[slot] = static_cast<uint32_t>(entries_.size());
}

// Treat the pointer as good only until the next insert_or_assign, which may append to entries_.
const StoredFileSignature* StoredFileSignatures::find(std::string_view path) const {
  // A table without entries may have no slots yet, and slot_of would then index into nothing.
  if (entries_.empty()) return nullptr;
  const std::size_t slot = slot_of(path, std::hash<std::string_view>{}(path));
  return slots_[slot] == kEmpty ? nullptr : &entries_[slots_[slot] - 1].signature;
}

// New paths are appended and known ones overwritten in place, so the position is that of the
// path's first insertion.
std::size_t StoredFileSignatures::position_of(std::string_view path) const {
  if (entries_.empty()) return npos;
  const std::size_t slot = slot_of(path, std::hash<std::string_view>{}(path));
  return slots_[slot] == kEmpty ? npos : slots_[slot] - 1;
}

// For paths the caller knows to be held; find is the form that allows for a missing one.
const StoredFileSignature& StoredFileSignatures::at(std::string_view path) const {
  const StoredFileSignature* found = find(path);
  if (found == nullptr) throw std::out_of_range("no stored signature for " + std::string(path));
  return *found;
}

// Returns the slot that holds path, or the free slot where it belongs. The mask works as a
// remainder because the slot count is 64 doubled some number of times: with 64 slots, hash 200
// starts at slot 8, tries 9, 10 and so on, and wraps from 63 to 0. The path text is compared
// because different paths can meet in one slot.
std::size_t StoredFileSignatures::slot_of(std::string_view path, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    if (slots_[slot] == kEmpty || text_of(entries_[slots_[slot] - 1]) == path) return slot;
  }
}

void StoredFileSignatures::grow() {
  slots_.assign(std::max<std::size_t>(slots_.size() * 2, 64), kEmpty);
  const std::size_t mask = slots_.size() - 1;
  // Only the slots are rebuilt. Entries keep their index, so positions handed out earlier still
  // hold, and as their paths are all different, the search for a free slot needs no text
  // comparison.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t slot = std::hash<std::string_view>{}(text_of(entries_[i])) & mask;
    while (slots_[slot] != kEmpty) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<uint32_t>(i + 1);
  }
}

// stat follows symbolic links, so the signature is that of the target file. A file that can't be
// read this way and one dated before 1970 both give nothing.
std::optional<FileSignature> file_signature(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const int64_t seconds = info.st_mtim.tv_sec;
  const int64_t nanos = info.st_mtim.tv_nsec;
  if (seconds < 0) return std::nullopt;
  FileSignature signature{.file_size = static_cast<int64_t>(info.st_size), .file_mtime = seconds, .file_mtime_ns = {}};
  constexpr int64_t kNanosPerSecond = 1'000'000'000;
  // Tests whether seconds * 1'000'000'000 + nanos fits into 64 bits without computing it first, as
  // signed overflow is undefined. The limit is about 9223372036 seconds; a later time keeps its
  // size and seconds and leaves the nanoseconds empty.
  if (seconds <= (std::numeric_limits<int64_t>::max() - nanos) / kNanosPerSecond) {
    signature.file_mtime_ns = seconds * kNanosPerSecond + nanos;
  }
  return signature;
}

Result<void> refresh_asset_file_signature(const AppDb& db, std::string_view asset_path,
                                          const std::filesystem::path& file_path) {
  return refresh_asset_file_signatures(db, {{std::string(asset_path), file_path}});
}

Result<void> refresh_asset_file_signatures(const AppDb& db,
                                           const std::vector<std::pair<std::string, std::filesystem::path>>& items) {
  if (items.empty()) return ok();
  // Every file is read before the lock is taken, so the lock is never held across
  // file-system access, and a missing file fails the call before anything is written.
  std::vector<RefreshItem> refreshed;
  refreshed.reserve(items.size());
  for (const auto& [asset_path, file_path] : items) {
    auto signature = file_signature(file_path);
    if (!signature) return err("failed to read refreshed asset file signature: " + file_path.string());
    // The update below dereferences this value for every item, so an item without it is refused
    // here.
    if (!signature->file_mtime_ns) {
      return err("failed to read high-resolution asset modification time: " + file_path.string());
    }
    // asset_path refers to the string inside items and not to a loop copy, so its address outlasts
    // this iteration.
    refreshed.push_back({&asset_path, *signature});
  }

  return db.with_connection([&](const Connection& conn) -> Result<void> {
    // One transaction covers the whole batch, and each error below returns before the commit.
    auto transaction = Transaction::begin(conn);
    if (!transaction) return err("failed to begin asset file signature refresh transaction: " + transaction.error());
    auto stmt = conn.prepare(kRefreshSql);
    if (!stmt) return err("failed to prepare asset file signature refresh: " + stmt.error());
    for (const auto& item : refreshed) {
      stmt->reset();
      Result<void> done = stmt->bind_all(*item.asset_path, item.signature.file_size, item.signature.file_mtime,
                                         *item.signature.file_mtime_ns);
      if (done) done = stmt->run();
      if (!done) return err("failed to refresh asset file signature: " + done.error());
      // SQLite counts a matched row as changed even when the new values equal the old ones, so 0
      // means that no active row has this path.
      if (conn.changes() == 0) {
        return err("active asset was not found while refreshing file signature: " + *item.asset_path);
      }
    }
    stmt = Statement();  // finalised before COMMIT
    if (auto committed = transaction->commit(); !committed) {
      return err("failed to commit asset file signature refresh transaction: " + committed.error());
    }
    return ok();
  });
}

// Adds to found without clearing it, so the matches of all chunks gather in one set and a path
// given twice appears once.
Result<void> collect_paths_by_file_signature(const Connection& conn, const std::vector<PathFileSignature>& signatures,
                                             const SignatureQuery& query, std::set<std::string>& found) {
  // SQLite limits the parameters of one statement, and each signature takes three or four. The
  // last chunk may be shorter, so the SQL is built anew for each chunk's own row count.
  for (std::size_t start = 0; start < signatures.size(); start += SIGNATURE_QUERY_CHUNK_SIZE) {
    const std::size_t count = std::min(SIGNATURE_QUERY_CHUNK_SIZE, signatures.size() - start);
    auto stmt = conn.prepare(signature_query_sql(query, count));
    if (!stmt) return err(std::string(query.prepare_error) + stmt.error());
    // Starts over for each chunk, as each one has a new statement whose parameters begin at 1.
    int index = 0;
    for (std::size_t i = start; i < start + count; ++i) {
      if (auto bound = bind_signature(*stmt, index, signatures[i], query.columns); !bound) {
        return err(std::string(query.bind_error) + bound.error());
      }
    }
    while (true) {
      auto row = stmt->step();
      if (!row) return err(std::string(query.read_error) + row.error());
      if (!*row) break;
      found.insert(stmt->column_text(0));
    }
  }
  return ok();
}

Result<std::set<std::string>> unchanged_asset_paths_for_file_signatures(
    const AppDb& db, const std::vector<PathFileSignature>& signatures) {
  std::set<std::string> found;
  if (signatures.empty()) return found;
  auto path = db.current_path();
  Result<void> collected;
  // A second connection would not see the data of an in-memory library.
  if (path == std::filesystem::path(":memory:")) {
    collected = db.with_connection(
        [&](const Connection& conn) { return collect_paths_by_file_signature(conn, signatures, kUnchangedQuery, found); });
  } else {
    // A private connection: a long import check never holds the shared read slot.
    auto conn = open_configured_read_connection(path, kUnchangedLabel, asset_query_mmap_policy());
    if (!conn) return err(conn.error());
    collected = collect_paths_by_file_signature(*conn, signatures, kUnchangedQuery, found);
  }
  if (!collected) return err(collected.error());
  return found;
}

// The C++ form of the rule in kUnchangedQuery, so the two should change together. A stored size of
// 5000 and time of 100 with no nanoseconds matches a file of 5000 bytes at second 100, whatever
// its nanoseconds. A stored size or time that is missing doesn't equal a given one.
bool stored_signature_matches(const StoredFileSignature& stored, const PathFileSignature& signature) {
  if (stored.file_size != signature.file_size || stored.file_mtime != signature.file_mtime) return false;
  return !stored.file_mtime_ns || !signature.file_mtime_ns || *stored.file_mtime_ns == *signature.file_mtime_ns;
}

Result<StoredFileSignatures> stored_file_signatures_under(const AppDb& db, const std::vector<std::string>& roots) {
  return stored_file_signatures_under(db, roots, {});
}

Result<StoredFileSignatures> stored_file_signatures_under(const AppDb& db, const std::vector<std::string>& roots,
                                                          const std::vector<std::string>& files) {
  StoredFileSignatures found;
  if (roots.empty() && files.empty()) return found;
  auto path = db.current_path();
  Result<void> collected;
  if (is_in_memory_path(path)) {
    collected =
        db.with_connection([&](const Connection& conn) { return collect_stored_signatures(conn, roots, files, found); });
  } else {
    // Private connections: a long read before an import never holds the shared read slot.
    collected = collect_stored_signatures_in_parts(path, roots, files, found);
  }
  // found may be partly filled after an error, and is dropped here instead of being returned.
  if (!collected) return err(collected.error());
  return found;
}

// A folder list that comes out of unique_watch_paths empty returns before a connection is asked
// for. Unlike the bulk reads above, this one runs as a single query pass on the connection
// with_read_connection provides.
Result<std::vector<WatchedAssetFileSignature>> watched_asset_file_signatures(const AppDb& db,
                                                                             const std::vector<std::string>& folders) {
  const auto unique = unique_watch_paths(folders);
  if (unique.empty()) return std::vector<WatchedAssetFileSignature>();
  return db.with_read_connection(kWatchedLabel,
                                 [&](const Connection& conn) { return query_watched(conn, unique); });
}

}  // namespace quillmar::db
