/*
 * Loads and saves the user's style edits as a JSON store keyed by preset id. A read first tells a
 * store from an older bare snapshot, then returns the entries with two signals: `rewrite` for
 * converted content and `skipped` for what was left out. Loading restores one preset's entry and
 * writes a converted file back just when nothing was skipped; saving replaces one entry and writes
 * in either case. Both copy such a file aside first, and a failed copy stops the write.
 * `StyleRegistry` supplies and receives the layers through `snapshot()` and
 * `restore_user_snapshot()`.
 */
#include "gui/style/style_overrides_file.h"

#include <algorithm>
#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/file_handle.h"
#include "core/base/json_duplicates.h"
#include "core/base/utf8.h"
#include "core/runtime/local_ipc.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "gui/style/theme_io.h"
#include "platform/folders.h"

namespace quillmar::style::registry {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kRedWhiteBlue = "red-white-blue";
// Without a hyphen this id fails the general kebab test, so `looks_like_preset_id` compares it by
// name.
constexpr std::string_view kRetiredTeal = "teal";
constexpr std::string_view kMorningMist = "morning-mist";
// `is_store` knows a bare snapshot by these names alone; one holding just a member absent from
// this list would be taken for a store.
constexpr std::string_view kSnapshotKeys[] = {"accent_override", "global_base", "global_class",
                                              "page_base",       "page_class",  "page_class_state"};

// The retired id that still selects "red-white-blue".
std::string_view red_white_blue_alias() {
  for (const auto& preset : theme::builtin_presets()) {
    if (preset.id == kRedWhiteBlue) return preset.aliases[0];
  }
  // An empty view means the preset is not built in; `preset_entry_key` tests for that and then
  // leaves the alias out of its lookup.
  return {};
}

std::string invalid_json(std::string_view reader_error) {
  return fmt::format("主题覆盖 JSON 无效: {}", reader_error);
}

// A member name a store would carry: a preset id known here (current or retired), or any
// other lower-case kebab id with a hyphen, as presets are named. Snapshot members are
// snake case, so they never look like one.
bool looks_like_preset_id(std::string_view name) {
  if (name == kRetiredTeal || name == red_white_blue_alias()) return true;
  for (const auto& preset : theme::builtin_presets()) {
    if (preset.id == name) return true;
  }
  const bool kebab = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  return kebab && name.find('-') != std::string_view::npos;
}

// Only an object naming a snapshot member and nothing that looks like a preset is the
// older single-snapshot form; every other object is a store, however damaged its entries.
bool is_store(const json& value) {
  if (!value.is_object()) return false;
  bool names_snapshot_member = false;
  for (const auto& [name, item] : value.items()) {
    // One preset-like name settles it wherever it stands: an object with "global_base" and
    // "morning-mist" is a store, one with "global_base" alone is a bare snapshot, and {} is an
    // empty store.
    if (looks_like_preset_id(name)) return true;
    names_snapshot_member = names_snapshot_member ||
                            std::find(std::begin(kSnapshotKeys), std::end(kSnapshotKeys), name) != std::end(kSnapshotKeys);
  }
  return !names_snapshot_member;
}

// Reads every entry on its own: a damaged one is noted and left out, the others stay.
UserOverrideFile read_store(std::string_view text, const json& value) {
  UserOverrideFile file;
  for (const auto& [id, item] : value.items()) {
    const auto& key = id;
    // Searches the raw text, because the parsed value has already collapsed repeated members into
    // one. The filter accepts only trails that begin with this entry's key, so a duplicate inside
    // one preset does not cost the others their entries.
    auto duplicate = text::duplicate_record_member(
        text, [&key](const std::vector<std::string>& trail) { return !trail.empty() && trail.front() == key; });
    if (duplicate) {
      file.skipped.push_back(fmt::format("{}: duplicate field `{}`", id, *duplicate));
      continue;
    }
    SkippedEntries unknown;
    auto snapshot = snapshot_from_json_value(item, &unknown);
    if (!snapshot) {
      file.skipped.push_back(fmt::format("{}: {}", id, snapshot.error()));
      continue;
    }
    // The snapshot is still stored when parts of it were unknown, but these messages make the file
    // partial, which keeps `load_user_layer` from writing it back without those parts.
    for (auto& message : unknown) file.skipped.push_back(fmt::format("{}: {}", id, message));
    file.store[id] = std::move(*snapshot);
  }
  // Runs after the loop so that "morning-mist" is found wherever it stood in the file. With both
  // keys present the "morning-mist" entry wins and the "teal" one is dropped; with "teal" alone
  // its snapshot moves to the new key. Either way the store now differs from the file, hence
  // `rewrite`.
  if (auto teal = file.store.extract(std::string(kRetiredTeal))) {
    if (!file.store.contains(std::string(kMorningMist))) file.store[std::string(kMorningMist)] = std::move(teal.mapped());
    file.rewrite = true;
  }
  return file;
}

Result<std::string> read_text(const fs::path& path) {
  std::string text;
  // The program's own file: a link or a pipe put at its name is not read.
  if (const int error = read_own_file_noted(path.c_str(), theme_io::kMaxFileBytes, text); error != 0) {
    return err(std::generic_category().message(error));
  }
  if (!utf8::is_valid(text)) return err("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

std::optional<fs::path> overrides_path() {
  auto config = platform::user_config_dir();
  if (!config) return std::nullopt;
  return *config / "quillmar" / kOverridesFileName;
}

Result<UserOverrideFile> read_user_override_file(const fs::path& path, std::string_view preset_id) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // Has to come before the test of `ec`, since `status` may set the error code for a missing file
  // too; the other way round, a first start would fail instead of giving an empty store.
  if (status.type() == fs::file_type::not_found) return UserOverrideFile{};
  if (ec) return err(ec.message());
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());

  json value;
  try {
    value = json::parse(*text);
  } catch (const json::exception& e) {
    return err(invalid_json(e.what()));
  }
  if (is_store(value)) return read_store(*text, value);

  // The older form: one bare snapshot, which becomes the entry of the preset at hand.
  SkippedEntries unknown;
  auto snapshot = snapshot_from_text(*text, &unknown);
  if (!snapshot) return err(invalid_json(snapshot.error()));
  UserOverrideFile file;
  file.store[std::string(preset_id)] = std::move(*snapshot);
  file.rewrite = true;
  // Unknown parts of a bare snapshot make the result partial as well as converted, so a load
  // restores it but leaves the file as it is.
  file.skipped = std::move(unknown);
  return file;
}

Result<void> write_user_override_store(const fs::path& path, const OverrideStore& store) {
  std::string text;
  try {
    // The whole text is built before the file is touched, so a JSON exception leaves the old
    // contents in place.
    text = store_to_text(store);
  } catch (const json::exception& e) {
    return err(e.what());
  }
  text += '\n';
  return local_ipc::write_private_atomic(path, text);
}

Result<fs::path> copy_aside(const fs::path& path) {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(now)));
  // The stamp counts whole seconds, so two copies within one second want the same name. The first
  // gets ".bak-<stamp>", the next ".bak-<stamp>-2", then "-3".
  for (int n = 1;; ++n) {
    fs::path target = path;
    target += n == 1 ? fmt::format(".bak-{}", stamp) : fmt::format(".bak-{}-{}", stamp, n);
    std::error_code ec;
    // Never replaces: a taken name moves on to the next one.
    if (fs::copy_file(path, target, fs::copy_options::none, ec)) return target;
    // Only a taken name continues the loop; another error, such as a full disk, would recur for
    // every name and keep it running forever.
    if (ec != std::errc::file_exists) return err(fmt::format("failed to copy {} aside: {}", path.string(), ec.message()));
  }
}

// Returns the key really present, not the one asked for. If the store holds just the alias entry,
// asking for "red-white-blue" returns the alias; if it holds both, "red-white-blue" wins for
// either id.
std::optional<std::string> preset_entry_key(const OverrideStore& store, std::string_view preset_id) {
  const std::string_view alias = red_white_blue_alias();
  const std::string_view key = !alias.empty() && preset_id == alias ? kRedWhiteBlue : preset_id;
  if (store.contains(std::string(key))) return std::string(key);
  if (key == kRedWhiteBlue && !alias.empty() && store.contains(std::string(alias))) return std::string(alias);
  return std::nullopt;
}

std::optional<OverrideSnapshot> take_preset_entry(OverrideStore& store, std::string_view preset_id) {
  auto key = preset_entry_key(store, preset_id);
  if (!key) return std::nullopt;
  return std::move(store.extract(*key).mapped());
}

void load_user_layer(const fs::path& path, const UserLayerAccess& layer) {
  auto file = read_user_override_file(path, layer.preset_id);
  if (!file) return;
  auto found = take_preset_entry(file->store, layer.preset_id);
  // Restoring happens even for a partial file, so a damaged neighbour does not cost the user this
  // preset's edits.
  if (found) layer.restore(std::move(*found));
  // A conversion is written back only from a whole read, and only after a copy is kept.
  if (!file->rewrite || file->partial()) return;
  // `take_preset_entry` removed the entry, so it must be put back or the rewrite would lose it.
  // `found` still tests true after the move, but its content is spent, so the snapshot is read
  // back from the layer just restored. It goes under the current id even when it was found under
  // the alias.
  if (found) file->store[std::string(layer.preset_id)] = layer.snapshot();
  if (!copy_aside(path)) return;
  (void)write_user_override_store(path, file->store);
}

Result<void> save_user_layer(const fs::path& path, std::string_view preset_id, OverrideSnapshot snapshot) {
  auto file = read_user_override_file(path, preset_id);
  if (!file) return std::unexpected(file.error());
  // A missing file sets neither flag, so a first save does not try to copy a file that is not
  // there.
  if (file->rewrite || file->partial()) {
    if (auto copied = copy_aside(path); !copied) return std::unexpected(copied.error());
  }
  file->store[std::string(preset_id)] = std::move(snapshot);
  return write_user_override_store(path, file->store);
}

}  // namespace quillmar::style::registry

namespace quillmar::style {

// Flattens the user tables into lists, splitting the composite keys into fields. Preset layers and
// the text-size offset are left out. List order follows table order, which depends on earlier
// insertions and erasures.
OverrideSnapshot StyleRegistry::snapshot() const {
  OverrideSnapshot out;
  if (accent_override) out.accent_override = theme::unmultiply(*accent_override);
  for (const auto& [base, value] : global_base) out.global_base.emplace_back(base, value);
  for (const auto& [component, value] : global_class) out.global_class.emplace_back(component, value);
  for (const auto& [key, value] : page_base) out.page_base.emplace_back(std::get<0>(key), std::get<1>(key), value);
  for (const auto& [key, value] : page_class) out.page_class.emplace_back(std::get<0>(key), std::get<1>(key), value);
  for (const auto& [key, value] : page_class_state) {
    out.page_class_state.emplace_back(std::get<0>(key), std::get<1>(key), std::get<2>(key), value);
  }
  return out;
}

void StyleRegistry::load() {
  auto path = registry::overrides_path();
  if (!path) return;
  // The callbacks capture `this` and are used only during this call; the snapshot one runs after
  // the restore one.
  registry::load_user_layer(*path, {preset_id, [this] { return snapshot(); },
                                    [this](OverrideSnapshot s) { restore_user_snapshot(std::move(s)); }});
}

Result<void> StyleRegistry::save() const {
  auto path = registry::overrides_path();
  // Unlike `load`, which returns quietly here, a save reports the missing folder, since the edits
  // would otherwise be lost unnoticed.
  if (!path) return err("无法解析配置目录");
  return registry::save_user_layer(*path, preset_id, snapshot());
}

}  // namespace quillmar::style
