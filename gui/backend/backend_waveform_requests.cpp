/*
 * Serves the player's and the AI voice window's waveform pictures and the upkeep of their cache. A
 * player request tries the cache, otherwise computes the peaks while sending snapshots, answers,
 * and then queues the peaks for one background store thread. The library that was open at the
 * start travels with the store job and is compared again before the write. The AI voice request
 * reads and writes the cache on its own worker instead. Picture messages carry the caller's number
 * and path, so a reader can match them to what it asked for.
 */
#include "gui/backend/backend_waveform_requests.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "core/annotations/waveform_cache_rows.h"
#include "core/base/text.h"
#include "core/cached_peaks/waveform_commands.h"
#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/roots/asset_paths.h"
#include "core/waveform_cache/waveform_cache.h"
#include "core/waveform/peaks_router.h"
#include "gui/backend/request.h"
#include "platform/background_priority.h"

namespace quillmar::backend {

namespace {

using Clock = std::chrono::steady_clock;
using Fields = diagnostic_log_commands::Fields;

// Whole milliseconds, rounded down: 1999 microseconds gives "1". The steady clock keeps the figure
// right when the system time is changed.
std::string elapsed_ms_text(Clock::time_point start) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Takes the fields by value, so the caller's common set stays unchanged and can be extended again
// for the next event.
Fields with_fields(Fields fields, std::initializer_list<std::pair<std::string, std::string>> more) {
  fields.insert(fields.end(), more.begin(), more.end());
  return fields;
}

// A picture's answer is drawn at once; the snapshots of a computation in progress come
// often and are drawn at most every 80 ms.
void repaint_after_picture(const Repaint& repaint) { request_repaint(repaint, RepaintAfter::Now); }
void repaint_after_progress(const Repaint& repaint) { request_repaint(repaint, RepaintAfter::Delayed80ms); }

// The file on disk behind a stored path; the path itself when it cannot be resolved.
std::string picture_file_of(const CoreHandles& core, const std::string& path) {
  // A path that cannot be resolved does not end the request: the generator gets the stored path
  // and reports its own failure if it cannot read it.
  if (!core.db || !core.path_resolver) return path;
  auto resolved = portable_paths::resolve_asset_path(*core.db, *core.path_resolver, path);
  return resolved ? resolved->absolute_path.string() : path;
}

Sender<WaveformCacheStoreJob>& player_store_sender() {
  static std::once_flag started;
  static Sender<WaveformCacheStoreJob> sender;
  // The first caller creates the queue and its thread, and callers arriving meanwhile wait until
  // sender is set. The sender is static, so the queue stays open between jobs; the single thread
  // takes them one at a time, which keeps these writes from competing with each other.
  std::call_once(started, [] {
    auto [tx, rx] = bounded_channel<WaveformCacheStoreJob>(PLAYER_WAVEFORM_STORE_CAPACITY);
    sender = std::move(tx);
    std::thread([rx = std::move(rx)]() mutable {
      (void)platform::enter_background_priority();
      while (auto job = rx.recv()) store_player_waveform_job(*job);
    }).detach();
  });
  return sender;
}

template <typename Call>
Rx<Result<std::uint64_t>> spawn_cache_admin(const CoreHandles& core, Call call) {
  // The job holds its own share of the database, so the library object stays alive until the call
  // returns. core.db must be set, as it is dereferenced without a check.
  return spawn_request<Result<std::uint64_t>>(core.repaint, RepaintAfter::Now,
                                              [db = core.db, call] { return call(*db); });
}

}  // namespace

std::vector<std::int64_t> player_waveform_lookup_tiers(std::int64_t target_width) {
  std::vector<std::int64_t> tiers;
  for (std::int64_t tier : {target_width, PLAYER_WAVEFORM_TIER_LARGE, PLAYER_WAVEFORM_TIER_HUGE}) {
    // A target of 4096 gives 4096, 32768, 131072; a target of 32768 gives 32768, 131072; a target
    // of 0 gives the two fixed tiers alone.
    if (tier > 0 && std::find(tiers.begin(), tiers.end(), tier) == tiers.end()) tiers.push_back(tier);
  }
  return tiers;
}

std::string_view waveform_error_kind(std::string_view message) {
  const std::string lowered = text::ascii_lowercase(message);
  // "Request Cancelled" matches through the lowercase copy. The Chinese word has no case and is
  // searched in the original message, and the generator's own text must match as a whole.
  if (lowered.find("cancel") != std::string::npos || message.find("取消") != std::string_view::npos ||
      message == waveform::WAVEFORM_CANCELLED) {
    return "cancelled";
  }
  return "generation";
}

std::optional<std::filesystem::path> current_database_path(const db::AppDb& db) {
  auto path = db.current_path();
  // An empty path is treated like an in-memory library, so no store job is tied to either.
  if (path.empty() || path == ":memory:") return std::nullopt;
  return path;
}

void store_player_waveform_job(const WaveformCacheStoreJob& job) {
  if (!job.db || !job.resolver || !job.database_path) return;
  // The user may have opened another library while the peaks were computed or the job waited in
  // the queue. Peaks are then dropped rather than written into a library they were not requested
  // for.
  const auto current = current_database_path(*job.db);
  if (!current || *current != *job.database_path) return;
  waveform_commands::store_peaks_cache_tiered_for_database(*job.db, *job.resolver, *job.database_path, job.path,
                                                           {job.target_width}, job.peaks);
}

bool offer_waveform_cache_store_job(WaveformCacheStoreJob job) { return !player_store_sender().try_send(std::move(job)); }

void spawn_player_waveform(const CoreHandles& core, Sender<PictureMsg<waveform::WaveformPeaks>> results,
                           std::string path, std::uint64_t request_id, std::int64_t target_width, bool force_refresh) {
  spawn_detached([core, results = std::move(results), path = std::move(path), request_id, target_width,
                  force_refresh] {
    const auto start = Clock::now();
    // Taken before the slow work, so that the store job names the library the request began with
    // and not the one open when it ends.
    const std::optional<std::filesystem::path> database = core.db ? current_database_path(*core.db) : std::nullopt;
    const Fields common{{"request_id", std::to_string(request_id)},
                        {"path_hash", diagnostic_log_commands::hash_sensitive_value(path)},
                        {"target_width", std::to_string(target_width)}};
    diagnostic_log_commands::record_app_event("waveform.request", common);
    bool look_up = true;
    // A refresh removes the stored peaks and also skips the lookup, so the picture is computed
    // anew even if the deletion fails. The miss is logged with its own reason to tell it from an
    // ordinary one.
    if (force_refresh) {
      if (core.db) (void)db::delete_waveform_cache(*core.db, path);
      diagnostic_log_commands::record_app_event("waveform.cache_miss", with_fields(common, {{"reason", "cache_bust"}}));
      look_up = false;
    }
    if (look_up && core.db) {
      auto cached = waveform_commands::load_cached_peaks_no_verify(*core.db, path, player_waveform_lookup_tiers(target_width));
      if (cached) {
        diagnostic_log_commands::record_app_event("waveform.cache_hit", with_fields(common, {{"elapsed_ms", elapsed_ms_text(start)}}));
        diagnostic_log_commands::record_app_event(
            "waveform.finish",
            with_fields(common, {{"elapsed_ms", elapsed_ms_text(start)}, {"status", "success"}, {"source", "cache"}}));
        // A failed send means that the reader has gone, so no frame is requested. The request ends
        // here without a store job, as the peaks came from the cache.
        if (results.send(PictureMsg<waveform::WaveformPeaks>{request_id, path, std::move(*cached)})) {
          repaint_after_picture(core.repaint);
        }
        return;
      }
      diagnostic_log_commands::record_app_event("waveform.cache_miss", common);
    }
    // The generator takes 32 bits. The clamp turns -1 into 0 and 5000000000 into 4294967295; a
    // bare cast would wrap -1 round to 4294967295.
    const auto width = static_cast<std::uint32_t>(std::clamp<std::int64_t>(target_width, 0, UINT32_MAX));
    // The consumer refers to this job's locals, so it must not be kept or called after the job
    // returns. Each snapshot is copied into its message, under the same number and path as the
    // final answer.
    const waveform::ProgressConsumer progress = [&](const waveform::WaveformPeaks& partial) {
      if (results.send(PictureMsg<waveform::WaveformPeaks>{request_id, path, partial})) repaint_after_progress(core.repaint);
    };
    auto computed = waveform::generate_waveform_peaks_with_progress_cancellable(picture_file_of(core, path), width, request_id,
                                                                                std::nullopt, progress);
    // A cancelled computation comes through here too and is answered like any other failure; the
    // kind is told apart in the log event alone.
    if (!computed) {
      diagnostic_log_commands::record_app_event(
          "waveform.error",
          with_fields(common, {{"error_kind", std::string(waveform_error_kind(computed.error()))}, {"elapsed_ms", elapsed_ms_text(start)}}));
      if (results.send(PictureMsg<waveform::WaveformPeaks>{request_id, path, err(computed.error())})) {
        repaint_after_picture(core.repaint);
      }
      return;
    }
    diagnostic_log_commands::record_app_event(
        "waveform.finish",
        with_fields(common, {{"status", "success"}, {"source", "generate"}, {"elapsed_ms", elapsed_ms_text(start)}}));
    // Copies the peaks before the next line moves them into the answer.
    WaveformCacheStoreJob job{core.db, core.path_resolver, path, database, *computed, target_width};
    // The window gets its picture before the cache write is queued and so never waits for the
    // database. When the reader has gone, the peaks are not queued at all.
    if (!results.send(PictureMsg<waveform::WaveformPeaks>{request_id, path, std::move(*computed)})) return;
    repaint_after_picture(core.repaint);
    (void)offer_waveform_cache_store_job(std::move(job));
  });
}

Rx<Result<waveform::WaveformPeaks>> spawn_ai_voice_waveform(const CoreHandles& core, std::string path,
                                                            std::uint32_t target_width) {
  auto [tx, rx] = answer_once<Result<waveform::WaveformPeaks>>();
  spawn_detached([core, tx = std::move(tx), path = std::move(path), target_width] {
    // The same resolution serves the lookup and the store below, so a later request of this width
    // looks for what this one wrote.
    const auto resolution = static_cast<std::int64_t>(target_width);
    if (core.db && core.path_resolver) {
      if (auto cached = waveform_commands::load_cached_peaks(*core.db, *core.path_resolver, path, resolution)) {
        deliver(tx, Result<waveform::WaveformPeaks>{std::move(*cached)});
        request_repaint(core.repaint, RepaintAfter::Delayed80ms);
        return;
      }
    }
    auto computed = waveform::generate_waveform_peaks_with_progress_cancellable(picture_file_of(core, path), target_width,
                                                                                std::nullopt, std::nullopt,
                                                                                [](const waveform::WaveformPeaks&) {});
    if (!computed) {
      deliver(tx, Result<waveform::WaveformPeaks>{err(computed.error())});
      return;
    }
    // The store comes before the delivery because the delivery moves the peaks away. It runs on
    // this worker, not through the player's store queue, so a full queue cannot drop it.
    if (core.db && core.path_resolver) {
      waveform_commands::store_peaks_cache(*core.db, *core.path_resolver, path, resolution, *computed);
    }
    deliver(tx, Result<waveform::WaveformPeaks>{std::move(*computed)});
    request_repaint(core.repaint, RepaintAfter::Delayed80ms);
  });
  return std::move(rx);
}

void spawn_player_xray(const CoreHandles& core, Sender<PictureMsg<xray::XRayWaveform>> results, std::string path,
                       std::size_t columns, std::uint64_t generation) {
  spawn_detached([core, results = std::move(results), path = std::move(path), columns, generation] {
    // This stays the answer when the database or the resolver is missing.
    Result<xray::XRayWaveform> strip = err("waveform cache unavailable");
    if (core.db && core.path_resolver) {
      auto resolved = portable_paths::resolve_asset_path(*core.db, *core.path_resolver, path);
      // Unlike the waveform requests, the strip does not fall back to the stored path: a path that
      // cannot be resolved is itself the answer.
      if (!resolved) {
        strip = err(resolved.error());
      } else {
        strip = xray::generate_xray_waveform(resolved->absolute_path.string(), columns);
      }
    }
    // A failure is news too: the player stops asking for the strip.
    if (results.send(PictureMsg<xray::XRayWaveform>{generation, path, std::move(strip)})) {
      repaint_after_picture(core.repaint);
    }
  });
}

// Runs on the caller's thread, without a channel. None means either that no database is set or
// that the cache is available, so it does not prove that a cache exists.
std::optional<WaveformCacheTrouble> waveform_cache_trouble(const CoreHandles& core) {
  if (!core.db) return std::nullopt;
  return core.db->with_waveform_cache([&](waveform_cache::WaveformCacheStore& store)
                                          -> std::optional<WaveformCacheTrouble> {
    if (store.is_available()) return std::nullopt;
    // The paths and the reason are put into a value of their own, so the caller can keep them
    // after access to the store has ended.
    return WaveformCacheTrouble{core.db->current_path(), store.path(), store.unavailable_reason()};
  });
}

Rx<Result<db::WaveformCacheSize>> spawn_waveform_cache_size(const CoreHandles& core) {
  return spawn_request<Result<db::WaveformCacheSize>>(core.repaint, RepaintAfter::Now,
                                                      [db = core.db] { return db::waveform_cache_size_bytes(*db); });
}

Rx<Result<std::uint64_t>> spawn_prune_waveform_cache(const CoreHandles& core, std::uint32_t days) {
  // The number of days is captured by value, because the job runs after this function has
  // returned.
  return spawn_cache_admin(core, [days](const db::AppDb& db) { return db::prune_waveform_cache_older_than(db, days); });
}

Rx<Result<std::uint64_t>> spawn_clear_all_waveform_cache(const CoreHandles& core) {
  return spawn_cache_admin(core, [](const db::AppDb& db) { return db::clear_all_waveform_cache(db); });
}

}  // namespace quillmar::backend
