#pragma once
// Everything the window replaces when the open library changes (a switch, a pull, a
// create, rename, restore or maintenance action): the sidebar's lists, the database list,
// the tree state and the window's own stored texts. Read on the worker of the request that
// changed the library, handed to the GUI thread inside its result.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/annotations/asset_tags.h"
#include "core/annotations/projects.h"
#include "core/db/files.h"
#include "core/db/ucs.h"
#include "core/query/asset_rows.h"
#include "gui/models/sidebar_state.h"

namespace quillmar::db {
class AppDb;
}  // namespace quillmar::db

namespace quillmar::backend {

struct DatabaseUiSnapshot {
  std::vector<db::DatabaseInfoDto> databases{};
  std::vector<db::AssetDirectoryDto> directories{};
  std::vector<db::AssetTagDto> tags{};
  std::vector<db::ProjectRecordDto> projects{};
  std::vector<ucs::UcsCategoryGroupDto> ucs_groups{};
  sidebar_tree::LoadedTreeState tree_state{};
  // The stored JSON texts, unparsed; absent when the key has no value or cannot be read.
  std::optional<std::string> asset_column_view{};
  std::optional<std::string> inspector_artwork_size{};
  std::optional<std::string> default_artwork{};
  std::optional<std::string> artwork_missing_scan{};
  std::optional<std::string> app_settings{};
  std::optional<std::string> supertag_config{};
  std::optional<std::string> shortcut_settings{};
  std::optional<std::string> directory_order{};
  std::optional<std::string> waveform_markers{};
  std::optional<std::string> advanced_filter_state{};
  std::optional<std::string> saved_library_tags{};
  std::optional<std::string> library_session_state{};
  std::optional<std::string> library_tabs{};
  std::optional<std::string> playback_history{};
};

// One stored text of the snapshot: its key in the UI store and its member.
struct DatabaseUiKey {
  std::string_view key;
  std::optional<std::string> DatabaseUiSnapshot::*member;
};

// The keys of the full snapshot, in reading order.
inline constexpr std::array<DatabaseUiKey, 14> DATABASE_UI_KEYS{{
    {"asset-column-view", &DatabaseUiSnapshot::asset_column_view},
    {"inspector-artwork-size", &DatabaseUiSnapshot::inspector_artwork_size},
    {"default-artwork", &DatabaseUiSnapshot::default_artwork},
    {"artwork-missing-scan", &DatabaseUiSnapshot::artwork_missing_scan},
    {"app-settings", &DatabaseUiSnapshot::app_settings},
    {"supertag-config", &DatabaseUiSnapshot::supertag_config},
    {"shortcut-settings", &DatabaseUiSnapshot::shortcut_settings},
    {"directory-order", &DatabaseUiSnapshot::directory_order},
    {"waveform-markers", &DatabaseUiSnapshot::waveform_markers},
    {"advanced-filter-state", &DatabaseUiSnapshot::advanced_filter_state},
    {"saved-library-tags", &DatabaseUiSnapshot::saved_library_tags},
    {"library-session-state", &DatabaseUiSnapshot::library_session_state},
    {"library-tabs", &DatabaseUiSnapshot::library_tabs},
    {"playback-history", &DatabaseUiSnapshot::playback_history},
}};

// The keys the quick snapshot after a switch reads, in reading order: what the window
// needs for its first frame on the new library.
inline constexpr std::array<DatabaseUiKey, 7> DATABASE_SESSION_KEYS{{
    {"asset-column-view", &DatabaseUiSnapshot::asset_column_view},
    {"artwork-missing-scan", &DatabaseUiSnapshot::artwork_missing_scan},
    {"app-settings", &DatabaseUiSnapshot::app_settings},
    {"waveform-markers", &DatabaseUiSnapshot::waveform_markers},
    {"library-session-state", &DatabaseUiSnapshot::library_session_state},
    {"library-tabs", &DatabaseUiSnapshot::library_tabs},
    {"playback-history", &DatabaseUiSnapshot::playback_history},
}};

// The whole snapshot of the library open now. Never fails: a part that cannot be read is
// empty or absent. The sidebar lists come from their snapshot rows while the catalogue is
// unchanged, so a large library is not recounted. Writes one timing line.
DatabaseUiSnapshot load_database_ui_snapshot(const db::AppDb& db);

// The quick snapshot: only DATABASE_SESSION_KEYS, every list empty. Never fails. Writes
// one timing line.
DatabaseUiSnapshot load_database_session_snapshot(const db::AppDb& db);

// The path of the library the database list marks as the open one; nothing when the list
// cannot be read or marks none.
std::optional<std::string> active_database_path(const db::AppDb& db);

}  // namespace quillmar::backend
