#pragma once
// The user's style edits on disk: "theme_overrides.json" maps each built-in preset id to
// the snapshot of the user layer made on that preset. Older contents are converted when
// read (the retired key "teal" becomes "morning-mist"; a file holding one bare snapshot
// becomes a store keyed by the preset being loaded).
//
// A store is read entry by entry: an entry that does not read is skipped alone, and the
// entries beside it stay usable. A file that was read only in part, or converted from an
// older form, is copied aside before it is written again, so nothing the user made is
// lost without a copy.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "gui/style/style_store.h"

namespace quillmar::style::registry {

inline constexpr std::string_view kOverridesFileName = "theme_overrides.json";

// The file in the user configuration folder; nothing when there is no home folder.
std::optional<std::filesystem::path> overrides_path();

struct UserOverrideFile {
  OverrideStore store;
  // Set when the content was converted from an older form and wants writing back.
  bool rewrite = false;
  // What was left out while reading: damaged entries, and entries naming pages, classes
  // or states this build does not know. Non-empty means the store is partial.
  std::vector<std::string> skipped;
  bool partial() const { return !skipped.empty(); }
};

// A missing file is an empty store. A text that is neither a store nor a snapshot fails
// with "主题覆盖 JSON 无效: …"; unreadable files fail with the system's description.
Result<UserOverrideFile> read_user_override_file(const std::filesystem::path& path, std::string_view preset_id);
// Pretty text plus a line feed, written through a temporary file that replaces the target.
Result<void> write_user_override_store(const std::filesystem::path& path, const OverrideStore& store);

// Copies the file to "<name>.bak-<UTC time>" beside it (a free name is found when one is
// taken); returns the copy's path.
Result<std::filesystem::path> copy_aside(const std::filesystem::path& path);

// The key of the preset's entry in a store: the retired alias id of "red-white-blue" is
// looked up as "red-white-blue", and "red-white-blue" falls back to the alias entry.
std::optional<std::string> preset_entry_key(const OverrideStore& store, std::string_view preset_id);
// The preset's entry (found as above) taken out of the store.
std::optional<OverrideSnapshot> take_preset_entry(OverrideStore& store, std::string_view preset_id);

// What a load needs of the style registry, so the file rules stand apart from it.
struct UserLayerAccess {
  std::string_view preset_id;
  std::function<OverrideSnapshot()> snapshot;
  std::function<void(OverrideSnapshot)> restore;
};

// Restores the preset's entry; converts an older file (after copying it aside) unless
// something in it was skipped. Read and write failures change nothing and are not reported.
void load_user_layer(const std::filesystem::path& path, const UserLayerAccess& layer);
// Puts the current user layer under the preset id, keeping every other entry. A file that
// does not read is left untouched and its error returned.
Result<void> save_user_layer(const std::filesystem::path& path, std::string_view preset_id, OverrideSnapshot snapshot);

}  // namespace quillmar::style::registry
