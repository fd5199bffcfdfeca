#include "gui/backend/backend_daw_transfer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/annotations/projects.h"
#include "core/base/fatal_error.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/diagnostics/daw_import_log.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/playback/playback_manager.h"
#include "core/playback/transport_commands.h"
#include "core/roots/portable_path_resolver.h"
#include "core/roots/asset_paths.h"
#include "core/runtime/pending_subsystems.h"
#include "gui/backend/backend.h"
#include "gui/backend/backend_daw_clipboard.h"
#include "gui/backend/backend_daw_nle.h"
#include "gui/backend/backend_daw_protools.h"
#include "gui/backend/backend_daw_reaper.h"
#include "gui/backend/request.h"
#include "gui/i18n/i18n.h"

namespace quillmar::backend {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::string_view kImportFailed = "导入失败";
constexpr std::string_view kAnotherJobRuns = "已有 DAW 导入任务正在执行";
constexpr std::string_view kNoPaths = "请先选择或播放一个音频文件";
constexpr std::string_view kUnknownDaw = "未知 DAW: {}";
constexpr std::string_view kNoRenderedFile = "DAW 播放修改没有生成有效文件。";
constexpr std::string_view kJobEndedAbnormally = "DAW 导入后台任务意外中断";

std::atomic<std::uint64_t> g_next_daw_import_id{0};

std::string failure_text(std::string_view message) {
  std::string trimmed = text::trimmed(message);
  return trimmed.empty() ? i18n::translate(kImportFailed) : trimmed;
}

// The path's last component, as a name to show; none for "/", "." or "..".
std::optional<std::string> last_component(std::string_view path) {
  std::string_view stem = path;
  while (stem.size() > 1 && stem.back() == '/') stem.remove_suffix(1);
  const std::string name = fs::path(std::string(stem)).filename().native();
  if (name.empty() || name == "." || name == ".." || name == "/" || !utf8::is_valid(name)) return std::nullopt;
  return name;
}

std::optional<std::int64_t> signed_member(const json& record, std::string_view key) {
  const auto found = record.find(std::string(key));
  if (found == record.end()) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto n = found->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

std::string now_ms_text() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return std::to_string(ms < 0 ? 0 : ms);
}

// A route whose target has not landed yet: nothing is sent, every file says why.
DawRoute pending_route(std::string label) {
  return [label = std::move(label)](DawRouteContext& context) -> Result<DawImportOutcome> {
    return fail_rest_of_daw_route(context, label, 0, 0, i18n::translate(daw_targets::DAW_TARGET_NOT_READY));
  };
}

}  // namespace

DawImportFailure daw_failure(std::string_view path, std::string_view message) {
  return DawImportFailure{std::string(path), failure_text(message)};
}

std::string format_daw_failure(const DawImportFailure& failure) {
  const std::string name = last_component(failure.path).value_or(failure.path);
  // The colon is the interface language's, as the "；" that joins it to a summary is.
  return name + i18n::translate("：") + failure_text(failure.message);
}

DawImportItemOutcome daw_item_outcome(const json& record) {
  DawImportItemOutcome item;
  if (!record.is_object()) return item;
  if (auto ok = record.find("ok"); ok != record.end() && ok->is_boolean()) item.ok = ok->get<bool>();
  if (auto message = record.find("message"); message != record.end() && message->is_string()) {
    item.message = message->get<std::string>();
  }
  item.total_frames = signed_member(record, "total_frames");
  item.track = signed_member(record, "track");
  if (auto end = record.find("end_position"); end != record.end() && end->is_number()) {
    item.end_position = end->get<double>();
  }
  if (auto ticks = record.find("end_ticks"); ticks != record.end() && ticks->is_string()) {
    item.end_ticks = ticks->get<std::string>();
  }
  if (auto rate = signed_member(record, "sample_rate");
      rate && *rate >= 0 && *rate <= std::numeric_limits<std::uint32_t>::max()) {
    item.sample_rate = static_cast<std::uint32_t>(*rate);
  }
  return item;
}

DawImportItemOutcome daw_item_outcome(const reaper_commands::ReaperImportDto& record) {
  return daw_item_outcome(reaper_commands::to_json_value(record));
}

DawImportItemOutcome daw_item_outcome(const nle_commands::NleImportDto& record) {
  return daw_item_outcome(nle_commands::to_json_value(record));
}

std::vector<std::string> unique_daw_paths(std::vector<std::string> paths) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (auto& path : paths) {
    std::string trimmed = text::trimmed(path);
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    kept.push_back(std::move(trimmed));
  }
  return kept;
}

ResolvedDawPaths resolve_daw_import_paths(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                          const std::vector<std::string>& cleaned) {
  ResolvedDawPaths out;
  for (const auto& path : cleaned) {
    auto resolved = portable_paths::resolve_asset_path(db, resolver, path);
    if (!resolved) {
      out.failures.push_back(daw_failure(path, resolved.error()));
      continue;
    }
    out.requested.push_back(path);
    out.resolved.push_back(utf8::to_valid(resolved->absolute_path.native()));
  }
  return out;
}

DawImportOutcome finish_daw_import(std::string_view daw, std::string_view label, std::size_t requested,
                                   std::size_t imported, std::vector<DawImportFailure> failures, std::string message,
                                   bool cancelled, const std::vector<std::string>& order) {
  if (!order.empty()) {
    std::unordered_map<std::string_view, std::size_t> place;
    for (std::size_t i = 0; i < order.size(); ++i) place.try_emplace(order[i], i);
    const auto rank = [&](const DawImportFailure& f) {
      const auto found = place.find(f.path);
      return found == place.end() ? order.size() : found->second;
    };
    std::ranges::stable_sort(failures, {}, rank);
  }
  std::string shown;
  if (cancelled && imported == 0 && failures.empty()) {
    shown = i18n::translate("DAW 导入已取消。");
  } else if (requested == 1) {
    if (!failures.empty()) {
      shown = format_daw_failure(failures.front());
    } else if (!text::trim_unicode_white_space(message).empty()) {
      shown = std::move(message);
    } else {
      shown = i18n::translate("已导入");
    }
  } else {
    shown = i18n::tf("{} 导入完成：成功 {}，失败 {}", {std::string(label), std::to_string(imported),
                                                     std::to_string(failures.size())});
    if (!failures.empty()) shown += i18n::translate("；") + format_daw_failure(failures.front());
    if (cancelled) shown += i18n::translate("（已取消）");
  }
  DawImportOutcome outcome;
  outcome.daw = std::string(daw);
  outcome.message = std::move(shown);
  outcome.failed = failures.size();
  outcome.failures = std::move(failures);
  outcome.imported = imported;
  outcome.cancelled = cancelled;
  return outcome;
}

void record_daw_project_import(const app_runtime::AppHandle& app, std::string_view source, std::string name,
                               std::string project_dir, std::string session_path, std::string audio_dir,
                               std::string_view fallback_name, std::string_view fallback_project_dir) {
  const std::shared_ptr<db::AppDb> library = app.state<db::AppDb>();
  db::ProjectImportEntry entry;
  const bool known = !text::trim_unicode_white_space(project_dir).empty() ||
                     !text::trim_unicode_white_space(audio_dir).empty();
  entry.name = known ? std::move(name) : std::string(fallback_name);
  entry.project_dir = known ? std::move(project_dir) : std::string(fallback_project_dir);
  entry.source = std::string(source);
  entry.imported = audio_dir.empty()
                       ? std::string(source)
                       : utf8::to_valid((fs::path(audio_dir) / fs::path(std::string(source)).filename()).native());
  entry.session_path = std::move(session_path);
  entry.audio_dir = std::move(audio_dir);
  auto written = db::record_project_import(*library, entry);
  if (!written) {
    diagnostic_log_commands::write_stderr("[Quillmar][daw-import] record_project_import failed: {}", written.error());
  }
}

Result<std::string> daw_drag_audio_path(const daw_commands::DawDragAudioDto& audio) {
  if (audio.path.empty()) return err(std::string(kNoRenderedFile));
  return audio.path;
}

void stop_playback_after_daw_import(playback_engine::PlaybackManager& playback) {
  (void)playback_engine::audio_stop(playback);
}

DawImportOutcome fail_rest_of_daw_route(DawRouteContext& context, std::string_view label, std::size_t imported,
                                        std::size_t current, std::string_view error) {
  for (std::size_t i = current; i < context.requested_paths.size(); ++i) {
    context.failures.push_back(daw_failure(context.requested_paths[i], error));
  }
  return finish_daw_import(context.request.daw, label, context.item_count, imported, std::move(context.failures), {},
                           false, context.cleaned_paths);
}

DawRouteTable default_daw_routes() {
  // Each target's own route replaces its pending one when it lands.
  const std::pair<std::string_view, std::string_view> targets[] = {
      {"protools", "Pro Tools"}, {"reaper", "Reaper"},     {"logic", "Logic Pro"},
      {"premiere", "Premiere Pro"}, {"audition", "Adobe Audition"}, {"resolve", "DaVinci Resolve"},
      {"studioone", "Studio One"}, {"cubase", "Cubase"},   {"nuendo", "Nuendo"}};
  DawRouteTable table;
  for (const auto& [daw, label] : targets) {
    table.push_back(DawRouteEntry{std::string(daw), std::string(label), pending_route(std::string(label)), false});
  }
  for (auto& entry : table) {
    if (entry.daw == "protools") {
      entry.route = [](DawRouteContext& context) {
        return import_to_protools(context, default_protools_route_services());
      };
      entry.ready = true;
    } else if (entry.daw == "reaper") {
      entry.route = [](DawRouteContext& context) { return import_to_reaper(context, default_reaper_route_services()); };
      entry.ready = true;
    } else if (entry.daw == "premiere" || entry.daw == "audition" || entry.daw == "resolve") {
      entry.route = [](DawRouteContext& context) { return import_to_nle(context, default_nle_route_services()); };
      entry.ready = true;
    } else if (entry.daw == "logic") {
      entry.route = [](DawRouteContext& context) { return import_to_logic(context, default_logic_route_services()); };
      entry.ready = true;
    } else if (entry.daw == "cubase" || entry.daw == "nuendo") {
      entry.route = [](DawRouteContext& context) {
        return import_to_clipboard_daw(context, default_clipboard_route_services());
      };
      entry.ready = true;
    } else if (entry.daw == "studioone") {
      entry.route = [](DawRouteContext& context) {
        return import_to_studioone(context, default_clipboard_route_services());
      };
      entry.ready = true;
    }
  }
  return table;
}

const DawRouteEntry* find_daw_route(const DawRouteTable& table, std::string_view daw) {
  const auto found = std::ranges::find(table, daw, &DawRouteEntry::daw);
  return found == table.end() ? nullptr : &*found;
}

Result<DawImportOutcome> run_daw_import(DawImportRequest request, const DawImportJob& job) {
  if (auto set = daw_commands::set_daw_drag_directory(request.output_directory
                                                          ? std::optional<std::string_view>(*request.output_directory)
                                                          : std::nullopt);
      !set) {
    return err(std::move(set.error()));
  }
  request.paths = unique_daw_paths(std::move(request.paths));
  if (request.paths.empty()) return err(i18n::translate(kNoPaths));

  const std::string operation_id = fmt::format("{}-{}", now_ms_text(), g_next_daw_import_id.fetch_add(1));
  const auto started = std::chrono::steady_clock::now();
  const std::size_t item_count = request.paths.size();
  diagnostic_log_commands::record_daw_import_event(
      "daw_import.start", {{"operation_id", operation_id},
                           {"daw", request.daw},
                           {"item_count", std::to_string(item_count)},
                           {"batch", item_count > 1 ? "true" : "false"}});

  std::vector<std::string> cleaned = request.paths;
  const std::shared_ptr<db::AppDb> library = job.app.state<db::AppDb>();
  const std::shared_ptr<portable_paths::PortablePathResolver> resolver =
      job.app.try_state<portable_paths::PortablePathResolver>();
  if (!resolver) fatal_error("requested state type not managed");
  ResolvedDawPaths resolved = resolve_daw_import_paths(*library, *resolver, cleaned);
  request.paths = std::move(resolved.resolved);

  Result<DawImportOutcome> result = err(std::string());
  const DawRouteEntry* entry = job.routes ? find_daw_route(*job.routes, request.daw) : nullptr;
  if (!entry || !entry->route) {
    result = err(i18n::tf(kUnknownDaw, {request.daw}));
  } else {
    DawRouteContext context{std::move(resolved.failures), job.app,  job.playback, request,
                            std::move(resolved.requested), cleaned, job.cancel,   operation_id,
                            item_count};
    result = entry->route(context);
  }

  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  diagnostic_log_commands::Fields fields{{"operation_id", operation_id},
                                         {"daw", request.daw},
                                         {"item_count", std::to_string(item_count)},
                                         {"elapsed_ms", std::to_string(elapsed)}};
  if (result) {
    fields.emplace_back("status", "completed");
    fields.emplace_back("succeeded", std::to_string(result->imported));
    fields.emplace_back("failed", std::to_string(result->failed));
    fields.emplace_back("cancelled", result->cancelled ? "true" : "false");
  } else {
    fields.emplace_back("status", "error");
    fields.emplace_back("reason_category",
                        std::string(diagnostic_log_commands::daw_import_error_category(result.error())));
  }
  diagnostic_log_commands::record_daw_import_event("daw_import.finish", fields);
  return result;
}

Rx<Result<DawImportOutcome>> spawn_daw_import_job(DawImportRequest request, DawImportJob job, SharedFlag running,
                                                  Repaint repaint) {
  auto [tx, rx] = answer_once<Result<DawImportOutcome>>();
  bool idle = false;
  if (!running->compare_exchange_strong(idle, true)) {
    deliver(tx, Result<DawImportOutcome>(err(i18n::translate(kAnotherJobRuns))));
    return std::move(rx);
  }
  job.cancel->store(false);
  spawn_detached([request = std::move(request), job = std::move(job), tx = std::move(tx), running,
                  repaint = std::move(repaint)]() mutable {
    // A step that throws still answers and frees the slot: otherwise every later send
    // would be refused until the program restarts.
    Result<DawImportOutcome> answer = err(i18n::translate(kJobEndedAbnormally));
    try {
      answer = run_daw_import(std::move(request), job);
    } catch (...) {
      detail::report_worker_exception(std::current_exception());
    }
    deliver(tx, std::move(answer));
    // Only now may the next job start: a retry clicked on the answer's frame is refused.
    running->store(false);
    request_repaint(repaint, RepaintAfter::Now);
  });
  return std::move(rx);
}

// --- The Backend's requests ---

Rx<Result<DawImportOutcome>> Backend::spawn_daw_import(DawImportRequest request) {
  DawImportJob job{core_.app, core_.playback, daw_transfer_cancel_, daw_.routes};
  return spawn_daw_import_job(std::move(request), std::move(job), daw_transfer_running_, core_.repaint);
}

bool Backend::daw_target_ready(std::string_view daw) const {
  const DawRouteEntry* entry = daw_.routes ? find_daw_route(*daw_.routes, daw) : nullptr;
  return entry && entry->ready;
}

std::optional<std::string> Backend::daw_target_label(std::string_view daw) const {
  const DawRouteEntry* entry = daw_.routes ? find_daw_route(*daw_.routes, daw) : nullptr;
  if (!entry) return std::nullopt;
  return entry->label;
}

}  // namespace quillmar::backend
