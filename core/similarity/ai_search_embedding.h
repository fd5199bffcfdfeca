#pragma once
// The similarity tables of a library: one acoustic vector per asset (64 little-endian
// 32-bit floats, no header), the write-only job rows, failure counts, and the brute-force
// cosine top-k scan that answers a query. Every read filters on the model version and
// the dimension; a row holds a vector only when its BLOB is not empty.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
class Connection;
}  // namespace quillmar::db

namespace quillmar::ai_search_embedding {

inline constexpr std::string_view ACOUSTIC_MODEL_VERSION = "quillmar-acoustic-v1";
inline constexpr std::size_t ACOUSTIC_EMBEDDING_DIM = 64;
inline constexpr std::string_view RESULT_SOURCE = "acoustic";
// The most hits a query returns, and the number it returns when asked for none.
inline constexpr std::size_t MAX_TOP_K = 200;
// The job after an import leaves out assets that failed this many times; a job the user
// starts offers them again.
inline constexpr std::int64_t IMPORT_JOB_FAILURE_LIMIT = 3;

struct AiSearchResultDto {
  std::string asset_id;
  std::string path;
  std::string source;
  float score = 0.0f;
  bool operator==(const AiSearchResultDto&) const = default;
};

struct AiSearchIndexStats {
  std::string model_version;
  std::uint64_t total_assets = 0;
  std::uint64_t embedded_assets = 0;
  std::uint64_t pending_assets = 0;
  std::uint64_t dim = 0;
  bool operator==(const AiSearchIndexStats&) const = default;
};

struct PendingEmbedItem {
  std::string asset_id;
  std::string path;
  bool operator==(const PendingEmbedItem&) const = default;
};

// Milliseconds since the Unix epoch on the system clock; 0 before the epoch.
std::uint64_t now_ms();

// The BLOB form of a vector, and back (a length that is not a multiple of 4 is refused
// with "invalid embedding byte length: {}").
std::vector<unsigned char> encode_vector(std::span<const float> vector);
Result<std::vector<float>> decode_vector(std::span<const unsigned char> blob);

Result<void> upsert_embedding(const db::AppDb& db, std::string_view asset_id, std::span<const float> vector,
                              std::string_view model_version);
Result<AiSearchIndexStats> index_stats(const db::AppDb& db);
// Runs on a read connection of its own, so list pages, searches and writes go on meanwhile.
Result<std::vector<AiSearchResultDto>> cosine_top_k(const db::AppDb& db, std::span<const float> query,
                                                    const std::optional<std::string>& exclude_asset_id,
                                                    std::size_t limit);
// The scan itself on `conn` (what cosine_top_k runs once it has a connection).
Result<std::vector<AiSearchResultDto>> cosine_top_k_on(const db::Connection& conn, std::span<const float> query,
                                                       const std::optional<std::string>& exclude_asset_id,
                                                       std::size_t limit);
// A large library is scanned in up to SCAN_PARTS parts of at least SCAN_ROWS_PER_PART rows,
// one thread and read connection each.
inline constexpr std::size_t SCAN_PARTS = 4;
inline constexpr std::size_t SCAN_ROWS_PER_PART = 50'000;
// The scan in as many parts as `conns` (of at least `min_rows_per_part` rows), with the
// answers of one pass.
Result<std::vector<AiSearchResultDto>> cosine_top_k_in_parts(std::span<const db::Connection> conns,
                                                             std::span<const float> query,
                                                             const std::optional<std::string>& exclude_asset_id,
                                                             std::size_t limit, std::size_t min_rows_per_part);

// The score "Find Similar Sounds" shows (core/similarity/acoustic_comparison.h): each stored
// vector compared with the query where a change of level moves nothing, as a copy of it and
// as a sound of its kind, the latter measured against the spread of the library's stored
// vectors (read in the scan's own snapshot and parts). A copy scores about 0.9 or more. Hits below
// LIBRARY_SIMILARITY_FLOOR are not returned; a query that is not a whole acoustic vector
// finds nothing. Order and ties as in cosine_top_k. A library of more rows than
// LIBRARY_SPREAD_SAMPLE has its spread measured on the rows whose rowid is a multiple of
// (rowids ÷ LIBRARY_SPREAD_SAMPLE): about that many, spread evenly over the table.
inline constexpr float LIBRARY_SIMILARITY_FLOOR = 0.3f;
inline constexpr std::size_t LIBRARY_SPREAD_SAMPLE = 16'384;
Result<std::vector<AiSearchResultDto>> library_similarity_top_k(const db::AppDb& db, std::span<const float> query,
                                                                const std::optional<std::string>& exclude_asset_id,
                                                                std::size_t limit);
// The search's own scan in as many parts as `conns`, as cosine_top_k_in_parts.
Result<std::vector<AiSearchResultDto>> library_similarity_top_k_in_parts(
    std::span<const db::Connection> conns, std::span<const float> query,
    const std::optional<std::string>& exclude_asset_id, std::size_t limit, std::size_t min_rows_per_part);
Result<std::vector<AiSearchResultDto>> library_similarity_top_k_on(
    const db::Connection& conn, std::span<const float> query, const std::optional<std::string>& exclude_asset_id,
    std::size_t limit);

// The job's statements.
// Live assets without a vector, newest imports first. `skip_failed_from`: leave out
// assets whose failure count reached it.
Result<std::vector<PendingEmbedItem>> list_unembedded_assets(const db::AppDb& db, std::int64_t limit,
                                                             std::optional<std::int64_t> skip_failed_from = {});
Result<std::int64_t> create_job(const db::AppDb& db, std::uint64_t total, std::uint64_t now);
Result<void> update_job(const db::AppDb& db, std::uint64_t done, std::uint64_t failed, std::uint64_t now,
                        bool finished, std::int64_t job_id);
// Counts a failed attempt; an asset without a row gets one with an empty vector.
Result<void> record_failure(const db::AppDb& db, std::string_view asset_id);

// The query's statements.
Result<std::optional<std::string>> resolve_asset(const db::AppDb& db, std::string_view reference);
Result<std::string> load_asset_path(const db::AppDb& db, std::string_view asset_id);
Result<std::vector<float>> load_stored_vector(const db::AppDb& db, std::string_view reference);

}  // namespace quillmar::ai_search_embedding
