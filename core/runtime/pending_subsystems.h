#pragma once
// The shared state and event records of subsystems that have not landed yet: the plug-in
// rack, the instruments' mixer, the AI voice and translation workers and similarity search. The application handle already manages and emits them, so
// the handle's contract is tested now; each type moves to its subsystem's folder, with its
// fields, when that subsystem is built.
#include <nlohmann/json.hpp>

namespace quillmar {

// A state object shared through the application handle; it guards its own state.
#define QUILLMAR_PENDING_STATE(Name)    \
  class Name {                          \
   public:                              \
    Name() = default;                   \
    Name(const Name&) = delete;         \
    Name& operator=(const Name&) = delete; \
  }

QUILLMAR_PENDING_STATE(DspRackManager);
QUILLMAR_PENDING_STATE(VstEditorTargetState);
QUILLMAR_PENDING_STATE(VstEditorBridgeState);
QUILLMAR_PENDING_STATE(SynthMixerManager);
QUILLMAR_PENDING_STATE(AiVoiceEngineManager);
QUILLMAR_PENDING_STATE(TranslationWorkerManager);
QUILLMAR_PENDING_STATE(AiSearchEngineManager);
#undef QUILLMAR_PENDING_STATE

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
