#pragma once
// The plug-in rack's event records and shared state.
#include <nlohmann/json.hpp>

namespace quillmar {

// Event payload; its fields arrive with the module that emits it.
struct PluginScanProgressPayload {};

inline void to_json(nlohmann::json& out, const PluginScanProgressPayload&) { out = nlohmann::json::object(); }

// Event payload; its fields arrive with the module that emits it.
struct PluginScanFinishedPayload {};

inline void to_json(nlohmann::json& out, const PluginScanFinishedPayload&) { out = nlohmann::json::object(); }

// Event payload; its fields arrive with the module that emits it.
struct VstEditorStatusPayload {};

inline void to_json(nlohmann::json& out, const VstEditorStatusPayload&) { out = nlohmann::json::object(); }

// Shared through the application handle and guards its own state; the module fills it in.
class DspRackManager {
 public:
  DspRackManager() = default;
  DspRackManager(const DspRackManager&) = delete;
  DspRackManager& operator=(const DspRackManager&) = delete;
};

// Shared through the application handle and guards its own state; the module fills it in.
class VstEditorTargetState {
 public:
  VstEditorTargetState() = default;
  VstEditorTargetState(const VstEditorTargetState&) = delete;
  VstEditorTargetState& operator=(const VstEditorTargetState&) = delete;
};

// Shared through the application handle and guards its own state; the module fills it in.
class VstEditorBridgeState {
 public:
  VstEditorBridgeState() = default;
  VstEditorBridgeState(const VstEditorBridgeState&) = delete;
  VstEditorBridgeState& operator=(const VstEditorBridgeState&) = delete;
};

}  // namespace quillmar
