#pragma once
// The model-pack and similarity service: the window's way to the downloadable AI packs,
// the CLAP model and the similarity index. The backend keeps one piece of state here:
// the control of the download it started last, with its feature id, in the event slots
// (so the event pump keeps progress only for that feature). Everything else is a thin
// request layer: a background request starts one detached worker, runs one core command
// and answers once; a quick query runs one core command on the calling thread.
//
// The three pack requests (download, browser plan, manual install) ask for a repaint after
// answering, so the settings page reacts without waiting for input; the others do not.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/model_packs/ai_search_clap.h"
#include "core/model_packs/manual_install.h"
#include "core/model_packs/model_download.h"
#include "core/similarity/ai_search_commands.h"
#include "gui/backend/backend_events.h"
#include "gui/backend/channel.h"
#include "gui/backend/core_handles.h"
#include "gui/backend/event_slots.h"
#include "gui/backend/repaint.h"

namespace quillmar::backend {

using ai_search_clap::ClapModelStatus;
using ai_search_commands::AiSearchIndexStats;
using ai_search_commands::AiSearchResultDto;
using ai_search_commands::EmbedBatchSummary;
using ai_search_commands::EmbedProgress;
using model_download::ManualDownloadPlan;

// Where the pack jobs reach the network (tests point them at a loopback server); the
// default is the build's download host.
struct ModelPackSeams {
  model_download::JobSeams jobs;
};

// One read of what the similarity page shows, made on a worker so the frame never waits
// on the library: the embedding job's progress, the CLAP status and, when asked for, the
// index statistics (their error text when the read failed).
// A search's answer. With no hit, whether sounds other than the query's have vectors (then
// none was close enough; else the index is still to be built), read on the search's worker
// so the window never reads the library for its message.
struct SimilaritySearchAnswer {
  std::vector<AiSearchResultDto> hits;
  bool others_indexed = false;
};

struct SimilaritySnapshotRead {
  EmbedProgress progress;
  ClapModelStatus clap;
  std::optional<Result<AiSearchIndexStats>> stats;
};

// The model kinds a folder move knows besides the voice model ids.
inline constexpr std::string_view MIGRATE_KIND_CLAP = "clap";
inline constexpr std::string_view MIGRATE_KIND_TRANSLATE = "translate";

// Whether a browser plan's address may be handed to the desktop's opener: only an
// "https://" address is.
bool manual_plan_url_may_open(std::string_view url);

class ModelPackService {
 public:
  ModelPackService(CoreHandles core, EventSlots& events, ModelPackSeams seams = {});
  ModelPackService(const ModelPackService&) = delete;
  ModelPackService& operator=(const ModelPackService&) = delete;
  // For the backend's construction, before any request.
  void use_seams(ModelPackSeams seams) { seams_ = std::move(seams); }

  // --- Pack downloads ---

  // Starts the feature's download and install with a new control, which replaces the one
  // kept before (that download runs on, out of reach of pause, resume and cancel); the
  // progress slot is emptied first. Answers nothing on success, or the core's error text
  // ("下载已取消。" after a cancel), then asks `repaint` for a frame.
  Rx<Result<void>> spawn_model_download(std::string feature, Repaint repaint);
  // True when the kept control belongs to `feature` and was told: delivered, not "a
  // transfer was running".
  bool pause_model_download(std::string_view feature);
  bool resume_model_download(std::string_view feature);
  bool cancel_model_download(std::string_view feature);
  bool model_download_is_paused(std::string_view feature) const;
  // Lets go of the kept control when it belongs to `feature`.
  void clear_model_download_control(std::string_view feature);
  // The latest progress, only when it belongs to `feature`.
  std::optional<ModelDownloadProgress> model_download_progress(std::string_view feature) const;
  // Empties the progress slot when it holds `feature`'s; always clears the changed flag.
  void clear_model_download_progress(std::string_view feature);
  // Whether new progress arrived since the last call (read and cleared).
  bool take_model_download_progress_changed();

  // The browser download's plan; when `open_link` holds and the plan's address is an
  // "https://" address it is handed to the desktop's opener before the answer.
  Rx<Result<ManualDownloadPlan>> spawn_model_download_manual_plan(std::string feature, bool open_link,
                                                                 Repaint repaint);
  // Installs a pack the user fetched; the core refuses a file whose size or SHA-256
  // differs from the manifest. A control of its own: neither paused nor cancelled here.
  Rx<Result<void>> spawn_model_download_manual_install(std::string feature, std::string package, Repaint repaint);

  // Moves a model's folder: "clap", "translate", or any other text as a voice model id.
  Rx<Result<void>> spawn_migrate_ai_model(std::string kind, std::string target) const;

  // --- CLAP ---

  // Never fails: an unreadable status is all empty, zero and false.
  ClapModelStatus clap_status() const;
  // Whether this platform can run the CLAP model at all, and the sentence saying it cannot.
  static bool clap_runtime_supported();
  static std::string_view clap_runtime_unsupported_message();
  Rx<Result<ClapModelStatus>> spawn_clap_download() const;
  Rx<Result<ClapModelStatus>> spawn_clap_install(std::string path) const;

  // --- Similarity index and search ---

  Result<AiSearchIndexStats> similarity_index_stats() const;
  EmbedProgress similarity_embed_progress() const;
  // "pause", "resume" or "cancel" (blanks around it ignored); otherwise the core's text.
  Result<void> similarity_embed_control(std::string_view action) const;
  // The page's snapshot, read on a worker; one answer.
  Rx<SimilaritySnapshotRead> spawn_similarity_snapshot_read(bool with_stats) const;
  // Embeds the assets without a vector (at most `limit`, the core's default without).
  Rx<Result<EmbedBatchSummary>> spawn_similarity_embed(std::optional<std::uint64_t> limit) const;
  // The hits for a library asset (id or stored path) or an external file, optionally a
  // region of it, in the core's order.
  Rx<Result<SimilaritySearchAnswer>> spawn_similarity_search(std::string source, std::size_t limit,
                                                             std::optional<std::string> audio_path,
                                                             std::optional<float> region_start,
                                                             std::optional<float> region_length) const;

 private:
  CoreHandles core_;
  EventSlots& events_;
  ModelPackSeams seams_;
};

}  // namespace quillmar::backend
