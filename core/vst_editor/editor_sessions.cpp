#include "core/vst_editor/editor_sessions.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/file_handle.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/base/uuid.h"
#include "core/db/global_db.h"
#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/dsp_rack/helper_payload.h"
#include "core/dsp_rack/plugin_host_runner.h"
#include "core/playback/playback_manager.h"
#include "core/playback/transport_commands.h"
#include "core/runtime/process_utils.h"
#include "core/vst_editor/editor_events.h"

namespace quillmar::dsp_rack_commands {

namespace fs = std::filesystem;

namespace {

// What the open call hands its session's reader thread.
struct SessionRun {
  app_runtime::AppHandle app;
  VstEditorSessionContext context;
  std::string session_id;
  process_utils::ChildProcess child{-1, -1, -1, -1};
  UniqueFd output;
  // The private files of a state or edit text too long for the command line: kept until
  // the helper has ended, since it reads them while it opens.
  std::vector<HelperPayloadArgument> payload_files;
};

// The plug-in's record, the helper and the class argument, checked before anything changes.
struct EditorLaunch {
  VstPluginDto record;
  fs::path helper;
  std::string class_argument;
};

Result<EditorLaunch> resolve_launch(std::string_view plugin_id, const app_runtime::AppHandle& app,
                                    GlobalDb& catalogue) {
  auto found = catalogue.get_vst_plugin(plugin_id);
  if (!found) return err(std::move(found.error()));
  if (!*found) return err(fmt::format("VST plugin not found: {}", plugin_id));
  auto rack = app.state<DspRackManager>();
  auto helper = locate_plugin_host(rack->helper_locator());
  if (!helper) return err(std::string(VST_EDITOR_SIDECAR_UNAVAILABLE));
  if (auto verified = verify_vst3_signature((*found)->path); !verified) return err(std::move(verified.error()));
  std::string class_argument = text::trimmed((*found)->class_id.value_or(""));
  if (class_argument.empty()) class_argument = "-";
  return EditorLaunch{std::move(**found), std::move(*helper), std::move(class_argument)};
}

// Both target texts set the target, neither keeps it, one alone is refused.
Result<void> apply_open_target(const std::optional<std::string>& asset_ref, const std::optional<std::string>& path,
                               VstEditorTargetState& target_state) {
  auto reference = normalize_editor_target_value(asset_ref);
  auto file = normalize_editor_target_value(path);
  if (reference.has_value() != file.has_value()) return err(std::string(VST_EDITOR_TARGET_INCOMPLETE));
  if (!reference) return {};
  return target_state.set_target_paths(reference, file);
}

struct SlotPayload {
  std::optional<std::string> state;
  std::optional<std::string> edits;
};

Result<SlotPayload> slot_payload(const app_runtime::AppHandle& app, const std::optional<std::string>& slot_id) {
  if (!slot_id) return SlotPayload{};
  auto stored = app.state<DspRackManager>()->slot_editor_payload(*slot_id);
  if (!stored) return err(std::move(stored.error()));
  return SlotPayload{std::move(stored->first), std::move(stored->second)};
}

// A stored text as the helper's argument: "-" when absent, "@file" when too long.
Result<std::string> payload_argument(const std::optional<std::string>& text, std::vector<HelperPayloadArgument>& files) {
  if (!text) return std::string("-");
  const fs::path file = fs::temp_directory_path() / ("quillmar-vst-payload-" + uuid::random_v4());
  auto made = HelperPayloadArgument::make(*text, file);
  if (!made) return err(std::move(made.error()));
  std::string argument = made->argument();
  files.push_back(std::move(*made));
  return argument;
}

Result<process_utils::ChildProcess> start_editor_helper(const EditorLaunch& launch,
                                                        const std::optional<VstEditorTarget>& target,
                                                        const SlotPayload& payload, bool slot_editor,
                                                        std::vector<HelperPayloadArgument>& files) {
  auto state = payload_argument(payload.state, files);
  if (!state) return err(std::move(state.error()));
  auto edits = payload_argument(payload.edits, files);
  if (!edits) return err(std::move(edits.error()));
  auto executable = open_trusted_plugin_host(launch.helper);
  if (!executable) return err(fmt::format("failed to open VST editor: {}", executable.error()));
  process_utils::Command command(launch.helper);
  command.args(std::vector<std::string>{"edit", launch.record.path, launch.class_argument,
                                        target ? target->path : std::string(), *state, *edits})
      .executable_fd(executable->get())
      .env(std::string(VST_EDITOR_PARENT_PID_ENV), std::to_string(::getpid()))
      .env(std::string(VST_EDITOR_LAYOUT_ENV), slot_editor ? "standalone" : "0");
  if (const std::string language = user_text::interface_language(); !language.empty()) {
    command.env(std::string(VST_EDITOR_LANGUAGE_ENV), language);
  }
  auto child = process_utils::spawn(command, process_utils::Stdio::Pipe, process_utils::Stdio::Pipe,
                                    process_utils::Stdio::Null);
  if (!child) return err(fmt::format("failed to open VST editor: {}", child.error()));
  return std::move(*child);
}

// Reads the helper's lines until its output ends, fails or carries bytes that are not
// UTF-8; a carriage return before the line feed is not part of the line.
void read_session_lines(SessionRun& run) {
  std::vector<char> buffer(VST_EDITOR_READ_BUFFER);
  std::string pending;
  for (;;) {
    const ssize_t n = ::read(run.output.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line(pending.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!utf8::is_valid(line)) return;
      handle_vst_editor_line(run.app, run.context, line);
    }
    pending.erase(0, start);
  }
  // A last line without its line feed.
  if (!pending.empty() && utf8::is_valid(pending)) {
    std::string_view line(pending);
    if (line.back() == '\r') line.remove_suffix(1);
    handle_vst_editor_line(run.app, run.context, line);
  }
}

// The session's end, on its reader thread: the helper waited for (killed and reaped after
// 5 s), the session unregistered, the preview's playback stopped when it was the last of
// its plug-in's sessions, and "close" reported.
void finish_session(SessionRun& run) {
  run.output.reset();
  wait_with_timeout_or_kill(run.child, VST_EDITOR_EXIT_WAIT);
  run.payload_files.clear();
  if (run.app.state<VstEditorBridgeState>()->unregister_session(run.session_id)) {
    (void)playback_engine::audio_stop(*run.app.state<playback_engine::PlaybackManager>());
  }
  emit_vst_editor_status(run.app, run.context, "close", "success", nullptr, std::nullopt);
}

void run_session_reader(SessionRun& run) {
  try {
    read_session_lines(run);
  } catch (const std::exception& e) {
    log::write_stderr(fmt::format("[Quillmar][vst_editor] editor event reader failed: {}", e.what()));
  }
  finish_session(run);
}

// Without a reader the session stays registered and its helper keeps running: its record
// is left alive rather than waiting for a helper that would never be told to end.
Result<void> start_session_reader(std::unique_ptr<SessionRun> run) {
  // Held apart from the run: the count drops once the run, its app handle included, is gone.
  std::shared_ptr<VstEditorBridgeState> bridge = run->app.state<VstEditorBridgeState>();
  bridge->reader_started();
  SessionRun* handed = run.release();
  try {
    std::thread([handed, bridge] {
      {
        std::unique_ptr<SessionRun> owned(handed);
        run_session_reader(*owned);
      }
      bridge->reader_ended();
    }).detach();
  } catch (const std::system_error& e) {
    bridge->reader_ended();
    return err(fmt::format("failed to start VST editor event reader: {}", e.what()));
  }
  return {};
}

}  // namespace

Result<void> plugin_open_editor_resolved(std::string_view plugin_id, const std::optional<std::string>& asset_ref,
                                         const std::optional<std::string>& target_path,
                                         const std::optional<std::string>& slot_id, const app_runtime::AppHandle& app,
                                         GlobalDb& catalogue, VstEditorTargetState& target_state) {
  auto launch = resolve_launch(plugin_id, app, catalogue);
  if (!launch) return err(std::move(launch.error()));
  if (auto set = apply_open_target(asset_ref, target_path, target_state); !set) return set;
  auto bridge = app.state<VstEditorBridgeState>();
  if (slot_id) bridge->close_all_editors();
  const std::optional<VstEditorTarget> target = target_state.target();
  auto payload = slot_payload(app, slot_id);
  if (!payload) return err(std::move(payload.error()));
  log::write_stderr(fmt::format("[Quillmar][vst_editor] opening name={} path={} class_id={}", launch->record.name,
                                launch->record.path, launch->class_argument));
  auto run = std::make_unique<SessionRun>();
  auto child = start_editor_helper(*launch, target, *payload, slot_id.has_value(), run->payload_files);
  if (!child) return err(std::move(child.error()));
  run->child = std::move(*child);
  const int input = run->child.take_stdin();
  if (input < 0) return err(std::string(VST_EDITOR_NO_COMMAND_CHANNEL));
  auto stdin_handle = std::make_shared<VstEditorStdin>(input);
  run->output = UniqueFd(run->child.take_stdout());
  if (!run->output.valid()) return err(std::string(VST_EDITOR_NO_EVENT_CHANNEL));
  run->session_id = uuid::random_v4();
  bridge->register_session(run->session_id, launch->record.id, slot_id, std::move(stdin_handle),
                           target ? std::optional<std::string>(target->path) : std::nullopt);
  run->app = app;
  run->context = VstEditorSessionContext{.plugin_id = launch->record.id,
                                         .plugin_path = launch->record.path,
                                         .plugin_name = launch->record.name,
                                         .class_id = launch->record.class_id,
                                         .target_asset_ref = target ? std::optional(target->asset_ref) : std::nullopt,
                                         .slot_id = slot_id};
  return start_session_reader(std::move(run));
}

Result<void> plugin_set_audio_suite_target_paths(const std::optional<std::string>& asset_ref,
                                                 const std::optional<std::string>& target_path,
                                                 VstEditorTargetState& target_state, VstEditorBridgeState& bridge) {
  if (auto set = target_state.set_target_paths(asset_ref, target_path); !set) return set;
  const auto target = target_state.target();
  bridge.broadcast_target_path(target ? std::optional<std::string>(target->path) : std::nullopt);
  return {};
}

}  // namespace quillmar::dsp_rack_commands
