// The similarity tables' statements, the vector encoding and the cosine scan.
#include "core/similarity/ai_search_embedding.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <thread>
#include <utility>

#include "core/base/clock.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/similarity/acoustic_comparison.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::ai_search_embedding {

namespace {

constexpr float kEpsilon = std::numeric_limits<float>::epsilon();

constexpr std::string_view S1 =
    "SELECT COUNT(*) FROM assets WHERE deleted_at IS NULL AND parse_status != 'placeholder'";
constexpr std::string_view S2 =
    "SELECT COUNT(*) FROM asset_embedding WHERE model_version = ?1 AND dim = ?2 AND length(vec) > 0";
// The vector scan in two halves on one snapshot: the stored vectors, read in one pass of
// their table (never through the model-version index, which every row shares), and the
// live-asset conditions, asked only for the hits that can be returned. Joined in one
// statement, SQLite makes one index search per vector, which costs several times the pass
// itself. The model is compared only when the index says some vector has another, and the
// excluded id and the empty vector are checked on the rows as they are read: evaluated by
// the statement on every row they cost a third of the pass. A large table is scanned in
// parts of its rows, each on a read connection and thread of its own, their snapshots all
// taken before any part starts.
constexpr std::string_view S3_VECTORS =
    "SELECT asset_id, vec FROM asset_embedding NOT INDEXED WHERE dim = ?1 AND rowid BETWEEN ?2 AND ?3";
constexpr std::string_view S3_VECTORS_OF_ANY_MODEL =
    "SELECT asset_id, vec FROM asset_embedding NOT INDEXED WHERE dim = ?1 AND rowid BETWEEN ?2 AND ?3 "
    "AND model_version = ?4";
// The vectors a large library's spread is measured on: every `?4`-th rowid.
constexpr std::string_view S3_SPREAD_SAMPLE =
    "SELECT vec FROM asset_embedding NOT INDEXED WHERE dim = ?1 AND rowid BETWEEN ?2 AND ?3 AND rowid % ?4 = 0";
constexpr std::string_view S3_SPREAD_SAMPLE_OF_ANY_MODEL =
    "SELECT vec FROM asset_embedding NOT INDEXED WHERE dim = ?1 AND rowid BETWEEN ?2 AND ?3 AND rowid % ?4 = 0 "
    "AND model_version = ?5";
// Two subqueries: min and max together in one would scan the whole table.
constexpr std::string_view S3_ROW_SPAN =
    "SELECT (SELECT min(rowid) FROM asset_embedding), (SELECT max(rowid) FROM asset_embedding)";
constexpr std::string_view S3_MODEL_BELOW = "SELECT 1 FROM asset_embedding WHERE model_version < ?1 LIMIT 1";
constexpr std::string_view S3_MODEL_ABOVE = "SELECT 1 FROM asset_embedding WHERE model_version > ?1 LIMIT 1";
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

float stored_float(const unsigned char* at) {
  if constexpr (std::endian::native == std::endian::little) {
    float value;
    std::memcpy(&value, at, 4);
    return value;
  } else {
    std::uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(at[b]) << (8 * b);
    return std::bit_cast<float>(bits);
  }
}

// The score of a stored vector of `query.size()` little-endian floats against the query,
// read in place (the BLOB need not be aligned); the sums run in component order.
float cosine_of_blob(std::span<const float> query, float query_norm, const unsigned char* blob) {
  float dot = 0.0f, squares = 0.0f;
  for (std::size_t i = 0; i < query.size(); ++i) {
    const float value = stored_float(blob + i * 4);
    dot += query[i] * value;
    squares += value * value;
  }
  const float norm = std::sqrt(squares);
  if (norm <= kEpsilon) return 0.0f;
  return dot / (query_norm * norm);
}

// How a scan scores a stored vector: the plain cosine, or the comparison against the
// library (see `library_similarity_top_k`), whose hits below the floor are left out.
struct Scorer {
  std::span<const float> query;
  float query_norm = 0.0f;
  std::optional<acoustic_comparison::Comparison> against_library;
  float floor = -std::numeric_limits<float>::infinity();

  // The row's score, or (against the library) −infinity when it cannot reach `at_least`.
  float score(const unsigned char* blob, float at_least) const {
    if (!against_library) return cosine_of_blob(query, query_norm, blob);
    std::array<float, acoustic_comparison::kComponents> stored;
    for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = stored_float(blob + i * 4);
    const auto score = against_library->score(stored, at_least);
    return score ? static_cast<float>(*score) : -std::numeric_limits<float>::infinity();
  }
};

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

// The best `k` hits of live assets in the hits' total order (score, then id bytes), kept
// while the scan runs. Hits above the bar wait unchecked; when they fill their buffer, the
// best of them are checked against the assets in order until `k` live ones are known, the
// k-th of those becomes the bar and everything below it goes. Whatever the order of the
// rows, a pass costs at most `k` asset lookups per buffer of hits above the bar, and
// memory for one buffer.
class TopLiveHits {
 public:
  TopLiveHits(LiveAssets& live, std::size_t k) : live_(live), k_(k), capacity_(std::max<std::size_t>(8 * k, 256)) {
    kept_.reserve(capacity_);
  }

  // A score this low can no longer be among the best: the row's id need not be read.
  bool below_bar(std::uint32_t key) const { return has_bar_ && key < bar_key_; }
  // The lowest score that can still be among the best.
  float bar_score() const { return has_bar_ ? bar_score_ : -std::numeric_limits<float>::infinity(); }

  Result<void> offer(std::uint32_t key, float score, std::string_view id, bool blob_id) {
    if (has_bar_ && (key < bar_key_ || (key == bar_key_ && !(id < std::string_view(bar_id_))))) return {};
    kept_.push_back(Hit{key, score, std::string(id), blob_id, false, {}});
    if (kept_.size() >= capacity_) return compact();
    return {};
  }

  Result<std::vector<AiSearchResultDto>> finish() {
    if (auto compacted = compact(); !compacted) return err(std::move(compacted.error()));
    std::vector<AiSearchResultDto> out;
    out.reserve(kept_.size());
    for (Hit& hit : kept_) {
      out.push_back(AiSearchResultDto{std::move(hit.id), std::move(hit.path), std::string(RESULT_SOURCE), hit.score});
    }
    return out;
  }

 private:
  struct Hit {
    std::uint32_t key;
    float score;
    std::string id;
    bool blob_id;  // an id stored as a BLOB joins only an asset id stored as the same BLOB
    bool live;     // checked, and its asset is live
    std::string path;
  };

  Result<void> compact() {
    std::sort(kept_.begin(), kept_.end(), [](const Hit& a, const Hit& b) {
      if (a.key != b.key) return a.key > b.key;
      return a.id < b.id;
    });
    std::size_t live_count = 0;
    for (Hit& hit : kept_) {
      if (live_count == k_) break;
      if (!hit.live) {
        auto path = live_.path_of(hit.id, hit.blob_id);
        if (!path) return err(std::move(path.error()));
        if (!*path) continue;
        hit.live = true;
        hit.path = std::move(**path);
      }
      if (&kept_[live_count] != &hit) kept_[live_count] = std::move(hit);
      ++live_count;
    }
    kept_.resize(live_count);
    if (live_count == k_) {
      has_bar_ = true;
      bar_key_ = kept_.back().key;
      bar_score_ = kept_.back().score;
      bar_id_ = kept_.back().id;
    }
    return {};
  }

  LiveAssets& live_;
  std::size_t k_;
  std::size_t capacity_;
  std::vector<Hit> kept_;
  bool has_bar_ = false;
  std::uint32_t bar_key_ = 0;
  float bar_score_ = 0.0f;
  std::string bar_id_;
};

// Rows whose BLOB is no whole number of floats, in scan order.
struct Misshapen {
  std::string id;
  bool blob_id;
  std::size_t bytes;
};

// Whether a stored vector has another model than the acoustic one, from the model index
// (two range searches, whatever the type of the odd value: numbers sort below text,
// BLOBs above).
Result<bool> other_model_stored(const db::Connection& conn) {
  for (std::string_view sql : {S3_MODEL_BELOW, S3_MODEL_ABOVE}) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return err(fmt::format("failed to prepare similarity vector scan: {}", stmt.error()));
    if (auto bound = stmt->bind(1, ACOUSTIC_MODEL_VERSION); !bound) {
      return err(fmt::format("failed to scan similarity embeddings: {}", bound.error()));
    }
    auto row = stmt->step();
    if (!row) return err(fmt::format("failed to read similarity embedding row: {}", row.error()));
    if (*row) return true;
  }
  return false;
}

// The id of the row the scan stands on, read only for a hit that can be kept; the excluded
// id is compared as SQL compares `asset_id != ?` (text with text: a BLOB never equals it).
class VectorRow {
 public:
  explicit VectorRow(sqlite3_stmt* row) : row_(row) {}
  // The id, unless the row has none or it is the excluded one.
  std::optional<std::string_view> id(const std::optional<std::string>& exclude_asset_id) {
    type_ = sqlite3_column_type(row_, 0);
    if (type_ == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row_, 0));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row_, 0));
    const std::string_view id(text == nullptr ? "" : text, text == nullptr ? 0 : size);
    if (exclude_asset_id && type_ == SQLITE_TEXT && id == *exclude_asset_id) return std::nullopt;
    return id;
  }
  bool blob_id() const { return type_ == SQLITE_BLOB; }

 private:
  sqlite3_stmt* row_;
  int type_ = SQLITE_NULL;
};

// Every stored vector the scan reads, scored and offered to the best hits; the misshapen
// ones are handed back, since only those of live assets fail the scan.
// The rows of the vector table from `first` to `last` rowid, both included.
struct RowSpan {
  std::int64_t first = std::numeric_limits<std::int64_t>::min();
  std::int64_t last = std::numeric_limits<std::int64_t>::max();
};

Result<std::vector<Misshapen>> scan_vectors(const db::Connection& conn, const Scorer& scorer,
                                            const std::optional<std::string>& exclude_asset_id, RowSpan rows,
                                            TopLiveHits& best) {
  const std::span<const float> query = scorer.query;
  const auto other_model = other_model_stored(conn);
  if (!other_model) return err(std::move(other_model.error()));
  auto stmt = conn.prepare(*other_model ? S3_VECTORS_OF_ANY_MODEL : S3_VECTORS);
  if (!stmt) return err(fmt::format("failed to prepare similarity vector scan: {}", stmt.error()));
  Result<void> bound = stmt->bind_all(static_cast<std::int64_t>(query.size()), rows.first, rows.last);
  if (bound && *other_model) bound = stmt->bind(4, ACOUSTIC_MODEL_VERSION);
  if (!bound) return err(fmt::format("failed to scan similarity embeddings: {}", bound.error()));
  std::vector<Misshapen> misshapen;
  VectorRow columns(stmt->get());
  while (true) {
    auto row = stmt->step();
    if (!row) return err(fmt::format("failed to read similarity embedding row: {}", row.error()));
    if (!*row) break;
    const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(stmt->get(), 1));
    const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt->get(), 1));
    if (bytes == 0) continue;
    if (bytes % 4 != 0) {
      // A vector without an id joins no asset.
      if (const auto id = columns.id(exclude_asset_id)) misshapen.push_back({std::string(*id), columns.blob_id(), bytes});
      continue;
    }
    float score = 0.0f;
    if (bytes / 4 == query.size()) score = scorer.score(blob, std::max(scorer.floor, best.bar_score()));
    if (!std::isfinite(score) || score < scorer.floor) continue;
    const std::uint32_t key = total_order_key(score);
    if (best.below_bar(key)) continue;
    const auto id = columns.id(exclude_asset_id);
    if (!id) continue;
    if (auto offered = best.offer(key, score, *id, columns.blob_id()); !offered) return err(std::move(offered.error()));
  }
  return misshapen;
}

}  // namespace

namespace {

// What one part of the scan found: its best live hits, or the first misshapen vector of a
// live asset among its rows.
struct PartAnswer {
  std::vector<AiSearchResultDto> hits;
  std::optional<std::string> misshapen_error;
};

Result<PartAnswer> scan_part(const db::Connection& conn, const Scorer& scorer,
                             const std::optional<std::string>& exclude_asset_id, RowSpan rows, std::size_t k) {
  auto live = LiveAssets::prepare(conn);
  if (!live) return err(std::move(live.error()));
  TopLiveHits best(*live, k);
  auto misshapen = scan_vectors(conn, scorer, exclude_asset_id, rows, best);
  if (!misshapen) return err(std::move(misshapen.error()));
  // A misshapen vector of a live asset fails the whole scan; those of other assets are
  // never read by the joined scan.
  for (const auto& row : *misshapen) {
    auto path = live->path_of(row.id, row.blob_id);
    if (!path) return err(std::move(path.error()));
    if (*path) return PartAnswer{{}, fmt::format("invalid embedding byte length: {}", row.bytes)};
  }
  auto hits = best.finish();
  if (!hits) return err(std::move(hits.error()));
  return PartAnswer{std::move(*hits), std::nullopt};
}

// One read transaction per connection, held until the scan ends.
class ScanSavepoints {
 public:
  ScanSavepoints() = default;
  ScanSavepoints(const ScanSavepoints&) = delete;
  ScanSavepoints& operator=(const ScanSavepoints&) = delete;
  ~ScanSavepoints() {
    for (const db::Connection* conn : held_) (void)conn->exec("RELEASE similarity_scan");
  }
  Result<void> begin(const db::Connection& conn) {
    if (auto begun = conn.exec("SAVEPOINT similarity_scan"); !begun) {
      return err(fmt::format("failed to scan similarity embeddings: {}", begun.error()));
    }
    held_.push_back(&conn);
    return {};
  }

 private:
  std::vector<const db::Connection*> held_;
};

// The first and last rowid of the vector table, read in the connection's transaction
// (which takes its snapshot); nothing for an empty table.
Result<std::optional<std::pair<std::int64_t, std::int64_t>>> stored_row_span(const db::Connection& conn) {
  auto stmt = conn.prepare(S3_ROW_SPAN);
  if (!stmt) return err(fmt::format("failed to prepare similarity vector scan: {}", stmt.error()));
  auto row = stmt->step();
  if (!row) return err(fmt::format("failed to read similarity embedding row: {}", row.error()));
  if (!*row || sqlite3_column_type(stmt->get(), 0) == SQLITE_NULL) {
    return std::optional<std::pair<std::int64_t, std::int64_t>>();
  }
  return std::optional(std::pair(stmt->column_i64(0), stmt->column_i64(1)));
}

// The parts of the rows: as many as there are connections, each of at least
// `min_rows_per_part` rowids; the first and the last reach past the ends, so rows written
// after the span was read still belong to one part.
std::vector<RowSpan> split_rows(std::optional<std::pair<std::int64_t, std::int64_t>> span, std::size_t connections,
                                std::size_t min_rows_per_part) {
  if (!span) return {RowSpan{}};
  const auto width = static_cast<__int128>(span->second) - span->first + 1;
  const auto by_size = width / static_cast<__int128>(std::max<std::size_t>(min_rows_per_part, 1));
  const auto parts = static_cast<std::size_t>(std::clamp<__int128>(by_size, 1, static_cast<__int128>(connections)));
  std::vector<RowSpan> out(parts);
  for (std::size_t i = 1; i < parts; ++i) {
    const auto boundary = static_cast<std::int64_t>(span->first + width * static_cast<__int128>(i) / parts);
    out[i - 1].last = boundary - 1;
    out[i].first = boundary;
  }
  return out;
}

// The parts' hits in one list: the hits' order, a row the parts both saw (moved between
// them by a write while their snapshots were taken) once, the best `k`.
std::vector<AiSearchResultDto> merge_parts(std::vector<PartAnswer>& answers, std::size_t k) {
  std::vector<AiSearchResultDto> all;
  for (PartAnswer& answer : answers) std::move(answer.hits.begin(), answer.hits.end(), std::back_inserter(all));
  std::sort(all.begin(), all.end(), [](const AiSearchResultDto& a, const AiSearchResultDto& b) {
    const std::uint32_t ka = total_order_key(a.score), kb = total_order_key(b.score);
    if (ka != kb) return ka > kb;
    return a.asset_id < b.asset_id;
  });
  const auto last = std::unique(all.begin(), all.end(), [](const AiSearchResultDto& a, const AiSearchResultDto& b) {
    return a.asset_id == b.asset_id && total_order_key(a.score) == total_order_key(b.score);
  });
  all.erase(last, all.end());
  if (all.size() > k) all.resize(k);
  return all;
}

// The spread of the library's stored acoustic vectors over one part of the rows (the
// query's own asset and soft-deleted ones included: they are sounds of this library too),
// from the rows whose rowid is a multiple of `stride`, read in the snapshot the scan then
// uses. Vectors of another length or with a component that is not finite are left out.
Result<acoustic_comparison::LibrarySpread> spread_of_part(const db::Connection& conn, RowSpan rows,
                                                          std::int64_t stride) {
  constexpr std::size_t dim = acoustic_comparison::kComponents;
  const auto other_model = other_model_stored(conn);
  if (!other_model) return err(std::move(other_model.error()));
  auto stmt = conn.prepare(*other_model ? S3_SPREAD_SAMPLE_OF_ANY_MODEL : S3_SPREAD_SAMPLE);
  if (!stmt) return err(fmt::format("failed to prepare similarity vector scan: {}", stmt.error()));
  Result<void> bound = stmt->bind_all(static_cast<std::int64_t>(dim), rows.first, rows.last, stride);
  if (bound && *other_model) bound = stmt->bind(5, ACOUSTIC_MODEL_VERSION);
  if (!bound) return err(fmt::format("failed to scan similarity embeddings: {}", bound.error()));
  acoustic_comparison::LibrarySpread spread;
  std::array<float, dim> stored;
  while (true) {
    auto row = stmt->step();
    if (!row) return err(fmt::format("failed to read similarity embedding row: {}", row.error()));
    if (!*row) break;
    const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(stmt->get(), 0));
    if (static_cast<std::size_t>(sqlite3_column_bytes(stmt->get(), 0)) != dim * 4) continue;
    bool finite = true;
    for (std::size_t i = 0; i < dim && finite; ++i) {
      stored[i] = stored_float(blob + i * 4);
      finite = std::isfinite(stored[i]);
    }
    if (finite) spread.add(acoustic_comparison::describe(stored));
  }
  return spread;
}

// The library's spread from all parts at once, each on its own connection and thread.
// A library of more rowids than LIBRARY_SPREAD_SAMPLE is measured on an even sample of about
// that many.
Result<acoustic_comparison::LibrarySpread> library_spread(std::span<const db::Connection> conns,
                                                          const std::vector<RowSpan>& parts,
                                                          std::optional<std::pair<std::int64_t, std::int64_t>> span) {
  std::int64_t stride = 1;
  if (span) {
    const auto width = static_cast<__int128>(span->second) - span->first + 1;
    stride = static_cast<std::int64_t>(
        std::clamp<__int128>(width / static_cast<__int128>(LIBRARY_SPREAD_SAMPLE), 1, std::numeric_limits<std::int64_t>::max()));
  }
  std::vector<Result<acoustic_comparison::LibrarySpread>> spreads(parts.size());
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      threads.emplace_back([&, i] { spreads[i] = spread_of_part(conns[i], parts[i], stride); });
    }
    spreads[0] = spread_of_part(conns[0], parts[0], stride);
  }
  acoustic_comparison::LibrarySpread library;
  for (auto& spread : spreads) {
    if (!spread) return err(std::move(spread.error()));
    library.merge(*spread);
  }
  return library;
}

Result<std::vector<AiSearchResultDto>> top_k_in_parts(std::span<const db::Connection> conns,
                                                      std::span<const float> query,
                                                      const std::optional<std::string>& exclude_asset_id,
                                                      std::size_t limit, std::size_t min_rows_per_part,
                                                      bool against_library) {
  const std::size_t k = limit == 0 ? 1 : std::min(limit, MAX_TOP_K);
  float squares = 0.0f;
  for (float c : query) squares += c * c;
  const float query_norm = std::sqrt(squares);
  if (conns.empty() || query.empty() || !(query_norm > kEpsilon)) return std::vector<AiSearchResultDto>{};
  Scorer scorer;
  scorer.query = query;
  scorer.query_norm = query_norm;

  // One snapshot for the vectors and the assets of a part, as one joined statement would
  // have; the parts' snapshots are all taken before the first part starts.
  ScanSavepoints savepoints;
  if (auto begun = savepoints.begin(conns[0]); !begun) return err(std::move(begun.error()));
  auto span = stored_row_span(conns[0]);
  if (!span) return err(std::move(span.error()));
  const std::vector<RowSpan> parts = split_rows(*span, conns.size(), min_rows_per_part);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (auto begun = savepoints.begin(conns[i]); !begun) return err(std::move(begun.error()));
    if (auto pinned = stored_row_span(conns[i]); !pinned) return err(std::move(pinned.error()));
  }
  if (against_library) {
    if (query.size() != acoustic_comparison::kComponents) return std::vector<AiSearchResultDto>{};
    for (float c : query) {
      if (!std::isfinite(c)) return std::vector<AiSearchResultDto>{};
    }
    auto spread = library_spread(conns, parts, *span);
    if (!spread) return err(std::move(spread.error()));
    scorer.against_library.emplace(
        acoustic_comparison::describe(std::span<const float, acoustic_comparison::kComponents>(query.data(), query.size())),
        spread->inverse_spread());
    scorer.floor = LIBRARY_SIMILARITY_FLOOR;
  }
  std::vector<Result<PartAnswer>> answers(parts.size());
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      threads.emplace_back(
          [&, i] { answers[i] = scan_part(conns[i], scorer, exclude_asset_id, parts[i], k); });
    }
    answers[0] = scan_part(conns[0], scorer, exclude_asset_id, parts[0], k);
  }
  std::vector<PartAnswer> found;
  for (auto& answer : answers) {
    if (!answer) return err(std::move(answer.error()));
    found.push_back(std::move(*answer));
  }
  // The first misshapen vector in row order fails the scan, as in one pass.
  for (const PartAnswer& part : found) {
    if (part.misshapen_error) return err(*part.misshapen_error);
  }
  return merge_parts(found, k);
}

// Both searches on a library file: several read connections for a large table.
Result<std::vector<AiSearchResultDto>> top_k(const db::AppDb& db, std::span<const float> query,
                                             const std::optional<std::string>& exclude_asset_id, std::size_t limit,
                                             bool against_library) {
  float squares = 0.0f;
  for (float c : query) squares += c * c;
  if (query.empty() || !(std::sqrt(squares) > kEpsilon)) return std::vector<AiSearchResultDto>{};
  const auto path = db.current_path();
  if (db::is_in_memory_path(path)) {
    return db.with_connection([&](const db::Connection& conn) {
      return top_k_in_parts(std::span<const db::Connection>(&conn, 1), query, exclude_asset_id, limit,
                            SCAN_ROWS_PER_PART, against_library);
    });
  }
  const std::size_t parts = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, SCAN_PARTS);
  return db.with_search_read_connections(path, "similarity_scan", parts, [&](std::span<const db::Connection> conns) {
    return top_k_in_parts(conns, query, exclude_asset_id, limit, SCAN_ROWS_PER_PART, against_library);
  });
}

}  // namespace

Result<std::vector<AiSearchResultDto>> cosine_top_k_in_parts(std::span<const db::Connection> conns,
                                                             std::span<const float> query,
                                                             const std::optional<std::string>& exclude_asset_id,
                                                             std::size_t limit, std::size_t min_rows_per_part) {
  return top_k_in_parts(conns, query, exclude_asset_id, limit, min_rows_per_part, false);
}

Result<std::vector<AiSearchResultDto>> library_similarity_top_k_in_parts(
    std::span<const db::Connection> conns, std::span<const float> query,
    const std::optional<std::string>& exclude_asset_id, std::size_t limit, std::size_t min_rows_per_part) {
  return top_k_in_parts(conns, query, exclude_asset_id, limit, min_rows_per_part, true);
}

Result<std::vector<AiSearchResultDto>> library_similarity_top_k_on(
    const db::Connection& conn, std::span<const float> query, const std::optional<std::string>& exclude_asset_id,
    std::size_t limit) {
  return top_k_in_parts(std::span<const db::Connection>(&conn, 1), query, exclude_asset_id, limit,
                        SCAN_ROWS_PER_PART, true);
}

Result<std::vector<AiSearchResultDto>> library_similarity_top_k(const db::AppDb& db, std::span<const float> query,
                                                                const std::optional<std::string>& exclude_asset_id,
                                                                std::size_t limit) {
  return top_k(db, query, exclude_asset_id, limit, true);
}

Result<std::vector<AiSearchResultDto>> cosine_top_k_on(const db::Connection& conn, std::span<const float> query,
                                                       const std::optional<std::string>& exclude_asset_id,
                                                       std::size_t limit) {
  return cosine_top_k_in_parts(std::span<const db::Connection>(&conn, 1), query, exclude_asset_id, limit,
                               SCAN_ROWS_PER_PART);
}

Result<std::vector<AiSearchResultDto>> cosine_top_k(const db::AppDb& db, std::span<const float> query,
                                                    const std::optional<std::string>& exclude_asset_id,
                                                    std::size_t limit) {
  return top_k(db, query, exclude_asset_id, limit, false);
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
