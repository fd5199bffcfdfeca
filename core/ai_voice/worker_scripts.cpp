#include "core/ai_voice/worker_scripts.h"

#include <map>
#include <mutex>
#include <string>

#include "core/ai_voice/ai_voice_paths.h"
#include "core/base/fatal_error.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::ai_voice_commands {
namespace {

struct Overrides {
  std::mutex lock;
  // Node-based, so a view handed out stays valid until its entry is replaced or cleared.
  std::map<std::string, std::string, std::less<>> texts;
};
Overrides& overrides() {
  static Overrides instance;
  return instance;
}

// The scripts are compiled in; a build without one is broken, not a user's problem.
std::string_view embedded(std::string_view name) {
  {
    Overrides& o = overrides();
    std::lock_guard lock(o.lock);
    if (auto it = o.texts.find(name); it != o.texts.end()) return it->second;
  }
  auto text = resources::find(name);
  if (!text) fatal_error("embedded worker script missing");
  return *text;
}
}  // namespace

void set_worker_script_override(std::string_view resource, std::optional<std::string> text) {
  Overrides& o = overrides();
  std::lock_guard lock(o.lock);
  if (text) {
    o.texts.insert_or_assign(std::string(resource), std::move(*text));
  } else if (auto it = o.texts.find(resource); it != o.texts.end()) {
    o.texts.erase(it);
  }
}

std::string_view voxcpm_worker_script() { return embedded(VOXCPM_SCRIPT_RESOURCE); }
std::string_view qwen3tts_worker_script() { return embedded(QWEN3TTS_SCRIPT_RESOURCE); }
std::string_view indextts2_worker_script() { return embedded(INDEXTTS2_SCRIPT_RESOURCE); }
std::string_view voice_worker_module() { return embedded(VOICE_WORKER_MODULE_RESOURCE); }
std::string_view sensevoice_transcribe_script() { return embedded("ai/quillmar_sensevoice_transcribe.py"); }
std::string_view subtitle_batch_script() { return embedded("ai/subtitle_batch.py"); }

Result<void> ensure_voice_worker(const std::filesystem::path& file, std::string_view script) {
  if (auto module = ensure_embedded_worker(file.parent_path() / VOICE_WORKER_MODULE, voice_worker_module()); !module) {
    return module;
  }
  return ensure_embedded_worker(file, script);
}

}  // namespace quillmar::ai_voice_commands
