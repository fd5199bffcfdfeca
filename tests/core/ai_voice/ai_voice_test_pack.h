#pragma once
// Test engine packs: a wrapper interpreter around Debian's /usr/bin/python3 that drops
// PYTHONHOME and puts the stub engine modules on the module path (recording what it was
// handed first), a complete VoxCPM pack in AIEngine, and the fake worker started directly.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ai_voice/worker_lines.h"
#include "core/ai_voice/worker_scripts.h"
#include "core/ai_voice/worker_process.h"
#include "core/base/channel.h"
#include "core/runtime/process_utils.h"
#include "tests/support/test_env.h"

namespace quillmar::ai_voice_testing {

namespace fs = std::filesystem;

inline fs::path test_dir() { return QUILLMAR_AI_VOICE_TEST_DIR; }
inline fs::path fake_worker_script() { return test_dir() / "fake_worker.py"; }
inline fs::path stub_modules() { return test_dir() / "python" / "stubs"; }

inline fs::path subtitle_stub_modules() { return test_dir() / "python" / "subtitle_stubs"; }

// `modules` goes first on the module path: the engine stubs, or the subtitle stubs (a stub
// recogniser beside the real NumPy and soundfile).
inline void write_wrapper_interpreter(const fs::path& at, const fs::path& modules = stub_modules()) {
  testing::write_file(at,
                      "#!/bin/sh\n"
                      "export QUILLMAR_TEST_WRAPPER_PYTHONPATH=\"${PYTHONPATH-<unset>}\"\n"
                      "export QUILLMAR_TEST_WRAPPER_PYTHONHOME=\"${PYTHONHOME-<unset>}\"\n"
                      "unset PYTHONHOME\n"
                      "export PYTHONPATH=\"" +
                          modules.string() +
                          "\"\n"
                          "export PYTHONDONTWRITEBYTECODE=1\n"
                          "exec /usr/bin/python3 \"$@\"\n");
  fs::permissions(at, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
}

inline void write_voxcpm_model(const fs::path& folder) {
  for (const char* name : {"config.json", "model.safetensors", "audiovae.pth", "tokenizer.json"}) {
    testing::write_file(folder / name, "x");
  }
}

// AIEngine/voxcpm as the installer leaves it: manifest, interpreter, model weights.
inline fs::path make_voxcpm_pack(const fs::path& ai_engine) {
  const fs::path pack = ai_engine / "voxcpm";
  testing::write_file(pack / "manifest.json", "{}");
  write_wrapper_interpreter(pack / "runtime/bin/python3");
  write_voxcpm_model(pack / "models/checkpoints");
  return pack;
}

inline void write_qwen3tts_model(const fs::path& folder) {
  for (const char* name : {"config.json", "model.safetensors", "tokenizer_config.json"}) {
    testing::write_file(folder / name, "x");
  }
  fs::create_directories(folder / "speech_tokenizer");
}

inline void write_indextts2_model(const fs::path& folder) {
  for (const char* name :
       {"config.yaml", "bpe.model", "apple_mlx/native_pipeline.py", "apple_mlx/weights/gpt_full/manifest.json",
        "apple_mlx/weights/native/s2mel/weights-0000.safetensors",
        "apple_mlx/weights/native/bigvgan/weights-0000.safetensors",
        "apple_mlx/weights/native/campplus/weights-0000.safetensors",
        "apple_mlx/weights/native/reference_stats/weights-0000.safetensors",
        "apple_mlx/weights/native/emotion_vectors/weights-0000.safetensors",
        "hf_cache/models--facebook--w2v-bert-2.0/blobs/eb890c9660ed6e3414b6812e27257b8ce5454365d5490d3ad581ea60b93be043",
        "hf_cache/models--amphion--MaskGCT/blobs/ec947271175d8cad75ec37e83aa487e27c97a0f72a303393772da5ffa84bddf2"}) {
    testing::write_file(folder / name, "x");
  }
}

// AIEngine/<engine> ("voxcpm", "qwen3tts" or "indextts2") with a manifest, the wrapper
// interpreter at runtime/python/bin/python3 and a complete model in models/checkpoints.
inline fs::path make_engine_pack(const fs::path& ai_engine, const std::string& engine) {
  const fs::path pack = ai_engine / engine;
  testing::write_file(pack / "manifest.json", "{}");
  write_wrapper_interpreter(pack / "runtime/python/bin/python3");
  const fs::path model = pack / "models/checkpoints";
  if (engine == "voxcpm") write_voxcpm_model(model);
  if (engine == "qwen3tts") write_qwen3tts_model(model);
  if (engine == "indextts2") write_indextts2_model(model);
  return pack;
}

// Every voice worker script staged as the fake worker while it lives.
class ScopedFakeWorkerScripts {
 public:
  ScopedFakeWorkerScripts() {
    const std::string text = testing::read_file(fake_worker_script());
    for (std::string_view name : kResources) ai_voice_commands::set_worker_script_override(name, text);
  }
  ~ScopedFakeWorkerScripts() {
    for (std::string_view name : kResources) ai_voice_commands::set_worker_script_override(name, std::nullopt);
  }
  ScopedFakeWorkerScripts(const ScopedFakeWorkerScripts&) = delete;
  ScopedFakeWorkerScripts& operator=(const ScopedFakeWorkerScripts&) = delete;

 private:
  static constexpr std::string_view kResources[] = {ai_voice_commands::VOXCPM_SCRIPT_RESOURCE,
                                                    ai_voice_commands::QWEN3TTS_SCRIPT_RESOURCE,
                                                    ai_voice_commands::INDEXTTS2_SCRIPT_RESOURCE};
};

// The live children of this process whose command line names `script_name`.
inline std::vector<pid_t> child_processes_running(const std::string& script_name) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testing::read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    if (stat[close + 2] == 'Z') continue;
    const pid_t parent = static_cast<pid_t>(std::stol(stat.substr(close + 4)));
    if (parent != ::getpid()) continue;
    if (testing::read_file(entry.path() / "cmdline").find(script_name) != std::string::npos) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

inline process_utils::ChildProcess spawn_fake_worker(const std::string& mode) {
  process_utils::Command command("/usr/bin/python3");
  command.arg("-B").arg(fake_worker_script().string()).arg(mode);
  auto child =
      process_utils::spawn(command, process_utils::Stdio::Pipe, process_utils::Stdio::Pipe, process_utils::Stdio::Null);
  if (!child) throw std::runtime_error(child.error());
  return std::move(*child);
}

// The next event named `name` (others skipped), or none when the channel closes or a
// minute passes.
inline std::optional<ai_voice_commands::AiVoiceWorkerEvent> next_event(ai_voice_commands::AiVoiceWorkerProcess& worker,
                                                                       const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    auto event = worker.events->receiver.recv_timeout(std::chrono::seconds(1));
    if (event && event->event == name) return *event;
    if (!event && event.error() == RecvError::Disconnected) return std::nullopt;
  }
  return std::nullopt;
}

// The NUL-separated entries of a /proc file of a running process (environ, cmdline).
inline std::vector<std::string> proc_entries(pid_t pid, const char* file) {
  std::string text = testing::read_file("/proc/" + std::to_string(pid) + "/" + file);
  std::vector<std::string> entries;
  std::string current;
  for (char c : text) {
    if (c != '\0') {
      current += c;
      continue;
    }
    entries.push_back(current);
    current.clear();
  }
  return entries;
}

inline bool process_exists(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

}  // namespace quillmar::ai_voice_testing
