/*
 * Builds the text lines that editor helpers read and delivers them through shared input handles. A
 * send first copies the matching handles out of the session map, then writes with the map
 * unlocked, so a slow helper does not hold up the registry. A preview moves through begin_preview,
 * attach_preview_request and update_preview_meter, and it ends on a "stopped" report, on
 * end_preview or when its plug-in's last session is unregistered. The token guards the attaching
 * and the play request id guards the meter reports.
 */
#include "core/dsp_rack/vst_editor_bridge.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/base/utf8.h"

namespace quillmar::dsp_rack_commands {

namespace {

std::string base64_of(std::string_view bytes) {
  // Four characters for each started group of three bytes: 7 bytes give (7 + 2) / 3 = 3 groups, 12
  // characters. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
  // terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // A label is a file name: far below EVP_EncodeBlock's int length.
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(std::max(written, 0)));
  return out;
}

// The last component by the usual path rules: trailing separators ignored; none for a root.
std::optional<std::string> last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop above keeps the last character, so "///" arrives here as "/" and has no name, while
  // "/a/b//" arrives as "/a/b" and gives "b".
  if (path.empty() || path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

}  // namespace

std::optional<std::string> normalize_editor_target_value(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string trimmed = text::trimmed(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

Result<void> VstEditorTargetState::set_target_paths(const std::optional<std::string>& asset_ref,
                                                    const std::optional<std::string>& path) {
  auto reference = normalize_editor_target_value(asset_ref);
  auto file = normalize_editor_target_value(path);
  // Compared after trimming, so a blank text counts as absent: a reference with a path of spaces
  // is refused. This comes before the lock and the assignment, which leaves the old target in
  // place.
  if (reference.has_value() != file.has_value()) return err(std::string(VST_EDITOR_TARGET_INCOMPLETE));
  std::lock_guard lock(mutex_);
  if (reference) {
    // Both texts change under one lock, so target() cannot return the reference of one file with
    // the path of another.
    target_ = VstEditorTarget{std::move(*reference), std::move(*file)};
  } else {
    target_.reset();
  }
  return {};
}

std::optional<VstEditorTarget> VstEditorTargetState::target() const {
  std::lock_guard lock(mutex_);
  return target_;
}

VstEditorStdin::~VstEditorStdin() {
  if (fd_ >= 0) ::close(fd_);
}

void VstEditorStdin::write_line(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  std::lock_guard lock(mutex_);
  std::size_t done = 0;
  // A pipe may take part of the line. If 4 of the 6 bytes of "CLOSE\n" go out, done becomes 4 and
  // the next round sends the other 2; the mutex stays held so that no other line gets in between.
  while (fd_ >= 0 && done < whole.size()) {
    const ssize_t n = ::write(fd_, whole.data() + done, whole.size() - done);
    // A signal interrupted the call before anything was written, so the same bytes are tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the helper has gone; its session ends by its output
    done += static_cast<std::size_t>(n);
  }
}

void write_vst_editor_line(const VstEditorStdinHandle& stdin_handle, std::string_view line) {
  if (stdin_handle) stdin_handle->write_line(line);
}

std::string vst_editor_target_label(const std::optional<std::string>& path) {
  if (!path) return std::string(VST_EDITOR_NO_TARGET_LABEL);
  auto name = last_component(*path);
  if (!name || !utf8::is_valid(*name)) return std::string(VST_EDITOR_NO_TARGET_LABEL);
  std::string label = text::trimmed(*name);
  if (label.empty()) return std::string(VST_EDITOR_NO_TARGET_LABEL);
  return label;
}

std::string vst_editor_target_line(const std::optional<std::string>& path) {
  // Base64 keeps a tab or line feed inside a file name from breaking up the line.
  return "TARGET\t" + base64_of(vst_editor_target_label(path));
}

void write_vst_editor_target(const VstEditorStdinHandle& stdin_handle, const std::optional<std::string>& path) {
  write_vst_editor_line(stdin_handle, vst_editor_target_line(path));
}

std::string vst_editor_meter_line(float level, std::string_view play_state) {
  // NaN is sorted out first because std::clamp would pass it through. A level of 5.2 is sent as
  // 4.000000.
  const float clamped = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 4.0f);
  return fmt::format("METER\t{:.6f}\t{}", clamped, play_state);
}

std::string vst_editor_render_line(float progress, std::string_view message) {
  const float clamped = std::isnan(progress) ? 0.0f : std::clamp(progress, 0.0f, 1.0f);
  return fmt::format("RENDER\t{:.4f}\t{}", clamped, message);
}

void VstEditorBridgeState::register_session(const std::string& session_id, const std::string& plugin_id,
                                            const std::optional<std::string>& slot_id,
                                            VstEditorStdinHandle stdin_handle,
                                            const std::optional<std::string>& target_path) {
  {
    std::lock_guard lock(sessions_mutex_);
    // An id already registered has its session replaced. The handle is copied, not moved, because
    // the TARGET line below still needs it.
    sessions_.insert_or_assign(session_id, VstEditorBridgeSession{plugin_id, slot_id, stdin_handle});
  }
  write_vst_editor_target(stdin_handle, target_path);
}

bool VstEditorBridgeState::unregister_session(const std::string& session_id) {
  std::string plugin_id;
  {
    std::lock_guard lock(sessions_mutex_);
    auto found = sessions_.find(session_id);
    if (found == sessions_.end()) return false;
    // Taken out before the erase, which destroys the session; the checks below still need the id.
    plugin_id = std::move(found->second.plugin_id);
    sessions_.erase(found);
  }
  {
    std::lock_guard lock(sessions_mutex_);
    for (const auto& [id, session] : sessions_) {
      // Another editor of the same plug-in keeps the preview alive. With two open, closing the
      // first answers false and closing the second can end it.
      if (session.plugin_id == plugin_id) return false;
    }
  }
  bool owned = false;
  {
    std::lock_guard lock(preview_mutex_);
    // Read before end_preview, which clears the preview and would leave nothing to compare.
    owned = preview_ && preview_->plugin_id == plugin_id;
  }
  end_preview(plugin_id);
  return owned;
}

std::size_t VstEditorBridgeState::session_count() const {
  std::lock_guard lock(sessions_mutex_);
  return sessions_.size();
}

void VstEditorBridgeState::reader_started() {
  std::lock_guard lock(readers_mutex_);
  ++readers_;
}

void VstEditorBridgeState::reader_ended() {
  {
    std::lock_guard lock(readers_mutex_);
    --readers_;
  }
  readers_ended_.notify_all();
}

bool VstEditorBridgeState::wait_for_readers(std::chrono::milliseconds limit) {
  std::unique_lock lock(readers_mutex_);
  // Returns at once when no reader is counted. At the limit the count is looked at once more, and
  // that decides the answer.
  return readers_ended_.wait_for(lock, limit, [this] { return readers_ == 0; });
}

std::vector<VstEditorStdinHandle> VstEditorBridgeState::inputs_where(std::string_view plugin_id, bool all) const {
  std::vector<VstEditorStdinHandle> inputs;
  std::lock_guard lock(sessions_mutex_);
  for (const auto& [id, session] : sessions_) {
    // With `all` set the plug-in id is ignored. The copied handles share ownership, so an input
    // stays open for the write even if its session is unregistered meanwhile.
    if (all || session.plugin_id == plugin_id) inputs.push_back(session.stdin_handle);
  }
  return inputs;
}

void VstEditorBridgeState::send_to_plugin(std::string_view plugin_id, std::string_view line) {
  for (const auto& input : inputs_where(plugin_id, false)) write_vst_editor_line(input, line);
}

void VstEditorBridgeState::close_all_editors() {
  // This sends the request and no more: sessions stay in the map until unregister_session removes
  // them.
  for (const auto& input : inputs_where({}, true)) write_vst_editor_line(input, VST_EDITOR_CLOSE_LINE);
}

bool VstEditorBridgeState::raise_slot_editor(std::string_view slot_id) {
  std::vector<VstEditorStdinHandle> inputs;
  {
    std::lock_guard lock(sessions_mutex_);
    for (const auto& [id, session] : sessions_) {
      // Sessions without a slot never match, not even an empty slot_id.
      if (session.slot_id && *session.slot_id == slot_id) inputs.push_back(session.stdin_handle);
    }
  }
  for (const auto& input : inputs) write_vst_editor_line(input, VST_EDITOR_RAISE_LINE);
  return !inputs.empty();
}

void VstEditorBridgeState::broadcast_target_path(const std::optional<std::string>& path) {
  const std::string line = vst_editor_target_line(path);
  for (const auto& input : inputs_where({}, true)) write_vst_editor_line(input, line);
}

// fetch_add answers the value before the addition, hence the + 1: the counter starts at 0 and the
// first token is 1.
std::uint64_t VstEditorBridgeState::next_preview_token() { return next_preview_token_.fetch_add(1) + 1; }

std::optional<ActiveVstPreview> VstEditorBridgeState::begin_preview(const std::string& plugin_id, std::uint64_t token) {
  std::lock_guard lock(preview_mutex_);
  // The new preview starts without a play request id, so meter reports are ignored until one is
  // attached. No line goes to the editors of the replaced preview; the caller gets it back to deal
  // with.
  auto old = std::exchange(preview_, ActiveVstPreview{plugin_id, token, std::nullopt});
  return old;
}

std::optional<ActiveVstPreview> VstEditorBridgeState::preview() const {
  std::lock_guard lock(preview_mutex_);
  return preview_;
}

void VstEditorBridgeState::end_preview(std::string_view plugin_id) {
  {
    std::lock_guard lock(preview_mutex_);
    // A preview that belongs to another plug-in is left alone, and a second call for the same one
    // sends nothing.
    if (!preview_ || preview_->plugin_id != plugin_id) return;
    preview_.reset();
  }
  send_to_plugin(plugin_id, VST_EDITOR_PREVIEW_OFF_LINE);
  send_to_plugin(plugin_id, VST_EDITOR_METER_STOPPED_LINE);
}

bool VstEditorBridgeState::attach_preview_request(std::string_view plugin_id, std::uint64_t token,
                                                  std::uint64_t request_id) {
  std::lock_guard lock(preview_mutex_);
  // If request 1 is still starting when request 2 begins its preview, the stored token is 2 and
  // the late attach with token 1 answers false.
  if (!preview_ || preview_->plugin_id != plugin_id || preview_->token != token) return false;
  preview_->request_id = request_id;
  return true;
}

std::optional<std::uint64_t> VstEditorBridgeState::active_preview_request_id() const {
  std::lock_guard lock(preview_mutex_);
  if (!preview_) return std::nullopt;
  // Empty as well while a preview exists but its playback is not attached yet.
  return preview_->request_id;
}

void VstEditorBridgeState::update_preview_meter(std::uint64_t request_id, std::string_view play_state, float level) {
  std::string plugin_id;
  {
    std::lock_guard lock(preview_mutex_);
    // An unattached preview has no request id, and an empty optional equals no number, so its
    // reports stop here too.
    if (!preview_ || preview_->request_id != request_id) return;
    plugin_id = preview_->plugin_id;
  }
  send_to_plugin(plugin_id, vst_editor_meter_line(level, play_state));
  // The lock is released by now, as end_preview takes it again. On "stopped" the editors get the
  // last level first, then the preview-off and meter-stopped lines.
  if (play_state == "stopped") end_preview(plugin_id);
}

void VstEditorBridgeState::send_render_progress(std::string_view plugin_id, std::string_view message, float progress) {
  send_to_plugin(plugin_id, vst_editor_render_line(progress, message));
}

void dsp_rack_close_editors(VstEditorBridgeState& bridge) { bridge.close_all_editors(); }

void to_json(nlohmann::json& out, const VstEditorStatusPayload& payload) {
  // Absent values are written as null instead of being left out, so a receiver finds the same keys
  // in each payload.
  const auto text_or_null = [](const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  };
  out = nlohmann::json::object();
  out["action"] = payload.action;
  out["status"] = payload.status;
  out["pluginId"] = payload.plugin_id;
  out["pluginName"] = payload.plugin_name;
  out["slotId"] = text_or_null(payload.slot_id);
  out["targetPath"] = text_or_null(payload.target_path);
  out["outputPath"] = text_or_null(payload.output_path);
  out["temporary"] = payload.temporary ? nlohmann::json(*payload.temporary) : nlohmann::json(nullptr);
  out["error"] = text_or_null(payload.error);
}

}  // namespace quillmar::dsp_rack_commands
