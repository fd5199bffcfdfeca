// The similarity tables' statements, the vector encoding and the cosine scan.
#include "core/similarity/ai_search_embedding.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/base/clock.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::ai_search_embedding {

namespace {

constexpr float kEpsilon = std::numeric_limits<float>::epsilon();

constexpr std::string_view S1 =
    "SELECT COUNT(*) FROM assets WHERE deleted_at IS NULL AND parse_status != 'placeholder'";
constexpr std::string_view S2 =
    "SELECT COUNT(*) FROM asset_embedding WHERE model_version = ?1 AND dim = ?2 AND length(vec) > 0";
// The vector scan in two halves on one snapshot: the conditions on the stored vectors, read
// in one pass of their table (never through the model-version index, which every row
// shares), and the live-asset conditions, asked only for the hits that can be returned.
// Joined in one statement, SQLite makes one index search per vector, which costs several
// times the pass itself.
constexpr std::string_view S3_VECTORS =
    "SELECT asset_id, vec FROM asset_embedding NOT INDEXED "
    "WHERE (?1 IS NULL OR asset_id != ?1) AND dim = ?2 AND model_version = ?3 AND length(vec) > 0";
constexpr std::string_view S3_LIVE_ASSET =
    "SELECT path FROM assets WHERE id = ?1 AND deleted_at IS NULL AND parse_status != 'placeholder'";
constexpr std::string_view S4 =
    "SELECT assets.id, assets.path FROM assets WHERE assets.deleted_at IS NULL "
    "AND assets.parse_status != 'placeholder' AND NOT EXISTS ( SELECT 1 FROM asset_embedding "
    "WHERE asset_embedding.asset_id = assets.id AND asset_embedding.model_version = ?1 "
    "AND asset_embedding.dim = ?2 AND length(asset_embedding.vec) > 0 ) "
    "ORDER BY assets.imported_at DESC, assets.id ASC LIMIT ?3";
// S4 for the job after an import: assets that failed `?4` times or more are left out.
constexpr std::string_view S4_SKIPPING_FAILED =
    "SELECT assets.id, assets.path FROM assets WHERE assets.deleted_at IS NULL "
    "AND assets.parse_status != 'placeholder' AND NOT EXISTS ( SELECT 1 FROM asset_embedding "
    "WHERE asset_embedding.asset_id = assets.id AND asset_embedding.model_version = ?1 "
    "AND asset_embedding.dim = ?2 AND length(asset_embedding.vec) > 0 ) "
    "AND NOT EXISTS ( SELECT 1 FROM asset_embedding WHERE asset_embedding.asset_id = assets.id "
    "AND asset_embedding.fail_count >= ?4 ) "
    "ORDER BY assets.imported_at DESC, assets.id ASC LIMIT ?3";
constexpr std::string_view S5 = "SELECT id FROM assets WHERE id = ?1 OR path = ?1 LIMIT 1";
constexpr std::string_view S6 = "SELECT path FROM assets WHERE id = ?1";
constexpr std::string_view S7 =
    "SELECT asset_embedding.vec, asset_embedding.dim FROM asset_embedding "
    "JOIN assets ON assets.id = asset_embedding.asset_id "
    "WHERE (asset_embedding.asset_id = ?1 OR assets.path = ?1) AND asset_embedding.model_version = ?2 "
    "AND asset_embedding.dim = ?3 AND length(asset_embedding.vec) > 0 LIMIT 1";
constexpr std::string_view S8 =
    "INSERT INTO asset_embedding(asset_id, vec, dim, model_version, embedded_at, fail_count) "
    "VALUES (?1, ?2, ?3, ?4, ?5, 0) ON CONFLICT(asset_id) DO UPDATE SET vec = excluded.vec, "
    "dim = excluded.dim, model_version = excluded.model_version, embedded_at = excluded.embedded_at, "
    "fail_count = 0";
constexpr std::string_view S9 = "DELETE FROM ai_search_pending WHERE asset_id = ?1";
constexpr std::string_view S10 =
    "UPDATE asset_embedding SET fail_count = fail_count + 1, embedded_at = ?2 WHERE asset_id = ?1";
// After S10 changed nothing: the first failure of an asset that never had a row, kept in
// a row with an empty vector (which counts as unembedded everywhere).
constexpr std::string_view S10_FIRST_FAILURE =
    "INSERT INTO asset_embedding(asset_id, vec, dim, model_version, embedded_at, fail_count) "
    "VALUES (?1, X'', ?2, ?3, ?4, 1) ON CONFLICT(asset_id) DO NOTHING";
constexpr std::string_view S11 =
    "INSERT INTO ai_search_job(total, done, failed, started_at, updated_at, finished_at) "
    "VALUES (?1, 0, 0, ?2, ?2, NULL)";
constexpr std::string_view S12 =
    "UPDATE ai_search_job SET done = ?1, failed = ?2, updated_at = ?3, "
    "finished_at = CASE WHEN ?4 = 1 THEN ?3 ELSE finished_at END WHERE id = ?5";

std::int64_t as_sql(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

const auto kDim = static_cast<std::int64_t>(ACOUSTIC_EMBEDDING_DIM);

Result<std::int64_t> count(const db::Connection& conn, std::string_view sql, bool with_version) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return err(stmt.error());
  if (with_version) {
    if (auto bound = stmt->bind_all(ACOUSTIC_MODEL_VERSION, kDim); !bound) return err(bound.error());
  }
  auto row = stmt->step();
  if (!row) return err(row.error());
  return *row ? stmt->column_i64(0) : 0;
}

// The score of a stored vector of `query.size()` little-endian floats against the query,
// read in place (the BLOB need not be aligned).
float cosine_of_blob(std::span<const float> query, float query_norm, const unsigned char* blob) {
  float dot = 0.0f, squares = 0.0f;
  for (std::size_t i = 0; i < query.size(); ++i) {
    float value;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&value, blob + i * 4, 4);
    } else {
      std::uint32_t bits = 0;
      for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(blob[i * 4 + b]) << (8 * b);
      value = std::bit_cast<float>(bits);
    }
    dot += query[i] * value;
    squares += value * value;
  }
  const float norm = std::sqrt(squares);
  if (norm <= kEpsilon) return 0.0f;
  return dot / (query_norm * norm);
}

// A key whose unsigned order is the floats' total order (−0 below +0).
std::uint32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

Result<std::vector<float>> decode_blob_at(const db::Statement& stmt, int column) {
  const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt.get(), column));
  const int bytes = sqlite3_column_bytes(stmt.get(), column);
  return decode_vector(std::span<const unsigned char>(data, data == nullptr ? 0 : static_cast<std::size_t>(bytes)));
}

}  // namespace

std::uint64_t now_ms() {
  const auto since = clock::since_unix_epoch();
  if (!since) return 0;
  return clock::whole_ms(*since);
}

std::vector<unsigned char> encode_vector(std::span<const float> vector) {
  std::vector<unsigned char> blob(vector.size() * 4);
  for (std::size_t i = 0; i < vector.size(); ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(vector[i]);
    for (int b = 0; b < 4; ++b) blob[i * 4 + b] = static_cast<unsigned char>(bits >> (8 * b));
  }
  return blob;
}

Result<std::vector<float>> decode_vector(std::span<const unsigned char> blob) {
  if (blob.size() % 4 != 0) return err(fmt::format("invalid embedding byte length: {}", blob.size()));
  std::vector<float> vector(blob.size() / 4);
  for (std::size_t i = 0; i < vector.size(); ++i) {
    std::uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(blob[i * 4 + b]) << (8 * b);
    vector[i] = std::bit_cast<float>(bits);
  }
  return vector;
}

Result<void> upsert_embedding(const db::AppDb& db, std::string_view asset_id, std::span<const float> vector,
                              std::string_view model_version) {
  if (vector.size() != ACOUSTIC_EMBEDDING_DIM) {
    if (model_version == ACOUSTIC_MODEL_VERSION) {
      return err(fmt::format("embedding dim {} does not match {}", vector.size(), ACOUSTIC_EMBEDDING_DIM));
    }
    if (vector.empty()) return err(std::string("embedding vector is empty"));
  }
  const std::vector<unsigned char> blob = encode_vector(vector);
  const std::uint64_t now = now_ms();
  return db.with_connection([&](const db::Connection& conn) -> Result<void> {
    auto written = [&]() -> Result<void> {
      auto stmt = conn.prepare(S8);
      if (!stmt) return err(stmt.error());
      Result<void> bound = stmt->bind(1, asset_id);
      if (bound) bound = stmt->bind_blob(2, blob.data(), blob.size());
      if (bound) bound = stmt->bind(3, static_cast<std::int64_t>(vector.size()));
      if (bound) bound = stmt->bind(4, model_version);
      if (bound) bound = stmt->bind(5, as_sql(now));
      if (!bound) return err(bound.error());
      return stmt->run();
    }();
    if (!written) return err(fmt::format("failed to write similarity embedding: {}", written.error()));
    if (auto cleared = db::run_changes(conn, S9, asset_id); !cleared) {
      return err(fmt::format("failed to clear similarity pending row: {}", cleared.error()));
    }
    return {};
  });
}

Result<AiSearchIndexStats> index_stats(const db::AppDb& db) {
  return db.with_connection([&](const db::Connection& conn) -> Result<AiSearchIndexStats> {
    auto assets = count(conn, S1, false);
    if (!assets) return err(fmt::format("failed to count assets for similarity stats: {}", assets.error()));
    auto embedded = count(conn, S2, true);
    if (!embedded) return err(fmt::format("failed to count similarity embeddings: {}", embedded.error()));
    const std::int64_t c = std::max<std::int64_t>(*assets, 0);
    const std::int64_t e = std::max<std::int64_t>(*embedded, 0);
    AiSearchIndexStats stats;
    stats.model_version = std::string(ACOUSTIC_MODEL_VERSION);
    stats.total_assets = static_cast<std::uint64_t>(c);
    stats.embedded_assets = static_cast<std::uint64_t>(e);
    stats.pending_assets = c >= e ? static_cast<std::uint64_t>(c - e) : 0;
    stats.dim = ACOUSTIC_EMBEDDING_DIM;
    return stats;
  });
}

namespace {

// The scan's hits: every finite score with its id, the ids in one shared buffer so that a
// row costs no allocation of its own.
struct ScanHit {
  std::uint32_t key;  // the score's total-order key
  float score;
  std::size_t id_at, id_size;
  bool blob_id;  // an id stored as a BLOB joins only an asset id stored as the same BLOB
};

struct ScannedVectors {
  std::vector<ScanHit> hits;
  std::string ids;
  // Rows whose BLOB is no whole number of floats, in scan order.
  struct Misshapen {
    std::string id;
    bool blob_id;
    std::size_t bytes;
  };
  std::vector<Misshapen> misshapen;
  std::string_view id_of(const ScanHit& hit) const { return std::string_view(ids).substr(hit.id_at, hit.id_size); }
};

// Every stored vector the scan reads, scored; which of them belong to live assets is left
// for afterwards.
Result<ScannedVectors> scan_vectors(const db::Connection& conn, std::span<const float> query, float query_norm,
                                    const std::optional<std::string>& exclude_asset_id) {
  auto stmt = conn.prepare(S3_VECTORS);
  if (!stmt) return err(fmt::format("failed to prepare similarity vector scan: {}", stmt.error()));
  Result<void> bound = stmt->bind(1, exclude_asset_id);
  if (bound) bound = stmt->bind(2, static_cast<std::int64_t>(query.size()));
  if (bound) bound = stmt->bind(3, ACOUSTIC_MODEL_VERSION);
  if (!bound) return err(fmt::format("failed to scan similarity embeddings: {}", bound.error()));
  ScannedVectors out;
  while (true) {
    auto row = stmt->step();
    if (!row) return err(fmt::format("failed to read similarity embedding row: {}", row.error()));
    if (!*row) break;
    // A vector without an id joins no asset.
    const int id_type = sqlite3_column_type(stmt->get(), 0);
    if (id_type == SQLITE_NULL) continue;
    const bool blob_id = id_type == SQLITE_BLOB;
    const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
    const auto id_size = static_cast<std::size_t>(sqlite3_column_bytes(stmt->get(), 0));
    const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(stmt->get(), 1));
    const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt->get(), 1));
    if (bytes % 4 != 0) {
      out.misshapen.push_back({std::string(id == nullptr ? "" : id, id_size), blob_id, bytes});
      continue;
    }
    float score = 0.0f;
    if (bytes / 4 == query.size()) score = cosine_of_blob(query, query_norm, blob);
    if (!std::isfinite(score)) continue;
    out.hits.push_back(ScanHit{total_order_key(score), score, out.ids.size(), id_size, blob_id});
    if (id_size > 0) out.ids.append(id, id_size);
  }
  return out;
}

// The stored path of a live asset, or nothing.
class LiveAssets {
 public:
  static Result<LiveAssets> prepare(const db::Connection& conn) {
    auto stmt = conn.prepare(S3_LIVE_ASSET);
    if (!stmt) return err(fmt::format("failed to prepare similarity vector scan: {}", stmt.error()));
    return LiveAssets(std::move(*stmt));
  }
  Result<std::optional<std::string>> path_of(std::string_view id, bool blob_id) {
    stmt_.reset();
    auto bound = blob_id ? stmt_.bind_blob(1, id.data(), id.size()) : stmt_.bind(1, id);
    if (!bound) {
      return err(fmt::format("failed to scan similarity embeddings: {}", bound.error()));
    }
    auto row = stmt_.step();
    if (!row) return err(fmt::format("failed to read similarity embedding row: {}", row.error()));
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(stmt_.column_text(0));
  }

 private:
  explicit LiveAssets(db::Statement stmt) : stmt_(std::move(stmt)) {}
  db::Statement stmt_;
};

// The first `k` hits of live assets in the hits' total order (score, then id bytes): the
// order does not depend on which assets are live, so this is the top k of the joined rows. Hits
// are sorted a stretch at a time, only as far as the walk needs.
Result<std::vector<AiSearchResultDto>> visible_top_k(ScannedVectors& scanned, LiveAssets& live, std::size_t k) {
  auto& hits = scanned.hits;
  const auto before = [&](const ScanHit& a, const ScanHit& b) {
    if (a.key != b.key) return a.key > b.key;
    return scanned.id_of(a) < scanned.id_of(b);
  };
  std::vector<AiSearchResultDto> out;
  std::size_t sorted = 0;
  while (out.size() < k && sorted < hits.size()) {
    const std::size_t upto = std::min(hits.size(), std::max(2 * sorted, k));
    std::partial_sort(hits.begin() + static_cast<std::ptrdiff_t>(sorted),
                      hits.begin() + static_cast<std::ptrdiff_t>(upto), hits.end(), before);
    for (; sorted < upto && out.size() < k; ++sorted) {
      auto path = live.path_of(scanned.id_of(hits[sorted]), hits[sorted].blob_id);
      if (!path) return err(std::move(path.error()));
      if (!*path) continue;
      out.push_back(AiSearchResultDto{std::string(scanned.id_of(hits[sorted])), std::move(**path),
                                      std::string(RESULT_SOURCE), hits[sorted].score});
    }
    sorted = upto;
  }
  return out;
}

}  // namespace

Result<std::vector<AiSearchResultDto>> cosine_top_k_on(const db::Connection& conn, std::span<const float> query,
                                                       const std::optional<std::string>& exclude_asset_id,
                                                       std::size_t limit) {
  const std::size_t k = limit == 0 ? 1 : std::min(limit, MAX_TOP_K);
  float squares = 0.0f;
  for (float c : query) squares += c * c;
  const float query_norm = std::sqrt(squares);
  if (query.empty() || !(query_norm > kEpsilon)) return std::vector<AiSearchResultDto>{};

  // One snapshot for the vectors and the assets, as one joined statement would have.
  if (auto begun = conn.exec("SAVEPOINT similarity_scan"); !begun) {
    return err(fmt::format("failed to scan similarity embeddings: {}", begun.error()));
  }
  struct Release {
    const db::Connection& conn;
    ~Release() { (void)conn.exec("RELEASE similarity_scan"); }
  } release{conn};
  auto scanned = scan_vectors(conn, query, query_norm, exclude_asset_id);
  if (!scanned) return err(std::move(scanned.error()));
  auto live = LiveAssets::prepare(conn);
  if (!live) return err(std::move(live.error()));
  // A misshapen vector of a live asset fails the whole scan; those of other assets are
  // never read by the joined scan.
  for (const auto& row : scanned->misshapen) {
    auto path = live->path_of(row.id, row.blob_id);
    if (!path) return err(std::move(path.error()));
    if (*path) return err(fmt::format("invalid embedding byte length: {}", row.bytes));
  }
  return visible_top_k(*scanned, *live, k);
}

Result<std::vector<AiSearchResultDto>> cosine_top_k(const db::AppDb& db, std::span<const float> query,
                                                    const std::optional<std::string>& exclude_asset_id,
                                                    std::size_t limit) {
  float squares = 0.0f;
  for (float c : query) squares += c * c;
  if (query.empty() || !(std::sqrt(squares) > kEpsilon)) return std::vector<AiSearchResultDto>{};
  auto scan = [&](const db::Connection& conn) { return cosine_top_k_on(conn, query, exclude_asset_id, limit); };
  const auto path = db.current_path();
  if (db::is_in_memory_path(path)) return db.with_connection(scan);
  return db.with_search_read_connections(path, "similarity_scan", 1,
                                         [&](std::span<const db::Connection> conns) { return scan(conns[0]); });
}

Result<std::vector<PendingEmbedItem>> list_unembedded_assets(const db::AppDb& db, std::int64_t limit,
                                                             std::optional<std::int64_t> skip_failed_from) {
  return db.with_connection([&](const db::Connection& conn) -> Result<std::vector<PendingEmbedItem>> {
    auto stmt = conn.prepare(skip_failed_from ? S4_SKIPPING_FAILED : S4);
    if (!stmt) return err(fmt::format("failed to list unembedded assets: {}", stmt.error()));
    Result<void> bound = stmt->bind_all(ACOUSTIC_MODEL_VERSION, kDim, limit);
    if (bound && skip_failed_from) bound = stmt->bind(4, *skip_failed_from);
    if (!bound) return err(fmt::format("failed to scan unembedded assets: {}", bound.error()));
    std::vector<PendingEmbedItem> items;
    while (true) {
      auto row = stmt->step();
      if (!row) return err(fmt::format("failed to read unembedded asset: {}", row.error()));
      if (!*row) break;
      items.push_back({stmt->column_text(0), stmt->column_text(1)});
    }
    return items;
  });
}

Result<std::int64_t> create_job(const db::AppDb& db, std::uint64_t total, std::uint64_t now) {
  return db.with_connection([&](const db::Connection& conn) -> Result<std::int64_t> {
    if (auto done = db::run_changes(conn, S11, as_sql(total), as_sql(now)); !done) {
      return err(fmt::format("failed to create similarity job: {}", done.error()));
    }
    return conn.last_insert_rowid();
  });
}

Result<void> update_job(const db::AppDb& db, std::uint64_t done, std::uint64_t failed, std::uint64_t now,
                        bool finished, std::int64_t job_id) {
  return db.with_connection([&](const db::Connection& conn) -> Result<void> {
    auto changed =
        db::run_changes(conn, S12, as_sql(done), as_sql(failed), as_sql(now), std::int64_t{finished ? 1 : 0}, job_id);
    if (!changed) return err(fmt::format("failed to update similarity job: {}", changed.error()));
    return {};
  });
}

Result<void> record_failure(const db::AppDb& db, std::string_view asset_id) {
  const auto now = as_sql(now_ms());
  return db.with_connection([&](const db::Connection& conn) -> Result<void> {
    auto changed = db::run_changes(conn, S10, asset_id, now);
    if (changed && *changed == 0) {
      changed = db::run_changes(conn, S10_FIRST_FAILURE, asset_id, kDim, ACOUSTIC_MODEL_VERSION, now);
    }
    if (!changed) return err(fmt::format("failed to record similarity embed failure: {}", changed.error()));
    return {};
  });
}

Result<std::optional<std::string>> resolve_asset(const db::AppDb& db, std::string_view reference) {
  return db.with_connection([&](const db::Connection& conn) -> Result<std::optional<std::string>> {
    auto found = [&]() -> Result<std::optional<std::string>> {
      auto stmt = conn.prepare(S5);
      if (!stmt) return err(stmt.error());
      if (auto bound = stmt->bind(1, reference); !bound) return err(bound.error());
      auto row = stmt->step();
      if (!row) return err(row.error());
      if (!*row) return std::optional<std::string>();
      return std::optional<std::string>(stmt->column_text(0));
    }();
    if (!found) return err(fmt::format("failed to resolve asset id for similarity search: {}", found.error()));
    return found;
  });
}

Result<std::string> load_asset_path(const db::AppDb& db, std::string_view asset_id) {
  return db.with_connection([&](const db::Connection& conn) -> Result<std::string> {
    auto found = [&]() -> Result<std::string> {
      auto stmt = conn.prepare(S6);
      if (!stmt) return err(stmt.error());
      if (auto bound = stmt->bind(1, asset_id); !bound) return err(bound.error());
      auto row = stmt->step();
      if (!row) return err(row.error());
      if (!*row) return err(std::string("no asset with this id"));
      return stmt->column_text(0);
    }();
    if (!found) return err(fmt::format("failed to load source asset path: {}", found.error()));
    return found;
  });
}

Result<std::vector<float>> load_stored_vector(const db::AppDb& db, std::string_view reference) {
  return db.with_connection([&](const db::Connection& conn) -> Result<std::vector<float>> {
    auto stmt = conn.prepare(S7);
    if (!stmt) return err(fmt::format("failed to read source similarity embedding: {}", stmt.error()));
    if (auto bound = stmt->bind_all(reference, ACOUSTIC_MODEL_VERSION, kDim); !bound) {
      return err(fmt::format("failed to read source similarity embedding: {}", bound.error()));
    }
    auto row = stmt->step();
    if (!row) return err(fmt::format("failed to read source similarity embedding: {}", row.error()));
    if (!*row) return err(std::string("该素材尚未建立相似度索引"));
    if (stmt->column_i64(1) != kDim) return err(std::string("相似度索引维度不匹配，请重新建立索引"));
    return decode_blob_at(*stmt, 0);
  });
}

}  // namespace quillmar::ai_search_embedding
