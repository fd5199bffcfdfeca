#pragma once
// What the AI voice and AI translation settings pages keep in the application: the one
// model download, browser plan or manual install the program runs at a time (its
// receivers, feature, page of origin and the plan waiting for its pack), the pages'
// message lines, the engines' status blocks, the AI data maintenance task and its key, the
// translation page's fields, and the download bars' eased fractions.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "gui/backend/backend_model_packs.h"
#include "gui/backend/channel.h"
#include "gui/models/ai_settings.h"
#include "platform/folder_chooser.h"

namespace quillmar::app {

struct AiSettingsArea {
  // ---- the download, plan or manual install under way (one in the program) ----
  std::optional<backend::Rx<Result<void>>> model_download_rx{};
  std::optional<backend::Rx<Result<model_download::ManualDownloadPlan>>> model_plan_rx{};
  std::optional<std::string> model_download_feature{};
  std::optional<std::string> model_download_origin{};  // "voice" or "translation"
  std::optional<model_download::ManualDownloadPlan> manual_plan{};
  bool manual_install_mode = false;
  bool manual_browser_mode = false;

  // ---- the pages' message lines ----
  std::optional<std::string> ai_voice_page_status{};
  std::optional<std::string> translate_page_status{};

  // ---- the engines ----
  ai_settings::EngineStatusBlock voxcpm_status{};
  ai_settings::EngineStatusBlock voxcpm_mps_status{};
  ai_settings::EngineStatusBlock qwen3tts_status{};
  ai_settings::EngineStatusBlock indextts2_status{};
  ai_settings::EngineStatusBlock sensevoice_status{};
  ai_settings::EngineStatusBlock translate_status{};
  bool ai_voice_page_refreshed = false;

  // ---- AI data maintenance: deleting a model, clearing AI data, moving a model folder ----
  std::optional<backend::Rx<Result<void>>> ai_maintenance_rx{};
  // A model id, "translate", "all", or "migrate:" and a model id.
  std::optional<std::string> ai_maintenance_key{};
  // The folder question of a confirmed folder move, and the model it moves.
  std::optional<Receiver<platform::FolderChoice>> migrate_folder_question{};
  std::string migrate_model_id{};

  // ---- the translation page ----
  bool translate_settings_loaded = false;
  bool translate_settings_requested = false;
  std::string translate_source_display = "English";
  std::string translate_target_display = "中文";
  std::string translate_batch_text{};

  // ---- the download bars: the fraction shown per feature and the last bar frame ----
  std::map<std::string, double> bar_fractions{};
  std::optional<std::chrono::steady_clock::time_point> last_bar_frame{};

  // The screenshot runs' start of a download or manual install (QUILLMAR_TEST_AI_DOWNLOAD)
  // has been looked at.
  bool test_download_started = false;
};

}  // namespace quillmar::app
