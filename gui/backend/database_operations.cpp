#include "gui/backend/database_operations.h"

#include <fmt/format.h>

#include <chrono>

#include "core/base/clock.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/folder_watch/watch_manager.h"
#include "core/roots/portable_path_resolver.h"
#include "core/runtime/app_runtime.h"
#include "gui/backend/backend_messages.h"

namespace quillmar::backend {

namespace dlc = diagnostic_log_commands;
namespace msg = messages;

void record_database_named_event(std::string_view event, std::uint64_t operation_id, std::string_view action,
                                 const std::vector<std::pair<std::string, std::string>>& fields) {
  dlc::Fields all;
  all.reserve(fields.size() + 2);
  all.emplace_back("operation_id", std::to_string(operation_id));
  all.emplace_back("action", std::string(action));
  for (const auto& [key, value] : fields) all.emplace_back(key, value);
  dlc::record_app_event(event, all);
}

void refresh_database_path_runtime_logged(const app_runtime::AppHandle& app, const db::AppDb& db,
                                          portable_paths::PortablePathResolver& resolver) {
  const auto begin = std::chrono::steady_clock::now();
  if (auto found = resolver.discover_for_database(db); !found) {
    dlc::write_stderr(fmt::format(fmt::runtime(msg::PORTABLE_DISCOVERY_FAILED), found.error()));
  }
  const auto portable_done = std::chrono::steady_clock::now();
  if (auto refreshed = folder_watch::refresh(app, db); !refreshed) {
    dlc::write_stderr(fmt::format(fmt::runtime(msg::FOLDER_WATCH_REFRESH_FAILED), refreshed.error()));
  }
  const auto done = std::chrono::steady_clock::now();
  dlc::write_stderr(fmt::format(fmt::runtime(msg::DATABASE_RUNTIME_REFRESH_LINE), msg::GUI_DIAGNOSTIC_TAG,
                                clock::whole_ms(portable_done - begin), clock::whole_ms(done - portable_done),
                                clock::whole_ms(done - begin)));
}

}  // namespace quillmar::backend
