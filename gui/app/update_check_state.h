#pragma once
// What the window keeps of the update check: the start-up and the manual request in
// flight, the about page's notice, the last answer, the announcement waiting for a free
// moment, and the versions already announced (read once per run from the history file).
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "gui/backend/backend_update_info.h"
#include "gui/backend/channel.h"

namespace quillmar::app {

struct UpdateCheckArea {
  std::optional<backend::Rx<Result<backend::UpdateInfo>>> startup_update_rx{};
  bool startup_update_requested = false;
  std::optional<backend::Rx<Result<backend::UpdateInfo>>> update_check_rx{};
  std::optional<std::string> update_status{};
  std::optional<backend::UpdateInfo> last_update_info{};
  std::optional<backend::UpdateInfo> pending_update_prompt{};
  // Newest first, trimmed and lower-cased, at most 20.
  std::vector<std::string> prompted_update_versions{};
  bool prompt_history_loaded = false;
};

}  // namespace quillmar::app
