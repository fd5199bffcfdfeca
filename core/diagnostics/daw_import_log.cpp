/*
 * Turns transfer events into log lines and sorts error texts into a few countable categories. An
 * event passes through the ring of recent lines and then the queue of the asynchronous writer,
 * while the category lookup is an ordered table scan that keeps no state.
 */
#include "core/diagnostics/daw_import_log.h"

#include <array>
#include <string>
#include <utility>

#include "core/base/text.h"

namespace quillmar::diagnostic_log_commands {

void record_daw_import_event(std::string_view event, const Fields& fields) {
  auto dir = diagnostic_logs_dir();
  if (!dir) return;
  std::string line = format_structured_event(unix_micros_now(), event, fields);
  // Has to come before the append, which moves the line's text away.
  remember_recent_event(line);
  append_log_line_async(*dir / DAW_IMPORT_LOG_FILE_NAME, std::move(line), DAW_IMPORT_LOG_LIMIT_BYTES);
}

std::string_view daw_import_error_category(std::string_view error) {
  // Order matters: "连接超时" is a time-out, and "disconnected" a connection problem only
  // when nothing earlier matched.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kKeywords{{
      {"timeout", "timeout"},
      {"timed out", "timeout"},
      {"超时", "timeout"},
      {"permission", "permission"},
      {"automation", "permission"},
      {"权限", "permission"},
      {"自动化", "permission"},
      {"not running", "daw_not_running"},
      {"未运行", "daw_not_running"},
      {"connection", "connection"},
      {"connect", "connection"},
      {"连接", "connection"},
      {"文件", "source_file"},
      {"音频", "source_file"},
  }};
  // Only ASCII letters are changed, so the bytes of the Chinese keywords still match.
  const std::string lower = text::ascii_lowercase(error);
  for (const auto& [keyword, category] : kKeywords) {
    if (lower.find(keyword) != std::string::npos) return category;
  }
  return "backend_error";
}

}  // namespace quillmar::diagnostic_log_commands
