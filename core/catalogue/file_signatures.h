#pragma once
// File signatures: the size and modification time of an audio file as the catalogue
// stores them on its asset row (`file_size`, `file_mtime` in whole seconds,
// `file_mtime_ns` in nanoseconds). Here: reading a signature from disk, storing a fresh
// one after a file changed under its asset, telling the import which files are already
// catalogued unchanged, and handing the folder watcher the stored signatures of
// everything under its folders.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/catalogue/asset_batch.h"  // PortableLocator
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
class Connection;
}

namespace quillmar::db {

// A file's signature as read from the file system (symbolic links followed).
struct FileSignature {
  int64_t file_size = 0;
  int64_t file_mtime = 0;  // whole seconds since the Unix epoch, fraction dropped
  // Nanoseconds since the Unix epoch; absent when the value does not fit 64 bits.
  std::optional<int64_t> file_mtime_ns;

  bool operator==(const FileSignature&) const = default;
};

// Nothing when the file cannot be examined or its modification time lies before the
// epoch. Never fails otherwise.
std::optional<FileSignature> file_signature(const std::filesystem::path& path);

// One file the import is about to read, with the signature it has on disk now.
struct PathFileSignature {
  std::string path;
  int64_t file_size = 0;
  int64_t file_mtime = 0;
  // When given and the stored row has nanoseconds too, they must be equal as well, so a
  // same-size rewrite within one second is not taken for unchanged.
  std::optional<int64_t> file_mtime_ns;
};

// The stored signature of one visible asset, as the folder watcher compares it.
struct WatchedAssetFileSignature {
  std::string path;
  std::optional<portable_paths::PortableLocator> locator;
  std::optional<int64_t> file_size;
  std::optional<int64_t> file_mtime;
  std::optional<int64_t> file_mtime_ns;

  bool operator==(const WatchedAssetFileSignature&) const = default;
};

// A look-up by signature binds 3 or 4 values per signature; 300 signatures per statement
// keep each statement at 1200 parameters at most.
inline constexpr std::size_t SIGNATURE_QUERY_CHUNK_SIZE = 300;

// Which fields of each signature a look-up puts into its input table.
enum class SignatureColumns {
  size_and_seconds,              // input(path, file_size, file_mtime)
  size_seconds_and_nanoseconds,  // input(path, file_size, file_mtime, file_mtime_ns)
};

// One look-up of files by their signatures on disk.
struct SignatureQuery {
  SignatureColumns columns = SignatureColumns::size_seconds_and_nanoseconds;
  // Follows the input table ("WITH input(…) AS (VALUES …) "); each row's first column is a path.
  std::string_view select_sql;
  // What an error says before the database's own text: preparing, binding, reading a row.
  std::string_view prepare_error;
  std::string_view bind_error;
  std::string_view read_error;
};

// Runs `query` over `signatures` in statements of at most SIGNATURE_QUERY_CHUNK_SIZE
// signatures each and adds the paths it names to `found`.
Result<void> collect_paths_by_file_signature(const Connection& conn, const std::vector<PathFileSignature>& signatures,
                                             const SignatureQuery& query, std::set<std::string>& found);

// Re-reads the signature of `file_path` and stores it on the non-deleted asset row whose
// path is `asset_path` (the two differ for a portable asset whose file has moved).
Result<void> refresh_asset_file_signature(const AppDb& db, std::string_view asset_path,
                                          const std::filesystem::path& file_path);
// The same for (asset path, file path) pairs: every file is read before the database is
// touched, and all rows are written in one transaction or none is.
Result<void> refresh_asset_file_signatures(const AppDb& db,
                                           const std::vector<std::pair<std::string, std::filesystem::path>>& items);

// The given paths whose non-deleted asset row stores exactly the given size and seconds
// (and nanoseconds, where both sides have them). Runs on a read connection of its own
// (the write connection for an in-memory database).
Result<std::set<std::string>> unchanged_asset_paths_for_file_signatures(const AppDb& db,
                                                                        const std::vector<PathFileSignature>& signatures);

// SQL: the asset row (with `artwork_cache` LEFT JOINed on its `artwork_id`) has no
// usable artwork. A macro so that constant query texts can be put together from it.
#define QUILLMAR_ASSET_LACKS_ARTWORK_SQL                                                      \
  "(assets.artwork_id IS NULL OR assets.artwork_len <= 0 OR artwork_cache.id IS NULL "         \
  "OR artwork_cache.data IS NULL OR length(artwork_cache.data) <= 0)"

// The stored signature of one non-deleted asset, as the import's two look-ups before it
// reads any file need it: the unchanged filter and the missing-artwork list.
struct StoredFileSignature {
  std::optional<int64_t> file_size;
  std::optional<int64_t> file_mtime;
  std::optional<int64_t> file_mtime_ns;
  bool lacks_artwork = false;  // no stored artwork with data

  bool operator==(const StoredFileSignature&) const = default;
};

// Stored path -> its stored signature, filled once and then only looked up. The paths sit
// end to end in one buffer and an open-addressing table points at them: a library's
// worth of rows costs a few allocations instead of two a row, each look-up touches a
// slot and the path it names, and the whole is freed at once.
class StoredFileSignatures {
 public:
  // Enters the signature of `path`; a path entered before gets the new signature.
  void insert_or_assign(std::string_view path, const StoredFileSignature& signature);
  // The stored signature of exactly this path text, or nullptr.
  const StoredFileSignature* find(std::string_view path) const;
  // Where exactly this path text was entered among the paths (see for_each_path), or
  // npos.
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t position_of(std::string_view path) const;
  // The signature entered at `position` (as position_of gives it); it must be one.
  const StoredFileSignature& signature_at(std::size_t position) const { return entries_[position].signature; }
  // The stored signature of the path; std::out_of_range when it has none.
  const StoredFileSignature& at(std::string_view path) const;
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Calls `visit` with every stored path, in the order they were entered.
  template <typename Visit>
  void for_each_path(Visit&& visit) const {
    for (const Entry& entry : entries_) visit(text_of(entry));
  }
  // Calls `visit` with every stored path and its signature, in the order they were entered.
  template <typename Visit>
  void for_each_entry(Visit&& visit) const {
    for (const Entry& entry : entries_) visit(text_of(entry), entry.signature);
  }

 private:
  struct Entry {
    std::size_t offset = 0;  // of the path in texts_
    std::size_t length = 0;
    StoredFileSignature signature;
  };
  static constexpr uint32_t kEmpty = 0;  // a slot holds an entry's position plus one

  std::string_view text_of(const Entry& entry) const { return {texts_.data() + entry.offset, entry.length}; }
  // The slot where `path` is, or the empty slot where it would go.
  std::size_t slot_of(std::string_view path, std::size_t hash) const;
  void grow();

  std::string texts_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;  // a power of two of them, at most half used
};

// Whether the file on disk has the stored signature: size and seconds equal, and the
// nanoseconds too where both sides know them. A NULL stored size or time never matches.
bool stored_signature_matches(const StoredFileSignature& stored, const PathFileSignature& signature);

// Every non-deleted asset stored as one of `roots` or under one of them (the import's
// requested paths), read once in path order through the path index: one pass instead of
// a join per chunk of files. A root "/" reads every absolute path.
Result<StoredFileSignatures> stored_file_signatures_under(const AppDb& db, const std::vector<std::string>& roots);
// The same for `roots`, and for `files` the assets stored as exactly one of them: a file
// holds no other asset, so its two ranges of paths below it need no reading.
Result<StoredFileSignatures> stored_file_signatures_under(const AppDb& db, const std::vector<std::string>& roots,
                                                          const std::vector<std::string>& files);

// The stored signatures of every visible asset that is one of `folders` or lies under
// one of them, each asset once, ordered by path.
Result<std::vector<WatchedAssetFileSignature>> watched_asset_file_signatures(const AppDb& db,
                                                                             const std::vector<std::string>& folders);

}  // namespace quillmar::db
