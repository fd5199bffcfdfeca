/*
 * Turns the window's model-pack and similarity actions into core commands, run on the calling
 * thread or in a lambda given to spawn_request. Those lambdas capture the app handle, texts and
 * seams by value and never the service, so a running worker does not reach back into it. A pack
 * download is the request tied to the event slots: it empties the progress and stores its control
 * before the worker starts, and pause, resume, cancel and the progress reads then find it through
 * the slots by feature id. Core errors are handed on as they are.
 */
#include "gui/backend/backend_model_packs.h"

#include <memory>
#include <utility>

#include "core/ai_voice/engine_manager.h"
#include "core/ai_voice/model_commands.h"
#include "core/base/fatal_error.h"
#include "core/model_packs/manifest.h"
#include "core/translate/translation_engine_status.h"
#include "core/translate/translation_worker.h"
#include "gui/backend/backend_passthrough.h"
#include "gui/backend/request.h"

namespace quillmar::backend {
namespace {

// Looks the manager up by its type in the app's state. The shared pointer keeps it alive for the
// whole command, even when that runs on a detached worker.
template <typename Manager>
std::shared_ptr<Manager> managed(const app_runtime::AppHandle& app) {
  auto manager = app.try_state<Manager>();
  // A manager that was never registered ends in fatal_error, not in an error answer the window
  // could show.
  if (!manager) fatal_error("requested state type not managed");
  return manager;
}

// Runs on the worker of spawn_migrate_ai_model. The comparison is exact, so "clap" takes the first
// branch while "Clap" falls through to the voice command as a model id.
Result<void> migrate_model(const app_runtime::AppHandle& app, const std::string& kind, const std::string& target) {
  if (kind == MIGRATE_KIND_CLAP) return ai_search_commands::ai_search_migrate_clap_model(target);
  if (kind == MIGRATE_KIND_TRANSLATE) {
    auto manager = managed<TranslationWorkerManager>(app);
    return translate_commands::migrate_ai_translation_model_directory(app, target, *manager);
  }
  // No check of the kind happens here: whatever is neither of the two constants is left for the
  // voice command to accept or refuse.
  auto manager = managed<ai_voice_commands::AiVoiceEngineManager>(app);
  return ai_voice_commands::ai_voice_migrate_model_directory(app, *manager, kind, target);
}

}  // namespace

bool manual_plan_url_may_open(std::string_view url) { return url.starts_with("https://"); }

// The event slots are held by reference and must outlive the service; the handles and seams are
// its own.
ModelPackService::ModelPackService(CoreHandles core, EventSlots& events, ModelPackSeams seams)
    : core_(std::move(core)), events_(events), seams_(std::move(seams)) {}

Rx<Result<void>> ModelPackService::spawn_model_download(std::string feature, Repaint repaint) {
  // Emptied before the new worker exists, so the page cannot take the last download's final
  // progress for the new one's.
  events_.reset_model_download_progress();
  ModelDownloadControl control;
  // Stored before the worker starts, so a cancel sent right after this method returns already
  // finds the control. It also has to come before the lambda below, which moves `feature` away.
  // The slots and the worker hold separate copies, so pausing relies on copies of a control
  // sharing their state.
  events_.set_model_download_control(feature, control);
  return spawn_request<Result<void>>(
      std::move(repaint), RepaintAfter::Now,
      [app = core_.app, feature = std::move(feature), control, jobs = seams_.jobs]() -> Result<void> {
        // The success value is dropped: the window learns only that the download ended well, or
        // the error.
        auto done = model_download::model_download_start(app, feature, control, false, jobs);
        if (!done) return err(done.error());
        return ok();
      });
}

// Acts through the slots, not on the worker: with no control kept for `feature` nothing is told
// and the answer is false. Resume and cancel below follow the same pattern.
bool ModelPackService::pause_model_download(std::string_view feature) {
  auto control = events_.model_download_control_for(feature);
  if (!control) return false;
  control->pause();
  return true;
}

bool ModelPackService::resume_model_download(std::string_view feature) {
  auto control = events_.model_download_control_for(feature);
  if (!control) return false;
  control->resume();
  return true;
}

bool ModelPackService::cancel_model_download(std::string_view feature) {
  auto control = events_.model_download_control_for(feature);
  if (!control) return false;
  control->cancel();
  return true;
}

// False has two meanings here: the download is not paused, or no control is kept for this feature.
bool ModelPackService::model_download_is_paused(std::string_view feature) const {
  auto control = events_.model_download_control_for(feature);
  return control && control->is_paused();
}

void ModelPackService::clear_model_download_control(std::string_view feature) {
  events_.clear_model_download_control(feature);
}

// The one slot serves all features, so its content is compared by id: with progress for "a" in it,
// a question about "b" gets nothing.
std::optional<ModelDownloadProgress> ModelPackService::model_download_progress(std::string_view feature) const {
  auto progress = events_.model_download_progress();
  if (!progress || progress->feature != feature) return std::nullopt;
  return progress;
}

void ModelPackService::clear_model_download_progress(std::string_view feature) {
  events_.clear_model_download_progress(feature);
}

// Reading clears the flag, so one caller per frame should ask and share the answer; a second call
// straight after gets false unless more progress came in between.
bool ModelPackService::take_model_download_progress_changed() { return events_.take_model_download_dirty(); }

Rx<Result<ManualDownloadPlan>> ModelPackService::spawn_model_download_manual_plan(std::string feature, bool open_link,
                                                                                 Repaint repaint) {
  return spawn_request<Result<ManualDownloadPlan>>(
      std::move(repaint), RepaintAfter::Now,
      [app = core_.app, feature = std::move(feature), open_link, jobs = seams_.jobs]() {
        // A failed plan opens nothing. The opener's own result is dropped, so the plan is still
        // answered when no browser could be started and the user can follow it by hand.
        auto plan = model_download::model_download_prepare_manual(app, feature, jobs);
        // The address comes from the download host's manifest: only an HTTPS address is
        // handed to the desktop, never a file or another scheme.
        if (plan && open_link && manual_plan_url_may_open(plan->url)) (void)open_url_external(plan->url);
        return plan;
      });
}

Rx<Result<void>> ModelPackService::spawn_model_download_manual_install(std::string feature, std::string package,
                                                                       Repaint repaint) {
  return spawn_request<Result<void>>(
      std::move(repaint), RepaintAfter::Now,
      [app = core_.app, feature = std::move(feature), package = std::move(package),
       jobs = seams_.jobs]() -> Result<void> {
        // Lives on the worker's stack and never enters the event slots, so a download control kept
        // there stays in place during the install.
        const ModelDownloadControl own;
        auto done = model_download::model_download_install_manual_package(app, feature, package, own, jobs);
        if (!done) return err(done.error());
        return ok();
      });
}

// With no repaint handle, the answer waits in the channel until the window next draws and polls.
Rx<Result<void>> ModelPackService::spawn_migrate_ai_model(std::string kind, std::string target) const {
  return spawn_request<Result<void>>(nullptr, RepaintAfter::None,
                                     [app = core_.app, kind = std::move(kind), target = std::move(target)]() {
                                       return migrate_model(app, kind, target);
                                     });
}

ClapModelStatus ModelPackService::clap_status() const { return ai_search_clap::clap_status(); }

bool ModelPackService::clap_runtime_supported() { return ai_search_clap::onnx_runtime_supported(); }

std::string_view ModelPackService::clap_runtime_unsupported_message() {
  return ai_search_clap::onnx_runtime_unsupported_message();
}

// Captures nothing, as the command takes no app handle; the answer carries the new status, so no
// second status read is needed.
Rx<Result<ClapModelStatus>> ModelPackService::spawn_clap_download() const {
  return spawn_request<Result<ClapModelStatus>>(nullptr, RepaintAfter::None,
                                                [] { return ai_search_commands::ai_search_download_clap_model(); });
}

Rx<Result<ClapModelStatus>> ModelPackService::spawn_clap_install(std::string path) const {
  return spawn_request<Result<ClapModelStatus>>(nullptr, RepaintAfter::None, [path = std::move(path)] {
    return ai_search_commands::ai_search_install_clap_model(path);
  });
}

// Runs on the calling thread; where a frame must not wait, spawn_similarity_snapshot_read makes
// the same read on a worker.
Result<AiSearchIndexStats> ModelPackService::similarity_index_stats() const {
  return ai_search_commands::ai_search_index_stats(core_.app);
}

EmbedProgress ModelPackService::similarity_embed_progress() const {
  return ai_search_commands::ai_search_embed_progress(core_.app);
}

Result<void> ModelPackService::similarity_embed_control(std::string_view action) const {
  auto done = ai_search_commands::ai_search_embed_control(action, core_.app);
  if (!done) return err(done.error());
  return ok();
}

// Unlike the other similarity requests, this one asks for a frame once it has answered, using the
// core's repaint handle.
Rx<SimilaritySnapshotRead> ModelPackService::spawn_similarity_snapshot_read(bool with_stats) const {
  return spawn_request<SimilaritySnapshotRead>(core_.repaint, RepaintAfter::Now, [app = core_.app, with_stats] {
    SimilaritySnapshotRead read{.progress = ai_search_commands::ai_search_embed_progress(app),
                                .clap = ai_search_clap::clap_status(),
                                .stats = std::nullopt};
    // Three outcomes stay apart: no value when statistics were not asked for, an error inside the
    // value when the read failed, and the numbers otherwise.
    if (with_stats) read.stats = ai_search_commands::ai_search_index_stats(app);
    return read;
  });
}

// An absent limit is passed on as absent, not as zero, which leaves the default to the core.
Rx<Result<EmbedBatchSummary>> ModelPackService::spawn_similarity_embed(std::optional<std::uint64_t> limit) const {
  return spawn_request<Result<EmbedBatchSummary>>(nullptr, RepaintAfter::None, [app = core_.app, limit] {
    return ai_search_commands::ai_search_embed_assets({.limit = limit, .source = "pending"}, app);
  });
}

Rx<Result<SimilaritySearchAnswer>> ModelPackService::spawn_similarity_search(
    std::string source, std::size_t limit, std::optional<std::string> audio_path, std::optional<float> region_start,
    std::optional<float> region_length) const {
  // Built before the worker starts and then moved into it, so the lambda owns the texts. An absent
  // path or region stays absent, and the core decides what that means.
  ai_search_commands::AudioQueryRequest request{.limit = limit,
                                                .asset_ref = std::move(source),
                                                .audio_path = std::move(audio_path),
                                                .start_sec = region_start,
                                                .duration_sec = region_length};
  return spawn_request<Result<SimilaritySearchAnswer>>(
      nullptr, RepaintAfter::None, [app = core_.app, request = std::move(request)]() -> Result<SimilaritySearchAnswer> {
        auto hits = ai_search_commands::ai_search_audio_query(request, app);
        // A failed query is answered as an error, so an empty hit list means that the search ran
        // and found nothing.
        if (!hits) return err(hits.error());
        SimilaritySearchAnswer answer{std::move(*hits)};
        // A hit already proves that another sound has a vector, which spares the statistics read
        // below in the usual case.
        answer.others_indexed = !answer.hits.empty();
        if (!answer.others_indexed) {
          const auto stats = ai_search_commands::ai_search_index_stats(app);
          // More than one, because the query's own sound may be the one counted: 1 embedded asset
          // gives false, 2 give true. A failed statistics read also gives false and does not turn
          // the search into an error.
          answer.others_indexed = stats && stats->embedded_assets > 1;
        }
        return answer;
      });
}

}  // namespace quillmar::backend
