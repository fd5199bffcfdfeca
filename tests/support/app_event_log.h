#pragma once
// Reading back what the diagnostics wrote to the app event log of the current home.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::testing {

// The diagnostic logs folder; not finding it is a test failure.
std::filesystem::path diagnostic_logs_folder();

// Every line of app-events.log once the log writer has caught up.
std::vector<std::string> app_event_lines();

// The lines of the events named `name`.
std::vector<std::string> app_event_lines(std::string_view name);

// The key="value" pairs after " event=<name> " of every event of that name, in log order.
using AppEventFields = std::vector<std::pair<std::string, std::string>>;
std::vector<AppEventFields> app_events(std::string_view name);
// The same for the events of daw-import.log.
std::vector<AppEventFields> daw_import_events(std::string_view name);

// The keys of an event, in order; the value of its first field `key`, else "<absent>".
std::vector<std::string> event_keys(const AppEventFields& fields);
std::string event_field(const AppEventFields& fields, std::string_view key);

}  // namespace quillmar::testing
