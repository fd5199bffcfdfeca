// The embedding job, its controls, the job after an import and the similarity query.
#include "core/similarity/ai_search_commands.h"

#include <fmt/format.h>

#include <chrono>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>

#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/roots/asset_paths.h"
#include "core/roots/portable_path_resolver.h"
#include "core/similarity/ai_search_encoder.h"
#include "platform/background_priority.h"

namespace quillmar::ai_search_commands {

namespace {

namespace fs = std::filesystem;
namespace store = ai_search_embedding;
using diagnostic_log_commands::write_stderr;

// While the job is paused it looks at the flags again at this interval, so a resume or a cancel
// takes hold about 50 ms later at most, plus scheduling.
constexpr auto kPausePoll = std::chrono::milliseconds(50);

// Follows symbolic links, so a dangling link counts as missing, as does a path whose status cannot
// be read. A directory passes: only existence is tested here.
bool metadata_readable(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

// A value of blanks alone comes back empty, which prepare_query_vector treats as not given. Blanks
// inside the value stay.
std::string trimmed(std::string_view value) {
  const auto first = value.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = value.find_last_not_of(" \t\r\n\f\v");
  return std::string(value.substr(first, last - first + 1));
}

// No request gives 10,000, a request of 0 gives 1, and 250,000 is cut to 100,000. The cap also
// keeps the later cast to a signed SQL limit from going negative.
std::uint64_t job_limit(std::optional<std::uint64_t> requested) {
  const std::uint64_t limit = requested.value_or(DEFAULT_JOB_LIMIT);
  if (limit == 0) return 1;
  return std::min(limit, MAX_JOB_LIMIT);
}

Result<std::vector<float>> embed_existing_file(const fs::path& path, float start, std::optional<float> duration) {
  if (!metadata_readable(path)) return err(fmt::format("audio file is missing: {}", path.string()));
  return ai_search_encoder::embed_audio_region(path, start, duration);
}

}  // namespace

// The record is replaced whole: a field the caller leaves out falls back to its default, and the
// three flags in the argument are overwritten. Callers therefore fill in only the path and the
// counts.
void set_progress(AiSearchEngineManager& manager, EmbedProgress progress) {
  progress.updated_at_ms = store::now_ms();
  progress.paused = manager.paused.load();
  progress.cancel_requested = manager.cancel_requested.load();
  progress.running = manager.running.load();
  std::lock_guard lock(manager.progress_mutex_);
  manager.progress_ = std::move(progress);
}

EmbedProgress progress_snapshot(const AiSearchEngineManager& manager) {
  EmbedProgress copy;
  {
    std::lock_guard lock(manager.progress_mutex_);
    copy = manager.progress_;
  }
  // The stored record changes only when the job publishes, and a paused job publishes nothing
  // while it waits. Reading the flags here makes a pause or cancel visible at once, beside counts
  // that may be older.
  copy.paused = manager.paused.load();
  copy.cancel_requested = manager.cancel_requested.load();
  copy.running = manager.running.load();
  return copy;
}

fs::path resolved_audio_path(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                             std::string_view stored_path) {
  if (auto resolved = portable_paths::resolve_asset_path_inner(db, resolver, stored_path, false)) {
    if (metadata_readable(resolved->absolute_path)) return resolved->absolute_path;
  }
  // This fallback is returned unchecked, so a caller has to test the path itself before reading
  // it.
  return fs::path(std::string(stored_path));
}

namespace {

// The file an asset's vector is read from, or why there is none.
Result<fs::path> asset_audio_file(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                  std::string_view stored_path) {
  fs::path path = resolved_audio_path(db, resolver, stored_path);
  if (!metadata_readable(path)) return err(fmt::format("audio file is missing: {}", path.string()));
  return path;
}

// The job's assets embedded one ahead: while one asset's vector is finished and stored,
// the next asset's file is already being decoded. Each outcome is embed_one's for the same
// asset, and the job still takes and stores them one after another in its own order.
class AheadEmbedder {
 public:
  AheadEmbedder(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver)
      : db_(db), resolver_(resolver) {}

  // Resolves the asset's file now and starts its vector.
  void start(const store::PendingEmbedItem& item) {
    // A missing file submits nothing to the pipeline but still gets an entry in started_. With
    // asset A present and B missing, started_ holds {nothing, B's message} while the pipeline
    // holds A alone, and finish can tell the two apart.
    auto file = asset_audio_file(db_, resolver_, item.path);
    if (file) pipeline_.submit(*file, 0.0f, std::nullopt);
    started_.push_back(file ? std::nullopt : std::optional<std::string>(std::move(file.error())));
  }
  // The oldest started asset's outcome, its vector stored.
  Result<void> finish(const store::PendingEmbedItem& item) {
    // The asset must have been started, and assets must be finished in the order they were
    // started: the entry at the front is taken to be this item's, and front() on an empty deque is
    // undefined.
    std::optional<std::string> missing = std::move(started_.front());
    started_.pop_front();
    if (missing) return err(std::move(*missing));
    // Reached only when the file was submitted; taking for a missing file would hand this asset
    // the vector of the next one.
    auto vector = pipeline_.take();
    if (!vector) return err(std::move(vector.error()));
    return store::upsert_embedding(db_, item.asset_id, *vector, store::ACOUSTIC_MODEL_VERSION);
  }
  bool started_ahead() const { return !started_.empty(); }
  // Forgets what was started and not finished (its file is read again when its turn comes).
  void forget() {
    // Both queues are emptied together. Clearing just one would pair later vectors with the wrong
    // assets.
    pipeline_.clear();
    started_.clear();
  }

 private:
  const db::AppDb& db_;
  const portable_paths::PortablePathResolver& resolver_;
  ai_search_encoder::RegionPipeline pipeline_;
  std::deque<std::optional<std::string>> started_;  // per started asset: why its file is missing, if it is
};

// Waits while the job is paused and not cancelled; whether it waited at all.
bool wait_while_paused(const AiSearchEngineManager& manager) {
  bool waited = false;
  // A cancel ends the wait even while the pause flag is still set, so callers must check for
  // cancel after this returns.
  while (manager.paused.load() && !manager.cancel_requested.load()) {
    std::this_thread::sleep_for(kPausePoll);
    waited = true;
  }
  return waited;
}

// Together the two counts are the assets finished so far; after a cancel they add up to less than
// the job's total.
struct JobCounts {
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
};

// The job's loop over its assets: one at a time between the pause and cancel checks, the
// next asset's file decoded while the current one is finished.
JobCounts embed_job_items(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                          AiSearchEngineManager& manager, const std::vector<store::PendingEmbedItem>& items,
                          std::optional<std::int64_t> job_id) {
  const std::uint64_t total = items.size();
  JobCounts counts;
  AheadEmbedder embedder(db, resolver);
  // With three assets, the first round starts 0 and 1 and finishes 0, the second starts 2 and
  // finishes 1, and the third starts nothing and finishes 2. No more than two assets are started
  // and unfinished at a time.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const store::PendingEmbedItem& item = items[i];
    // What was started before a pause is read again once the job goes on.
    if (wait_while_paused(manager)) embedder.forget();
    // Cancel takes effect between assets: one whose turn has begun is still finished, stored and
    // counted.
    if (manager.cancel_requested.load()) break;
    set_progress(manager, EmbedProgress{.current_path = item.path, .total = total, .succeeded = counts.succeeded,
                                        .failed = counts.failed});
    // Needed in the first round, after forget(), and when the round before did not start ahead
    // because a pause or cancel was set. It must come before the next asset's start, since finish
    // takes the oldest entry.
    if (!embedder.started_ahead()) embedder.start(item);
    // With a pause or cancel pending, the next file is not started, as its decoding would only be
    // thrown away.
    if (i + 1 < items.size() && !manager.paused.load() && !manager.cancel_requested.load()) {
      embedder.start(items[i + 1]);
    }
    if (auto done = embedder.finish(item)) {
      ++counts.succeeded;
    } else {
      // One asset's failure does not stop the job. It is logged and recorded in the asset's
      // fail_count, which the job after an import reads to decide what to leave out.
      write_stderr(fmt::format("[Quillmar][similarity] embed failed asset={} error={}", item.asset_id, done.error()));
      (void)store::record_failure(db, item.asset_id);
      ++counts.failed;
    }
    if (job_id) (void)store::update_job(db, counts.succeeded, counts.failed, store::now_ms(), false, *job_id);
  }
  return counts;
}

}  // namespace

// The same steps as AheadEmbedder for a single asset, done in one go. A failure is only returned:
// unlike in the job, it does not raise the asset's fail_count.
Result<void> embed_one(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                       std::string_view asset_id, std::string_view stored_path) {
  auto path = asset_audio_file(db, resolver, stored_path);
  if (!path) return err(std::move(path.error()));
  auto vector = ai_search_encoder::embed_audio_region(*path, 0.0f, std::nullopt);
  if (!vector) return err(std::move(vector.error()));
  return store::upsert_embedding(db, asset_id, *vector, store::ACOUSTIC_MODEL_VERSION);
}

Result<EmbedBatchSummary> embed_assets_blocking(const EmbedAssetsRequest& request, const app_runtime::AppHandle& app) {
  auto db = app.state<db::AppDb>();
  auto resolver = app.state<portable_paths::PortablePathResolver>();
  auto manager = app.state<AiSearchEngineManager>();
  // The exchange tests and claims the flag in one step, so two simultaneous callers cannot both
  // find it free. A refused caller returns before the guard exists and so leaves the running job's
  // flag alone.
  if (manager->running.exchange(true)) return err(std::string(JOB_ALREADY_RUNNING));
  // Whatever ends the job, the next one can start.
  struct RunningGuard {
    std::atomic<bool>& running;
    ~RunningGuard() { running.store(false); }
  } guard{manager->running};
  // Reset only after the claim succeeded; done earlier, a refused start would resume a paused job
  // or undo its cancel.
  manager->paused.store(false);
  manager->cancel_requested.store(false);

  // The job after an import leaves out what keeps failing; one the user starts retries it.
  std::optional<std::int64_t> skip_failed_from;
  if (request.source == IMPORT_SOURCE) skip_failed_from = store::IMPORT_JOB_FAILURE_LIMIT;
  // The list is read once, newest imports first, so assets added while the job runs are left for a
  // later one.
  auto items = store::list_unembedded_assets(*db, static_cast<std::int64_t>(job_limit(request.limit)), skip_failed_from);
  if (!items) return err(std::move(items.error()));
  const std::uint64_t total = items->size();
  std::optional<std::int64_t> job_id;
  // The job row is only a record: when it cannot be created, job_id stays empty, its updates are
  // left out and the embedding goes on.
  if (auto created = store::create_job(*db, total, store::now_ms())) job_id = *created;
  set_progress(*manager, EmbedProgress{.current_path = std::nullopt, .total = total});

  const JobCounts counts = embed_job_items(*db, *resolver, *manager, *items, job_id);
  const std::uint64_t succeeded = counts.succeeded, failed = counts.failed;
  if (job_id) (void)store::update_job(*db, succeeded, failed, store::now_ms(), true, *job_id);
  manager->running.store(false);
  // What a cancel left undone: of 10 assets with 6 stored and 1 failed, 3 are skipped. The
  // comparison keeps the unsigned subtraction from wrapping.
  const std::uint64_t skipped = total > succeeded + failed ? total - (succeeded + failed) : 0;
  set_progress(*manager, EmbedProgress{.current_path = std::nullopt, .total = total, .succeeded = succeeded,
                                       .failed = failed, .skipped = skipped});
  return EmbedBatchSummary{total, succeeded, failed, skipped};
}

Result<EmbedBatchSummary> ai_search_embed_assets(const EmbedAssetsRequest& request, const app_runtime::AppHandle& app) {
  return embed_assets_blocking(request, app);
}

EmbedProgress ai_search_embed_progress(const app_runtime::AppHandle& app) {
  return progress_snapshot(*app.state<AiSearchEngineManager>());
}

Result<EmbedProgress> ai_search_embed_control(std::string_view action, const app_runtime::AppHandle& app) {
  auto manager = app.state<AiSearchEngineManager>();
  const std::string command = trimmed(action);
  if (command == "pause") {
    manager->paused.store(true);
  } else if (command == "resume") {
    manager->paused.store(false);
  } else if (command == "cancel") {
    // Cancel is set before the pause is lifted. In the other order, a waiting job could wake, see
    // no cancel yet and begin another asset.
    manager->cancel_requested.store(true);
    manager->paused.store(false);
  } else {
    return err(fmt::format("unknown embed control action: {}", command));
  }
  return progress_snapshot(*manager);
}

Result<AiSearchIndexStats> ai_search_index_stats(const app_runtime::AppHandle& app) {
  return store::index_stats(*app.state<db::AppDb>());
}

// First settles which asset and which file are meant, with asset_ref taking precedence over
// audio_path, then gets the vector: a region or a file outside the library is embedded now, a
// known asset uses its stored vector.
Result<QueryVector> prepare_query_vector(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                         const AudioQueryRequest& request) {
  const std::string asset = trimmed(request.asset_ref);
  std::optional<std::string> file;
  if (request.audio_path) {
    if (std::string p = trimmed(*request.audio_path); !p.empty()) file = std::move(p);
  }
  // A start of 0 alone already makes a region, so the file is read afresh even for an indexed
  // asset; a duration of 0 without a start does not.
  const bool region = (request.duration_sec && *request.duration_sec > 0.0f) ||
                      (request.start_sec && *request.start_sec >= 0.0f);

  std::optional<std::string> id;
  fs::path path;
  if (!asset.empty()) {
    auto resolved = store::resolve_asset(db, asset);
    if (!resolved) return err(std::move(resolved.error()));
    id = std::move(*resolved);
    if (file) {
      // The given file is read for a region or when the asset is unknown. Without a region, a
      // known asset is answered from its stored vector and this path goes unused.
      path = *file;
    } else if (id) {
      auto stored = store::load_asset_path(db, *id);
      if (!stored) return err(std::move(stored.error()));
      path = resolved_audio_path(db, resolver, *stored);
    } else {
      // A reference that matches no asset's id or path is tried as a file path itself.
      path = asset;
    }
  } else if (file) {
    // The file may be an asset's stored path; then the asset is left out of its own results and
    // its stored vector can serve.
    auto resolved = store::resolve_asset(db, *file);
    if (!resolved) return err(std::move(resolved.error()));
    id = std::move(*resolved);
    path = *file;
  } else {
    return err(std::string(NO_QUERY_SOURCE));
  }

  QueryVector query;
  query.exclude_asset_id = id;
  if (region) {
    // A start of −1 with a duration of 2 reads 2 s from 0. The region's vector is not stored, as
    // it would replace the one the asset is indexed by.
    const float start = request.start_sec && *request.start_sec >= 0.0f ? *request.start_sec : 0.0f;
    std::optional<float> duration;
    if (request.duration_sec && *request.duration_sec > 0.0f) duration = *request.duration_sec;
    auto vector = embed_existing_file(path, start, duration);
    if (!vector) return err(std::move(vector.error()));
    query.vector = std::move(*vector);
    return query;
  }
  if (!id) {
    auto vector = embed_existing_file(path, 0.0f, std::nullopt);
    if (!vector) return err(std::move(vector.error()));
    query.vector = std::move(*vector);
    return query;
  }
  // An asset: its stored vector, or embedded now when it has none yet.
  if (auto stored = store::load_stored_vector(db, *id)) {
    query.vector = std::move(*stored);
    return query;
  }
  auto stored_path = store::load_asset_path(db, *id);
  if (!stored_path) return err(std::move(stored_path.error()));
  // embed_one stores the vector, so the next query for this asset finds it; it is then read back
  // because embed_one returns only success or failure.
  if (auto embedded = embed_one(db, resolver, *id, *stored_path); !embedded) return err(std::move(embedded.error()));
  auto stored = store::load_stored_vector(db, *id);
  if (!stored) return err(std::move(stored.error()));
  query.vector = std::move(*stored);
  return query;
}

Result<std::vector<AiSearchResultDto>> ai_search_audio_query(const AudioQueryRequest& request,
                                                             const app_runtime::AppHandle& app) {
  auto db = app.state<db::AppDb>();
  auto resolver = app.state<portable_paths::PortablePathResolver>();
  auto query = prepare_query_vector(*db, *resolver, request);
  if (!query) return err(std::move(query.error()));
  return store::library_similarity_top_k(*db, query->vector, query->exclude_asset_id,
                                         request.limit.value_or(DEFAULT_QUERY_LIMIT));
}

void spawn_similarity_embed_after_import(const app_runtime::AppHandle& app, std::uint64_t added) {
  if (added == 0) return;
  if (!app.try_state<AiSearchEngineManager>()) return;
  // The handle is captured by value because the detached thread outlives this call.
  std::thread([app] {
    (void)platform::enter_background_priority();
    try {
      // The limit is the job's default rather than the number added, so assets left unembedded by
      // earlier imports are picked up too.
      auto done = embed_assets_blocking(EmbedAssetsRequest{.limit = DEFAULT_JOB_LIMIT, .source = std::string(IMPORT_SOURCE)}, app);
      // A job already running is an expected refusal and is not logged. It is recognised by its
      // message text, so both places must keep using the same constant.
      if (!done && done.error() != JOB_ALREADY_RUNNING) {
        write_stderr(fmt::format("[Quillmar][similarity] import auto-embed failed: {}", done.error()));
      }
    } catch (const std::exception& e) {
      // An exception that left the thread's function would end the whole program through
      // std::terminate, hence this handler and the catch-all after it.
      write_stderr(fmt::format("[Quillmar][similarity] import auto-embed failed: {}", e.what()));
    } catch (...) {
      write_stderr("[Quillmar][similarity] import auto-embed failed: thread ended abnormally");
    }
  }).detach();
}

}  // namespace quillmar::ai_search_commands
