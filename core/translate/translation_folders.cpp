/*
 * Finds the model folder of a language direction on disk and puts a user-chosen folder in its
 * place. A pair of languages becomes a folder name, the name and the engine root become an ordered
 * list of candidates, and the first one holding the needed files wins. Linking and migrating both
 * check the engine root and the model before they change anything. When linking meets an existing
 * entry, it renames that entry aside, makes the link, and puts the entry back if the link fails.
 */
#include "core/translate/translation_folders.h"

#include <atomic>
#include <cstdlib>
#include <system_error>

#include "core/ai_voice/ai_voice_paths.h"
#include "core/ai_voice/engine_inspection.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/model_packs/model_location.h"
#include "core/runtime/process_utils.h"
#include "core/translate/translate_files.h"
#include "core/translate/translate_messages.h"
#include "core/translate/translation_settings.h"
#include "platform/opener.h"
#include "platform/trash.h"

namespace quillmar::translate_commands {
namespace fs = std::filesystem;
using user_text::fill;

namespace {

// Read afresh by each link_directory call; atomic, so a change made from another thread is seen
// whole.
std::atomic<detail::SymlinkCall> symlink_seam{nullptr};


// Asks about the entry itself, so a link to a folder answers false; discard_backup relies on this
// to send only real folders to the trash.
bool is_real_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

Result<void> launch_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return err("empty command");
  process_utils::Command command(argv.front());
  command.args(std::vector<std::string>(argv.begin() + 1, argv.end())).outlives_window();
  return process_utils::spawn_detached(command);
}

// What was parked at the backup name goes: a real folder (a model the user may still
// want) to the desktop trash, anything else removed.
Result<void> discard_backup(const fs::path& backup) {
  if (!is_real_directory(backup)) return remove_dir_if_exists(backup);
  if (auto trashed = platform::current_trash()->move_to_trash(backup); !trashed) {
    return err(fill(messages::TRASH_FAILED, {display_path(backup), trashed.error()}));
  }
  return ok();
}

// Step 7 of linking: the entry at `link` is parked under a backup name, the link made, and
// the parked entry restored when the link fails.
Result<void> replace_entry_with_link(const fs::path& link, const fs::path& chosen, std::string_view name) {
  // A sibling of the link, so parking is a plain rename within one folder. At 5000 ms the en→zh
  // model would be parked as "opus-mt-en-zh-ct2.previous.5000".
  const fs::path backup =
      link.parent_path() / fill("{}.previous.{}", {name, std::to_string(unix_ms_now())});
  if (auto removed = remove_dir_if_exists(backup); !removed) return removed;
  if (auto parked = move_path_for_replacement(link, backup); !parked) return parked;
  if (auto linked = link_directory(chosen, link); !linked) {
    // If putting the entry back fails as well, that error is returned instead of the link's, and
    // the old model remains under the backup name.
    if (auto restored = move_path_for_replacement(backup, link); !restored) return restored;
    return linked;
  }
  return discard_backup(backup);
}

}  // namespace

// Install and delete both name the whole engine folder, not the engine root that
// resolve_engine_root may find for it.
Result<fs::path> translation_engine_install_dir() { return translation_engine_dir(); }
Result<fs::path> translation_model_delete_dir() { return translation_engine_dir(); }

bool is_engine_root(const fs::path& folder) { return ai_voice_commands::is_engine_root(folder); }
fs::path resolve_engine_root(const fs::path& folder) { return ai_voice_commands::resolve_engine_root(folder); }

Result<fs::path> translation_engine_root() {
  auto folder = translation_engine_dir();
  if (!folder) return err(folder.error());
  return resolve_engine_root(*folder);
}

Result<std::string> translation_model_dir_name(std::string_view source, std::string_view target) {
  auto pair = normalize_translation_language_pair(source, target);
  if (!pair) {
    return err(fill(messages::PAIR_NOT_SUPPORTED,
                    {text::trim_unicode_white_space(source), text::trim_unicode_white_space(target)}));
  }
  // A pair that does not start from "en" gets the zh→en model, which holds only while
  // normalize_translation_language_pair lets no other languages through.
  return std::string(pair->first == "en" ? EN_ZH_MODEL : ZH_EN_MODEL);
}

bool translation_model_directory_valid(const fs::path& folder) {
  return is_file_at(folder / "model.bin") && is_file_at(folder / "source.spm") &&
         is_file_at(folder / "target.spm");
}

std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  return fs::path(home);
}

std::vector<fs::path> translation_model_search_paths_for_name(const fs::path& engine_root,
                                                              const std::optional<fs::path>& home,
                                                              std::string_view name) {
  // The order is the priority, as first_valid_model stops at the first hit. For root "/e" the
  // places are "/e/models/NAME", "/e/translate/models/NAME", then the documents folder when the
  // home folder is known.
  std::vector<fs::path> paths{engine_root / "models" / name, engine_root / "translate/models" / name};
  if (home) paths.push_back(*home / DOCUMENTS_MODEL_DIR / name);
  return paths;
}

std::vector<fs::path> translation_model_search_paths(const fs::path& engine_root, const std::optional<fs::path>& home,
                                                     std::string_view name) {
  std::vector<fs::path> paths = translation_model_search_paths_for_name(engine_root, home, name);
  // The older places carry no direction in their path, so for zh→en they could yield a model of
  // the wrong direction.
  if (name != EN_ZH_MODEL) return paths;
  for (const char* older : {"models/checkpoints", "translate/models/checkpoints", "models", "translate/models"}) {
    paths.push_back(engine_root / older);
  }
  if (home) paths.push_back(*home / DOCUMENTS_MODEL_DIR / "checkpoints");
  return paths;
}

std::optional<fs::path> first_valid_model(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    if (translation_model_directory_valid(candidate)) return candidate;
  }
  return std::nullopt;
}

fs::path default_model_location(const fs::path& engine_root, std::string_view name) {
  return engine_root / "models" / name;
}

Result<std::string> ai_translation_model_path_for_request(std::string_view source, std::string_view target) {
  auto name = translation_model_dir_name(source, target);
  if (!name) return err(name.error());
  auto root = translation_engine_root();
  if (!root) return err(root.error());
  if (auto found = first_valid_model(translation_model_search_paths_for_name(*root, home_dir(), *name))) {
    return display_path(*found);
  }
  return err(fill(messages::MODEL_NOT_FOUND, {source, target, display_path(default_model_location(*root, *name))}));
}

Result<fs::path> normalize_selected_translation_model_directory(const fs::path& chosen, std::string_view name) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(chosen, ec);
  if (ec) return err(fill(messages::CHOSEN_UNREADABLE, {display_path(chosen), system_errors::error_text(ec)}));
  // For a chosen "/m" the order is "/m", "/m/NAME", "/m/translate/NAME", "/m/models/NAME", so
  // picking a folder above the model works too.
  for (const fs::path& candidate :
       {canonical, canonical / name, canonical / "translate" / name, canonical / "models" / name}) {
    if (!translation_model_directory_valid(candidate)) continue;
    // Resolved again because a subfolder may itself be a link; the caller then links to the real
    // folder, not to another link.
    fs::path resolved = fs::canonical(candidate, ec);
    if (ec) return err(fill(messages::CHOSEN_UNRESOLVABLE, {display_path(candidate), system_errors::error_text(ec)}));
    return resolved;
  }
  return err(fill(messages::CHOSEN_NOT_A_MODEL, {display_path(canonical)}));
}

Result<void> link_translation_model_directory(std::string_view source, std::string_view target,
                                              const fs::path& chosen) {
  auto name = translation_model_dir_name(source, target);
  if (!name) return err(name.error());
  auto root = translation_engine_root();
  if (!root) return err(root.error());
  if (!is_engine_root(*root)) return err(std::string(messages::LINK_NEEDS_ENGINE));
  auto model = normalize_selected_translation_model_directory(chosen, *name);
  if (!model) return err(model.error());
  const fs::path link = default_model_location(*root, *name);
  std::error_code ec;
  fs::create_directories(link.parent_path(), ec);
  if (ec) return err(fill(messages::LINK_DIR_FAILED, {display_path(link.parent_path()), system_errors::error_text(ec)}));
  // A dangling link counts as existing here, so it goes through the replacement below; making a
  // link over it would fail.
  if (!target_exists(link)) return link_directory(*model, link);
  // Also covers the user picking the model that already stands at the link's place: parking it
  // would move the very folder the new link should lead to.
  if (same_canonical_path(link, *model)) return ok();
  return replace_entry_with_link(link, *model, *name);
}

Result<void> migrate_translation_model_directory(std::string_view source, std::string_view target,
                                                 const fs::path& chosen) {
  auto name = translation_model_dir_name(source, target);
  if (!name) return err(name.error());
  auto root = translation_engine_root();
  if (!root) return err(root.error());
  if (!is_engine_root(*root)) return err(std::string(messages::MOVE_NEEDS_ENGINE));
  auto current = first_valid_model(translation_model_search_paths(*root, home_dir(), *name));
  if (!current) return err(std::string(messages::MOVE_NEEDS_MODEL));
  std::error_code ec;
  // Resolved so that a model reached through a link is moved from its real place; on failure the
  // path found is kept.
  if (fs::path canonical = fs::canonical(*current, ec); !ec) current = canonical;
  const fs::path link = default_model_location(*root, *name);
  // Three cases: the chosen place holds the model in use, and only the link is renewed; it holds
  // another valid model, and that one is linked; it yields none, and the current model is moved
  // there. The error of the failed check is dropped, as a folder without a model is the normal
  // case for a move.
  if (auto held = normalize_selected_translation_model_directory(chosen, *name)) {
    if (same_canonical_path(*held, *current)) return model_location::replace_with_symlink(link, *held);
    return link_translation_model_directory(source, target, chosen);
  }
  auto moved = model_location::relocate_model_directory(*current, link, chosen, *name);
  if (!moved) return err(moved.error());
  return ok();
}

Result<void> open_path(const fs::path& path) {
  if (auto opened = platform::open_external(path.string(), launch_detached); !opened) {
    return err(fill(messages::OPEN_FAILED, {display_path(path), opened.error()}));
  }
  return ok();
}

Result<void> remove_dir_if_exists(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // A missing path can also set ec, so the type decides: not_found is success, another type with
  // ec set is a real failure.
  if (ec && status.type() != fs::file_type::not_found) {
    return err(fill(messages::PATH_UNREADABLE, {display_path(path), system_errors::error_text(ec)}));
  }
  if (status.type() == fs::file_type::not_found) return ok();
  if (status.type() != fs::file_type::directory) {
    if (!fs::remove(path, ec) && ec) return err(fill(messages::PATH_REMOVE_FAILED, {display_path(path), system_errors::error_text(ec)}));
    return ok();
  }
  fs::remove_all(path, ec);
  if (ec) return err(fill(messages::DIR_REMOVE_FAILED, {display_path(path), system_errors::error_text(ec)}));
  return ok();
}

// Clears the destination first, because rename cannot put a folder over a non-empty one. A move
// across file systems fails with the system's reason; nothing is copied.
Result<void> move_path_for_replacement(const fs::path& from, const fs::path& to) {
  if (target_exists(to)) {
    if (auto removed = remove_dir_if_exists(to); !removed) return removed;
  }
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return err(fill(messages::REPLACE_FAILED, {display_path(from), display_path(to), system_errors::error_text(ec)}));
  return ok();
}

Result<void> link_directory(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  if (detail::SymlinkCall seam = symlink_seam.load()) {
    ec = seam(target, link);
  } else {
    fs::create_directory_symlink(target, link, ec);
  }
  if (ec) return err(fill(messages::LINK_FAILED, {display_path(link), display_path(target), system_errors::error_text(ec)}));
  return ok();
}

// Sees a dangling link as present, which fs::exists on the path would not. An entry that cannot be
// examined counts as absent.
bool target_exists(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return !ec && fs::exists(status);
}

bool same_canonical_path(const fs::path& a, const fs::path& b) { return ai_voice_commands::same_canonical_path(a, b); }
fs::path expand_user_path(std::string_view text) { return ai_voice_commands::expand_user_path(text); }
std::string display_path(const fs::path& path) { return ai_voice_commands::display_path(path); }

namespace detail {
void set_symlink_seam(SymlinkCall call) { symlink_seam.store(call); }
}  // namespace detail

}  // namespace quillmar::translate_commands
