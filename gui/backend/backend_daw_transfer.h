#pragma once
// The transfer job: one at a time in the whole program, on one counted backend thread of
// its own, on which the route of the target runs as plain blocking calls. The dispatcher
// cleans and resolves the paths, writes "daw_import.start" and "daw_import.finish" to
// daw-import.log, and hands the request to the route its table names for the target; the
// job sends exactly one answer, an outcome or an error text, and only then lets the next
// job in. Here too are the helpers every route fills its outcome with.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/daw_bridges/transfer_results.h"
#include "core/daw_staging/daw_commands.h"
#include "core/runtime/app_runtime.h"
#include "gui/backend/backend_daw_transfer_types.h"
#include "gui/backend/channel.h"
#include "gui/backend/core_handles.h"
#include "gui/backend/repaint.h"

namespace quillmar::db {
class AppDb;
}  // namespace quillmar::db
namespace quillmar::portable_paths {
class PortablePathResolver;
}  // namespace quillmar::portable_paths
namespace quillmar::playback_engine {
class PlaybackManager;
}  // namespace quillmar::playback_engine

namespace quillmar::backend {

// --- What every route fills its outcome with ---

// The path unchanged; the message trimmed, or the translated "导入失败" when blank.
DawImportFailure daw_failure(std::string_view path, std::string_view message);
// "{name}：{message}": the path's last component when it has a readable one, else the
// whole path; a blank message reads "导入失败" (translated).
std::string format_daw_failure(const DawImportFailure& failure);
// A route's result read by key: "ok" (boolean, else false), "message" (string, else
// empty), "total_frames" and "track" (integers within 64 signed bits), "end_position"
// (any number), "end_ticks" (string), "sample_rate" (an integer from 0 below 2^32).
DawImportItemOutcome daw_item_outcome(const nlohmann::json& record);
DawImportItemOutcome daw_item_outcome(const reaper_commands::ReaperImportDto& record);
DawImportItemOutcome daw_item_outcome(const nle_commands::NleImportDto& record);
// Each path trimmed, blanks dropped, later repeats of the same text dropped.
std::vector<std::string> unique_daw_paths(std::vector<std::string> paths);

// The cleaned paths that resolved (stored and current, pairing by position) and a failure
// with the resolver's text for each one that did not.
struct ResolvedDawPaths {
  std::vector<std::string> requested{};
  std::vector<std::string> resolved{};
  std::vector<DawImportFailure> failures{};
};
ResolvedDawPaths resolve_daw_import_paths(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                          const std::vector<std::string>& cleaned);

// The job's outcome: failures sorted by their place in `order` (unknown paths last), and
// the message: "DAW 导入已取消。" for a cancel that delivered and failed nothing; for one
// requested file its failure, else `message` when not blank, else "已导入"; for any other
// count "{label} 导入完成：成功 {n}，失败 {m}", then "；" and the first failure, then
// "（已取消）" after a cancel. All in the job thread's language.
DawImportOutcome finish_daw_import(std::string_view daw, std::string_view label, std::size_t requested,
                                   std::size_t imported, std::vector<DawImportFailure> failures, std::string message,
                                   bool cancelled, const std::vector<std::string>& order);

// Files one delivered file into the library's project history: under the given name and
// project folder when a project or audio folder is known, else under the fallbacks; the
// imported path is the audio folder joined with the source's file name, else the source.
// A failed write is only logged.
void record_daw_project_import(const app_runtime::AppHandle& app, std::string_view source, std::string name,
                               std::string project_dir, std::string session_path, std::string audio_dir,
                               std::string_view fallback_name, std::string_view fallback_project_dir);

// The render's file, or "DAW 播放修改没有生成有效文件。" when it names none.
Result<std::string> daw_drag_audio_path(const daw_commands::DawDragAudioDto& audio);
// Stops the preview after a delivery; a failure to stop is of no consequence.
void stop_playback_after_daw_import(playback_engine::PlaybackManager& playback);

// --- The routes ---

// What the dispatcher hands a route. The request's paths are the resolved ones, pairing by
// position with `requested_paths`; `failures` starts with the paths that did not resolve
// and the route adds its own.
struct DawRouteContext {
  std::vector<DawImportFailure> failures{};
  app_runtime::AppHandle app{};
  std::shared_ptr<playback_engine::PlaybackManager> playback{};
  const DawImportRequest& request;
  std::vector<std::string> requested_paths{};
  std::vector<std::string> cleaned_paths{};  // the order failures are sorted by
  SharedFlag cancel{};                        // read before each file
  std::string operation_id{};                 // for the routes' own log events
  std::size_t item_count = 0;               // the cleaned paths' count

  bool cancel_requested() const { return cancel && cancel->load(); }
};

// How a route ends when it cannot go on, as when it cannot read one of its own records (an
// option record, a region, a route result) while on file `current` (an index into the
// request's paths): the `imported` files it delivered count as delivered, and that file
// and every one after it fail with `error`, so a retry sends only what did not arrive.
DawImportOutcome fail_rest_of_daw_route(DawRouteContext& context, std::string_view label, std::size_t imported,
                                        std::size_t current, std::string_view error);

using DawRoute = std::function<Result<DawImportOutcome>(DawRouteContext&)>;

// One target: its id, the label of its summary, its route, and whether the route exists
// yet (a target that is not ready is shown greyed and never sent to).
struct DawRouteEntry {
  std::string daw{};
  std::string label{};
  DawRoute route;
  bool ready = false;
};
using DawRouteTable = std::vector<DawRouteEntry>;

// Every target, each with its route; a target whose route has not landed ends its job with
// every file failed with daw_targets::DAW_TARGET_NOT_READY.
DawRouteTable default_daw_routes();
const DawRouteEntry* find_daw_route(const DawRouteTable& table, std::string_view daw);

// --- The job ---

// What a job holds besides its request.
struct DawImportJob {
  app_runtime::AppHandle app{};
  std::shared_ptr<playback_engine::PlaybackManager> playback{};
  SharedFlag cancel{};
  std::shared_ptr<const DawRouteTable> routes{};
};

// The dispatcher: sets the drag folder from the request, cleans the paths ("请先选择或播放
// 一个音频文件" when none is left, no event), logs the start, resolves the paths, runs the
// route ("未知 DAW: {}" for a target the table does not name) and logs the finish.
Result<DawImportOutcome> run_daw_import(DawImportRequest request, const DawImportJob& job);

// Accepts the request unless a job runs (then the answer is "已有 DAW 导入任务正在执行" at
// once), clears the cancel flag and starts the job's thread. `running` is cleared by that
// thread after it has sent its answer.
Rx<Result<DawImportOutcome>> spawn_daw_import_job(DawImportRequest request, DawImportJob job, SharedFlag running,
                                                  Repaint repaint);

}  // namespace quillmar::backend
