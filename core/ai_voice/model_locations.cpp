/*
 * Finds where a model's files really lie and which path the engine reads them through, and points
 * that path at another folder. A lookup gives both as a link path and a resolved current path;
 * linking and moving then work on that pair. A folder picked by the user is first searched for a
 * valid model, and whether one is found decides between linking to it and moving the installed
 * model there. The "qwen3-asr" model is linked by a marker file holding its path instead of a
 * directory link. Workers reading the files have to be stopped by the caller beforehand.
 */
#include "core/ai_voice/model_locations.h"

#include <optional>
#include <system_error>
#include <vector>

#include "core/ai_voice/ai_voice_messages.h"
#include "core/ai_voice/ai_voice_paths.h"
#include "core/ai_voice/engine_folders.h"
#include "core/ai_voice/engine_inspection.h"
#include "core/ai_voice/model_status.h"
#include "core/ai_voice/worker_lines.h"
#include "core/base/system_errors.h"
#include "core/base/user_text.h"
#include "core/model_packs/model_location.h"
#include "core/runtime/local_ipc.h"
#include "platform/trash.h"

namespace quillmar::ai_voice_commands {
namespace fs = std::filesystem;
using user_text::fill;

namespace {

// Resolving fails for a path that does not exist, such as a link whose target is gone; the path is
// then kept as given instead of failing the lookup.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

// The order of the list is the priority: the first candidate that passes is returned as listed,
// with links unresolved.
template <typename Test>
std::optional<fs::path> first_valid(const std::vector<fs::path>& candidates, Test&& test) {
  for (const fs::path& candidate : candidates) {
    if (test(candidate)) return candidate;
  }
  return std::nullopt;
}

// The link path is reported as the place to link even when the files were found elsewhere; only
// the found path is resolved.
Result<VoiceModelLocationPaths> found_at(const fs::path& link, const std::optional<fs::path>& found,
                                         std::string folder_name) {
  if (!found) return err(std::string(messages::INSTALL_MODEL_FIRST));
  return VoiceModelLocationPaths{link, canonical_or_same(*found), std::move(folder_name)};
}

// Two layouts are told apart here. With an engine root, only its models/checkpoints is the link;
// without one, the whole indextts2 folder is the link. The linking code below makes the same
// choice, and the two must agree or a new link would be made where this lookup does not look.
Result<VoiceModelLocationPaths> indextts2_paths(const fs::path& ai_engine, std::string folder_name) {
  const fs::path install = ai_engine / "indextts2";
  const fs::path root = resolve_engine_root(install);
  if (is_engine_root(root)) {
    const fs::path link = root / "models/checkpoints";
    return found_at(link, first_valid({link, root}, indextts2_model_directory_valid), std::move(folder_name));
  }
  // No development folder is looked for in these builds.
  if (!path_entry_exists(install)) return err(std::string(messages::INSTALL_MODEL_FIRST));
  return VoiceModelLocationPaths{install, canonical_or_same(install), std::move(folder_name)};
}

Result<VoiceModelLocationPaths> engine_model_paths(std::string_view model_id, std::string folder_name) {
  auto install = model_engine_install_dir(model_id);
  if (!install) return err(install.error());
  const fs::path root = resolve_engine_root(*install);
  if (!is_engine_root(root)) {
    return err(fill(messages::ENGINE_MISSING_FOR_LOCATION, {ai_voice_model_display_name(model_id)}));
  }
  // The link is models/checkpoints whichever candidate holds the files. A VoxCPM model found only
  // in pretrained_models/VoxCPM2 gives that folder as the current path and models/checkpoints as
  // the link still to be made.
  const fs::path link = root / "models/checkpoints";
  // Tried first, so a location the user has already linked wins over a copy lying elsewhere in the
  // engine folder.
  std::vector<fs::path> candidates{link};
  if (model_id == "qwen3tts") {
    candidates.push_back(root / "models/Qwen3-TTS-12Hz-0.6B-Base-4bit");
  } else {
    candidates.push_back(root / "pretrained_models/VoxCPM2");
    candidates.push_back(root / "VoxCPM/pretrained_models/VoxCPM2");
  }
  auto valid = [&](const fs::path& p) { return model_directory_valid(model_id, p); };
  return found_at(link, first_valid(candidates, valid), std::move(folder_name));
}

// Lets the user pick the model folder itself or one of several folders above it. Picking D for
// "qwen3tts" tries D, D/checkpoints, D/models/checkpoints and so on, then the folders named for
// that model; the caller takes the first valid one.
std::vector<fs::path> selection_candidates(std::string_view model_id, const fs::path& c) {
  std::vector<fs::path> list{c, c / "checkpoints", c / "models/checkpoints", c / "模型文件/checkpoints",
                             c / std::string(model_id) / "checkpoints"};
  auto add = [&](std::initializer_list<const char*> tails) {
    // An empty tail means the chosen folder itself; joining an empty name would add a trailing
    // separator to the path.
    for (const char* tail : tails) list.push_back(std::string_view(tail).empty() ? c : c / tail);
  };
  if (model_id == "voxcpm" || model_id == "voxcpm_mps") {
    // The common list already has a folder named after the id, but for "voxcpm_mps" that is
    // voxcpm_mps/checkpoints, so the shared voxcpm/checkpoints is added here.
    add({"VoxCPM/pretrained_models/VoxCPM2", "pretrained_models/VoxCPM2", "voxcpm/checkpoints"});
  } else if (model_id == "qwen3tts") {
    add({"models/Qwen3-TTS-12Hz-0.6B-Base-4bit", "Qwen3-TTS-12Hz-0.6B-Base-4bit", "models/checkpoints", ""});
  } else if (model_id == "indextts2") {
    add({"IndexTTS2", "indextts2", ""});
  } else if (model_id == "qwen3-asr") {
    add({"models/Qwen3-ASR-0.6B", "Qwen3-ASR-0.6B"});
  } else if (model_id == "sensevoice") {
    add({"sensevoice-small", "models/sensevoice-small", "sensevoice/models/sensevoice-small"});
  }
  return list;
}

// The old entry, parked while the new link was made, leaves once that link stands: a
// parked link as a link; a parked real folder (a model that was installed there) goes to
// the desktop's trash, so the download can still be recovered.
Result<void> release_parked(const fs::path& parked) {
  // The link test comes first so that a parked link is removed as an entry and the model it points
  // to never reaches the trash.
  if (path_is_link(parked) || !path_entry_exists(parked)) return remove_dir_if_exists(parked);
  if (auto trashed = platform::current_trash()->move_to_trash(parked); !trashed) {
    // The new link already stands at this point, so the caller gets an error although the model
    // has been switched.
    return err(fill(messages::TRASH_PARKED_FAILED, {display_path(parked), trashed.error()}));
  }
  return ok();
}

// Points `link` at the model folder `model`, parking what was there under `backup_prefix`
// and a time until the new link stands, and putting it back when the link fails.
Result<void> relink(const fs::path& link, const fs::path& model, std::string_view backup_prefix,
                    std::string_view no_parent) {
  // A bare name has no parent and a root such as "/" is its own, so neither leaves a folder in
  // which to park the old entry.
  if (!link.has_parent_path() || link.parent_path() == link) return err(std::string(no_parent));
  const fs::path parent = link.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return err(fill(messages::LINK_PARENT_FAILED, {display_path(parent), system_errors::error_text(ec)}));
  if (!path_entry_exists(link)) return link_directory(model, link);
  // Needed when the link path is the real model folder and the user picks that same folder:
  // parking it would move away the very files the new link should point to.
  if (same_canonical_path(link, model)) return ok();
  // Parked beside the link, so both renames stay within one folder. With a clock of 1700000000000,
  // "checkpoints" becomes "checkpoints.previous.1700000000000".
  const fs::path parked = parent / (std::string(backup_prefix) + to_decimal(unix_timestamp_millis()));
  if (auto removed = remove_dir_if_exists(parked); !removed) return removed;
  if (auto moved = move_path_for_replacement(link, parked); !moved) return moved;
  if (auto linked = link_directory(model, link); !linked) {
    (void)move_path_for_replacement(parked, link);
    // The reason the link failed is what the user is told, whatever became of putting the old
    // entry back.
    return linked;
  }
  return release_parked(parked);
}

Result<void> link_qwen3_asr_root(const fs::path& chosen) {
  std::error_code ec;
  const fs::path c = fs::canonical(chosen, ec);
  if (ec) return err(fill(messages::CHOSEN_UNREADABLE, {display_path(chosen), system_errors::error_text(ec)}));
  std::optional<fs::path> root;
  // Accepts the install root or a folder up to two levels inside it, nearest first: for
  // R/models/Qwen3-ASR-0.6B the third candidate is R.
  for (const fs::path& candidate : {c, c.parent_path(), c.parent_path().parent_path()}) {
    if (qwen3_asr_installation_for_root(candidate)) {
      root = candidate;
      break;
    }
  }
  if (!root) return err(fill(messages::NOT_A_QWEN3_ASR_INSTALL, {display_path(c)}));
  const fs::path resolved = fs::canonical(*root, ec);
  if (ec) return err(fill(messages::FOUND_UNRESOLVABLE, {display_path(*root), system_errors::error_text(ec)}));
  auto engine = quillmar_ai_engine_dir();
  if (!engine) return err(engine.error());
  const fs::path marker = *engine / QWEN3_ASR_MARKER;
  // Nothing is moved or linked for this model; the install stays where the user keeps it and only
  // its resolved path is recorded.
  if (auto written = local_ipc::write_shared_atomic(marker, display_path(resolved)); !written) {
    return err(fill(messages::QWEN3_ASR_MARKER_FAILED, {display_path(marker), written.error()}));
  }
  return ok();
}

}  // namespace

Result<VoiceModelLocationPaths> voice_model_location_paths(std::string_view model_id) {
  auto folder_name = model_location::model_folder_name(model_id);
  if (!folder_name) return err(fill(messages::NO_CUSTOM_LOCATION, {model_id}));
  auto engine = quillmar_ai_engine_dir();
  if (!engine) return err(engine.error());
  if (model_id == "indextts2") return indextts2_paths(*engine, std::move(*folder_name));
  if (model_id == "sensevoice") {
    const fs::path link = *engine / "sensevoice/models/sensevoice-small";
    // A copy inside the voxcpm pack serves as a fallback, but the link path stays in the
    // sensevoice folder, so a later relink leaves the voxcpm pack alone.
    return found_at(link,
                    first_valid({link, *engine / "voxcpm/models/sensevoice-small"}, sensevoice_model_directory_valid),
                    std::move(*folder_name));
  }
  return engine_model_paths(model_id, std::move(*folder_name));
}

Result<fs::path> normalize_selected_model_directory(std::string_view model_id, const fs::path& chosen) {
  std::error_code ec;
  const fs::path c = fs::canonical(chosen, ec);
  if (ec) return err(fill(messages::CHOSEN_UNREADABLE, {display_path(chosen), system_errors::error_text(ec)}));
  for (const fs::path& candidate : selection_candidates(model_id, c)) {
    if (!model_directory_valid(model_id, candidate)) continue;
    // Resolved so that the new link points at the real folder and does not hang on another link
    // that may change later.
    fs::path found = fs::canonical(candidate, ec);
    if (ec) return err(fill(messages::FOUND_UNRESOLVABLE, {display_path(candidate), system_errors::error_text(ec)}));
    return found;
  }
  return err(fill(messages::CHOSEN_NOT_A_MODEL, {ai_voice_model_display_name(model_id), display_path(c)}));
}

Result<void> link_model_directory_for_model(std::string_view model_id, const fs::path& chosen) {
  if (model_id == "qwen3-asr") return link_qwen3_asr_root(chosen);
  auto engine = quillmar_ai_engine_dir();
  if (!engine) return err(engine.error());
  if (model_id == "sensevoice") {
    auto model = normalize_selected_model_directory(model_id, chosen);
    if (!model) return err(model.error());
    return relink(*engine / "sensevoice/models/sensevoice-small", *model, "sensevoice-small.previous.",
                  messages::SENSEVOICE_LINK_NO_PARENT);
  }
  // The whole indextts2 folder is replaced only when it holds no engine root; otherwise the code
  // further down swaps just the checkpoints and keeps the engine.
  if (model_id == "indextts2" && !is_engine_root(resolve_engine_root(*engine / "indextts2"))) {
    auto model = normalize_selected_model_directory(model_id, chosen);
    if (!model) return err(model.error());
    return relink(*engine / "indextts2", *model, "indextts2.previous.", messages::INDEXTTS2_LINK_NO_PARENT);
  }
  auto install = model_engine_install_dir(model_id);
  if (!install) return err(install.error());
  const fs::path root = resolve_engine_root(*install);
  // Checked before the chosen folder is searched, so a missing engine is reported ahead of an
  // unsuitable choice.
  if (!is_engine_root(root)) {
    return err(fill(messages::ENGINE_MISSING_FOR_RELINK, {ai_voice_model_display_name(model_id)}));
  }
  auto model = normalize_selected_model_directory(model_id, chosen);
  if (!model) return err(model.error());
  return relink(root / "models/checkpoints", *model, "checkpoints.previous.", messages::LINK_NO_PARENT);
}

// A target that already holds a valid model is linked and no files are moved; any other target
// receives the installed model.
Result<void> migrate_model_directory_for_model(std::string_view model_id, const fs::path& target) {
  if (auto selected = normalize_selected_model_directory(model_id, target)) {
    auto paths = voice_model_location_paths(model_id);
    if (!paths) return err(paths.error());
    // Different folders mean the user has a second copy at the target, so the link is switched to
    // it.
    if (!model_location::same_canonical_path(*selected, paths->current_path)) {
      return link_model_directory_for_model(model_id, target);
    }
    auto again = voice_model_location_paths(model_id);
    if (!again) return err(again.error());
    // The target is where the files already lie, for instance a VoxCPM model found under
    // pretrained_models, so only the link path has to be pointed at them.
    return model_location::replace_with_symlink(again->link_path, paths->current_path);
  }
  // The selection's error is dropped on purpose of this branch: a target that is empty or does not
  // exist yet fails the search too, and that is the ordinary case for a move.
  auto paths = voice_model_location_paths(model_id);
  if (!paths) return err(paths.error());
  auto moved =
      model_location::relocate_model_directory(paths->current_path, paths->link_path, target, paths->folder_name);
  if (!moved) return err(moved.error());
  return ok();
}

Result<void> move_path_for_replacement(const fs::path& source, const fs::path& target) {
  // Renaming onto a folder with content fails, so the target is removed first and must be
  // something the caller can lose. When a failed link is undone, this clears whatever was left at
  // the link path.
  if (path_entry_exists(target)) {
    if (auto removed = remove_dir_if_exists(target); !removed) return removed;
  }
  std::error_code ec;
  // A link is renamed as a link, without touching the folder it points to. A rename cannot cross
  // file systems; that comes back as the replace error and nothing is copied.
  fs::rename(source, target, ec);
  if (ec) return err(fill(messages::REPLACE_FAILED, {display_path(source), display_path(target), system_errors::error_text(ec)}));
  return ok();
}

// Call it with the model-command lock held, as delete and move do; otherwise a start could bring a
// worker back before the files are changed.
void terminate_models_for_location_change(AiVoiceEngineManager& manager, std::string_view model_id) {
  if (model_id == "voxcpm" || model_id == "voxcpm_mps") {
    manager.terminate_model("voxcpm");
    manager.terminate_model("voxcpm_mps");
    return;
  }
  manager.terminate_model(model_id);
}

}  // namespace quillmar::ai_voice_commands
