#pragma once
// daw-import.log: events of the transfers to editing applications (the Pro Tools client,
// the companion bridges and the transfer jobs) kept apart from the event log, and the
// short error categories those routes put into their events so failures can be counted.
#include <cstdint>
#include <string_view>

#include "core/diagnostics/diagnostic_log_commands.h"

namespace quillmar::diagnostic_log_commands {

inline constexpr std::string_view DAW_IMPORT_LOG_FILE_NAME = "daw-import.log";
inline constexpr std::uint64_t DAW_IMPORT_LOG_LIMIT_BYTES = 2'097'152;

// Formats the event like record_app_event, keeps it in the ring of recent lines and queues
// it for daw-import.log (never app-events.log). Without a usable DiagnosticLogs folder the
// event is dropped silently.
void record_daw_import_event(std::string_view event, const Fields& fields);

// One of "timeout", "permission", "daw_not_running", "connection", "source_file" or
// "backend_error", from English (any letter case) or Chinese keywords; the first keyword
// found in a fixed order decides.
std::string_view daw_import_error_category(std::string_view error);

}  // namespace quillmar::diagnostic_log_commands
