#include "core/annotations/artwork_rows.h"
#include "core/db/app_db.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "core/base/hash.h"
#include "core/catalogue/asset_batch.h"
#include "core/base/fatal_error.h"

namespace quillmar::db {
namespace {

constexpr std::string_view kReadArtworkSql = "SELECT data, COALESCE(format, '') FROM artwork_cache WHERE hash = ?1";

constexpr std::string_view kReadScaledSql =
    "SELECT data, COALESCE(format, '') FROM scaled_artwork_cache WHERE hash = ?1 AND dimension = ?2";

constexpr std::string_view kWriteScaledSql =
    "INSERT OR REPLACE INTO scaled_artwork_cache (hash, dimension, data, format, created_at) "
    "VALUES (?1, ?2, ?3, ?4, datetime('now'))";

constexpr std::string_view kInsertArtworkSql = "INSERT OR IGNORE INTO artwork_cache (hash, data, format) VALUES (?1, ?2, ?3)";

constexpr std::string_view kLinkArtworkSql =
    "UPDATE assets SET artwork_id = (SELECT id FROM artwork_cache WHERE hash = ?1), artwork_len = ?2, "
    "updated_at = datetime('now') WHERE path = ?3";

constexpr std::string_view kAssetArtworkSql =
    "SELECT artwork_cache.data FROM assets LEFT JOIN artwork_cache ON assets.artwork_id = artwork_cache.id "
    "WHERE assets.path = ?1";

constexpr std::string_view kAssetArtworkBytesSql =
    "SELECT artwork_cache.data FROM assets LEFT JOIN artwork_cache ON assets.artwork_id = artwork_cache.id "
    "WHERE assets.path = ?1 AND assets.deleted_at IS NULL LIMIT 1";

constexpr std::string_view kCountMissingSql =
    "SELECT COUNT(*) FROM assets LEFT JOIN artwork_cache ON artwork_cache.id = assets.artwork_id "
    "WHERE assets.deleted_at IS NULL AND assets.parse_status != 'placeholder' AND " QUILLMAR_ASSET_LACKS_ARTWORK_SQL;

constexpr std::string_view kMissingPathsSql =
    "SELECT assets.path FROM assets LEFT JOIN artwork_cache ON artwork_cache.id = assets.artwork_id "
    "WHERE assets.deleted_at IS NULL AND assets.parse_status != 'placeholder' AND " QUILLMAR_ASSET_LACKS_ARTWORK_SQL;

// Size and whole seconds only; nanoseconds are not compared.
constexpr SignatureQuery kMissingForSignaturesQuery{
    .columns = SignatureColumns::size_and_seconds,
    .select_sql = "SELECT assets.path FROM assets "
                  "JOIN input ON assets.path = input.path AND assets.file_size = input.file_size "
                  "AND assets.file_mtime = input.file_mtime "
                  "LEFT JOIN artwork_cache ON artwork_cache.id = assets.artwork_id "
                  "WHERE assets.deleted_at IS NULL AND " QUILLMAR_ASSET_LACKS_ARTWORK_SQL,
    .prepare_error = "failed to prepare missing artwork query: ",
    .bind_error = "failed to query missing artwork assets: ",
    .read_error = "failed to read missing artwork asset path: ",
};

constexpr std::string_view kNoAsset = "未找到素材";

bool starts_with(std::span<const unsigned char> bytes, std::size_t offset, std::string_view magic) {
  if (bytes.size() < offset + magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

// The MIME type a data URL announces; unknown images are offered as JPEG, which is what
// most embedded cover art is.
std::string_view data_url_mime(std::string_view format) {
  if (format == "png") return "image/png";
  if (format == "gif") return "image/gif";
  if (format == "webp") return "image/webp";
  return "image/jpeg";
}

std::string base64(std::span<const unsigned char> bytes) {
  // EVP_EncodeBlock takes an int length: encode in whole 3-byte groups below that.
  constexpr std::size_t kBlock = (std::numeric_limits<int>::max() / 4) / 3 * 3;
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  for (std::size_t start = 0; start < bytes.size(); start += kBlock) {
    const std::size_t count = std::min(kBlock, bytes.size() - start);
    std::string part(4 * ((count + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(part.data()), bytes.data() + start,
                                       static_cast<int>(count));
    out.append(part.data(), static_cast<std::size_t>(length));
  }
  return out;
}

Result<void> bind_blob(Statement& stmt, int index, std::span<const unsigned char> bytes) {
  return stmt.bind_blob(index, bytes.data(), bytes.size());
}

// Reads one (blob, format) row of `sql` bound with the given parameters.
template <typename... Args>
Result<std::optional<StoredArtwork>> read_stored(const Connection& conn, std::string_view sql,
                                                 std::string_view prefix, const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return err(std::string(prefix) + stmt.error());
  if (auto bound = stmt->bind_all(args...); !bound) return err(std::string(prefix) + bound.error());
  auto row = stmt->step();
  if (!row) return err(std::string(prefix) + row.error());
  if (!*row) return std::optional<StoredArtwork>();
  return std::optional<StoredArtwork>(StoredArtwork{.data = stmt->column_blob(0), .format = stmt->column_text(1)});
}

void add_saturating(uint64_t& total, int64_t changes) {
  if (changes <= 0) return;
  const auto add = static_cast<uint64_t>(changes);
  total = total > std::numeric_limits<uint64_t>::max() - add ? std::numeric_limits<uint64_t>::max() : total + add;
}

}  // namespace

std::string artwork_hash(std::span<const unsigned char> bytes) { return hash::hex(hash::sha256(bytes)); }

std::string_view sniff_artwork_format(std::span<const unsigned char> bytes) {
  if (starts_with(bytes, 0, "\x89PNG")) return "png";
  if (starts_with(bytes, 0, "\xFF\xD8\xFF")) return "jpeg";
  if (starts_with(bytes, 0, "GIF8")) return "gif";
  if (bytes.size() >= 13 && starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) return "webp";
  return "unknown";
}

std::optional<std::string> blob_to_data_url(std::span<const unsigned char> bytes) {
  if (bytes.empty()) return std::nullopt;
  std::string url = "data:";
  url += data_url_mime(sniff_artwork_format(bytes));
  url += ";base64,";
  url += base64(bytes);
  return url;
}

Result<std::optional<StoredArtwork>> read_artwork_bytes(const AppDb& db, std::string_view hash) {
  return db.with_detail_read_connection("read_artwork_bytes", [&](const Connection& conn) {
    return read_stored(conn, kReadArtworkSql, "failed to read artwork bytes: ", hash);
  });
}

Result<std::optional<StoredArtwork>> read_scaled_artwork(const AppDb& db, std::string_view hash, int64_t dimension) {
  return db.with_detail_read_connection("read_scaled_artwork", [&](const Connection& conn) {
    return read_stored(conn, kReadScaledSql, "failed to read scaled artwork: ", hash, dimension);
  });
}

Result<void> write_scaled_artwork(const AppDb& db, std::string_view hash, int64_t dimension,
                                  std::span<const unsigned char> data, std::string_view format) {
  return db.with_connection([&](const Connection& conn) -> Result<void> {
    constexpr std::string_view kPrefix = "failed to write scaled artwork: ";
    auto stmt = conn.prepare(kWriteScaledSql);
    if (!stmt) return err(std::string(kPrefix) + stmt.error());
    Result<void> bound = stmt->bind(1, hash);
    if (bound) bound = stmt->bind(2, dimension);
    if (bound) bound = bind_blob(*stmt, 3, data);
    if (bound) bound = stmt->bind(4, format);
    if (!bound) return err(std::string(kPrefix) + bound.error());
    if (auto done = stmt->run(); !done) return err(std::string(kPrefix) + done.error());
    return ok();
  });
}

std::vector<Result<void>> upsert_shared_artwork(const AppDb& db, std::span<const unsigned char> data,
                                                std::span<const std::string> paths) {
  if (paths.empty()) return {};
  if (data.empty()) return std::vector<Result<void>>(paths.size(), ok());
  return db.with_connection([&](const Connection& conn) -> std::vector<Result<void>> {
    auto transaction = Transaction::begin(conn);
    if (!transaction) {
      return repeat_error_results(paths.size(), "failed to begin shared artwork transaction: " + transaction.error());
    }
    const std::string hash = artwork_hash(data);
    const auto length = static_cast<int64_t>(data.size());

    auto insert = conn.prepare(kInsertArtworkSql);
    Result<void> inserted = insert ? ok() : err(insert.error());
    if (inserted) inserted = insert->bind(1, hash);
    if (inserted) inserted = bind_blob(*insert, 2, data);
    if (inserted) inserted = insert->bind(3, sniff_artwork_format(data));
    if (inserted) inserted = insert->run();
    if (!inserted) return repeat_error_results(paths.size(), "failed to insert artwork: " + inserted.error());

    auto link = conn.prepare(kLinkArtworkSql);
    if (!link) return repeat_error_results(paths.size(), "failed to prepare artwork link: " + link.error());

    std::vector<Result<void>> results;
    results.reserve(paths.size());
    uint64_t changed = 0;
    for (const auto& path : paths) {
      link->reset();
      Result<void> linked = link->bind_all(hash, length, path);
      if (linked) linked = link->run();
      if (!linked) {
        results.push_back(err("failed to link artwork: " + linked.error()));
        continue;
      }
      const int64_t rows = conn.changes();
      add_saturating(changed, rows);
      // A path that names no asset has nothing showing the image; saying "done" would
      // tell the caller the artwork was set when it was not.
      results.push_back(rows > 0 ? ok() : err(std::string(kNoAsset)));
    }
    if (auto committed = transaction->commit(); !committed) {
      transaction->rollback();
      return repeat_error_results(paths.size(), "failed to commit shared artwork: " + committed.error());
    }
    if (changed > 0) {
      db.invalidate_asset_memory_index();
      db.schedule_asset_memory_index_prewarm("upsert_shared_artwork");
    }
    return results;
  });
}

std::vector<Result<void>> upsert_artwork_batch_inner(const AppDb& db, std::span<const ArtworkBatchItem> items) {
  if (items.empty()) return {};
  return db.with_connection([&](const Connection& conn) -> std::vector<Result<void>> {
    auto transaction = Transaction::begin(conn);
    if (!transaction) {
      return repeat_error_results(items.size(), "failed to begin artwork batch transaction: " + transaction.error());
    }
    auto insert = conn.prepare(kInsertArtworkSql);
    if (!insert) return repeat_error_results(items.size(), "failed to prepare artwork insert: " + insert.error());
    auto link = conn.prepare(kLinkArtworkSql);
    if (!link) return repeat_error_results(items.size(), "failed to prepare artwork link: " + link.error());

    std::vector<Result<void>> results;
    results.reserve(items.size());
    for (const auto& item : items) {
      if (item.data.empty()) {
        results.push_back(ok());
        continue;
      }
      const std::string hash = artwork_hash(item.data);
      insert->reset();
      Result<void> inserted = insert->bind(1, hash);
      if (inserted) inserted = bind_blob(*insert, 2, item.data);
      if (inserted) inserted = insert->bind(3, sniff_artwork_format(item.data));
      if (inserted) inserted = insert->run();
      if (!inserted) {
        results.push_back(err("failed to insert artwork: " + inserted.error()));
        continue;
      }
      link->reset();
      Result<void> linked = link->bind_all(hash, static_cast<int64_t>(item.data.size()), item.path);
      if (linked) linked = link->run();
      results.push_back(linked ? ok() : err("failed to link artwork: " + linked.error()));
    }
    if (auto committed = transaction->commit(); !committed) {
      transaction->rollback();
      return repeat_error_results(items.size(), "failed to commit artwork batch: " + committed.error());
    }
    return results;
  });
}

Result<std::optional<std::string>> asset_artwork_data_url(const AppDb& db, std::string_view path) {
  return db.with_detail_read_connection(
      "asset_artwork_data_url", [&](const Connection& conn) -> Result<std::optional<std::string>> {
        constexpr std::string_view kPrefix = "failed to read asset artwork: ";
        auto stmt = conn.prepare(kAssetArtworkSql);
        if (!stmt) return err(std::string(kPrefix) + stmt.error());
        if (auto bound = stmt->bind(1, path); !bound) return err(std::string(kPrefix) + bound.error());
        auto row = stmt->step();
        if (!row) return err(std::string(kPrefix) + row.error());
        if (!*row) return err(std::string(kPrefix) + "no asset has this path");
        return blob_to_data_url(stmt->column_blob(0));
      });
}

Result<std::optional<std::vector<unsigned char>>> asset_artwork_bytes_for_path(const AppDb& db,
                                                                                std::string_view path) {
  return db.with_detail_read_connection(
      "asset_artwork_bytes_for_path", [&](const Connection& conn) -> Result<std::optional<std::vector<unsigned char>>> {
        auto stmt = conn.prepare(kAssetArtworkBytesSql);
        if (!stmt) return err("failed to prepare asset artwork bytes query: " + stmt.error());
        if (auto bound = stmt->bind(1, path); !bound) return err("failed to read asset artwork bytes: " + bound.error());
        auto row = stmt->step();
        if (!row) return err("failed to read asset artwork bytes: " + row.error());
        if (!*row || stmt->is_null(0)) return std::optional<std::vector<unsigned char>>();
        return std::optional<std::vector<unsigned char>>(stmt->column_blob(0));
      });
}

Result<uint64_t> count_assets_missing_artwork(const AppDb& db) {
  return db.with_detail_read_connection("count_assets_missing_artwork", [](const Connection& conn) -> Result<uint64_t> {
    auto stmt = conn.prepare(kCountMissingSql);
    if (!stmt) return err("failed to count missing artwork: " + stmt.error());
    auto row = stmt->step();
    if (!row) return err("failed to count missing artwork: " + row.error());
    const int64_t count = *row ? stmt->column_i64(0) : 0;
    return count > 0 ? static_cast<uint64_t>(count) : 0;
  });
}

Result<std::vector<std::string>> asset_paths_missing_artwork_all(const AppDb& db) {
  return db.with_detail_read_connection(
      "asset_paths_missing_artwork_all", [](const Connection& conn) -> Result<std::vector<std::string>> {
        auto stmt = conn.prepare(kMissingPathsSql);
        if (!stmt) return err("failed to prepare missing artwork query: " + stmt.error());
        std::vector<std::string> paths;
        bool first = true;
        while (true) {
          auto row = stmt->step();
          if (!row) {
            return err((first ? "failed to query missing artwork assets: " : "failed to read missing artwork path: ") +
                       row.error());
          }
          first = false;
          if (!*row) return paths;
          paths.push_back(stmt->column_text(0));
        }
      });
}

Result<std::set<std::string>> asset_paths_missing_artwork_for_file_signatures_on(
    const Connection& conn, const std::vector<PathFileSignature>& signatures) {
  std::set<std::string> found;
  if (auto collected = collect_paths_by_file_signature(conn, signatures, kMissingForSignaturesQuery, found);
      !collected) {
    return err(collected.error());
  }
  return found;
}

Result<std::set<std::string>> asset_paths_missing_artwork_for_file_signatures(
    const AppDb& db, const std::vector<PathFileSignature>& signatures) {
  if (signatures.empty()) return std::set<std::string>();
  return db.with_detail_read_connection("asset_paths_missing_artwork_for_file_signatures", [&](const Connection& conn) {
    return asset_paths_missing_artwork_for_file_signatures_on(conn, signatures);
  });
}

}  // namespace quillmar::db
