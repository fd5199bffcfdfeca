// The keyboard dispatch: fixed keys first, then the shortcut table.
#include "gui/app/keyboard_dispatch.h"

#include <SDL_keyboard.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/waveform/identify_regions.h"
#include "gui/app/action_notices.h"
#include "gui/app/app_state.h"
#include "gui/app/database_actions.h"
#include "gui/app/daw_transfers.h"
#include "gui/app/file_dialog.h"
#include "gui/app/identified_regions.h"
#include "gui/app/list_reload.h"
#include "gui/app/output_recording.h"
#include "gui/app/player_markers.h"
#include "gui/app/player_transport.h"
#include "gui/app/results_list.h"
#include "gui/app/selection.h"
#include "gui/app/session_flush.h"
#include "gui/app/sidebar_actions.h"
#include "gui/i18n/i18n.h"
#include "gui/models/context_menu.h"
#include "gui/shortcuts/toolkit_keys.h"

namespace quillmar::app {

using shortcuts::Key;
using shortcuts::ShortcutAction;

// Each level doubles the width: level 0 gives 1, level 1 gives 2, level 2 gives 4. The clamp also
// keeps the shift from being negative.
float horizontal_zoom_factor(int level) {
  return static_cast<float>(1 << std::clamp(level, 0, MAX_HORIZONTAL_ZOOM_LEVEL));
}

namespace {

bool any_modifier(const shortcuts::Modifiers& m) { return m.alt || m.ctrl || m.shift || m.mac_cmd || m.command; }

bool is_arrow(Key key) { return key == Key::Up || key == Key::Down || key == Key::Left || key == Key::Right; }

// A menu, a prompt, a confirmation or the open settings window takes precedence over the tree,
// even if the tree is still marked as focused.
bool directory_tree_holds_keyboard(const QuillmarApp& app) {
  const SidebarArea& s = app.sidebar;
  return s.sidebar_visible && s.directory_tree_focused && !s.pending_menu && !app.text_prompt &&
         !app.modals.confirmation && !app.toolbar.settings_window_open;
}

// The results header's keys while one of its cells holds the keyboard; whether `key` was one.
bool take_header_key(QuillmarApp& app, Key key, const KeyboardInput& input) {
  // False leaves the key to the later steps of dispatch_key_presses, the shortcut table among
  // them.
  if (!header_holds_keyboard(app) || app.text_prompt || app.modals.confirmation || app.context_menu) return false;
  switch (key) {
    case Key::Left:
    case Key::Right:
      move_header_keyboard(app, key == Key::Left ? -1 : 1);
      return true;
    case Key::Space:
    case Key::Enter:
      activate_header_keyboard(app, input.toolkit_seconds, input.double_click_seconds);
      return true;
    case Key::Escape:
      // Escape gives the keyboard back and counts as taken, so a shortcut bound to Escape does not
      // run on the same press.
      app.results.header_keyboard_key.reset();
      return true;
    default:
      return false;
  }
}

bool is_digit(Key key) { return key >= Key::Num0 && key <= Key::Num9; }

// Only valid for keys that pass is_digit, and relies on Num0 to Num9 being consecutive: Num7 is 7
// past Num0, which gives '7'.
char digit_of(Key key) { return static_cast<char>('0' + (static_cast<int>(key) - static_cast<int>(Key::Num0))); }

// The pending load, else the playing file, else the selected row's path.
std::optional<std::string> current_path(const QuillmarApp& app) { return player_target_path(app); }

// The playing file, else the selected row's path.
std::optional<std::string> playing_or_selected_path(const QuillmarApp& app) {
  if (app.player.transport.loaded_path) return app.player.transport.loaded_path;
  if (app.list.selected_index && *app.list.selected_index < app.list.rows.size()) {
    return app.list.rows[*app.list.selected_index].path;
  }
  return std::nullopt;
}

// 0 stands for an unknown length; the callers accept only values above 0.
double waveform_duration(const QuillmarApp& app) {
  return app.player.player_waveform ? app.player.player_waveform->second.duration : 0.0;
}

// The playhead held inside the file where its length is known.
double clamped_playhead(const QuillmarApp& app) {
  const PlayerTransportState& t = app.player.transport;
  const double d = t.duration_seconds > 0.0 ? t.duration_seconds : waveform_duration(app);
  // With a length of 10 seconds, a playhead at 12 gives 10 and one at -1 gives 0. Without a usable
  // length only the lower bound holds.
  if (std::isfinite(d) && d > 0.0) return std::min(std::max(t.playhead_seconds, 0.0), d);
  return std::max(t.playhead_seconds, 0.0);
}

// The nudge's upper limit: none where the length is not known.
std::optional<double> nudge_limit(const QuillmarApp& app) {
  // Takes the longer of the two lengths, while clamped_playhead prefers the transport's whenever
  // it is above 0.
  const double u = std::max(app.player.transport.duration_seconds, waveform_duration(app));
  if (std::isfinite(u) && u > 0.0) return u;
  return std::nullopt;
}

// Needs a loaded file; a selected row is not enough. From 0.3 seconds, a step of -0.5 ends at 0,
// not at -0.2.
void nudge(QuillmarApp& app, double delta) {
  if (!app.player.transport.loaded_path) return;
  double target = std::max(clamped_playhead(app) + delta, 0.0);
  if (auto limit = nudge_limit(app)) target = std::min(target, *limit);
  jump_to_edit_point(app, target);
}

void set_edit_point(QuillmarApp& app, bool in_point) {
  std::optional<std::string> path = current_path(app);
  if (!path) return;
  activate_markers_for_path(app, path);
  (in_point ? app.player.transport.in_point : app.player.transport.out_point) = clamped_playhead(app);
  // Comes after the assignment, so the region is synced with the new point.
  sync_region_from_edit_points(app);
}

void select_all(QuillmarApp& app) {
  app.list.selected_paths.clear();
  app.list.selection_order.clear();
  for (const db::AssetRowDto& row : app.list.rows) {
    // A path that occurs in several rows enters the order once, which keeps selection_order and
    // selected_paths holding the same paths.
    if (app.list.selected_paths.insert(row.path).second) app.list.selection_order.push_back(row.path);
  }
  mark_session_dirty(app);
}

// Does two independent things: it drops the edit points and region, then reduces a multiple
// selection to one path. Either may apply without the other.
void clear_multi_selection(QuillmarApp& app) {
  PlayerTransportState& t = app.player.transport;
  // An enabled loop is reason enough to come in here, but loop_enabled itself is left as it is.
  if (t.in_point || t.out_point || t.playback_region || t.loop_enabled) {
    t.in_point.reset();
    t.out_point.reset();
    t.playback_region.reset();
    // The engine plays the whole file again, looping it when the loop is on.
    push_region_and_loop(app);
  }
  // A single selected row is kept. With two or more, the playing file wins even if it was not
  // among them; with neither a playing file nor a focused row, the selection ends up empty.
  if (app.list.selected_paths.size() >= 2) {
    app.list.selected_paths.clear();
    app.list.selection_order.clear();
    if (std::optional<std::string> path = playing_or_selected_path(app)) {
      app.list.selected_paths.insert(*path);
      app.list.selection_order.push_back(*path);
      app.list.anchor_path = *path;
    }
    mark_session_dirty(app);
  }
}

void capture_region_under_playhead(QuillmarApp& app) {
  // Refreshed first, so the playhead is looked up in up-to-date regions.
  refresh_identified_regions(app);
  const std::vector<IdentifiedRegion>& regions = app.player.regions.identified_regions;
  const double at = clamped_playhead(app);
  std::optional<std::size_t> found = identify_regions::region_index_containing(regions, at);
  if (!found) {
    app.search_notice = i18n::translate("播放头不在识别区域内");
    return;
  }
  // Copied, because `regions` refers into the application state that the calls below work on.
  const IdentifiedRegion region = regions[*found];
  // Looks for the first region with equal bounds: if index 3 was found and index 2 holds the same
  // pair, 2 becomes the current region.
  const auto first = std::find(regions.begin(), regions.end(), region);
  app.player.regions.current_region = static_cast<std::size_t>(first - regions.begin());
  app.player.transport.in_point = region.first;
  app.player.transport.out_point = region.second;
  sync_region_from_edit_points(app);
  jump_to_edit_point(app, region.first);
}

void set_horizontal_zoom(QuillmarApp& app, FrameContext& frame, int level) {
  KeyboardArea& k = app.keyboard;
  level = std::clamp(level, 0, MAX_HORIZONTAL_ZOOM_LEVEL);
  // At either limit a further step changes nothing, so no glide starts and no repaint is asked
  // for.
  if (level == k.horizontal_zoom_level) return;
  // The glide starts from where the previous one has got to is the panel's business; the
  // record keeps the factor of the level left.
  k.zoom_animation = ZoomAnimation{frame.now, horizontal_zoom_factor(k.horizontal_zoom_level), horizontal_zoom_factor(level)};
  // Assigned after the record above, which still needs the old level for its starting factor.
  k.horizontal_zoom_level = level;
  frame.repaint.request_repaint();
}

void set_vertical_zoom(QuillmarApp& app, float zoom) {
  // Steps multiply and divide, so a step in and a step out cancel, except where the clamp cut one
  // of them short.
  app.keyboard.vertical_zoom = std::clamp(zoom, MIN_VERTICAL_ZOOM, MAX_VERTICAL_ZOOM);
}

// The first press acts at once instead of waiting to see whether a second follows. A quick second
// press therefore replays from the start or the region after playback was already toggled. While
// output is being recorded, Space only stops the recording.
void handle_space(QuillmarApp& app, FrameContext& frame) {
  if (app.player.recording.recording_output) {
    stop_output_recording(app);
    return;
  }
  KeyboardArea& k = app.keyboard;
  // The first comparison rejects a stored time later than this frame's; a gap of exactly the
  // window still counts as double.
  if (k.last_space_at && frame.now >= *k.last_space_at && frame.now - *k.last_space_at <= DOUBLE_SPACE_WINDOW) {
    // Forgotten, so a third quick press counts as a new first one.
    k.last_space_at.reset();
    replay_from_start_or_region(app);
    return;
  }
  k.last_space_at = frame.now;
  toggle_play(app);
}

// The player's shortcuts: edit points, jumps, regions, markers, nudges and zoom; whether
// `action` was one of them.
bool run_player_shortcut(QuillmarApp& app, FrameContext& frame, ShortcutAction action) {
  // The listed actions all reach the `return true` at the end, even when they change nothing, such
  // as a zoom already at its limit. Only an action not listed here returns false.
  switch (action) {
    case ShortcutAction::SetInPoint:
      set_edit_point(app, true);
      break;
    case ShortcutAction::SetOutPoint:
      set_edit_point(app, false);
      break;
    case ShortcutAction::JumpToInPoint:
      jump_to_edit_point(app, app.player.transport.in_point);
      break;
    case ShortcutAction::JumpToOutPoint:
      jump_to_edit_point(app, app.player.transport.out_point);
      break;
    case ShortcutAction::PreviousIdentifiedRegion:
      step_identified_region_or_nudge(app, -1);
      break;
    case ShortcutAction::NextIdentifiedRegion:
      step_identified_region_or_nudge(app, 1);
      break;
    case ShortcutAction::CaptureIdentifiedRegions:
      capture_identified_regions(app);
      break;
    case ShortcutAction::CaptureCurrentIdentifiedRegion:
      capture_region_under_playhead(app);
      break;
    case ShortcutAction::AddWaveformMarker:
      add_numbered_marker(app);
      break;
    case ShortcutAction::NudgePlayheadBackward:
      nudge(app, -NUDGE_SECONDS);
      break;
    case ShortcutAction::NudgePlayheadForward:
      nudge(app, NUDGE_SECONDS);
      break;
    case ShortcutAction::HorizontalZoomIn:
      set_horizontal_zoom(app, frame, app.keyboard.horizontal_zoom_level + 1);
      break;
    case ShortcutAction::HorizontalZoomOut:
      set_horizontal_zoom(app, frame, app.keyboard.horizontal_zoom_level - 1);
      break;
    case ShortcutAction::VerticalZoomIn:
      set_vertical_zoom(app, app.keyboard.vertical_zoom * VERTICAL_ZOOM_STEP);
      break;
    case ShortcutAction::VerticalZoomOut:
      set_vertical_zoom(app, app.keyboard.vertical_zoom / VERTICAL_ZOOM_STEP);
      break;
    default:
      return false;
  }
  return true;
}

}  // namespace

void run_shortcut_action(QuillmarApp& app, FrameContext& frame, ShortcutAction action, const KeyboardInput& input) {
  // The player's actions end here, so the switch below handles only the others.
  if (run_player_shortcut(app, frame, action)) return;
  switch (action) {
    case ShortcutAction::TogglePlay:
      toggle_play(app);
      break;
    case ShortcutAction::PlaySelected:
      // The index may point past the rows after the list has shrunk, so it is checked before use.
      if (app.list.selected_index && *app.list.selected_index < app.list.rows.size()) play(app, *app.list.selected_index);
      break;
    case ShortcutAction::FocusSearch:
      app.toolbar.search_focus_requested = true;
      frame.repaint.request_repaint();
      break;
    case ShortcutAction::SelectPrevious:
      nav_select(app, -1);
      break;
    case ShortcutAction::SelectNext:
      nav_select(app, 1);
      break;
    case ShortcutAction::ClearMultiSelection:
      clear_multi_selection(app);
      break;
    case ShortcutAction::ImportToDaw:
      start_daw_import(app);
      break;
    case ShortcutAction::ImportToTesmor:
      // The second target's transfer is not part of this build yet: say so of that target (the
      // DAW send beside it works).
      app.search_notice = i18n::translate("导入到 Tesmor 尚未就绪");
      break;
    case ShortcutAction::OpenMetadataEditor:
      // The pointer decides which field is edited; it is empty when the toolkit has no valid mouse
      // position.
      begin_hovered_metadata_edit(app, input.pointer);
      break;
    case ShortcutAction::OpenFileLocation:
      if (std::optional<std::string> path = playing_or_selected_path(app)) reveal_library_path(app, *path);
      break;
    case ShortcutAction::RevealSelectedAsset:
      // Sets only a request; the repaint makes sure that a frame follows to act on it.
      if (!app.list.selected_paths.empty() || app.list.selected_index) {
        app.list.scroll_to_selection = true;
        frame.repaint.request_repaint();
      }
      break;
    case ShortcutAction::DeleteFromDatabase:
    case ShortcutAction::DeleteOriginalFile:
      // With an empty batch no question is opened. The last argument tells the two deletions
      // apart: true for the original file, false for the database entry.
      if (std::vector<std::string> paths = selected_batch_paths(app); !paths.empty()) {
        confirm_delete_assets(app, paths, action == ShortcutAction::DeleteOriginalFile);
      }
      break;
    case ShortcutAction::WriteMetadataToFile:
      if (std::vector<std::string> paths = selected_batch_paths(app); !paths.empty()) {
        start_database_action(app, backend::database_action::WriteMetadata{std::move(paths)});
      }
      break;
    case ShortcutAction::QuickMark:
      if (std::optional<std::string> path = playing_or_selected_path(app)) toggle_asset_mark_color(app, *path);
      break;
    case ShortcutAction::MoveDirectoryUp:
      move_active_directory(app, -1);
      break;
    case ShortcutAction::MoveDirectoryDown:
      move_active_directory(app, 1);
      break;
    default:  // the player's, above
      break;
  }
}

bool dialog_holds_the_keys(const QuillmarApp& app) {
  // A file question counts while it is showing and also while others wait in line.
  const bool file_question = app.file_dialog && (app.file_dialog->state().has_value() || app.file_dialog->waiting() > 0);
  // With an empty name and AnyPopupId, the toolkit reports whichever popup is open at the current
  // popup level, so popups need not be listed here.
  return file_question || app.text_prompt.has_value() || app.modals.confirmation.has_value() ||
         app.modals.notice.has_value() || app.modals.recovery_dialog.has_value() || app.account.form.has_value() ||
         app.plugins.picker_open || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
}

// Each key passes through fixed steps in order: marker number, select all, folder watch, results
// header, folder tree, then the shortcut table. The first step that takes it ends its turn. While
// a text field has the focus, the fixed steps are skipped and only the table is asked, which is
// told about the focus.
void dispatch_key_presses(QuillmarApp& app, FrameContext& frame, const KeyboardInput& input) {
  // The settings window records a new binding: the keys are its own.
  if (app.polls.settings_shortcut_capture) return;
  const shortcuts::Modifiers& mods = input.modifiers;
  const bool modified = any_modifier(mods);
  for (const Key key : input.pressed) {
    // A Space typed into a field or pressed with a modifier is not a play press and cannot be half
    // of a double one.
    const bool plain_space = key == Key::Space && !modified && !input.text_has_focus;
    // Any other key between two presses of Space breaks the pair: Space, Left, Space toggles twice
    // rather than replaying.
    if (!plain_space) app.keyboard.last_space_at.reset();
    // Done even while a text field has the focus, so a chord ends a half-typed marker number.
    if (modified) app.player.markers.marker_number_input.clear();
    if (!input.text_has_focus) {
      MarkerKey marker_key;
      marker_key.kind = is_digit(key) ? MarkerKey::Kind::Digit : key == Key::Enter ? MarkerKey::Kind::Enter : MarkerKey::Kind::Other;
      // The '0' is only a filler; for keys that are not digits the kind tells them apart.
      marker_key.digit = is_digit(key) ? digit_of(key) : '0';
      marker_key.any_modifier = modified;
      if (type_marker_key(app, marker_key)) {
        frame.repaint.request_repaint();
        continue;
      }
      // Typed digits name a marker only when Enter follows them directly.
      if (marker_key.kind == MarkerKey::Kind::Other) app.player.markers.marker_number_input.clear();
      // Comes before the table, so a binding there for the same chord is not reached outside text
      // fields. With Shift or Alt added, the key goes on to the later steps.
      if (key == Key::A && mods.command && !mods.shift && !mods.alt) {
        select_all(app);
        frame.repaint.request_repaint();
        continue;
      }
      if (key == Key::F9) {
        start_folder_watch_toggle(app);
        continue;
      }
      if (!modified && take_header_key(app, key, input)) {
        // A Space taken by the header is plain, so the reset at the top of the loop passed it by.
        // Without this one, an earlier play press could pair with the next Space.
        app.keyboard.last_space_at.reset();
        frame.repaint.request_repaint();
        continue;
      }
      // The folder tree walks with the plain arrows while it holds the keyboard (the
      // sidebar takes them when it draws).
      if (!modified && is_arrow(key) && directory_tree_holds_keyboard(app)) continue;
    }
    // The table may still return an action while text has the focus; that decision is made there.
    std::optional<ShortcutAction> action = app.settings.shortcuts.action_for_input(key, mods, input.text_has_focus);
    if (!action) continue;
    // Only Space itself has the double press. Another key bound to the same action goes through
    // run_shortcut_action and simply toggles.
    if (*action == ShortcutAction::TogglePlay && plain_space) {
      handle_space(app, frame);
    } else {
      run_shortcut_action(app, frame, *action, input);
    }
    frame.repaint.request_repaint();
  }
}

KeyboardInput read_keyboard_input() {
  KeyboardInput input;
  const ImGuiIO& io = ImGui::GetIO();
  input.modifiers = shortcuts::modifiers_from_imgui(io);
  input.text_has_focus = io.WantTextInput;
  input.toolkit_seconds = ImGui::GetTime();
  input.double_click_seconds = io.MouseDoubleClickTime;
  // Left empty when the mouse position is not valid, so a stale or meaningless point is not passed
  // on.
  if (ImGui::IsMousePosValid(&io.MousePos)) input.pointer = std::make_pair(io.MousePos.x, io.MousePos.y);
  constexpr int kKeyIndices = static_cast<int>(sizeof(io.KeysDown) / sizeof(io.KeysDown[0]));
  for (int index = 0; index < kKeyIndices; ++index) {
    // The false turns off repeats: a held key is reported once, on the frame it goes down.
    if (!ImGui::IsKeyPressed(index, false)) continue;
    // ImGui's SDL back end stores presses by scan code, and its key map names physical
    // keys: the layout's key comes first (Ctrl+Z is the key that types z), then the key
    // map's name, then the scan code's own key.
    std::optional<Key> key;
    SDL_Keysym keysym{};
    if (index < SDL_NUM_SCANCODES) {
      keysym.scancode = static_cast<SDL_Scancode>(index);
      keysym.sym = SDL_GetKeyFromScancode(keysym.scancode);
      // An unknown symbol is left to the two later attempts.
      if (keysym.sym != SDLK_UNKNOWN) key = shortcuts::key_from_sdl(keysym);
    }
    for (int named = 0; named < ImGuiKey_COUNT && !key; ++named) {
      // An entry the back end did not map holds -1 and so matches no index.
      if (io.KeyMap[named] == index) key = shortcuts::key_from_imgui(static_cast<ImGuiKey>(named));
    }
    // This adds something when the layout had no symbol: `keysym` then carries only the scan code
    // to go by.
    if (!key && index < SDL_NUM_SCANCODES) key = shortcuts::key_from_sdl(keysym);
    // Modifiers travel in input.modifiers instead. As keys of their own they would go through the
    // dispatch and, for one thing, break a double Space.
    if (key && !shortcuts::is_modifier_key(*key)) input.pressed.push_back(*key);
  }
  return input;
}

void start_folder_watch_toggle(QuillmarApp& app) {
  // One toggle at a time: further presses are ignored until poll_folder_watch_toggle has dropped
  // the receiver.
  if (!app.backend || app.keyboard.folder_watch_toggle_rx) return;
  app.keyboard.folder_watch_toggle_rx = app.backend->folder_watch().spawn_toggle_folder_watch_pause();
}

void poll_folder_watch_toggle(QuillmarApp& app) {
  auto& rx = app.keyboard.folder_watch_toggle_rx;
  if (!rx) return;
  auto answer = rx->try_recv();
  if (!answer) {
    // Empty means the answer has not come yet, so the receiver is kept for a later frame. With
    // another error it is dropped without a notice, and the toggle can be started again.
    if (answer.error() == RecvError::Empty) return;
    rx.reset();
    return;
  }
  // The answer is already held in a local, so the receiver can go before the answer is read.
  rx.reset();
  FolderWatchToggleResult& result = *answer;
  // There are two layers: the outer one fails with a message to translate, and the inner one is
  // empty when no folder watch is on. Only with both filled is there a status to store.
  if (!result) {
    app.search_notice = i18n::translate_filled(result.error());
  } else if (!*result) {
    app.search_notice = i18n::translate("文件夹监听未开启");
  } else {
    app.keyboard.folder_watch_status = **result;
    app.search_notice = (*result)->paused ? i18n::tf("⏸ {}", {i18n::translate("已暂停文件夹监听")})
                                          : i18n::tf("▶ {}", {i18n::translate("已恢复文件夹监听")});
  }
}

}  // namespace quillmar::app
