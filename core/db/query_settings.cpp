/*
 * Reads the query engine's settings from environment variables, builds the diagnostics of an
 * answered page, runs the two visible-asset queries and derives a folder name from a stored path.
 * The time-out getters share one reader and differ only in variable name and default. No state is
 * kept between calls, so two reads around a change of the environment can disagree.
 */
#include "core/base/utf8.h"
#include "core/db/query_settings.h"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>

#include "core/base/text.h"

namespace quillmar::db {

namespace {

// The WHERE clause is repeated in the existence query below; both must define a visible asset
// alike, or a count of 0 could go with an existence answer of true.
constexpr std::string_view kCountVisibleAssetsSql =
    "SELECT COUNT(*)\n"
    "  FROM assets\n"
    "  WHERE deleted_at IS NULL AND parse_status != 'placeholder'";

constexpr std::string_view kVisibleAssetsExistSql =
    "SELECT EXISTS(\n"
    "  SELECT 1\n"
    "  FROM assets\n"
    "  WHERE deleted_at IS NULL AND parse_status != 'placeholder'\n"
    "  LIMIT 1\n"
    ")";

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Accepts digits only, so trimming is left to the caller. Nothing is returned for a value that
// does not fit, instead of a wrapped one.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text) {
  // One sign at most is removed; in "++5" the second '+' reaches the digit test and fails it.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, a digit 5 passes and gives exactly the 64-bit maximum, while a digit 6
    // lowers the limit to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

AssetQueryBackendMode asset_query_backend_mode() {
  const char* raw = std::getenv("QUILLMAR_ASSET_QUERY_BACKEND");
  // The null test has to come first, because getenv returns null for an unset variable.
  if (!raw || !utf8::is_valid(raw)) return AssetQueryBackendMode::Sql;
  const std::string value = text::ascii_lowercase(text::trim_unicode_white_space(raw));
  if (value == "auto") return AssetQueryBackendMode::Auto;
  if (value == "memory" || value == "ram") return AssetQueryBackendMode::Memory;
  return AssetQueryBackendMode::Sql;
}

MmapPolicy asset_query_mmap_policy() {
  // Auto is treated like Memory here: the mapping is off even though the engine has yet to choose.
  return asset_query_backend_mode() == AssetQueryBackendMode::Sql ? MmapPolicy::FromEnvironment : MmapPolicy::Off;
}

uint64_t timeout_ms_from_env(const char* name, uint64_t fallback) {
  const char* raw = std::getenv(name);
  if (!raw || !utf8::is_valid(raw)) return fallback;
  // The fallback replaces only a failed parse; a parsed 0 is a value and passes through.
  return parse_unsigned_decimal(text::trim_unicode_white_space(raw)).value_or(fallback);
}

uint64_t asset_query_timeout_ms() {
  return timeout_ms_from_env("QUILLMAR_ASSET_QUERY_TIMEOUT_MS", DEFAULT_ASSET_QUERY_TIMEOUT_MS);
}

uint64_t asset_memory_index_timeout_ms() {
  return timeout_ms_from_env("QUILLMAR_ASSET_MEMORY_INDEX_TIMEOUT_MS", DEFAULT_ASSET_MEMORY_INDEX_TIMEOUT_MS);
}

uint64_t asset_sort_query_timeout_ms() {
  return timeout_ms_from_env("QUILLMAR_ASSET_SORT_QUERY_TIMEOUT_MS", DEFAULT_ASSET_SORT_QUERY_TIMEOUT_MS);
}

uint64_t asset_fts_query_timeout_ms() {
  return timeout_ms_from_env("QUILLMAR_ASSET_FTS_QUERY_TIMEOUT_MS", DEFAULT_ASSET_FTS_QUERY_TIMEOUT_MS);
}

uint64_t asset_index_warming_sql_timeout_ms() {
  return timeout_ms_from_env("QUILLMAR_ASSET_INDEX_WARMING_SQL_TIMEOUT_MS", DEFAULT_ASSET_INDEX_WARMING_SQL_TIMEOUT_MS);
}

AssetQueryDiagnosticsDto asset_query_diagnostics(std::string backend, std::chrono::steady_clock::time_point started,
                                                 std::optional<uint64_t> index_version, std::optional<bool> used_fts,
                                                 std::optional<std::string> fallback_reason) {
  // Takes the current instant here and leaves the arithmetic to the variant below, which gives the
  // same result for the same inputs.
  return asset_query_diagnostics_at(std::move(backend), started, std::chrono::steady_clock::now(), index_version,
                                    used_fts, std::move(fallback_reason));
}

AssetQueryDiagnosticsDto asset_query_diagnostics_at(std::string backend, std::chrono::steady_clock::time_point started,
                                                    std::chrono::steady_clock::time_point now,
                                                    std::optional<uint64_t> index_version,
                                                    std::optional<bool> used_fts,
                                                    std::optional<std::string> fallback_reason) {
  // A clock that seems to run backwards gives 0 rather than a wrapped value.
  uint64_t elapsed = 0;
  if (now > started) {
    // The cast drops the fraction, so 1.9 ms is reported as 1 and anything under a millisecond as
    // 0.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
    elapsed = ms > 0 ? static_cast<uint64_t>(ms) : 0;
  }
  return AssetQueryDiagnosticsDto{.index_version = index_version,
                                  .backend = std::move(backend),
                                  .fallback_reason = std::move(fallback_reason),
                                  .elapsed_ms = elapsed,
                                  .used_fts = used_fts};
}

Result<int64_t> count_visible_assets(const Connection& conn) {
  auto value = conn.query_i64(kCountVisibleAssetsSql);
  if (!value) return err(fmt::format("failed to count visible assets: {}", value.error()));
  // Two layers are unwrapped: the error was handled above, and a result without a number counts as
  // 0.
  return value->value_or(0);
}

Result<bool> visible_assets_exist(const Connection& conn) {
  // EXISTS yields 1 or 0 and can stop at the first matching row, which makes this cheaper than
  // comparing the full count with zero.
  auto value = conn.query_i64(kVisibleAssetsExistSql);
  if (!value) return err(fmt::format("failed to check visible assets: {}", value.error()));
  return value->value_or(0) != 0;
}

// C:\Drums\kick.wav has the parent C:\Drums, and the text after its last separator is Drums.
// C:\kick.wav has the parent C:\, which loses its separator, becomes C: and is refused as a drive.
std::optional<std::string> artwork_folder_name_from_path(std::string_view path) {
  const std::string parent = parent_directory_path(path);
  // A view into the local parent string, so the result has to be copied out before returning.
  std::string_view folder = parent;
  while (!folder.empty() && is_separator(folder.back())) folder.remove_suffix(1);
  const std::size_t last = folder.find_last_of("/\\");
  if (last != std::string_view::npos) folder.remove_prefix(last + 1);
  // Trimmed before the empty test, so a folder name of white space alone gives nothing.
  folder = text::trim_unicode_white_space(folder);
  if (folder.empty() || folder.ends_with(':')) return std::nullopt;
  return std::string(folder);
}

}  // namespace quillmar::db
