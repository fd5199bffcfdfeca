/*
 * Turns a model id into a status by looking at the disk, and answers which hosts may run which
 * model. The four speech engines take their status from an inspection and have the manager's
 * running state laid over it. Qwen3-ASR and SenseVoice are searched for here instead, across an
 * ordered list of places where the first valid one wins, and the manager is not asked about them.
 * Ids are compared exactly, so an unknown one ends in an error from the status call but in a
 * generic name from the display call.
 */
#include "core/ai_voice/model_status.h"

#include <optional>
#include <system_error>

#include "core/ai_voice/ai_voice_messages.h"
#include "core/ai_voice/ai_voice_paths.h"
#include "core/ai_voice/engine_folders.h"
#include "core/base/user_text.h"

namespace quillmar::ai_voice_commands {
namespace fs = std::filesystem;
using platform::AiHostKind;
using user_text::fill;

namespace {


// The last branch takes whatever id is left as voxcpm_mps, so the caller has to sort out foreign
// ids first, as ai_voice_model_status_for does.
Result<AiVoiceEngineStatus> speech_engine_status(std::string_view model_id, AiVoiceEngineManager& manager) {
  Result<AiVoiceEngineStatus> status = model_id == "voxcpm"      ? inspect_voxcpm()
                                       : model_id == "qwen3tts"  ? inspect_qwen3tts()
                                       : model_id == "indextts2" ? inspect_indextts2()
                                                                 : inspect_voxcpm_mps();
  if (!status) return status;
  status->running = manager.is_model_running(model_id);
  // The running text replaces the inspection's message, while installed, ready and the missing
  // list stay as the inspection left them.
  if (status->running) {
    status->message = std::string(model_id == "voxcpm"      ? messages::RUNNING_VOXCPM
                                  : model_id == "qwen3tts"  ? messages::RUNNING_QWEN3TTS
                                  : model_id == "indextts2" ? messages::RUNNING_INDEXTTS2
                                                            : messages::RUNNING_VOXCPM_MPS);
  }
  return status;
}

// There is no worker script to report here, so worker_path carries the aligner's folder, as it
// does in the partial status.
AiVoiceEngineStatus qwen3_asr_installed_status(const Qwen3AsrInstallation& found) {
  AiVoiceEngineStatus status;
  status.engine_dir = display_path(found.root);
  status.runtime_python = display_path(found.python);
  status.worker_path = display_path(found.aligner_dir);
  status.model_dir = display_path(found.model_dir);
  status.message = std::string(messages::QWEN3_ASR_READY);
  status.installed = true;
  status.ready = true;
  return status;
}

// No root holds a whole installation: the first root there is (or the first of all) is
// described part by part.
AiVoiceEngineStatus qwen3_asr_partial_status(const std::vector<fs::path>& roots) {
  // The list must not be empty. With roots A, B and C of which B and C exist, B is described; with
  // none on disk, A is, so the status still names a folder.
  fs::path examined = roots.front();
  for (const fs::path& root : roots) {
    if (path_entry_exists(root)) {
      examined = root;
      break;
    }
  }
  AiVoiceEngineStatus status;
  const auto model = qwen3_asr_model_directory(examined);
  // Both lookups start from the model folder, so without a model the aligner and Python are
  // reported missing too, even if they lie on the disk.
  std::optional<fs::path> aligner;
  std::optional<fs::path> python;
  if (model) {
    aligner = qwen3_forced_aligner_directory(examined, *model);
    python = qwen3_asr_runtime_python(examined, *model);
  }
  if (!model) status.missing.emplace_back(messages::MISSING_MODEL);
  if (!aligner) status.missing.emplace_back(messages::MISSING_ALIGNER);
  if (!python) status.missing.emplace_back(messages::MISSING_PYTHON);
  // A bare root folder is enough to count as installed. It picks the "not ready" message over "not
  // found"; ready itself is not set here.
  status.installed = model || aligner || python || path_is_dir(examined);
  status.message = std::string(status.installed ? messages::QWEN3_ASR_NOT_READY : messages::QWEN3_ASR_NOT_FOUND);
  status.engine_dir = display_path(examined);
  if (python) status.runtime_python = display_path(*python);
  if (aligner) status.worker_path = display_path(*aligner);
  if (model) status.model_dir = display_model_path(*model);
  return status;
}

Result<AiVoiceEngineStatus> qwen3_asr_status() {
  auto engine = quillmar_ai_engine_dir();
  if (!engine) return err(engine.error());
  const std::vector<fs::path> roots = qwen3_asr_candidate_roots(*engine);
  // A whole installation in a later root beats a partial one in an earlier root.
  for (const fs::path& root : roots) {
    if (auto found = qwen3_asr_installation_for_root(root)) return qwen3_asr_installed_status(*found);
  }
  return qwen3_asr_partial_status(roots);
}

Result<AiVoiceEngineStatus> sensevoice_status() {
  auto engine = quillmar_ai_engine_dir();
  if (!engine) return err(engine.error());
  const fs::path root = *engine / "sensevoice";
  std::optional<fs::path> model;
  // SenseVoice's own folder is tried before the copy kept under VoxCPM.
  for (const fs::path& candidate : {root / "models/sensevoice-small", *engine / "voxcpm/models/sensevoice-small"}) {
    if (sensevoice_model_directory_valid(candidate)) {
      model = candidate;
      break;
    }
  }
  AiVoiceEngineStatus status;
  // This stays SenseVoice's own folder even when the model was found under VoxCPM; model_dir tells
  // the real place.
  status.engine_dir = display_path(root);
  if (model) {
    status.message = std::string(messages::SENSEVOICE_READY);
    status.installed = true;
    status.ready = true;
    status.model_dir = display_model_path(*model);
    return status;
  }
  status.missing.emplace_back(messages::MISSING_MODEL);
  status.installed = path_is_dir(root);
  status.message = std::string(status.installed ? messages::SENSEVOICE_INCOMPLETE : messages::SENSEVOICE_NOT_FOUND);
  return status;
}

}  // namespace

std::string ai_voice_model_display_name(std::string_view model_id) {
  if (model_id == "voxcpm") return "VoxCPM";
  if (model_id == "voxcpm_mps") return "VoxCPM MPS";
  if (model_id == "qwen3tts") return "Qwen3-TTS";
  if (model_id == "indextts2") return "IndexTTS2";
  if (model_id == "qwen3-asr") return "Qwen3-ASR";
  if (model_id == "sensevoice") return "SenseVoiceSmall";
  return std::string(messages::GENERIC_SERVICE);
}

bool ai_voice_features_supported(AiHostKind host) { return host != AiHostKind::Unsupported; }
bool ai_voice_features_supported() { return ai_voice_features_supported(platform::current_ai_host()->kind()); }
bool ai_voice_supports_indextts2(AiHostKind host) { return host == AiHostKind::AppleSilicon; }
bool ai_voice_supports_indextts2() { return ai_voice_supports_indextts2(platform::current_ai_host()->kind()); }

// The order decides the message: IndexTTS2 gets its Apple-only text even on an unsupported host,
// because it is tested first. Apple Silicon passes any id, unknown ones included, so this is no
// check of the id. For example, qwen3tts on LinuxX64 falls through to CPU_ONLY_LINUX, while voxcpm
// passes there.
Result<void> ensure_ai_voice_model_platform(std::string_view model_id, AiHostKind host) {
  if (host == AiHostKind::AppleSilicon) return ok();
  if (model_id == "indextts2") return err(std::string(messages::INDEXTTS2_APPLE_ONLY));
  if (host == AiHostKind::Unsupported) return err(std::string(messages::MACOS_ONLY));
  const bool on_linux = host == AiHostKind::LinuxX64;
  if (model_id == "voxcpm" || model_id == "sensevoice") return ok();
  if (model_id == "voxcpm_mps") {
    return err(std::string(on_linux ? messages::MPS_APPLE_ONLY_LINUX : messages::MPS_APPLE_ONLY_INTEL));
  }
  return err(std::string(on_linux ? messages::CPU_ONLY_LINUX : messages::CPU_ONLY_INTEL));
}

Result<void> ensure_ai_voice_model_platform(std::string_view model_id) {
  return ensure_ai_voice_model_platform(model_id, platform::current_ai_host()->kind());
}

Result<AiVoiceEngineStatus> ai_voice_model_status_for(std::string_view model_id, AiVoiceEngineManager& manager) {
  if (model_id == "voxcpm" || model_id == "qwen3tts" || model_id == "indextts2" || model_id == "voxcpm_mps") {
    return speech_engine_status(model_id, manager);
  }
  if (model_id == "qwen3-asr") return qwen3_asr_status();
  if (model_id == "sensevoice") return sensevoice_status();
  return err(fill(messages::UNSUPPORTED_ENGINE, {model_id}));
}

}  // namespace quillmar::ai_voice_commands
