// Backend::poll_updates and the readers of the core events' payloads.
#include "gui/backend/backend_events.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/runtime/app_runtime.h"
#include "gui/backend/backend.h"
#include "gui/backend/backend_messages.h"

namespace quillmar::backend {

using nlohmann::json;
namespace msg = messages;

namespace {

// The member under the first of `keys` whose value `accepts`. A value of the wrong type
// counts as missing, so an older spelling may still answer.
template <typename Accepts>
const json* first_of(const json& payload, std::initializer_list<std::string_view> keys, Accepts accepts) {
  // A payload that is an array, a string or null has no members, so the readers built on this see
  // each field as missing.
  if (!payload.is_object()) return nullptr;
  // The order of the keys is their priority. With "current_path" holding 5 and "currentPath"
  // holding "a.wav", a text reader passes over the number and answers "a.wav".
  for (auto key : keys) {
    auto it = payload.find(key);
    // The pointer leads into `payload` and lives no longer than it; the scalar readers below copy
    // the value out before they return.
    if (it != payload.end() && accepts(*it)) return &*it;
  }
  return nullptr;
}

// An empty string is a value here, not a missing one; callers that want blank text gone must drop
// it themselves, as the plug-in scan reader does.
std::optional<std::string> text_of(const json& payload, std::initializer_list<std::string_view> keys) {
  const json* found = first_of(payload, keys, [](const json& v) { return v.is_string(); });
  return found ? std::optional(found->get<std::string>()) : std::nullopt;
}

// Only a non-negative whole number counts.
std::optional<std::uint64_t> count_of(const json& payload, std::initializer_list<std::string_view> keys) {
  const json* found = first_of(payload, keys, [](const json& v) {
    // The unsigned test comes first so that a count above the signed 64-bit maximum is not read as
    // a negative one. The second half admits a 5 stored from a signed integer; -1 and 5.0 both
    // count as missing.
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  });
  return found ? std::optional(found->get<std::uint64_t>()) : std::nullopt;
}

// Only true and false count; a 1 or the text "true" is treated as missing.
std::optional<bool> flag_of(const json& payload, std::initializer_list<std::string_view> keys) {
  const json* found = first_of(payload, keys, [](const json& v) { return v.is_boolean(); });
  return found ? std::optional(found->get<bool>()) : std::nullopt;
}

// Any JSON number, whole or not.
std::optional<double> number_of(const json& payload, std::initializer_list<std::string_view> keys) {
  const json* found = first_of(payload, keys, [](const json& v) { return v.is_number(); });
  return found ? std::optional(found->get<double>()) : std::nullopt;
}

// Reads the sender's own figure and does not work it out from the byte counts. 140 becomes 100; a
// missing, negative or fractional percent becomes 0.
std::uint64_t percent_of(const json& payload) { return std::min<std::uint64_t>(count_of(payload, {"percent"}).value_or(0), 100); }

}  // namespace

// Never fails: an unreadable payload gives an empty phase, zero counts and operation id 0, which
// import_progress_replaces treats as an unnumbered operation.
ImportProgress import_progress_from_value(const json& payload) {
  ImportProgress p;
  p.phase = text_of(payload, {"phase"}).value_or("");
  p.discovered = count_of(payload, {"discovered"}).value_or(0);
  p.processed = count_of(payload, {"processed"}).value_or(0);
  p.imported = count_of(payload, {"imported"}).value_or(0);
  p.failed = count_of(payload, {"failed"}).value_or(0);
  p.current_path = text_of(payload, {"current_path", "currentPath"});
  p.first_imported_path = text_of(payload, {"first_imported_path", "firstImportedPath"});
  if (const json* paths = first_of(payload, {"imported_paths", "importedPaths"}, [](const json& v) { return v.is_array(); })) {
    for (const auto& item : *paths) {
      // Entries are judged one by one, so ["a.wav", 3, "b.wav"] still yields two paths.
      if (item.is_string()) p.imported_paths.push_back(item.get<std::string>());
    }
  }
  p.imported_paths_truncated = flag_of(payload, {"imported_paths_truncated", "importedPathsTruncated"}).value_or(false);
  p.scan_finished = flag_of(payload, {"scan_finished", "scanFinished"}).value_or(false);
  // A report without a source counts as a user's own import, and so gets the protection
  // import_progress_replaces gives to those.
  p.source = text_of(payload, {"source"}).value_or(std::string(msg::IMPORT_SOURCE_COMMAND));
  p.operation_id = count_of(payload, {"operation_id", "operationId"}).value_or(0);
  return p;
}

std::optional<PluginScanProgress> plugin_scan_progress_from_value(const json& payload, PluginScanEvent event) {
  auto job_id = text_of(payload, {"job_id", "jobId"});
  // A report that names no job is dropped whole; the other fields have defaults.
  if (!job_id) return std::nullopt;
  PluginScanProgress p;
  p.job_id = std::move(*job_id);
  p.current_path = text_of(payload, {"current_path", "currentPath"});
  // all_of is true on an empty range, so "" is reset as well as "  ". The unsigned char parameter
  // matters: std::isspace is undefined for the negative values that bytes of non-ASCII paths can
  // have as plain char.
  if (p.current_path && std::all_of(p.current_path->begin(), p.current_path->end(),
                                    [](unsigned char c) { return std::isspace(c) != 0; })) {
    p.current_path.reset();
  }
  p.scanned = count_of(payload, {"scanned"}).value_or(0);
  p.total = count_of(payload, {"total"}).value_or(0);
  p.discovered = count_of(payload, {"discovered"}).value_or(0);
  p.failed = count_of(payload, {"failed"}).value_or(0);
  // The end of a scan is known from the event's name, not from its payload, which is why the
  // caller passes `event` in.
  p.finished = event == PluginScanEvent::finished;
  return p;
}

std::optional<FolderWatchChanged> folder_watch_changed_from_value(const json& payload) {
  auto kind = text_of(payload, {"kind"});
  // Only the kind is required; a change without a path arrives with an empty one and its counts
  // default to 0.
  if (!kind) return std::nullopt;
  return FolderWatchChanged{text_of(payload, {"path"}).value_or(""), std::move(*kind),
                            count_of(payload, {"affected"}).value_or(0),
                            count_of(payload, {"pending_count", "pendingCount"}).value_or(0)};
}

std::optional<VstEditorUpdate> vst_editor_update_from_value(const json& payload) {
  auto action = text_of(payload, {"action"});
  auto status = text_of(payload, {"status"});
  auto plugin_id = text_of(payload, {"pluginId"});
  auto plugin_name = text_of(payload, {"pluginName"});
  // These four are needed for an update at all. The fields after them stay optional, so a receiver
  // can tell an absent "temporary" from false.
  if (!action || !status || !plugin_id || !plugin_name) return std::nullopt;
  return VstEditorUpdate{std::move(*action),
                         std::move(*status),
                         std::move(*plugin_id),
                         std::move(*plugin_name),
                         text_of(payload, {"slotId"}),
                         text_of(payload, {"targetPath"}),
                         text_of(payload, {"outputPath"}),
                         flag_of(payload, {"temporary"}),
                         text_of(payload, {"error"})};
}

PlaybackUpdate playback_update_from_value(const json& payload) {
  return PlaybackUpdate{text_of(payload, {"state"}).value_or(""), number_of(payload, {"position"}).value_or(0.0),
                        number_of(payload, {"duration"}).value_or(0.0),
                        static_cast<float>(number_of(payload, {"outputPeak", "output_peak"}).value_or(0.0))};
}

// 0 stands for an event without a usable id, and playback_position_is_current lets such an event
// through.
std::uint64_t playback_request_id(const json& payload) { return count_of(payload, {"requestId"}).value_or(0); }

// Answers whether this position event says the same as the last one let through. Just the request
// id and the four parsed fields are compared, so a difference elsewhere in the payload is still a
// repeat. Other events answer false and leave the remembered state alone.
bool PlaybackRepeatFilter::repeats(std::string_view event_name, const json& payload) {
  if (event_name != app_runtime::EVENT_PLAYBACK_POSITION) return false;
  std::pair<std::uint64_t, PlaybackUpdate> seen{playback_request_id(payload), playback_update_from_value(payload)};
  const std::uint64_t wanted = wanted_ ? wanted_->load() : 0;
  // A change of the wanted number lets the next position event through even if it equals the last
  // one. If the number goes from 7 to 8, one identical event passes, and the one after it is a
  // repeat again because `wanted_seen_` has caught up.
  const bool asked = wanted != wanted_seen_;
  wanted_seen_ = wanted;
  if (!asked && last_ && *last_ == seen) return true;
  last_ = std::move(seen);
  return false;
}

std::optional<AiVoiceProgress> ai_voice_progress_from_value(const json& payload) {
  auto value = number_of(payload, {"value"});
  // std::clamp hands NaN back unchanged, so non-finite values are dropped before it. Finite ones
  // are pulled into range: 1.7 becomes 1.0 and -0.2 becomes 0.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return AiVoiceProgress{text_of(payload, {"phase"}).value_or(""), text_of(payload, {"desc"}).value_or(""),
                         static_cast<float>(std::clamp(*value, 0.0, 1.0))};
}

std::optional<ModelDownloadProgress> model_download_progress_from_value(const json& payload) {
  auto feature = text_of(payload, {"feature"});
  auto phase = text_of(payload, {"phase"});
  if (!feature || !phase) return std::nullopt;
  // Filled by position, so the order must match the struct's. The remaining seconds stay optional,
  // which keeps an unknown time apart from 0 seconds left.
  return ModelDownloadProgress{std::move(*feature),
                               std::move(*phase),
                               text_of(payload, {"message"}).value_or(""),
                               count_of(payload, {"downloaded"}).value_or(0),
                               count_of(payload, {"total"}).value_or(0),
                               percent_of(payload),
                               count_of(payload, {"bytes_per_second"}).value_or(0),
                               count_of(payload, {"remaining_seconds"})};
}

std::optional<ResolveRuntimeProgress> resolve_runtime_progress_from_value(const json& payload) {
  auto phase = text_of(payload, {"phase"});
  if (!phase) return std::nullopt;
  // Here the speed comes before the percent, the reverse of the model download above. Both are
  // 64-bit counts, so swapping them would still compile.
  return ResolveRuntimeProgress{std::move(*phase),
                                text_of(payload, {"message"}).value_or(""),
                                count_of(payload, {"downloaded"}).value_or(0),
                                count_of(payload, {"total"}).value_or(0),
                                count_of(payload, {"bytes_per_second"}).value_or(0),
                                percent_of(payload)};
}

// An empty or unknown phase is not active, so a new phase that means work in progress must be
// added here for the rules below to protect it.
bool is_active_import_phase(std::string_view phase) {
  return phase == "preparing-roots" || phase == "processing" || phase == "finalizing" || phase == "scanning";
}

bool import_progress_replaces(const std::optional<ImportProgress>& current, const ImportProgress& incoming) {
  // A busy notice carries no progress of its own, so it shows only when nothing else does and
  // never displaces a report.
  if (incoming.phase == msg::IMPORT_PHASE_BUSY) return !current.has_value();
  if (!current) return true;
  // Operation ids settle whose end this is. While operation 4 is processing, a finish from 5 is
  // refused; a finish from 4, or one with id 0, passes this test because no mismatch can be shown.
  const bool incoming_ends = incoming.phase == msg::IMPORT_PHASE_FINISHED || incoming.phase == msg::IMPORT_PHASE_CANCELED;
  // The end of another operation does not end the one on screen.
  if (is_active_import_phase(current->phase) && incoming_ends && current->operation_id != 0 &&
      incoming.operation_id != 0 && current->operation_id != incoming.operation_id) {
    return false;
  }
  // A user's import stays on screen until it is cleared, whatever the watcher reports.
  const bool current_shown = is_active_import_phase(current->phase) || current->phase == msg::IMPORT_PHASE_FINISHED ||
                             current->phase == msg::IMPORT_PHASE_CANCELED;
  // A command report in some other phase, such as an empty one, gives way. An incoming command
  // report is not held back here, so a user's new import can replace a finished one.
  if (current->source == msg::IMPORT_SOURCE_COMMAND && incoming.source != msg::IMPORT_SOURCE_COMMAND && current_shown) {
    return false;
  }
  return true;
}

// A folder change may clear a report that did not come from a user's command, and only once it has
// left the active phases.
bool folder_watch_may_clear_import(const ImportProgress& current) {
  return current.source != msg::IMPORT_SOURCE_COMMAND && !is_active_import_phase(current.phase);
}

bool playback_position_is_current(std::uint64_t request_id, std::uint64_t last_started_request,
                                  std::optional<std::uint64_t> editor_preview_request) {
  // A 0 on either side means there is nothing to compare, so the position is accepted. With 9 as
  // the last started request, 9 and 0 pass and 8 is refused, unless 8 is the editor's own preview.
  return request_id == last_started_request || request_id == 0 || last_started_request == 0 ||
         (editor_preview_request && *editor_preview_request == request_id);
}

std::vector<PlaybackUpdate> Backend::poll_updates() {
  // The largest duration means no limit, so the queue is drained until empty; `more` is set only
  // under a limit and can be ignored here.
  return poll_updates_within(std::chrono::nanoseconds::max()).positions;
}

// Takes core events in arrival order and sorts them by name: positions are returned to the caller,
// the rest go to the members that keep them. An event whose reader answers nullopt, or whose name
// is not listed, is consumed without effect.
Backend::PolledUpdates Backend::poll_updates_within(std::chrono::nanoseconds budget) {
  namespace ev = app_runtime;
  // The clock is read once per batch of events: a read costs about as much as a cheap event.
  constexpr std::size_t kEventsPerClockRead = 8;
  const bool unbounded = budget == std::chrono::nanoseconds::max();
  // Adding the largest duration to the current time would overflow, so the unlimited case gets a
  // fixed far end instead.
  const auto deadline = unbounded ? std::chrono::steady_clock::time_point::max() : std::chrono::steady_clock::now() + budget;
  PolledUpdates polled;
  std::vector<PlaybackUpdate>& positions = polled.positions;
  std::size_t handled = 0;
  while (true) {
    // The test stands before try_recv, so stopping never loses an event already taken out. The
    // first clock read falls in the eighth round, so even a budget of zero handles up to seven
    // events and the queue keeps moving.
    if (!unbounded && ++handled % kEventsPerClockRead == 0 && std::chrono::steady_clock::now() >= deadline) {
      polled.more = true;  // perhaps nothing is left: the next call finds out
      break;
    }
    auto received = core_events_.try_recv();
    if (!received) break;
    const std::string& name = received->name;
    const json& payload = received->payload;

    if (name == ev::EVENT_ASSETS_CHANGED || name == ev::EVENT_ARTWORK_CHANGED) {
      // Both events raise one flag, so any number of them before it is next read amounts to a
      // single refresh.
      assets_changed_.store(true);
    } else if (name == ev::EVENT_IMPORT_PROGRESS) {
      import_.offer_progress(import_progress_from_value(payload));
    } else if (name == ev::EVENT_VST_EDITOR_EVENT) {
      if (auto update = vst_editor_update_from_value(payload)) events_.push_vst_editor_update(std::move(*update));
    } else if (name == ev::EVENT_AI_VOICE_PROGRESS) {
      if (auto progress = ai_voice_progress_from_value(payload)) events_.offer_ai_voice_progress(std::move(*progress));
    } else if (name == ev::EVENT_PLAYBACK_POSITION) {
      const auto request = playback_request_id(payload);
      std::optional<std::uint64_t> editor_preview;
      // Asked anew for each position, since the editor's preview request can change between two
      // events of the same batch.
      if (auto bridge = core_.app.try_state<VstEditorBridgeState>()) editor_preview = bridge->active_preview_request_id();
      // Drops positions still queued from an earlier request, which would otherwise be taken for
      // the sound playing now.
      if (playback_position_is_current(request, preview_.last_started_request(), editor_preview)) {
        positions.push_back(playback_update_from_value(payload));
      }
    } else if (name == ev::EVENT_PLUGIN_SCAN_PROGRESS || name == ev::EVENT_PLUGIN_SCAN_FINISHED) {
      if (auto progress = plugin_scan_progress_from_value(
              payload, name == ev::EVENT_PLUGIN_SCAN_FINISHED ? PluginScanEvent::finished : PluginScanEvent::progress)) {
        events_.offer_plugin_scan_progress(std::move(*progress));
      }
    } else if (name == ev::EVENT_FOLDER_WATCH_CHANGED) {
      if (auto change = folder_watch_changed_from_value(payload)) folder_watch_.push_change(std::move(*change));
    } else if (name == ev::EVENT_MODEL_DOWNLOAD_PROGRESS) {
      if (auto progress = model_download_progress_from_value(payload)) {
        events_.offer_model_download_progress(std::move(*progress));
      }
    } else if (name == ev::EVENT_RESOLVE_RUNTIME_PROGRESS) {
      if (auto progress = resolve_runtime_progress_from_value(payload)) {
        events_.offer_resolve_runtime_progress(std::move(*progress));
      }
    } else if (name == ev::EVENT_AI_VOICE_WORKER_IDLE_SHUTDOWN) {
      if (auto model_id = text_of(payload, {"model_id"})) events_.set_worker_idle_shutdown(std::move(*model_id));
    }
  }
  return polled;
}

}  // namespace quillmar::backend
