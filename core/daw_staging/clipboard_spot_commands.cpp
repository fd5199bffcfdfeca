/*
 * Hands audio files to a running audio application, either by pasting a file list from the
 * clipboard or by opening the files with it. prepare_and_spot cleans the input and collects
 * decoded snapshots, then spot_blocking renders and stages each file through prepare_spot_item and
 * passes the staged paths to the route for the mode. Clipboard, keys, application list and opener
 * are reached through one ClipboardSpotDesktop, so the routes do not depend on where these come
 * from. The paste route saves the user's clipboard before writing to it and puts it back only
 * after the target has read the list or the attempt has failed.
 */
#include "core/daw_staging/clipboard_spot_commands.h"

#include <algorithm>
#include <iterator>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/base/json_kind.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/base/user_text.h"
#include "core/runtime/audio_file_rules.h"
#include "core/runtime/path_utils.h"

namespace quillmar::clipboard_spot_commands {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The paste's timing: two waits for the target to come to the front, polled; a pause
// before the keys.
constexpr auto kActivationWait = 800ms;
constexpr auto kActivationPoll = 30ms;
constexpr auto kBeforeKeys = 80ms;

// Matched as prefixes, so an id with a version at its end still fits. first_running_app_matching
// uses exactly these two entries by index and tries them in this order.
constexpr std::string_view kStudioOneIds[] = {"com.fender.studioapp", "com.presonus.studioone"};
// The last resort of studioone_application_path. The first path that exists wins, so the order
// decides between two installed versions.
constexpr std::string_view kStudioOneAppPaths[] = {"/Applications/Studio Pro 8.app", "/Applications/Studio One 7.app",
                                                   "/Applications/Studio Pro.app", "/Applications/Studio One.app"};
// The position of a key is its meaning: it is the element's place in the array form and the case
// number in read_option. A new or moved key needs the switch and the element count in
// deserialize's message changed with it.
constexpr std::string_view kOptionKeys[] = {"region",   "channelIndices", "playbackRate", "reverse",        "stretchAlgorithm",
                                            "fadeInMs", "fadeOutMs",      "fadeCurve",    "outputDirectory"};

std::string fill(std::string_view pattern, std::string_view value) { return user_text::say_filled(pattern, {value}); }

// Integers pass too, so 2 is read as 2.0, but the text "2" is refused.
Result<double> number_field(const json& value, std::string_view key) {
  if (!value.is_number()) return err(fmt::format("invalid type: {}, expected a number for `{}`", text::json_kind(value), key));
  return value.get<double>();
}

Result<std::string> string_field(const json& value, std::string_view key) {
  if (!value.is_string()) return err(fmt::format("invalid type: {}, expected a string for `{}`", text::json_kind(value), key));
  return value.get<std::string>();
}

Result<std::vector<std::uint64_t>> channels_field(const json& value) {
  if (!value.is_array()) return err(fmt::format("invalid type: {}, expected a sequence for `channelIndices`", text::json_kind(value)));
  std::vector<std::uint64_t> out;
  for (const auto& item : value) {
    // A json value built in code from a signed int is stored as signed even when it is not
    // negative, so the sign is tested rather than the storage kind alone. Signed 3 passes, -1 and
    // 1.0 are refused.
    if (!item.is_number_integer() || (!item.is_number_unsigned() && item.get<std::int64_t>() < 0)) {
      return err(fmt::format("invalid type: {}, expected an unsigned integer for `channelIndices`", text::json_kind(item)));
    }
    out.push_back(item.get<std::uint64_t>());
  }
  return out;
}

// One field by its place in kOptionKeys; null leaves the default.
Result<void> read_option(ClipboardSpotOptionsDto& out, std::size_t index, const json& value) {
  // Tested before the kind checks, so null is accepted for each key and the default already in out
  // stays.
  if (value.is_null()) return {};
  const std::string_view key = kOptionKeys[index];
  switch (index) {
    case 0: {
      auto region = daw_commands::daw_drag_region_from_value(value);
      if (!region) return err(std::move(region.error()));
      out.region = *region;
      return {};
    }
    case 1: {
      auto channels = channels_field(value);
      if (!channels) return err(std::move(channels.error()));
      out.channel_indices = std::move(*channels);
      return {};
    }
    case 3:
      if (!value.is_boolean()) return err(fmt::format("invalid type: {}, expected a boolean for `reverse`", text::json_kind(value)));
      out.reverse = value.get<bool>();
      return {};
    case 2:
    case 5:
    case 6: {
      // One kind check serves the three numeric keys; the index then picks the member, so 5 writes
      // fade_in_ms and 6 writes fade_out_ms.
      auto number = number_field(value, key);
      if (!number) return err(std::move(number.error()));
      (index == 2 ? out.playback_rate : index == 5 ? out.fade_in_ms : out.fade_out_ms) = *number;
      return {};
    }
    // Reached by 4, 7 and 8, the text keys. An index with neither its own case nor a line here
    // would be checked as text and then dropped without an error.
    default: {
      auto text = string_field(value, key);
      if (!text) return err(std::move(text.error()));
      if (index == 4) out.stretch_algorithm = std::move(*text);
      if (index == 7) out.fade_curve = std::move(*text);
      if (index == 8) out.output_directory = std::move(*text);
      return {};
    }
  }
}

// File names on Linux are plain bytes and need not be UTF-8, while the staged paths made here end
// up in the JSON result as text.
std::string path_text(const fs::path& path) { return utf8::to_valid(path.native()); }

// A desktop that brings its own sleep can run the waits below without real time passing.
void pause(const ClipboardSpotDesktop& desktop, std::chrono::milliseconds length) {
  if (desktop.sleep) {
    desktop.sleep(length);
  } else {
    std::this_thread::sleep_for(length);
  }
}

// Polls up to kActivationWait for the target to be the active window, activating it again
// before each poll when asked.
bool wait_until_active(const ClipboardSpotDesktop& desktop, std::int32_t pid, bool reactivate) {
  // With 800 ms and 30 ms the loop checks at 0, 30, up to 780, which makes 27 checks and 27
  // pauses, about 810 ms plus the time the calls take.
  for (auto waited = 0ms; waited < kActivationWait; waited += kActivationPoll) {
    if (desktop.apps->is_active(pid)) return true;
    // The answer is ignored because the next is_active check shows whether the request worked.
    if (reactivate) (void)desktop.apps->activate(pid);
    pause(desktop, kActivationPoll);
  }
  // The loop ends on a pause, so one more check catches a target that came forward during it.
  return desktop.apps->is_active(pid);
}

// The paste after the file list is on the clipboard: the clipboard is restored by the caller.
Result<void> bring_forward_and_paste(const RunningAppInfo& app, const ClipboardSpotDesktop& desktop) {
  // An error and a plain false are treated alike: both are reported as the target not running.
  auto activated = desktop.apps->activate(app.pid);
  if (!activated || !*activated) return err(fill(TARGET_NOT_RUNNING, target_name(app.bundle_id)));
  // Two stages: first the activation is repeated at each poll, then it is asked for once more and
  // only watched. Together the pauses come to about 1.6 seconds before the paste is given up, and
  // no key has been sent by then.
  if (!wait_until_active(desktop, app.pid, true)) {
    (void)desktop.apps->activate(app.pid);
    if (!wait_until_active(desktop, app.pid, false)) {
      log::write_stderr(fmt::format("[Quillmar][clipboard-spot] target DAW did not become active before paste (pid={})",
                                    app.pid));
      return err(user_text::say(TARGET_NOT_ACTIVE));
    }
  }
  pause(desktop, kBeforeKeys);
  // Typed only into the target: another window may have come forward during the pause.
  if (!desktop.apps->is_active(app.pid)) return err(user_text::say(TARGET_NOT_ACTIVE));
  // Counted from before the keys, since the target may ask while they are still going out;
  // a clipboard history manager's read of the new list counts for nothing.
  desktop.clipboard->expect_file_list_read_by(app.pid);
  // Without the keys there is no paste to wait for, so a failure here skips the wait.
  if (auto typed = desktop.keys->post_paste(); !typed) return typed;
  // The caller restores the old clipboard as soon as this function returns. Returning before the
  // target has read the list would let it paste the user's earlier contents instead of the files.
  if (!desktop.clipboard->wait_file_list_read(desktop.read_patience)) return err(user_text::say(TARGET_DID_NOT_READ));
  return {};
}

// Goes from the most specific source to the most general: the path in the app record, a fresh look
// at the running applications, the opener's lookup by id, then the fixed paths. A path counts only
// if it exists on disk; when none does, the result is empty.
std::optional<fs::path> studioone_application_path(const RunningAppInfo& app, const ClipboardSpotDesktop& desktop) {
  // With an error code, fs::exists answers false for a path it cannot examine instead of throwing.
  std::error_code error;
  const auto exists = [&](const std::string& path) { return !path.empty() && fs::exists(path, error); };
  if (app.bundle_path && exists(*app.bundle_path)) return fs::path(*app.bundle_path);
  if (auto again = first_running_app_matching(app.bundle_id, desktop.apps->running_applications());
      again && again->bundle_path && exists(*again->bundle_path)) {
    return fs::path(*again->bundle_path);
  }
  std::vector<std::string> ids = {"com.fender.studioapp", "com.presonus.studioone2", "com.presonus.studioone",
                                  app.bundle_id};
  for (const auto& id : ids) {
    if (auto found = desktop.opener->application_path(id); found && exists(*found)) return fs::path(*found);
  }
  for (const auto path : kStudioOneAppPaths) {
    if (exists(std::string(path))) return fs::path(path);
  }
  return std::nullopt;
}

// Opening by bundle id has three outcomes: true finishes the work, false goes on to the search for
// an application path, and an error ends the attempt without trying the path.
Result<void> open_in_studioone(const RunningAppInfo& app, const std::string& file, const ClipboardSpotDesktop& desktop) {
  auto by_id = desktop.opener->open_with_bundle_id(app.bundle_id, file);
  if (!by_id) return err(fill(STUDIOONE_OPEN_FAILED, by_id.error()));
  if (*by_id) return {};
  const auto application = studioone_application_path(app, desktop);
  if (!application) return err(user_text::say(STUDIOONE_APP_MISSING));
  auto by_path = desktop.opener->open_with_application(path_text(*application), file);
  if (!by_path) return err(fill(STUDIOONE_OPEN_FAILED, by_path.error()));
  if (!*by_path) return err(fill(STUDIOONE_FILE_NOT_OPENED, file));
  return {};
}

// Studio One's song folder for the open route, and the staged files copied into its Media folder.
Result<std::vector<std::string>> into_studioone_media(std::vector<std::string> staged, std::string_view target,
                                                      const std::optional<daw_export::DawExportSettingsDto>& settings,
                                                      platform::RunningApps& apps) {
  // The song folder given through the transfer settings comes first; the project folder found for
  // the target is asked for only when the settings yield none.
  std::optional<std::string> song;
  if (settings) {
    if (auto transfer = settings->resolved_transfer_path()) song = studioone_song_dir_from_transfer_path(*transfer);
  }
  if (!song) song = daw_project_folder(target, apps);
  // Having no song folder is not an error: the staged files are then opened from where they are.
  if (!song) return staged;
  const fs::path media = fs::path(*song) / "Media";
  for (auto& file : staged) {
    auto copied = copy_into_studioone_media_folder(file, *song);
    if (!copied) return err(std::move(copied.error()));
    // Compares the parent folder, so the copy must lie directly in Media: Media/a.wav passes,
    // Media/sub/a.wav does not.
    if (!daw_export::same_path_components(fs::path(*copied).parent_path(), media)) {
      return err(user_text::say(NOT_IN_MEDIA_FOLDER));
    }
    // Replaced in place, which keeps the number and order of the files as the caller gave them.
    file = std::move(*copied);
  }
  return staged;
}

}  // namespace

// The numbers are the callers' form of the mode. Only 0 and 2 are known; 1 and the rest give an
// empty result, which the caller has to handle.
std::optional<ClipboardSpotMode> clipboard_spot_mode(int value) {
  if (value == 0) return ClipboardSpotMode::Paste;
  if (value == 2) return ClipboardSpotMode::StudioOneOpen;
  return std::nullopt;
}

// Starts from the defaults and overwrites only what is given. The first bad field refuses the
// whole value, so no half-read options reach the caller.
Result<ClipboardSpotOptionsDto> ClipboardSpotOptionsDto::deserialize(const json& value) {
  ClipboardSpotOptionsDto out;
  if (value.is_array()) {
    // The array form has no optional tail: eight elements are refused even if the ninth would be
    // null. A field is left out by putting null in its place.
    if (value.size() != std::size(kOptionKeys)) {
      return err(fmt::format("invalid length {}, expected struct ClipboardSpotOptionsDto with 9 elements", value.size()));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto read = read_option(out, i, value[i]); !read) return err(std::move(read.error()));
    }
    return out;
  }
  if (!value.is_object()) {
    return err(fmt::format("invalid type: {}, expected struct ClipboardSpotOptionsDto", text::json_kind(value)));
  }
  // Walks the known keys and not the object's own, so unknown keys are passed over. Errors also
  // come in this order: if region and fadeCurve are both wrong, region is the one reported.
  for (std::size_t i = 0; i < std::size(kOptionKeys); ++i) {
    const auto found = value.find(std::string(kOptionKeys[i]));
    if (found == value.end()) continue;
    if (auto read = read_option(out, i, *found); !read) return err(std::move(read.error()));
  }
  return out;
}

// ordered_json keeps the order of insertion; plain json would sort the keys and put message before
// ok.
nlohmann::ordered_json to_json_value(const ClipboardSpotResultDto& result) {
  nlohmann::ordered_json out;
  out["ok"] = result.ok;
  out["message"] = result.message;
  out["pasted_paths"] = result.pasted_paths;
  return out;
}

// Fills in the live services. Members not set here, such as sleep and read_patience, keep the
// defaults of their declaration.
ClipboardSpotDesktop linux_clipboard_spot_desktop() {
  ClipboardSpotDesktop desktop;
  desktop.clipboard = platform::x11_clipboard_files();
  desktop.keys = platform::xtest_synthetic_keys();
  desktop.apps = platform::linux_running_apps();
  desktop.opener = platform::linux_app_opener();
  desktop.accessibility_trusted = [] { return clipboard_spot_accessibility_trusted(); };
  return desktop;
}

// Matches by prefix, so "com.steinberg.cubase13" gives "Cubase". An id that fits no entry comes
// back trimmed, which leaves messages with something to show.
std::string target_name(std::string_view bundle) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"com.steinberg.cubase", "Cubase"},
      {"com.steinberg.nuendo", "Nuendo"},
      {"com.presonus.studioone", "Studio One / Studio Pro"},
      {"com.fender.studioapp", "Studio One / Studio Pro"},
      {"com.cockos.reaper", "Reaper"},
  };
  const std::string trimmed = text::trimmed(bundle);
  for (const auto& [prefix, name] : kNames) {
    if (trimmed.starts_with(prefix)) return std::string(name);
  }
  return trimmed;
}

// Finds an application whose bundle id starts with the target. A target that starts with either id
// in kStudioOneIds stands for both, and the whole running list is searched for the first id before
// the second. So "com.presonus.studioone" can return an application with the other id, even when
// one with its own id is also running.
std::optional<RunningAppInfo> first_running_app_matching(std::string_view target,
                                                         const std::vector<platform::RunningApp>& running) {
  const std::string trimmed = text::trimmed(target);
  std::vector<std::string> candidates;
  if (trimmed.starts_with(kStudioOneIds[0]) || trimmed.starts_with(kStudioOneIds[1])) {
    candidates = {std::string(kStudioOneIds[0]), std::string(kStudioOneIds[1])};
  } else {
    candidates = {trimmed};
  }
  for (const auto& candidate : candidates) {
    for (const auto& app : running) {
      if (app.bundle_id.starts_with(candidate)) return app;
    }
  }
  return std::nullopt;
}

bool daw_is_running(std::string_view target) {
  return first_running_app_matching(target, platform::linux_running_apps()->running_applications()).has_value();
}

// False also covers a target that is not running; an error can come only from the activation
// itself.
Result<bool> activate_daw_application(std::string_view target) {
  const auto apps = platform::linux_running_apps();
  const auto app = first_running_app_matching(target, apps->running_applications());
  if (!app) return false;
  return apps->activate(app->pid);
}

// Constant here, so the permission check in macos_clipboard_spot passes for the desktop built
// above.
bool clipboard_spot_accessibility_trusted() { return true; }

// There is no settings page to open, so the call returns its message as an error each time.
Result<void> open_accessibility_settings() {
  return err(fill(SETTINGS_NOT_OPENED, user_text::say("此桌面没有辅助功能权限设置")));
}

std::optional<std::string> daw_project_folder(std::string_view target) {
  return daw_project_folder(target, *platform::linux_running_apps());
}

Result<ClipboardSpotResultDto> prepare_and_spot(playback_engine::PlaybackManager* playback,
                                                const std::vector<std::string>& paths, std::string_view target,
                                                const ClipboardSpotOptionsDto& options,
                                                const std::optional<daw_export::DawExportSettingsDto>& settings,
                                                ClipboardSpotMode mode) {
  std::vector<std::string> kept;
  for (const auto& path : paths) {
    // Blank entries are dropped without an error, but order and duplicates are kept: " a.wav ", ""
    // and "a.wav" leave two entries.
    if (std::string trimmed = text::trimmed(path); !trimmed.empty()) kept.push_back(std::move(trimmed));
  }
  if (kept.empty()) return err(user_text::say(NOTHING_CHOSEN));
  const std::string trimmed_target = text::trimmed(target);
  // An empty target must not get further: it is a prefix of every bundle id and would match
  // whichever application is listed first.
  if (trimmed_target.empty()) return err(user_text::say(NO_TARGET));
  std::vector<SpotItem> items;
  for (auto& path : kept) {
    SpotItem item{std::move(path), std::nullopt};
    // Without a playback manager the items carry no snapshot. With one, the snapshots of all files
    // are taken before the first render, so a failure on the last file ends the call before
    // anything is staged.
    if (playback != nullptr) {
      auto snapshot = playback_engine::decoded_snapshot_for_path(*playback, item.path);
      if (!snapshot) return err(std::move(snapshot.error()));
      item.snapshot = std::move(*snapshot);
    }
    items.push_back(std::move(item));
  }
  return spot_blocking(items, trimmed_target, options, settings, mode, linux_clipboard_spot_desktop());
}

Result<ClipboardSpotResultDto> spot_via_clipboard(playback_engine::PlaybackManager* playback,
                                                  const std::vector<std::string>& paths, std::string_view target,
                                                  const ClipboardSpotOptionsDto& options,
                                                  const std::optional<daw_export::DawExportSettingsDto>& settings,
                                                  ClipboardSpotMode mode) {
  return prepare_and_spot(playback, paths, target, options, settings, mode);
}

// Takes one file through check, render, optional rewrite and staging, and returns the staged path.
// current holds the newest file at each point, so a new step has to read from it and write back to
// it.
Result<std::string> prepare_spot_item(const SpotItem& item, std::string_view target,
                                      const ClipboardSpotOptionsDto& options,
                                      const std::optional<daw_export::DawExportSettingsDto>& settings,
                                      platform::RunningApps& apps) {
  std::error_code error;
  const fs::path source(item.path);
  if (!fs::is_regular_file(source, error) || error) return err(fill(FILE_MISSING, item.path));
  if (!import_commands::is_supported_audio(source)) return err(fill(FORMAT_UNSUPPORTED, item.path));
  daw_commands::DawDragRenderParams params;
  params.path = item.path;
  params.region = options.region;
  params.channel_indices = options.channel_indices;
  params.playback_rate = options.playback_rate;
  params.reverse = options.reverse;
  params.stretch_algorithm = options.stretch_algorithm;
  params.fade_in_ms = options.fade_in_ms;
  params.fade_out_ms = options.fade_out_ms;
  params.fade_curve = options.fade_curve;
  // The render is only a step on the way and goes to the temporary drag folder; the staging call
  // below settles the path that the target gets.
  params.output_directory = path_text(daw_commands::daw_drag_temp_directory());
  auto rendered = daw_commands::render_daw_drag_audio_blocking(params, item.snapshot);
  if (!rendered) return err(std::move(rendered.error()));
  fs::path current(rendered->path);
  if (settings && settings->needs_audio_rewrite()) {
    auto rewritten = daw_export::apply_daw_export_settings(current, *settings);
    if (!rewritten) return err(std::move(rewritten.error()));
    // Two layers: the outer result carries an error, the inner optional is empty when there is no
    // new file, and then the rendered one stays current.
    if (*rewritten) current = **rewritten;
  }
  const auto project = daw_project_folder(target, apps);
  // Kept in a local, as project is, because the string views passed below only point into these
  // strings, which must outlive the call.
  const std::optional<std::string> transfer = settings ? settings->transfer_path : std::nullopt;
  const fs::path staging = daw_export::daw_import_staging_directory(
      transfer ? std::optional<std::string_view>(*transfer) : std::nullopt,
      project ? std::optional<std::string_view>(*project) : std::nullopt);
  auto staged = daw_export::stage_daw_import_file(current, staging);
  if (!staged) return err(std::move(staged.error()));
  return path_text(*staged);
}

// Stages every item before the target is touched, so a file that cannot be prepared ends the call
// with nothing pasted or opened.
Result<ClipboardSpotResultDto> spot_blocking(const std::vector<SpotItem>& items, std::string_view target,
                                             const ClipboardSpotOptionsDto& options,
                                             const std::optional<daw_export::DawExportSettingsDto>& settings,
                                             ClipboardSpotMode mode, const ClipboardSpotDesktop& desktop) {
  std::vector<std::string> staged;
  for (const auto& item : items) {
    auto path = prepare_spot_item(item, target, options, settings, *desktop.apps);
    if (!path) return err(std::move(path.error()));
    staged.push_back(std::move(*path));
  }
  // Covers an empty item list, since each item that passes the loop adds one path.
  if (staged.empty()) return err(user_text::say(NOTHING_TO_IMPORT));
  if (mode == ClipboardSpotMode::StudioOneOpen) {
    auto copied = into_studioone_media(std::move(staged), target, settings, *desktop.apps);
    if (!copied) return err(std::move(copied.error()));
    staged = std::move(*copied);
  }
  auto routed = mode == ClipboardSpotMode::Paste ? macos_clipboard_spot(target, staged, desktop)
                                                 : studioone_open_spot(target, staged, desktop);
  // Only the paste route's error is set inside a wider message; the open route's error is returned
  // as it is.
  if (!routed && mode == ClipboardSpotMode::Paste) return err(fill(PASTE_NOT_TAKEN, routed.error()));
  if (!routed) return err(std::move(routed.error()));
  // Taken before staged is moved into the result below, after which its size could no longer be
  // relied on.
  const std::string count = std::to_string(staged.size());
  ClipboardSpotResultDto result;
  result.message = fill(mode == ClipboardSpotMode::Paste ? PASTED : IMPORTED, count);
  result.pasted_paths = std::move(staged);
  return result;
}

Result<void> macos_clipboard_spot(std::string_view target, const std::vector<std::string>& paths,
                                  const ClipboardSpotDesktop& desktop) {
  // A desktop without this check counts as permitted.
  if (desktop.accessibility_trusted && !desktop.accessibility_trusted()) return err(std::string(NO_ACCESSIBILITY));
  // Looked up before the clipboard is changed, so a target that is not running leaves the user's
  // clipboard alone.
  const auto app = first_running_app_matching(target, desktop.apps->running_applications());
  if (!app) return err(fill(TARGET_NOT_RUNNING, target_name(target)));
  // Must come before the write, which replaces the contents saved here.
  const platform::ClipboardSnapshot saved = desktop.clipboard->snapshot();
  // A failed write may already have replaced part of the clipboard, so the saved contents are put
  // back on this path too.
  if (auto written = desktop.clipboard->write_file_list(paths); !written) {
    (void)desktop.clipboard->restore(saved);
    return written;
  }
  auto pasted = bring_forward_and_paste(*app, desktop);
  // The user's clipboard comes back whatever happened; a failed restore changes nothing more.
  (void)desktop.clipboard->restore(saved);
  return pasted;
}

Result<void> studioone_open_spot(std::string_view target, const std::vector<std::string>& paths,
                                 const ClipboardSpotDesktop& desktop) {
  const auto app = first_running_app_matching(target, desktop.apps->running_applications());
  if (!app) return err(user_text::say(STUDIOONE_NOT_RUNNING));
  // Files are opened one by one in the given order. The first failure ends the call, and those
  // already opened stay open in the application.
  for (const auto& file : paths) {
    if (auto opened = open_in_studioone(*app, file, desktop); !opened) return opened;
  }
  // Looked up again because the process may have changed while the files were being opened, which
  // would leave the earlier pid out of date.
  const auto front = first_running_app_matching(app->bundle_id, desktop.apps->running_applications());
  auto activated = front ? desktop.apps->activate(front->pid) : Result<bool>(false);
  // The files have been handed over by now, so failing to bring the window forward is only logged
  // and the call still succeeds.
  if (!activated) {
    log::write_stderr(fmt::format("[Quillmar][studioone-import] failed to activate Studio One / Studio Pro: {}",
                                  activated.error()));
  } else if (!*activated) {
    log::write_stderr("[Quillmar][studioone-import] Studio One / Studio Pro was not found for foreground activation");
  }
  return {};
}

}  // namespace quillmar::clipboard_spot_commands
