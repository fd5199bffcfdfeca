#pragma once
// The similarity search's commands: the embedding job over the assets that lack a vector
// (with progress, pause, resume and cancel, one job at a time), the job started by itself
// after an import, the index statistics, and the query by asset, file or region. Commands
// run to their end on the calling thread; progress is polled, not pushed.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/runtime/app_runtime.h"
#include "core/similarity/ai_search_embedding.h"

namespace quillmar::portable_paths {
class PortablePathResolver;
}

namespace quillmar::ai_search_commands {

using ai_search_embedding::AiSearchIndexStats;
using ai_search_embedding::AiSearchResultDto;

inline constexpr std::string_view JOB_ALREADY_RUNNING = "相似度索引任务已在运行";
inline constexpr std::string_view NO_QUERY_SOURCE = "请先选择素材。";
inline constexpr std::string_view IMPORT_SOURCE = "import";
inline constexpr std::uint64_t DEFAULT_JOB_LIMIT = 10'000;
inline constexpr std::uint64_t MAX_JOB_LIMIT = 100'000;
inline constexpr std::size_t DEFAULT_QUERY_LIMIT = 40;

struct EmbedProgress {
  std::optional<std::string> current_path;
  std::uint64_t total = 0;
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t updated_at_ms = 0;
  bool paused = false;
  bool cancel_requested = false;
  bool running = false;
  bool operator==(const EmbedProgress&) const = default;
};

struct EmbedBatchSummary {
  std::uint64_t total = 0;
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  bool operator==(const EmbedBatchSummary&) const = default;
};

struct EmbedAssetsRequest {
  std::optional<std::uint64_t> limit;
  std::string source;
};

struct AudioQueryRequest {
  std::optional<std::size_t> limit;
  std::string asset_ref;
  std::optional<std::string> audio_path;
  std::optional<float> start_sec;
  std::optional<float> duration_sec;
};

// The similarity search's shared state (one per application handle): the last published
// progress record and the job's three flags.
class AiSearchEngineManager {
 public:
  AiSearchEngineManager() = default;
  AiSearchEngineManager(const AiSearchEngineManager&) = delete;
  AiSearchEngineManager& operator=(const AiSearchEngineManager&) = delete;

  std::atomic<bool> paused{false};
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> running{false};

 private:
  friend void set_progress(AiSearchEngineManager& manager, EmbedProgress progress);
  friend EmbedProgress progress_snapshot(const AiSearchEngineManager& manager);
  mutable std::mutex progress_mutex_;
  EmbedProgress progress_;
};

// Publishes a record stamped with now and the flags' current values.
void set_progress(AiSearchEngineManager& manager, EmbedProgress progress);
// The last record, with the flags read live.
EmbedProgress progress_snapshot(const AiSearchEngineManager& manager);

Result<EmbedBatchSummary> ai_search_embed_assets(const EmbedAssetsRequest& request, const app_runtime::AppHandle& app);
EmbedProgress ai_search_embed_progress(const app_runtime::AppHandle& app);
// "pause", "resume" or "cancel" (surrounding blanks ignored, case counts).
Result<EmbedProgress> ai_search_embed_control(std::string_view action, const app_runtime::AppHandle& app);
Result<AiSearchIndexStats> ai_search_index_stats(const app_runtime::AppHandle& app);
Result<std::vector<AiSearchResultDto>> ai_search_audio_query(const AudioQueryRequest& request,
                                                             const app_runtime::AppHandle& app);

// The embedding job on the calling thread.
Result<EmbedBatchSummary> embed_assets_blocking(const EmbedAssetsRequest& request, const app_runtime::AppHandle& app);
// Embeds the first 12 s of one asset's file and stores the vector.
Result<void> embed_one(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                       std::string_view asset_id, std::string_view stored_path);
// The file to read for a stored path: where the portable lookup finds it when that exists,
// else the stored path itself.
std::filesystem::path resolved_audio_path(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                          std::string_view stored_path);

struct QueryVector {
  std::vector<float> vector;
  std::optional<std::string> exclude_asset_id;
};
Result<QueryVector> prepare_query_vector(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                         const AudioQueryRequest& request);

// After an import that added assets: the embedding job on a thread of its own, so the
// import's completion never waits for it. Nothing when no manager is registered.
void spawn_similarity_embed_after_import(const app_runtime::AppHandle& app, std::uint64_t added);

}  // namespace quillmar::ai_search_commands

namespace quillmar {
using ai_search_commands::AiSearchEngineManager;
}  // namespace quillmar
