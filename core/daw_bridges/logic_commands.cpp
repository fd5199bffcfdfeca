/*
 * Imports an audio file into Logic Pro by staging a 16-bit WAV and sending an Apple event that
 * names it. import_to_logic_blocking runs the sequence: check the file, find the process, settle
 * the automation permission, detect the session, render and stage, then send. Session detection
 * supplies the process id for the event and the project's audio folder, which serves as a fallback
 * place for staging. The desktop is reached through the hooks in LogicDesktop. Failures come back
 * as user-facing text, with Apple event codes translated by the two format functions.
 */
#include "core/daw_bridges/logic_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/audio/audio_file_utils.h"
#include "core/audio/decode.h"
#include "core/audio/transfer_conversion.h"
#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/base/file_handle.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/daw_staging/daw_commands.h"
#include "core/diagnostics/daw_import_log.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/runtime/audio_file_rules.h"
#include "core/runtime/path_utils.h"

namespace quillmar::logic_commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEventClass = "aUeV";
constexpr std::string_view kEventId = "Spt2";
constexpr std::string_view kSignature = "EMAG";
constexpr std::string_view kAutomationHint =
    "请先打开 Logic Pro，然后在 Quillmar 中重新点击一次导入以触发系统授权。如果之前拒绝过，请到 系统设置 > 隐私与安全性 > 自动化 中允许 Quillmar 控制 Logic Pro。";
constexpr std::string_view kProjectChooser = "选取项目";

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  return user_text::say_filled(pattern, args);
}

// Paths may hold bytes that are not UTF-8, so they are turned into valid text before they reach
// JSON, logs or messages.
std::string path_text(const fs::path& path) { return utf8::to_valid(path.native()); }

// Copies the value in the machine's own byte order: on a little-endian machine an int32 of 2
// becomes 02 00 00 00. T must be trivially copyable.
template <typename T>
std::string host_bytes(T value) {
  std::string out(sizeof(T), '\0');
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

// A context that is absent or only white space adds nothing, so no dangling label appears after
// the message.
std::string with_context(std::string message, std::optional<std::string_view> context) {
  if (context) {
    const std::string trimmed = text::trimmed(*context);
    if (!trimmed.empty()) message += user_text::say(" 原始错误：") + trimmed;
  }
  return message;
}

// The texts both tables share: consent and refusal.
std::optional<std::string> consent_text(std::int32_t code) {
  if (code == -1744) return fill("macOS 需要用户确认 Quillmar 是否可以控制 Logic Pro。{}", {kAutomationHint});
  if (code == -1743) return fill("macOS 拒绝了 Quillmar 的 Logic Pro 自动化请求。{}", {kAutomationHint});
  return std::nullopt;
}

// Cuts at the first occurrence; without the separator the whole text comes back.
std::string cut_at(std::string_view text, std::string_view separator) {
  const auto at = text.find(separator);
  return std::string(at == std::string_view::npos ? text : text.substr(0, at));
}

// Turns window titles into a project on disk. Each title of this process gives a file name, which
// is tried in the user's Music/Logic folder first and then through the name search. The first
// folder that exists wins, so a title that merely looks like a project name is dropped.
std::optional<fs::path> logic_project_from_titles(const LogicDesktop& desktop, std::int32_t pid) {
  if (!desktop.windows) return std::nullopt;
  const char* home = std::getenv("HOME");
  for (const auto& window : desktop.windows()) {
    if (window.owner_pid != pid || window.name.empty()) continue;
    const auto file_name = logic_project_file_name_from_title(window.name);
    if (!file_name) continue;
    std::error_code error;
    if (home != nullptr && *home != '\0') {
      const fs::path in_music = fs::path(home) / "Music" / "Logic" / *file_name;
      if (fs::is_directory(in_music, error)) return in_music;
    }
    if (!desktop.find_by_name) continue;
    for (const auto& line : desktop.find_by_name(*file_name)) {
      const fs::path found(text::trimmed(line));
      // The search may return near matches, so only a path whose last part is exactly the wanted
      // name counts.
      if (found.empty() || found.filename().string() != *file_name) continue;
      // A project is accepted only as a folder, because its audio directory is later built beneath
      // this path.
      if (fs::is_directory(found, error)) return found;
    }
  }
  return std::nullopt;
}

void record_refusal(const std::string& message) {
  diagnostic_log_commands::record_daw_import_event(
      "apple_events.permission.error",
      {{"status", "denied"},
       {"error_kind", std::string(diagnostic_log_commands::daw_import_error_category(message))},
       {"daw", "logic"}});
}

// Step 4 of the import: none when allowed, else the message.
std::optional<std::string> permission_refusal(std::int32_t pid, const LogicDesktop& desktop) {
  const platform::AppleEventDescriptor target{"kpid", host_bytes<std::int32_t>(pid)};
  const std::int32_t status =
      desktop.events->determine_permission(target, std::string(kEventClass), std::string(kEventId), true);
  if (status == 0) return std::nullopt;
  return format_logic_permission_error(status, std::nullopt);
}

// Builds the 44-byte header of a PCM WAV. The 36 counts what follows the RIFF size field apart
// from the samples: 4 for "WAVE", 24 for the format chunk and 8 for the data chunk's header. For
// 48000 Hz stereo the byte rate is 48000 * 2 * 2 = 192000 and a frame takes 4 bytes.
std::string wav_header(std::uint32_t rate, std::uint16_t channels, std::uint64_t data_bytes) {
  std::string header;
  header += "RIFF";
  bytes::append_le32(header, static_cast<std::uint32_t>(36 + data_bytes));
  header += "WAVEfmt ";
  bytes::append_le32(header, 16);
  bytes::append_le16(header, 1);
  bytes::append_le16(header, channels);
  bytes::append_le32(header, rate);
  bytes::append_le32(header, rate * channels * 2);
  bytes::append_le16(header, static_cast<std::uint16_t>(channels * 2));
  bytes::append_le16(header, 16);
  header += "data";
  bytes::append_le32(header, static_cast<std::uint32_t>(data_bytes));
  return header;
}

// Steps 8 to 13: the file the event names.
Result<fs::path> staged_logic_file(const std::string& source_path, const LogicImportOptionsDto& options,
                                   const std::optional<playback_engine::PlaybackDecodedSnapshot>& snapshot,
                                   const std::optional<daw_export::DawExportSettingsDto>& settings,
                                   const LogicSessionDto& session, std::string& render_file_name) {
  const daw_commands::DawDragRenderParams params = transfer_options::drag_render_params(
      source_path, options, path_text(daw_commands::daw_drag_temp_directory()));
  auto rendered = daw_commands::render_daw_drag_audio_blocking(params, snapshot);
  if (!rendered) return err(std::move(rendered.error()));
  // Handed out because the region name falls back on it when the source's own name is unusable.
  render_file_name = rendered->file_name;
  fs::path current(rendered->path);
  auto converted = audio_file_utils::convert_for_daw_if_needed(current);
  if (!converted) return err(std::move(converted.error()));
  if (*converted) current = **converted;
  // The export settings work on the rendered file, before the Logic WAV is made from it. An empty
  // answer from this step or the conversion above means the current file is kept.
  if (settings && settings->needs_audio_rewrite()) {
    auto rewritten = daw_export::apply_daw_export_settings(current, *settings);
    if (!rewritten) return err(std::move(rewritten.error()));
    if (*rewritten) current = **rewritten;
  }
  // Comes last of the audio steps, so whatever format the earlier ones left, the staged file is
  // 16-bit PCM.
  auto ready = prepare_logic_spot_file(current);
  if (!ready) return err(std::move(ready.error()));
  std::optional<std::string> fallback;
  // The open project's audio folder goes before the caller's output directory; both are only
  // fallbacks to the transfer path in the settings.
  if (!session.audio_dir.empty()) {
    fallback = session.audio_dir;
  } else if (options.output_directory) {
    fallback = *options.output_directory;
  }
  // Kept as a local because the string_view passed below points into it, as the other one points
  // into fallback.
  const std::optional<std::string> transfer = settings ? settings->transfer_path : std::nullopt;
  const fs::path staging = daw_export::daw_import_staging_directory(
      transfer ? std::optional<std::string_view>(*transfer) : std::nullopt,
      fallback ? std::optional<std::string_view>(*fallback) : std::nullopt);
  return daw_export::stage_daw_import_file(*ready, staging);
}

}  // namespace

nlohmann::ordered_json to_json_value(const LogicSessionDto& session) {
  // An ordered object keeps the keys in the order they are set here.
  nlohmann::ordered_json out;
  out["running"] = session.running;
  out["pid"] = session.pid;
  out["audio_dir"] = session.audio_dir;
  out["source"] = session.source;
  return out;
}

nlohmann::ordered_json to_json_value(const LogicImportDto& result) {
  nlohmann::ordered_json out;
  out["ok"] = result.ok;
  out["message"] = result.message;
  out["source_path"] = result.source_path;
  out["imported_path"] = result.imported_path;
  out["total_frames"] = result.total_frames;
  out["sample_rate"] = result.sample_rate;
  return out;
}

// Only the process list and the Apple event sender are set. The code that uses the other hooks
// tests them first, so detection simply skips those sources.
LogicDesktop linux_logic_desktop() {
  LogicDesktop desktop;
  desktop.apps = platform::linux_running_apps();
  desktop.events = platform::linux_apple_events();
  return desktop;
}

// Zero stands for "not running", which is why entries without a positive pid are passed over.
std::int32_t find_logic_pid(const LogicDesktop& desktop) {
  if (!desktop.apps) return 0;
  for (const auto& app : desktop.apps->running_applications()) {
    if (app.bundle_id == LOGIC_BUNDLE_ID && app.pid > 0) return app.pid;
  }
  return 0;
}

// Tries the most exact source first: the front document's path, then the window titles, and last
// the bare process. The source field records which one answered. In the last case Logic counts as
// running but audio_dir is empty, so an import can still go ahead with another folder.
LogicSessionDto detect_logic_session(const LogicDesktop& desktop) {
  const std::int32_t pid = find_logic_pid(desktop);
  if (pid == 0) return {false, 0, "", "not_running"};
  std::optional<std::string> project;
  std::string source;
  if (desktop.front_document_path) {
    if (auto document = desktop.front_document_path()) {
      const std::string trimmed = text::trimmed(*document);
      // AppleScript writes "missing value" where there is no result, so that text must not be
      // taken for a path.
      if (!trimmed.empty() && !text::eq_ignore_ascii_case(trimmed, "missing value") &&
          text::eq_ignore_ascii_case(fs::path(trimmed).extension().string(), ".logicx")) {
        project = trimmed;
        source = "document_path";
      }
    }
  }
  if (!project) {
    // The process is looked up afresh, since it may have ended while the document path was being
    // asked for; without it the titles are not searched.
    const std::int32_t again = find_logic_pid(desktop);
    if (again != 0) {
      if (auto found = logic_project_from_titles(desktop, again)) {
        project = path_text(*found);
        source = "window_title";
      }
    }
  }
  if (!project) return {true, pid, "", "process"};
  return {true, pid, logic_audio_dir_from_project_path(*project), source};
}

LogicSessionDto detect_logic_session() { return detect_logic_session(linux_logic_desktop()); }

// Accepts either the audio folder itself, returned as it is, or a project: "/m/Song.logicx" gives
// "/m/Song.logicx/Media/Audio Files". Other paths give an empty text. The folder is not checked
// for existence.
std::string logic_audio_dir_from_project_path(std::string_view project_path) {
  const std::string trimmed = text::trimmed(project_path);
  if (trimmed.empty()) return {};
  const fs::path path(trimmed);
  if (text::eq_ignore_ascii_case(path.filename().string(), "Audio Files")) return trimmed;
  if (text::eq_ignore_ascii_case(path.extension().string(), ".logicx")) return path_text(path / "Media" / "Audio Files");
  return {};
}

// Reduces a title to its project name: quotes go from both ends, then whatever follows a spaced
// hyphen or en dash. "Song - Tracks" gives "Song.logicx". Titles that are just the application's
// name or the project chooser name no project.
std::optional<std::string> logic_project_file_name_from_title(std::string_view title) {
  std::string_view trimmed = text::trim_unicode_white_space(title);
  while (trimmed.starts_with('"')) trimmed.remove_prefix(1);
  while (trimmed.ends_with('"')) trimmed.remove_suffix(1);
  std::string name = cut_at(trimmed, " - ");
  name = text::trimmed(cut_at(name, " \u2013 "));
  if (name.empty() || name == "Logic Pro" || name == kProjectChooser) return std::nullopt;
  return name + ".logicx";
}

// Translates the result of sending the event. Consent and refusal are tested first because their
// texts are shared with the permission table; an unlisted code is shown as a number together with
// the automation hint.
std::string format_logic_apple_event_error(std::int32_t code, std::optional<std::string_view> context) {
  std::string message;
  if (auto consent = consent_text(code)) {
    message = std::move(*consent);
  } else if (code == -1712) {
    message = user_text::say("Logic Pro 在超时时间内未响应 Spot 操作。请确认工程可操作后重试。");
  } else if (code == -1708) {
    message = user_text::say("当前 Logic Pro 未处理 Quillmar 发起的 Spot 操作。请确认已打开工程，且版本仍支持该导入方式。");
  } else if (code == -600) {
    message = user_text::say("Logic Pro 未运行或已退出。请重新打开 Logic Pro 和目标工程后重试。");
  } else {
    message = fill("Logic Pro Spot 操作失败（OSErr {}）。{}", {std::to_string(code), kAutomationHint});
  }
  return with_context(std::move(message), context);
}

std::string format_logic_permission_error(std::int32_t code, std::optional<std::string_view> context) {
  std::string message;
  if (auto consent = consent_text(code)) {
    message = std::move(*consent);
  } else if (code == -600) {
    message = user_text::say("Logic Pro 未运行或已退出。请先打开 Logic Pro 和目标工程后重试。");
  } else {
    message = fill("请求 Logic Pro 自动化权限失败（OSErr {}）。{}", {std::to_string(code), kAutomationHint});
  }
  return with_context(std::move(message), context);
}

// Picks the first usable name: the source's stem, then the rendered file's, then the default.
// Sanitising can empty a stem that consisted only of unwanted characters, so the default is
// applied a second time afterwards.
std::string logic_region_name(const fs::path& source, std::string_view render_file_name) {
  std::string stem = source.stem().string();
  if (!utf8::is_valid(stem) || stem.empty()) {
    stem = fs::path(std::string(render_file_name)).stem().string();
    if (!utf8::is_valid(stem)) stem.clear();
  }
  if (stem.empty()) stem = std::string(LOGIC_DEFAULT_REGION_NAME);
  std::string name = path_utils::sanitize_file_stem(stem);
  if (name.empty()) name = std::string(LOGIC_DEFAULT_REGION_NAME);
  return name;
}

// Clamps before narrowing, so a very long file yields the limit instead of a wrapped, possibly
// negative, count.
std::int32_t logic_spot_frames(std::uint64_t frames) {
  if (frames == 0) return 0;
  return static_cast<std::int32_t>(std::min<std::uint64_t>(frames, LOGIC_MAX_SPOT_FRAMES));
}

Result<fs::path> write_logic_spot_wav(const std::vector<float>& samples, std::uint32_t sample_rate,
                                      std::uint16_t channels, const fs::path& folder) {
  if (samples.empty()) return err(user_text::say("Logic Pro 导入失败：音频没有可写入的采样。"));
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return err(fill("创建 Logic 导入缓存失败：{}", {system_errors::error_text(error)}));
  const auto since = clock::since_unix_epoch();
  // If the clock cannot be read the name simply uses 0.
  const auto ms = since ? std::chrono::duration_cast<std::chrono::milliseconds>(*since).count() : 0;
  // Must come before the next test, which divides by the channel count.
  if (sample_rate == 0 || channels == 0) return err(user_text::say("Logic Pro 导入失败：采样率或声道数无效。"));
  // The samples are interleaved, so their number has to be whole frames: 7 samples in 2 channels
  // leave 1 over and are refused.
  if (samples.size() % channels != 0) return err(user_text::say("Logic Pro 导入失败：采样数据长度和声道数不匹配。"));
  const std::string name = fmt::format("quillmar-logic-{}.wav", ms);
  // Whole and synced under a hidden name before the free name shows it.
  auto hidden = audio_file_utils::HiddenOutput::create(folder, name, audio_file_utils::kTransferCopyLabel);
  if (!hidden) return err(fill("创建 Logic 兼容 WAV 失败：{}", {hidden.error()}));
  // Two bytes for each sample of each channel: 6 stereo samples, or 3 frames, take 12 bytes.
  const std::uint64_t data_bytes = samples.size() * 2;
  std::string body = wav_header(sample_rate, channels, data_bytes);
  body.reserve(body.size() + data_bytes);
  for (const float sample : samples) bytes::append_le16(body, static_cast<std::uint16_t>(daw_export::pcm16_value(sample)));
  if (const int written = write_all_fd(hidden->fd(), body); written != 0) {
    return err(fill("写入 Logic 兼容 WAV 失败：{}", {system_errors::errno_text(written)}));
  }
  if (auto finished = hidden->finish(); !finished) return err(fill("完成 Logic 兼容 WAV 失败：{}", {finished.error()}));
  auto published = hidden->publish(audio_file_utils::OutputFileName::of(name));
  if (!published) return err(fill("创建 Logic 兼容 WAV 失败：{}", {published.error()}));
  return *published;
}

// Decodes whatever the earlier steps produced and writes it anew with the decoded rate and channel
// count, so there is no resampling or remixing at this point.
Result<fs::path> prepare_logic_spot_file(const fs::path& path) {
  auto decoded = audio_convert::decode_to_f32_interleaved(path);
  if (!decoded) return err(std::move(decoded.error()));
  const std::vector<float> samples(decoded->samples.begin(), decoded->samples.end());
  return write_logic_spot_wav(samples, decoded->sample_rate, decoded->channels,
                              path_utils::quillmar_temp_subdir(audio_file_utils::kDawImportTempFolder));
}

// Only fills in the event and sends nothing. The start values are fixed at 0, while the track, the
// frame count, the file reference and the name come from the caller.
Result<platform::AppleEvent> logic_spot_event(const std::string& file_reference, std::int32_t track,
                                              std::int32_t frames, std::string_view region_name) {
  platform::AppleEvent event;
  event.event_class = std::string(kEventClass);
  event.event_id = std::string(kEventId);
  event.target = {"sign", std::string(kSignature)};
  event.send_mode = LOGIC_SEND_MODE;
  event.timeout_ticks = LOGIC_REPLY_TIMEOUT_TICKS;
  // 'sPmo' and 'sPve' are one byte under the type 'long': Logic Pro takes them so.
  event.parameters = {
      {"sPmo", "long", std::string(1, '\x02')},
      {"sPfi", "fsrf", file_reference},
      {"sPve", "long", std::string(1, '\x01')},
      {"sPtn", "long", host_bytes<std::int32_t>(track)},
      {"sPss", "long", host_bytes<std::int32_t>(0)},
      {"sPst", "long", host_bytes<std::int32_t>(0)},
      {"sPsp", "long", host_bytes<std::int32_t>(frames)},
      {"sPrg", "utf8", std::string(region_name)},
  };
  return event;
}

Result<void> spot_to_logic_via_apple_events(const fs::path& staged, std::int32_t pid, std::int32_t track,
                                            std::int32_t frames, std::string_view region_name,
                                            const LogicDesktop& desktop) {
  if (pid <= 0) return err(user_text::say(LOGIC_NOT_RUNNING));
  std::error_code error;
  // Links and relative parts are resolved for the file reference; if that fails, the path is used
  // as given.
  fs::path canonical = fs::canonical(staged, error);
  if (error) canonical = staged;
  const std::string text = path_text(canonical);
  // An embedded NUL would end the path early in an interface that takes C strings, and so name a
  // different file.
  if (text.find('\0') != std::string::npos) return err(user_text::say("Logic Pro 导入路径包含无效字符。"));
  auto reference = desktop.events->file_reference(text);
  if (!reference) return err(user_text::say("无法为 Logic Pro 创建文件引用（FSRef）。"));
  auto event = logic_spot_event(*reference, track, frames, region_name);
  if (!event) return err(std::move(event.error()));
  auto reply = desktop.events->send(*event);
  if (!reply) return err(format_logic_apple_event_error(reply.error(), std::nullopt));
  // Delivery and handling fail separately: the send may succeed while the reply carries an error
  // number of its own. A reply without a number counts as success.
  if (reply->errn && *reply->errn != 0) return err(format_logic_apple_event_error(*reply->errn, std::nullopt));
  return {};
}

Result<LogicImportDto> import_to_logic_blocking(std::string source_path, const LogicImportOptionsDto& options,
                                                const std::optional<playback_engine::PlaybackDecodedSnapshot>& snapshot,
                                                const std::optional<daw_export::DawExportSettingsDto>& settings,
                                                const LogicDesktop& desktop) {
  std::error_code error;
  if (!fs::is_regular_file(source_path, error) || error) return err(user_text::say(LOGIC_INVALID_FILE));
  if (!import_commands::is_supported_audio(source_path)) return err(user_text::say(LOGIC_FORMAT_UNSUPPORTED));
  const std::int32_t pid = find_logic_pid(desktop);
  // A missing process and a refused permission share one path, so both are recorded in the
  // diagnostics before the import stops, and no audio is rendered for either.
  const std::optional<std::string> refusal =
      pid == 0 ? std::optional<std::string>(user_text::say(LOGIC_NOT_RUNNING_RETRY)) : permission_refusal(pid, desktop);
  if (refusal) {
    record_refusal(*refusal);
    return err(*refusal);
  }
  diagnostic_log_commands::record_daw_import_event(
      "apple_events.permission",
      {{"status", "granted"}, {"detail", std::string(LOGIC_PERMISSION_GRANTED)}, {"daw", "logic"}});
  // Logic may have quit or restarted while permission was being settled. From here on the
  // session's pid is used, not the earlier one.
  const LogicSessionDto session = detect_logic_session(desktop);
  if (!(session.pid > 0 && session.running)) return err(user_text::say(LOGIC_NOT_RUNNING_OPEN));

  std::string render_file_name;
  auto staged = staged_logic_file(source_path, options, snapshot, settings, session, render_file_name);
  if (!staged) return err(std::move(staged.error()));
  // Measured on the staged file, since rendering and conversion can change the length and rate. If
  // it cannot be read, both count as 0 and the import still goes on.
  const auto info = audio_file_utils::audio_frame_info(*staged);
  const std::uint64_t frames = info ? info->frames : 0;
  const std::uint32_t rate = info ? info->sample_rate : 0;
  const std::string name = logic_region_name(source_path, render_file_name);
  // Without a track option the event carries 0.
  const std::int32_t track = options.track.value_or(0);
  const std::int32_t spot_frames = logic_spot_frames(frames);
  diagnostic_log_commands::write_stderr(
      "[Quillmar][logic-import] start source=\"{}\" import=\"{}\" pid={} track={} frames={} sample_rate={} name={} "
      "sPst=0 sPsp={} audio_dir=\"{}\"",
      source_path, path_text(*staged), session.pid, track, frames, rate, name, spot_frames, session.audio_dir);
  if (auto spotted = spot_to_logic_via_apple_events(*staged, session.pid, track, spot_frames, name, desktop); !spotted) {
    return err(std::move(spotted.error()));
  }
  LogicImportDto result;
  result.message = fill("已导入到 Logic Pro：{}", {name});
  // Moved only here, after the log line and the region name have used it.
  result.source_path = std::move(source_path);
  result.imported_path = path_text(*staged);
  // Reports the full length, which may exceed the clamped count sent in the event.
  result.total_frames = frames;
  result.sample_rate = rate;
  return result;
}

Result<LogicImportDto> import_to_logic(playback_engine::PlaybackManager* playback, std::string_view source_path,
                                       const LogicImportOptionsDto& options,
                                       const std::optional<daw_export::DawExportSettingsDto>& settings) {
  // The same trimmed path serves the snapshot lookup and the import, so the two cannot refer to
  // different spellings.
  std::string trimmed = text::trimmed(source_path);
  std::optional<playback_engine::PlaybackDecodedSnapshot> snapshot;
  // Audio the player has already decoded is handed to the renderer. Without a player the snapshot
  // stays empty, but a lookup that fails ends the import.
  if (playback != nullptr) {
    auto found = playback_engine::decoded_snapshot_for_path(*playback, trimmed);
    if (!found) return err(std::move(found.error()));
    snapshot = std::move(*found);
  }
  return import_to_logic_blocking(std::move(trimmed), options, snapshot, settings, linux_logic_desktop());
}

}  // namespace quillmar::logic_commands
