#include "core/ai_voice/engine_folders.h"

#include <cstdlib>
#include <initializer_list>
#include <system_error>

#include "core/ai_voice/ai_voice_messages.h"
#include "core/ai_voice/ai_voice_paths.h"
#include "core/base/file_handle.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/runtime/path_utils.h"
#include "core/runtime/process_utils.h"
#include "platform/opener.h"

namespace quillmar::ai_voice_commands {
namespace fs = std::filesystem;
using user_text::fill;

namespace {


bool forced_aligner_valid(const fs::path& folder) {
  for (std::string_view name :
       {"config.json", "model.safetensors", "preprocessor_config.json", "tokenizer_config.json", "chat_template.json"}) {
    if (!path_is_file(folder / name)) return false;
  }
  return true;
}

template <typename Test>
std::optional<fs::path> first_passing(std::initializer_list<fs::path> candidates, Test&& test) {
  for (const fs::path& candidate : candidates) {
    if (test(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<void> launch_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return err("empty command");
  process_utils::Command command(argv.front());
  command.args(std::vector<std::string>(argv.begin() + 1, argv.end())).outlives_window();
  return process_utils::spawn_detached(command);
}

// A root read from the marker or the variable: trimmed, "~" expanded; none when empty.
std::optional<fs::path> root_from_text(std::string_view raw) {
  std::string trimmed = text::trimmed(raw);
  if (trimmed.empty()) return std::nullopt;
  return expand_user_path(trimmed);
}

std::optional<fs::path> marker_root(const fs::path& ai_engine) {
  std::string content;
  if (read_file_to_string((ai_engine / QWEN3_ASR_MARKER).c_str(), content) != 0 || !utf8::is_valid(content)) {
    return std::nullopt;
  }
  return root_from_text(content);
}

std::optional<fs::path> variable_root() {
  const char* value = std::getenv(std::string(QWEN3_ASR_ROOT_ENV).c_str());
  if (value == nullptr || !utf8::is_valid(value)) return std::nullopt;
  return root_from_text(value);
}

}  // namespace

Result<fs::path> quillmar_ai_voice_ref_dir() { return path_utils::quillmar_documents_subdir("AI REF"); }
Result<fs::path> quillmar_ai_voice_outputs_dir() { return path_utils::quillmar_documents_subdir("AIVoiceOutput"); }

Result<fs::path> model_engine_install_dir(std::string_view model_id) {
  auto engine = quillmar_ai_engine_dir();
  if (!engine) return err(engine.error());
  return *engine / std::string(model_id == "voxcpm_mps" ? std::string_view("voxcpm") : model_id);
}

Result<std::string> deletable_ai_voice_model_id(std::string_view model_id) {
  const std::string id = text::trimmed(model_id);
  if (id == "voxcpm" || id == "voxcpm_mps") return std::string("voxcpm");
  if (id == "qwen3tts" || id == "indextts2" || id == "sensevoice") return id;
  return err(fill(messages::NOT_DELETABLE, {model_id}));
}

Result<fs::path> ai_voice_model_delete_dir(const fs::path& engine_dir, std::string_view model_id) {
  auto id = deletable_ai_voice_model_id(model_id);
  if (!id) return err(id.error());
  return engine_dir / *id;
}

std::string normalize_ai_voice_model_id(std::optional<std::string_view> model_id) {
  const std::string id = text::trimmed(model_id.value_or(""));
  if (id == "indextts2" || id == "voxcpm_mps" || id == "qwen3tts") return id;
  return "voxcpm";
}

std::string normalize_ai_managed_model_id(std::optional<std::string_view> model_id) {
  const std::string id = text::trimmed(model_id.value_or(""));
  if (id == "indextts2" || id == "qwen3-asr" || id == "voxcpm_mps" || id == "sensevoice" || id == "qwen3tts") return id;
  return "voxcpm";
}

Result<void> open_path(const fs::path& path) {
  // The desktop's opener gets the path as one argument, never through a shell.
  if (auto opened = platform::open_external(path.string(), launch_detached); !opened) {
    return err(fill(messages::OPEN_FOLDER_FAILED, {display_path(path), opened.error()}));
  }
  return ok();
}

Result<AiVoiceEngineStatus> inspect_voxcpm_for_model(std::string_view model_id) {
  return model_id == "voxcpm_mps" ? inspect_voxcpm_mps() : inspect_voxcpm();
}

std::optional<fs::path> packaged_sensevoice_model(const fs::path& engine_root) {
  if (engine_root.has_parent_path() && engine_root.parent_path() != engine_root) {
    const fs::path beside = engine_root.parent_path() / "sensevoice/models/sensevoice-small";
    if (sensevoice_model_directory_valid(beside)) return beside;
  }
  const fs::path inside = engine_root / "models/sensevoice-small";
  if (sensevoice_model_directory_valid(inside)) return inside;
  return std::nullopt;
}

std::optional<fs::path> qwen3_asr_model_directory(const fs::path& root) {
  return first_passing(
      {root, root / "models/checkpoints", root / "models/Qwen3-ASR-0.6B", root / "Qwen3-ASR-0.6B"},
      [](const fs::path& p) { return qwen3_asr_model_directory_valid(p); });
}

std::optional<fs::path> qwen3_forced_aligner_directory(const fs::path& root, const fs::path& model_dir) {
  return first_passing({model_dir / "forced-aligner", root / "forced-aligner", root / "models/forced-aligner",
                        root / "models/Qwen3-ForcedAligner-0.6B", root / "Qwen3-ForcedAligner-0.6B"},
                       forced_aligner_valid);
}

std::optional<fs::path> qwen3_asr_runtime_python(const fs::path& root, const fs::path& model_dir) {
  return first_passing({root / ".venv/bin/python", root / ".venv/bin/python3", model_dir / ".venv/bin/python",
                        model_dir / ".venv/bin/python3", root / "runtime/bin/python3",
                        root / "runtime/python/bin/python3.12", root / "runtime/python/bin/python3"},
                       path_is_file);
}

std::optional<Qwen3AsrInstallation> qwen3_asr_installation_for_root(const fs::path& root) {
  if (!path_is_dir(root)) return std::nullopt;
  auto model = qwen3_asr_model_directory(root);
  if (!model) return std::nullopt;
  auto aligner = qwen3_forced_aligner_directory(root, *model);
  if (!aligner) return std::nullopt;
  auto python = qwen3_asr_runtime_python(root, *model);
  if (!python) return std::nullopt;
  return Qwen3AsrInstallation{root, *python, *model, *aligner};
}

std::vector<fs::path> qwen3_asr_candidate_roots(const fs::path& ai_engine) {
  std::vector<fs::path> roots;
  if (auto marker = marker_root(ai_engine)) roots.push_back(*marker);
  if (auto variable = variable_root()) roots.push_back(*variable);
  // No development folders are searched in these builds.
  for (const fs::path& fallback : {ai_engine / "qwen3-asr", ai_engine / "Qwen3-ASR-0.6B"}) {
    bool known = false;
    for (const fs::path& root : roots) known = known || root == fallback;
    if (!known) roots.push_back(fallback);
  }
  return roots;
}

}  // namespace quillmar::ai_voice_commands
