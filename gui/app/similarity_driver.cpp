/*
 * Runs search by sound for the window without making a frame wait for a job. Searches, index
 * builds and snapshot reads go to backend workers, and each answer comes back through a receiver
 * kept in `app.similarity`, where a filled receiver doubles as the mark that its job is still
 * running. A search goes from its start function through the shared query step to its poll, which
 * turns the hits into rows and puts them in place of the results list. The polls of the index
 * build and the CLAP job force a new snapshot read, because the page shows the last snapshot
 * together with the area's flags.
 */
#include "gui/app/similarity_driver.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/base/text.h"
#include "gui/app/list_reload.h"
#include "gui/app/player_transport.h"
#include "gui/i18n/i18n.h"
#include "gui/models/list_columns.h"
#include "gui/models/path_selection.h"

namespace quillmar::app {
namespace {

namespace sw = settings_window;
using backend::AiSearchResultDto;

void show(QuillmarApp& app, std::string text) { app.similarity.status = std::move(text); }

// A search's progress and outcome also take the notice line beside the list's chip: a
// search from the list or the player is started far from the settings page, and the line
// must no longer speak of the rows the similarity list replaced.
void show_search_outcome(QuillmarApp& app, std::string text) {
  app.search_notice = text;
  app.road.similarity_notice = text;
  // The move comes last, since the two lines before it still copy from `text`.
  show(app, std::move(text));
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only '/' separates parts. "fx/door.wav" gives "door.wav", while "fx/doors/" has an empty last
  // part and comes back whole, so a label is empty only for an empty path.
  return name.empty() ? path : name;
}

// Looks at a job's receiver without waiting. None means no job or no answer yet; anything else is
// the job's end, handed out once. `broken` is the untranslated message used when the channel
// closed without an answer.
template <typename T>
std::optional<Result<T>> take_answer(std::optional<backend::Rx<Result<T>>>& rx, std::string_view broken) {
  if (!rx) return std::nullopt;
  auto got = rx->try_recv();
  if (!got && got.error() == RecvError::Empty) return std::nullopt;
  // Cleared for an answer and for a closed channel alike, so the slot is free for the next job and
  // no later poll sees this one again.
  rx.reset();
  // A worker that ended without answering is this job's failure, not a job that runs on.
  if (!got) return Result<T>(err(i18n::translate(broken)));
  return std::move(*got);
}

// The receiver covers a build started from this window at once; the snapshot covers one the
// backend reports, as of the last read.
bool build_running(const QuillmarApp& app) {
  return app.similarity.embed_rx.has_value() || app.similarity.snapshot.progress.running;
}

bool clap_busy(const QuillmarApp& app) {
  const auto& clap = app.similarity.snapshot.clap;
  return app.similarity.clap_rx.has_value() || clap.downloading;
}

// The results list shows exactly `rows`: a new query generation, no page in flight, no
// selection, and no sound of the list before in the player (its waveform, ruler and region
// would speak of rows that are gone) unless that sound is playing, which it shows.
void show_similarity_rows(QuillmarApp& app, std::vector<db::AssetRowDto> rows,
                          std::unordered_map<std::string, float> scores) {
  begin_fixed_rows(app);
  app.list.refresh_pending = false;
  app.road.refill.reset();
  show_fixed_rows(app, std::move(rows));
  const auto& t = app.player.transport;
  // A load that is still pending but will play when it is ready counts as playing. A stopped
  // sound, or one being loaded only to be shown, is cleared.
  if (!t.is_playing && !(t.pending_load_path && t.play_when_loaded)) empty_player(app);
  app.road.similarity_scores = std::move(scores);
  // The folder tree counts the library again, not the search the rows replaced.
  app.sidebar.folder_tree_dirty = true;
}

// No hit: with sounds indexed besides the query's, none was above the search's floor;
// otherwise the index is still to be built.
std::string_view empty_answer_text(const backend::SimilaritySearchAnswer& answer) {
  return answer.others_indexed ? "没有足够相似的素材。" : "没有找到相似素材，请先建立索引。";
}

// Reads the rows of the hits and puts them in the list. A missing backend or a failed read returns
// before the list is touched, so the earlier rows stay; an answer without hits does replace them,
// with an empty list.
void show_hits(QuillmarApp& app, const backend::SimilaritySearchAnswer& answer, const std::string& label) {
  const std::vector<AiSearchResultDto>& hits = answer.hits;
  if (!app.backend) return show_search_outcome(app, i18n::translate("无后端"));
  std::vector<std::string> paths;
  paths.reserve(hits.size());
  for (const auto& hit : hits) paths.push_back(hit.path);
  const auto fields = list_engine::visible_columns_need_metadata_fields(app.list.columns)
                          ? backend::MetadataFields::include
                          : backend::MetadataFields::omit;
  auto found = app.backend->query().list_assets_for_paths(paths, fields);
  if (!found) return show_search_outcome(app, i18n::tf("相似搜索结果加载失败：{}", {i18n::translate_filled(found.error())}));
  std::unordered_map<std::string, float> scores;
  auto rows = similarity_rows_in_hit_order(hits, std::move(*found), scores);
  // Counts rows, not hits, and before the rows are moved away: 40 hits of which 3 have no row are
  // reported as 37. Hits that all lack rows therefore end in the text for an empty answer.
  const std::size_t count = rows.size();
  show_similarity_rows(app, std::move(rows), std::move(scores));
  set_similarity_label(app, fmt::format("{}: {} ({} {})", i18n::translate("相似搜索"), label, count,
                                        i18n::tf_n(count, "条", "条|one", {})));
  show_search_outcome(app, count == 0 ? i18n::translate(empty_answer_text(answer))
                                      : i18n::tf_n(count, "相似搜索找到 {} 个结果。", "相似搜索找到 {} 个结果。|one",
                                                   {std::to_string(count)}));
}

void take_snapshot_read(QuillmarApp& app) {
  auto& area = app.similarity;
  if (!area.snapshot_rx) return;
  auto got = area.snapshot_rx->try_recv();
  if (!got && got.error() == RecvError::Empty) return;
  // Emptied for every outcome, because a refresh starts no new read while this receiver is held.
  area.snapshot_rx.reset();
  if (!got) return;  // the read's worker failed: the last snapshot stays
  area.snapshot.progress = got->progress;
  area.snapshot.clap = got->clap;
  // A failed statistics read keeps the previous statistics.
  if (got->stats && *got->stats) area.snapshot.stats = **got->stats;
}

}  // namespace

// For hits A 0.9, B 0.8, C 0.7 and found rows C, A the result is A, C, with scores for those two
// only. `scores` is added to, not cleared first.
std::vector<db::AssetRowDto> similarity_rows_in_hit_order(const std::vector<AiSearchResultDto>& hits,
                                               std::vector<db::AssetRowDto> found,
                                               std::unordered_map<std::string, float>& scores) {
  std::vector<std::string> paths;
  paths.reserve(hits.size());
  for (const AiSearchResultDto& hit : hits) paths.push_back(hit.path);
  const auto picks = rows_for_paths(found, paths);
  std::vector<db::AssetRowDto> rows;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    // A pick is the index of the hit's row in `found`, or nothing when the path has no row.
    if (!picks[i]) continue;
    // The score is stored before the next line moves the row out, as the key is that row's own
    // path.
    scores[found[*picks[i]].path] = hits[i].score;
    rows.push_back(std::move(found[*picks[i]]));
  }
  return rows;
}

std::string similarity_query_label(std::string_view path, bool external, const std::optional<SimilarityRegion>& region) {
  const std::string name(last_component(path));
  // A region takes precedence over the external mark, and the number shown is its length, not its
  // start.
  if (region) return fmt::format("{} · {:.2f}s", name, region->second);
  if (external) return i18n::translate("外部音频") + " · " + name;
  return name;
}

std::optional<SimilarityRegion> player_region_for(const QuillmarApp& app, std::string_view path) {
  const auto& t = app.player.transport;
  // A file still loading is considered only while none is loaded. The comparison below is exact,
  // so `path` must be spelled as the player holds it.
  const std::optional<std::string>& file = t.loaded_path ? t.loaded_path : t.pending_load_path;
  if (!file || *file != path || !t.playback_region) return std::nullopt;
  // Only a region the user sees: drawn over that file's waveform in the player.
  const auto& waveform = app.player.player_waveform;
  if (!waveform || waveform->first != path) return std::nullopt;
  const auto [start, end] = *t.playback_region;
  // Written as a negated "at least", so that a NaN bound is refused too. A selection from 1.00 to
  // 1.02 s lasts 0.02 s and is refused as well.
  if (!(end - start >= SIMILARITY_MIN_REGION_SECONDS)) return std::nullopt;
  // The player keeps start and end, the search takes start and length: 1.25 to 2.75 s becomes
  // (1.25, 1.5).
  return SimilarityRegion{static_cast<float>(start), static_cast<float>(end - start)};
}

void start_similarity_embed(QuillmarApp& app, Instant now) {
  if (!app.backend) return show(app, i18n::translate("无后端"));
  auto& area = app.similarity;
  refresh_similarity_snapshot_inner(app, now, true);
  // The job's own progress record answers at once (no library read): two starts in a row
  // start one build.
  if (area.embed_rx || area.snapshot.progress.running || app.backend->model_packs().similarity_embed_progress().running) {
    return;
  }
  area.index_confirm_pending = false;
  area.embed_rx = app.backend->model_packs().spawn_similarity_embed(std::nullopt);
  show(app, i18n::translate("正在建立相似度索引…"));
}

void start_similarity_search(QuillmarApp& app, std::string_view path) {
  const std::string trimmed(text::trim_unicode_white_space(path));
  if (trimmed.empty()) return show(app, i18n::translate("请先选择素材。"));
  // Looked up with the trimmed path, the same text the query is started with. Without a matching
  // region the whole file is the query.
  auto region = player_region_for(app, trimmed);
  start_similarity_query(app, trimmed, std::nullopt, region);
}

void start_similarity_search_from_file(QuillmarApp& app) {
  platform::FolderChooserRequest request;
  request.prompt = i18n::translate("用外部音频查找相似");
  request.filter_name = i18n::translate("音频");
  request.file_extensions = {"wav", "wave", "aif", "aiff", "flac", "mp3", "ogg", "m4a", "caf", "wma", "aac"};
  // Only posts the question; the answer is picked up by `poll_similarity_file_question` in a later
  // frame.
  app.similarity.file_question = platform::post_file_question(std::move(request));
}

void poll_similarity_file_question(QuillmarApp& app) {
  auto& question = app.similarity.file_question;
  if (!question) return;
  // The answer is unwrapped in three layers: no outer value means the dialog has not answered yet,
  // an error is shown on the page, and an empty choice ends the question silently.
  auto answer = platform::poll_file_answer(*question);
  if (!answer) return;
  question.reset();
  if (!*answer) return show(app, i18n::translate_filled(answer->error()));
  if (!answer->value()) return;  // cancelled
  const std::string path = *answer->value();
  // The path is passed twice, as the query and as the external file; the second marks the label
  // and selects the progress text. No region is passed, even if the player holds the same file.
  start_similarity_query(app, path, path, std::nullopt);
}

void start_similarity_query(QuillmarApp& app, std::string path, std::optional<std::string> external,
                            std::optional<SimilarityRegion> region) {
  if (!app.backend) return show(app, i18n::translate("无后端"));
  auto& area = app.similarity;
  // The label and `from_file` are taken before `path` and `external` are moved into the job below.
  // The label waits in the area until the answer arrives.
  area.query_label = similarity_query_label(path, external.has_value(), region);
  const bool from_file = external.has_value();
  std::optional<float> start = region ? std::optional<float>(region->first) : std::nullopt;
  std::optional<float> length = region ? std::optional<float>(region->second) : std::nullopt;
  // A pending search is dropped with its receiver: its answer goes nowhere.
  area.search_rx = app.backend->model_packs().spawn_similarity_search(std::move(path), SIMILARITY_RESULT_LIMIT,
                                                                      std::move(external), start, length);
  // Stays set until `poll_similarity_search` takes the answer; a newer search simply keeps it set.
  app.road.similarity_query_running = true;
  show_search_outcome(app, i18n::translate(region      ? "正在用选区查找相似素材…"
                                           : from_file ? "正在用外部音频查找相似…"
                                                       : "正在查找相似素材…"));
}

bool similarity_snapshot_busy(const QuillmarApp& app) {
  const auto& area = app.similarity;
  return area.clap_rx.has_value() || area.snapshot.clap.downloading || area.snapshot.progress.running ||
         area.embed_rx.has_value();
}

void refresh_similarity_snapshot_inner(QuillmarApp& app, Instant now, bool force) {
  if (!app.backend) return;
  auto& area = app.similarity;
  // Comes first, so that a finished read frees the slot and the busy test below works on its
  // values.
  take_snapshot_read(app);
  if (area.snapshot_rx) {
    // Only a forced request is remembered. An ordinary one can be dropped, since the page asks
    // again on its next step.
    if (force) area.forced_refresh_waiting = true;
    return;
  }
  force = force || std::exchange(area.forced_refresh_waiting, false);
  // With a build running and the last read started 150 ms ago nothing happens; from 200 ms on a
  // new read starts. When idle the same wait is 1000 ms.
  const auto interval = similarity_snapshot_busy(app) ? SIMILARITY_BUSY_REFRESH : SIMILARITY_IDLE_REFRESH;
  if (!force && area.last_refresh && now - *area.last_refresh < interval) return;
  // The statistics count the library: read while no CLAP job or download runs, or when forced.
  const bool clap_job = area.clap_rx.has_value() || area.snapshot.clap.downloading;
  area.snapshot_rx = app.backend->model_packs().spawn_similarity_snapshot_read(force || !clap_job);
  ++area.snapshot_reads;
  // The interval runs from the start of a read, not from its end.
  area.last_refresh = now;
}

void poll_similarity_search(QuillmarApp& app) {
  auto answer = take_answer(app.similarity.search_rx, "相似搜索后台任务意外结束");
  if (!answer) return;
  // Cleared before the outcome is examined, so a failed search ends the running state too.
  app.road.similarity_query_running = false;
  const std::string label = app.similarity.query_label.value_or(i18n::translate("相似搜索"));
  if (!*answer) return show_search_outcome(app, i18n::tf("相似搜索失败：{}", {i18n::translate_filled(answer->error())}));
  show_hits(app, **answer, label);
}

void poll_similarity_embed(QuillmarApp& app, Instant now) {
  auto answer = take_answer(app.similarity.embed_rx, "建立索引后台任务意外结束");
  if (!answer) return;
  // Asked for after a failed build as well, so the figures follow either ending.
  refresh_similarity_snapshot_inner(app, now, true);
  if (!*answer) return show(app, i18n::tf("建立索引失败：{}", {i18n::translate_filled(answer->error())}));
  // The build has ended: the page need not wait for the next read to say so.
  app.similarity.snapshot.progress.running = false;
  // Both flags are set after the refresh above, which may just have taken an older read that still
  // reported a running build.
  app.similarity.snapshot.progress.paused = false;
  const auto& summary = **answer;
  show(app, i18n::tf("索引完成：成功 {}，失败 {}，跳过 {}", {std::to_string(summary.succeeded),
                                                             std::to_string(summary.failed),
                                                             std::to_string(summary.skipped)}));
}

void poll_clap_job(QuillmarApp& app, Instant now) {
  auto answer = take_answer(app.similarity.clap_rx, "CLAP 后台任务意外结束");
  if (!answer) return;
  // Read and cleared in one step before either return, so the choice of message belongs to this
  // job and the next one starts with the flag down.
  const bool install = std::exchange(app.similarity.clap_install_pending, false);
  refresh_similarity_snapshot_inner(app, now, true);
  if (!*answer) {
    return show(app, i18n::tf(install ? "CLAP 安装失败：{}" : "CLAP 下载失败：{}", {i18n::translate_filled(answer->error())}));
  }
  show(app, i18n::translate(install ? "CLAP 安装完成。请重新建立索引。" : "CLAP 下载完成。请重新建立索引。"));
}

// An open file question and a snapshot read in flight do not count as jobs here.
bool similarity_job_running(const QuillmarApp& app) {
  const auto& area = app.similarity;
  return area.search_rx || area.embed_rx || area.clap_rx;
}

void similarity_page_step(QuillmarApp& app, FrameContext& frame) {
  refresh_similarity_snapshot_inner(app, frame.now, false);
  frame.repaint.request_repaint_after(similarity_snapshot_busy(app) ? SIMILARITY_BUSY_REFRESH : SIMILARITY_IDLE_REFRESH);
}

void run_similarity_command(QuillmarApp& app, FrameContext& frame, const sw::SimilarityCommand& command) {
  auto& area = app.similarity;
  const auto control = [&](std::string_view action) {
    if (!app.backend) return;
    // A refused action shows its error, and the forced read follows in both cases.
    if (auto sent = app.backend->model_packs().similarity_embed_control(action); !sent) show(app, i18n::translate_filled(sent.error()));
    refresh_similarity_snapshot_inner(app, frame.now, true);
  };
  switch (command.kind) {
    case sw::SimilarityCommandKind::AskBuild:
      // Only opens the confirmation; the build itself starts with ConfirmBuild.
      if (!build_running(app)) area.index_confirm_pending = true;
      return;
    case sw::SimilarityCommandKind::ConfirmBuild: return start_similarity_embed(app, frame.now);
    case sw::SimilarityCommandKind::CancelConfirm: area.index_confirm_pending = false; return;
    // The action is chosen from the last snapshot. The read forced by `control` brings in the new
    // state, which turns the next press into the opposite action.
    case sw::SimilarityCommandKind::PauseOrResume: return control(area.snapshot.progress.paused ? "resume" : "pause");
    case sw::SimilarityCommandKind::CancelBuild: return control("cancel");
    case sw::SimilarityCommandKind::QueryFromFile: return start_similarity_search_from_file(app);
  }
}

sw::SimilarityPageData similarity_page_data(const QuillmarApp& app) {
  const auto& area = app.similarity;
  const auto& snap = area.snapshot;
  sw::SimilarityPageData page;
  page.encoder = snap.stats.model_version;
  page.dim = snap.stats.dim;
  page.indexed = snap.stats.embedded_assets;
  page.total = snap.stats.total_assets;
  page.pending = snap.stats.pending_assets;
  page.build_running = build_running(app);
  page.build_paused = snap.progress.paused;
  // Failed and skipped sounds count as done: 90 succeeded, 2 failed and 8 skipped give 100.
  page.build_done = snap.progress.succeeded + snap.progress.failed + snap.progress.skipped;
  page.build_total = snap.progress.total;
  page.build_message = snap.progress.current_path;
  page.confirm_pending = area.index_confirm_pending;
  page.onnx_supported = backend::ModelPackService::clap_runtime_supported();
  // Where the runtime is unsupported, its fixed explanation takes the place of the model's own
  // message.
  page.clap_message = page.onnx_supported ? snap.clap.message
                                          : std::string(backend::ModelPackService::clap_runtime_unsupported_message());
  page.clap_ready = snap.clap.ready;
  page.clap_busy = clap_busy(app);
  page.clap_installing = area.clap_install_pending;
  page.clap_downloaded = snap.clap.downloaded_bytes;
  page.clap_total = snap.clap.total_bytes;
  page.status = area.status;
  return page;
}

}  // namespace quillmar::app
