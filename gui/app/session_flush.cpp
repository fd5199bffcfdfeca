/*
 * Turns changes of the window's state into texts in the open library's UI key-value store. A mark
 * only adds a key to `dirty_ui_keys` and notes the time; a flush takes the whole set, has the key
 * table build each text from the state as it is then, and writes it, so many marks of one key cost
 * one write. Keys that could not be written go back into the set for a later flush. The session
 * key can leave this path for a writer of its own. Texts of a failed exit write go to a file
 * beside the library, from which they are replayed.
 */
#include "gui/app/session_flush.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/file_handle.h"
#include "core/annotations/ui_tree_state.h"
#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/runtime/local_ipc.h"
#include "gui/app/appearance_startup.h"
#include "gui/app/daw_transfers.h"
#include "gui/app/library_tabs.h"
#include "gui/app/list_reload.h"
#include "gui/app/player_markers.h"
#include "gui/app/selection.h"
#include "gui/app/session_io.h"
#include "gui/app/stored_ui_values.h"
#include "gui/i18n/i18n.h"
#include "gui/models/app_settings.h"
#include "gui/models/favourites_groups.h"
#include "gui/models/list_road.h"
#include "gui/models/saved_library_tabs.h"
#include "gui/models/sidebar_state.h"
#include "gui/models/supertag_config.h"
#include "gui/style/theme_selection.h"

namespace quillmar::app {

namespace {

namespace dlc = diagnostic_log_commands;
using Clock = std::chrono::steady_clock;

// From this duration on a flush is logged even when it was neither forced nor had errors: 49 ms
// stays silent, 50 ms gives a line.
constexpr std::chrono::milliseconds kSlowFlush{50};

sidebar_tree::StringSet as_set(const PathSet& paths) { return {paths.begin(), paths.end()}; }

template <typename Map>
std::string json_object_text(const Map& map) {
  // Starting from an explicit object makes an empty map come out as "{}"; a default json value
  // would give "null".
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : map) object[key] = value;
  // Paths and names need not be valid UTF-8, and the default handler of `dump` throws on such
  // bytes. `replace` writes a replacement character instead, so one odd file name cannot stop the
  // flush. The -1 keeps the text on one line.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string artwork_size_text(float size) {
  // Halves round away from zero: 96.5 is stored as "97".
  const double rounded = std::round(static_cast<double>(size));
  // The bounds are those of a 32-bit integer, so the cast below stays in range and infinity
  // becomes 2147483647. NaN passes through `clamp` unchanged, as its comparisons are false; the
  // `isfinite` test below then turns it into 0.
  const double held = std::clamp(rounded, -2147483648.0, 2147483647.0);
  return std::to_string(static_cast<std::int64_t>(std::isfinite(held) ? held : 0.0));
}

using KeyWriter = std::string (*)(const QuillmarApp&);

// One stored key and the function that builds its text. The writers are captureless lambdas held
// as plain function pointers, so they read everything from the app they are given. A new key needs
// a row in the table and a higher array count; a count above the number of rows would leave an
// entry with a null writer.
struct KeyEntry {
  std::string_view key;
  KeyWriter write;
};

// Every key this window writes.
const std::array<KeyEntry, 20> kKeyTable{{
    {"app-settings", [](const QuillmarApp& a) { return sidebar_tree::app_settings_json(a.settings.settings.normalized()); }},
    {"library-tree",
     [](const QuillmarApp& a) {
       return sidebar_tree::library_tree_json(as_set(a.sidebar.collapsed_dirs), a.sidebar.library_tree_initialized);
     }},
    {"ui-chrome-state",
     [](const QuillmarApp& a) {
       return sidebar_tree::chrome_json(a.sidebar.collapsed_group_paths, a.sidebar.collapsed_favorite_folder_paths,
                                        a.sidebar.collapsed_project_ids, a.sidebar.collapsed_ucs);
     }},
    {"group-tree", [](const QuillmarApp& a) { return sidebar_tree::group_tree_json(a.sidebar.group_tree); }},
    {"favorite-tree", [](const QuillmarApp& a) { return sidebar_tree::favorite_tree_json(a.sidebar.favorite_tree); }},
    {"tree-color-marks", [](const QuillmarApp& a) { return sidebar_tree::color_marks_json(a.sidebar.tree_color_marks); }},
    {"directory-display-names", [](const QuillmarApp& a) { return json_object_text(a.sidebar.directory_display_names); }},
    {"directory-order", [](const QuillmarApp& a) { return json_object_text(a.sidebar.directory_order); }},
    {"shortcut-settings", [](const QuillmarApp& a) { return a.settings.shortcuts.to_json(); }},
    {supertag_config::SUPERTAG_CONFIG_KEY, [](const QuillmarApp& a) { return a.supertag.to_json(); }},
    {"asset-column-view", [](const QuillmarApp& a) { return sidebar_tree::asset_columns_json(a.list.columns); }},
    {"inspector-artwork-size", [](const QuillmarApp& a) { return artwork_size_text(a.inspector.inspector_artwork_size); }},
    {"default-artwork",
     [](const QuillmarApp& a) {
       const auto& art = a.inspector.default_artwork;
       return sidebar_tree::default_artwork_json(art.default_artwork_image_path, art.default_artwork_crop_x,
                                                 art.default_artwork_crop_y, art.default_artwork_crop_scale);
     }},
    {"artwork-missing-scan",
     [](const QuillmarApp& a) {
       return sidebar_tree::artwork_missing_scan_json(a.inspector.artwork_missing_scan.exhausted,
                                                      a.inspector.artwork_missing_scan.last_stored);
     }},
    {"advanced-filter-state", [](const QuillmarApp& a) { return a.settings.advanced_filter.persistence_json(); }},
    {"saved-library-tags", [](const QuillmarApp& a) { return saved_library_tabs_to_json(a.tabs.saved_library_tabs); }},
    {"library-session-state",
     [](const QuillmarApp& a) { return session_state::to_json(current_library_session_state(a)); }},
    {"selected-daw", [](const QuillmarApp& a) { return nlohmann::json(a.settings.selected_daw.id).dump(); }},
    {"daw-export-settings", [](const QuillmarApp& a) { return daw_export_settings_json(a.polls.transfers.export_settings); }},
    {WAVEFORM_MARKERS_KEY, [](const QuillmarApp& a) { return stored_waveform_markers(a.player.markers); }},
}};

// The user's files that go with "app-settings" (the appearance, the interface language);
// the error text when one fails (logged by the writer).
std::optional<std::string> write_appearance_file(const QuillmarApp& app) {
  // No configuration folder means there is nothing to write, which counts as success.
  if (!app.ui_state.config_dir) return std::nullopt;
  // Both files are attempted before either result is looked at, so a failure of the first does not
  // keep the second from being written. When both fail, only the first error is returned.
  auto saved = save_appearance_file(app.settings.settings, app.ui_state.config_dir);
  auto user = save_user_settings_file(app.settings.settings, app.ui_state.config_dir);
  if (!saved) return saved.error();
  if (!user) return user.error();
  return std::nullopt;
}

// Texts stored aside before a key whose stored text did not read whole is written again.
void keep_unreadable_texts(QuillmarApp& app, const db::AppDb& db, const std::set<std::string>& keys) {
  // Each block needs two things: the key is about to be written, and an unreadable text is held
  // for it. The reset afterwards means a later flush makes no second copy. A key that is not in
  // `keys` keeps its held text until a flush takes it.
  if (keys.contains("app-settings") && app.settings.settings_unreadable) {
    sidebar_tree::keep_unreadable_copy(db, "app-settings", *app.settings.settings_unreadable);
    app.settings.settings_unreadable.reset();
  }
  auto& filter = app.settings.advanced_filter;
  if (keys.contains("advanced-filter-state") && filter.unreadable_stored) {
    sidebar_tree::keep_unreadable_copy(db, "advanced-filter-state", *filter.unreadable_stored);
    filter.unreadable_stored.reset();
  }
  // The set holds `std::string` and has no transparent comparison, hence the temporary string made
  // from the key constant.
  if (keys.contains(std::string(supertag_config::SUPERTAG_CONFIG_KEY)) && app.supertag_unreadable) {
    sidebar_tree::keep_unreadable_copy(db, supertag_config::SUPERTAG_CONFIG_KEY, *app.supertag_unreadable);
    app.supertag_unreadable.reset();
  }
  auto& transfers = app.polls.transfers;
  if (keys.contains("daw-export-settings") && transfers.export_settings_unreadable) {
    sidebar_tree::keep_unreadable_copy(db, "daw-export-settings", *transfers.export_settings_unreadable);
    transfers.export_settings_unreadable.reset();
  }
  auto& markers = app.player.markers;
  if (keys.contains(std::string(WAVEFORM_MARKERS_KEY)) && markers.stored_unreadable) {
    sidebar_tree::keep_unreadable_copy(db, WAVEFORM_MARKERS_KEY, *markers.stored_unreadable);
    markers.stored_unreadable.reset();
  }
}

// The exit write that failed: its keys go into a file beside the library, replayed by the
// next start, so they are not lost with the process.
void keep_failed_exit_write(const db::AppDb& db, const std::vector<std::pair<std::string, std::string>>& entries) {
  nlohmann::json object = nlohmann::json::object();
  // Each text is itself JSON but is stored as a string value, not as a nested object. The replay
  // relies on this: it skips values that are not strings and writes the others back unchanged.
  for (const auto& [key, text] : entries) object[key] = text;
  const auto path = ui_state_recovery_path(db.current_path());
  auto written = local_ipc::write_private_atomic(
      path, object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (written) {
    dlc::write_stderr("[Quillmar][ui-state] exit write kept for the next start keys={} file={}", entries.size(),
                      path.string());
  } else {
    dlc::write_stderr("[Quillmar][ui-state] exit write could not be kept keys={} error={}", entries.size(),
                      written.error());
  }
}

// What one flush gathers on its way: the keys to mark dirty again and the errors met. The two are
// not in step: a session held back is kept without an error, and a failed exit write keeps all its
// keys but counts as one error.
struct FlushRun {
  std::set<std::string> kept{};
  std::size_t errors = 0;
  std::optional<std::string> first_error{};

  void failed(std::string text) {
    ++errors;
    // The first text wins, as it is what the flush returns; later errors only raise the count.
    if (!first_error) first_error = std::move(text);
  }
};

void write_keys_one_by_one(const db::AppDb& db, FlushMode mode, std::vector<std::pair<std::string, std::string>>& entries,
                           FlushRun& run) {
  for (auto& [key, text] : entries) {
    // `set_ui_tree_state` is used only for a forced flush that does not prefer non-blocking
    // writes. A debounced flush goes through the `try_` form, and a key it fails to write comes
    // back with the next flush.
    auto written = (mode.force && !mode.prefer_nonblocking) ? db::set_ui_tree_state(db, key, text)
                                                            : db::try_set_ui_tree_state(db, key, text);
    // A failure does not end the loop, so the keys after it still get their turn.
    if (written) continue;
    dlc::write_stderr("[Quillmar][ui-state] write failed key={}: {}", key, written.error());
    run.kept.insert(key);
    run.failed(fmt::format("{}: {}", key, written.error()));
  }
}

void write_keys_for_exit(const db::AppDb& db, std::vector<std::pair<std::string, std::string>>& entries,
                         FlushRun& run) {
  if (entries.empty()) return;
  // All entries go in one call with one result, so on failure every key is kept and the whole
  // batch goes to the recovery file.
  auto written = db::set_ui_tree_states_for_exit(db, entries);
  if (written) return;
  dlc::write_stderr("[Quillmar][ui-state] exit write failed keys={} error={}", entries.size(), written.error());
  for (const auto& entry : entries) run.kept.insert(entry.first);
  run.failed(written.error());
  keep_failed_exit_write(db, entries);
}

// The session goes to its own writer (or waits for the one on its way) instead of being
// made and written here, unless the flush is forced and the session small.
void route_session_key(QuillmarApp& app, FlushMode mode, std::set<std::string>& taken, FlushRun& run) {
  const std::string key(session_state::SESSION_KEY);
  // At exit, or when the session must be written in place, the key stays in `taken` and is written
  // with the others.
  if (!taken.contains(key) || mode.exit || mode.session_in_place) return;
  if (app.library.database_change_pending && !mode.force) return;  // texts_of drops it
  switch (route_session_write(app, mode.force)) {
    case SessionWriteRoute::in_place:
      // The key stays in `taken`, so `texts_of` builds the session's text and it is written in
      // this flush.
      return;
    case SessionWriteRoute::started:
      // The writer has the session now; leaving the key in `taken` would write it a second time
      // here.
      taken.erase(key);
      return;
    case SessionWriteRoute::held_back:
      taken.erase(key);
      run.kept.insert(key);
      return;
  }
}

// The (key, text) pairs to write; keys without a text are dropped.
std::vector<std::pair<std::string, std::string>> texts_of(QuillmarApp& app, const std::set<std::string>& keys,
                                                          FlushMode mode) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& key : keys) {
    // The old library's session must not be written into the one replacing it.
    if (key == session_state::SESSION_KEY && app.library.database_change_pending && !mode.force) continue;
    // A key missing from the table has no text. It is dropped without being kept, so it is not
    // tried again until something marks it.
    auto text = ui_key_text(app, key);
    if (!text || text->empty()) continue;
    entries.emplace_back(key, std::move(*text));
  }
  return entries;
}

}  // namespace

void mark_ui_key_dirty(QuillmarApp& app, std::string_view key) {
  app.ui_state.dirty_ui_keys.insert(std::string(key));
  // The time is that of the latest mark, not the first: marks at 0, 200 and 400 ms make the keys
  // due at 700 ms.
  app.ui_state.ui_dirty_since = app.ui_state.clock->now();
}

bool session_saving_allowed(const QuillmarApp& app) {
  // Storing during an install or a pending library change could save tabs that are half replaced,
  // or one library's session into another.
  return app.settings.settings.remember_session_state && !app.library.session_installing &&
         !app.library.database_change_pending && !app.ui_state.session_io.read_rx;
}

void mark_session_dirty(QuillmarApp& app) {
  if (!session_saving_allowed(app)) return;
  // While a restore waits, the list does not yet show the tab's selection and scroll offset.
  // Saving the live view then would overwrite the values about to be restored.
  if (!app.road.pending_session_restore) save_library_tab_state_at(app, app.tabs.active_tab);
  mark_ui_key_dirty(app, session_state::SESSION_KEY);
}

std::optional<std::string> ui_key_text(const QuillmarApp& app, std::string_view key) {
  for (const auto& entry : kKeyTable) {
    if (entry.key == key) return entry.write(app);
  }
  return std::nullopt;
}

std::optional<std::string> flush_tree_state_inner(QuillmarApp& app, FlushMode mode) {
  // The duration is measured with the steady clock, while the debounce uses the clock held in
  // `ui_state`; times of the two must not be mixed.
  const auto started = Clock::now();
  auto& ui = app.ui_state;
  // A session write on its way lands first; if it failed its key is taken again here.
  if (mode.exit || mode.session_in_place) wait_for_session_write(app);
  const auto now = ui.clock->now();
  // The limit itself is due: a key marked at 1000 ms is left alone at 1299 ms and written at 1300
  // ms. With no mark there is nothing to do.
  if (!mode.force && (!ui.ui_dirty_since || now - *ui.ui_dirty_since < UI_STATE_DEBOUNCE)) return std::nullopt;
  if (mode.force && ui.dirty_ui_keys.empty()) return std::nullopt;
  ui.ui_dirty_since.reset();
  // The set is emptied before the work starts; whatever fails from here on has to be put back, or
  // the change is lost.
  std::set<std::string> taken = std::exchange(ui.dirty_ui_keys, {});
  FlushRun run;
  // Done before the backend check, since these files live in the configuration folder and need no
  // library. On failure the key is kept but also stays in `taken`, so its text still goes to the
  // store and both are repeated next time.
  if (taken.contains("app-settings")) {
    if (auto failed = write_appearance_file(app)) {
      run.kept.insert("app-settings");
      run.failed(std::move(*failed));
    }
  }
  if (!app.backend) {
    // Without a store everything taken goes back, and the debounce starts anew so that the attempt
    // is not repeated on every call.
    ui.dirty_ui_keys = taken;
    ui.ui_dirty_since = now;
    return i18n::translate("数据库后端不可用。");
  }
  const db::AppDb& db = *app.backend->core().db;
  // Has to come before the writes below, which replace the stored texts being set aside.
  keep_unreadable_texts(app, db, taken);
  // Comes before `texts_of` because it may remove the session key, which spares building a large
  // session's text here.
  route_session_key(app, mode, taken, run);
  auto entries = texts_of(app, taken, mode);
  if (mode.exit) {
    write_keys_for_exit(db, entries, run);
  } else {
    write_keys_one_by_one(db, mode, entries, run);
  }
  if (!run.kept.empty()) {
    // Inserted rather than assigned, so keys marked dirty during the flush are not lost.
    ui.dirty_ui_keys.insert(run.kept.begin(), run.kept.end());
    ui.ui_dirty_since = ui.clock->now();
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  if (mode.force || run.errors > 0 || elapsed >= kSlowFlush) {
    // `keys` counts what is left in `taken`: a session handed to its writer or held back is not in
    // it, a key dropped for want of a text is.
    dlc::write_stderr("[Quillmar][ui-state] flush force={} exit={} keys={} errors={} elapsed_ms={}", mode.force,
                      mode.exit, taken.size(), run.errors, elapsed.count());
  }
  return run.first_error;
}

std::filesystem::path ui_state_recovery_path(const std::filesystem::path& library) {
  std::filesystem::path path = library;
  // `+=` appends to the file name, where `/=` would add a folder level: "sounds.db" gives
  // "sounds.db.ui-state-recovery.json".
  path += ".ui-state-recovery.json";
  return path;
}

// The window's remembered state is a few records far below a megabyte each.
constexpr std::size_t kUiStateRecoveryMostBytes = std::size_t{64} << 20;

std::size_t replay_ui_state_recovery(const db::AppDb& db) {
  const auto path = ui_state_recovery_path(db.current_path());
  // The program's own file: a link, a pipe or a file far above what the window keeps is not
  // read (it is replaced by the next recovery write).
  std::string bytes;
  // A non-zero result covers the usual case too, that no such file exists.
  if (read_own_file(path.c_str(), kUiStateRecoveryMostBytes, bytes) != 0) return 0;
  // With exceptions off, a broken text gives a discarded value, which is no object. Nothing is
  // written then, `failed` stays 0 and the file is removed below.
  const auto parsed = nlohmann::json::parse(bytes, nullptr, false);
  std::size_t written = 0;
  std::size_t failed = 0;
  if (parsed.is_object()) {
    for (const auto& [key, text] : parsed.items()) {
      if (!text.is_string()) continue;
      if (db::set_ui_tree_state(db, key, text.get<std::string>())) {
        ++written;
      } else {
        ++failed;
      }
    }
  }
  dlc::write_stderr("[Quillmar][ui-state] kept exit write replayed keys={} failed={}", written, failed);
  std::error_code ec;
  // One failed key keeps the whole file, so the next replay writes the successful ones again as
  // well. The `error_code` form keeps a failed removal from throwing.
  if (failed == 0) std::filesystem::remove(path, ec);
  return written;
}

}  // namespace quillmar::app
