#pragma once
// Test engine packs: a wrapper interpreter around Debian's /usr/bin/python3 that drops
// PYTHONHOME and puts the stub engine modules on the module path (recording what it was
// handed first), a complete VoxCPM pack in AIEngine, and the fake worker started directly.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ai_voice/worker_lines.h"
#include "core/ai_voice/worker_process.h"
#include "core/base/channel.h"
#include "core/runtime/process_utils.h"
#include "tests/support/test_env.h"

namespace quillmar::ai_voice_testing {

namespace fs = std::filesystem;

inline fs::path test_dir() { return QUILLMAR_AI_VOICE_TEST_DIR; }
inline fs::path fake_worker_script() { return test_dir() / "fake_worker.py"; }
inline fs::path stub_modules() { return test_dir() / "python" / "stubs"; }

inline void write_wrapper_interpreter(const fs::path& at) {
  testing::write_file(at,
                      "#!/bin/sh\n"
                      "export QUILLMAR_TEST_WRAPPER_PYTHONPATH=\"${PYTHONPATH-<unset>}\"\n"
                      "export QUILLMAR_TEST_WRAPPER_PYTHONHOME=\"${PYTHONHOME-<unset>}\"\n"
                      "unset PYTHONHOME\n"
                      "export PYTHONPATH=\"" +
                          stub_modules().string() +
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
