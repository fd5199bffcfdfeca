#pragma once
// The shared state and event records of subsystems that have not landed yet: the editing
// applications' routes, detectors, installers and installed checks. The application handle already
// manages and emits them, so the handle's contract is tested now; each type moves to its
// subsystem's folder, with its fields, when that subsystem is built.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar {

// A state object shared through the application handle; it guards its own state.
#define QUILLMAR_PENDING_STATE(Name)    \
  class Name {                          \
   public:                              \
    Name() = default;                   \
    Name(const Name&) = delete;         \
    Name& operator=(const Name&) = delete; \
  }

// The runtime on which the account, update and online requests run.
QUILLMAR_PENDING_STATE(OnlineServicesRuntime);
#undef QUILLMAR_PENDING_STATE

// An open MIDI input of the instrument views.
struct MidiInputConnection {};

// The editing applications a transfer reaches. Each target's route, detector, installer
// and installed check arrive with that target's own work; until then every target is known
// but never running, nothing is installed, and the window shows the target greyed with
// DAW_TARGET_NOT_READY. The detectors answer with the JSON form of the session record
// their target will report.
namespace daw_targets {
inline constexpr std::string_view DAW_TARGET_NOT_READY = "DAW 传输尚未就绪";
}  // namespace daw_targets


}  // namespace quillmar
