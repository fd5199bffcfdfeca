#pragma once
// The shared state and event records of subsystems that have not landed yet: the plug-in
// rack, the instruments' mixer, the AI voice and translation workers and similarity search. The application handle already manages and emits them, so
// the handle's contract is tested now; each type moves to its subsystem's folder, with its
// fields, when that subsystem is built.
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace quillmar {

// A state object shared through the application handle; it guards its own state.
#define QUILLMAR_PENDING_STATE(Name)    \
  class Name {                          \
   public:                              \
    Name() = default;                   \
    Name(const Name&) = delete;         \
    Name& operator=(const Name&) = delete; \
  }

// The plug-in rack. Without plug-ins there is nothing to compensate: the setting is
// accepted and changes nothing.
class DspRackManager {
 public:
  DspRackManager() = default;
  DspRackManager(const DspRackManager&) = delete;
  DspRackManager& operator=(const DspRackManager&) = delete;
  Result<void> set_pitch_compensation(bool) { return {}; }
};

QUILLMAR_PENDING_STATE(VstEditorTargetState);
QUILLMAR_PENDING_STATE(VstEditorBridgeState);
QUILLMAR_PENDING_STATE(AiVoiceEngineManager);
QUILLMAR_PENDING_STATE(TranslationWorkerManager);
QUILLMAR_PENDING_STATE(AiSearchEngineManager);
#undef QUILLMAR_PENDING_STATE

// The instruments' output. It only remembers its device, so the preview can be kept on
// the same one.
class SynthMixerManager {
 public:
  struct OutputState {
    std::string device_name;  // empty: the system default
  };
  SynthMixerManager() = default;
  SynthMixerManager(const SynthMixerManager&) = delete;
  SynthMixerManager& operator=(const SynthMixerManager&) = delete;
  OutputState output_state() const {
    std::lock_guard lock(mutex_);
    return {device_name_};
  }
  Result<void> set_output_device(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    device_name_ = name.value_or("");
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::string device_name_;
};

// An event payload whose fields arrive with the subsystem that emits it.
#define QUILLMAR_PENDING_PAYLOAD(Name) \
  struct Name {};                      \
  inline void to_json(nlohmann::json& out, const Name&) { out = nlohmann::json::object(); }

QUILLMAR_PENDING_PAYLOAD(PluginScanProgressPayload)
QUILLMAR_PENDING_PAYLOAD(PluginScanFinishedPayload)
QUILLMAR_PENDING_PAYLOAD(VstEditorStatusPayload)
QUILLMAR_PENDING_PAYLOAD(AiVoiceProgressDto)
#undef QUILLMAR_PENDING_PAYLOAD

}  // namespace quillmar
