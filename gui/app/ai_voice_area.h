#pragma once
// The application's part of the AI voice window beside `ai_voice::AiVoiceState`: the
// receivers of every background request the window started. Window-level ones sit here;
// each item's sit in `items`, kept parallel to the state's items (removing an item removes
// both, so a late answer of a removed item is discarded).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/waveform/waveform.h"
#include "gui/backend/backend_ai_voice.h"
#include "gui/backend/backend_daw_transfer_types.h"
#include "gui/backend/channel.h"
#include "gui/models/ai_voice_requests.h"

namespace quillmar::app {

struct AiVoiceItemJobs {
  std::optional<backend::Rx<Result<waveform::WaveformPeaks>>> reference_waveform_rx{};
  std::optional<backend::Rx<Result<waveform::WaveformPeaks>>> output_waveform_rx{};
  std::optional<backend::Rx<Result<waveform::WaveformPeaks>>> emotion_waveform_rx{};
  std::optional<backend::Rx<Result<std::string>>> generate_rx{};
  std::optional<backend::Rx<Result<std::string>>> transcribe_rx{};
  std::optional<backend::Rx<Result<backend::DawImportOutcome>>> daw_import_rx{};
};

using ImportRx = backend::Rx<Result<std::vector<std::string>>>;
using StatusRx = backend::Rx<Result<backend::AiVoiceModelStatus>>;

struct AiVoiceArea {
  std::optional<StatusRx> model_action_rx{};
  // The header's start or stop, apart from the cancel's stop above: (model id, start, answer).
  struct EngineAction {
    std::string model_id;
    bool start = true;
    StatusRx rx;
  };
  std::optional<EngineAction> engine_action{};
  std::optional<std::pair<std::size_t, ImportRx>> reference_import{};
  std::optional<std::pair<std::size_t, ImportRx>> emotion_import{};
  std::optional<std::pair<std::string, StatusRx>> status_check{};
  // A status read that failed is tried again at this time, not on the next frame.
  std::optional<std::chrono::steady_clock::time_point> status_retry_at{};
  std::vector<AiVoiceItemJobs> items{};
  std::vector<ai_voice::AiVoiceRequest> requests{};
  bool open_engine_picker = false;  // once, on the next drawing (the smoke test's screenshot)
};

}  // namespace quillmar::app
