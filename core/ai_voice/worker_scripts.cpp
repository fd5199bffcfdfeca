#include "core/ai_voice/worker_scripts.h"

#include "core/base/fatal_error.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::ai_voice_commands {
namespace {
// The scripts are compiled in; a build without one is broken, not a user's problem.
std::string_view embedded(std::string_view name) {
  auto text = resources::find(name);
  if (!text) fatal_error("embedded worker script missing");
  return *text;
}
}  // namespace

std::string_view voxcpm_worker_script() { return embedded("ai/quillmar_voxcpm_worker.py"); }
std::string_view qwen3tts_worker_script() { return embedded("ai/quillmar_qwen3tts_worker.py"); }
std::string_view indextts2_worker_script() { return embedded("ai/quillmar_indextts2_worker.py"); }
std::string_view sensevoice_transcribe_script() { return embedded("ai/quillmar_sensevoice_transcribe.py"); }

}  // namespace quillmar::ai_voice_commands
