#pragma once
// The logging entry points every floor may call: a line on stderr and a structured app
// event. The diagnostics floor installs the real writers (stderr mirror, app-events.log)
// when it is linked in; without it a stderr line is still written and an event is
// dropped. Kept free of fmt and the writer's own headers so any file can include it.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::log {

using Fields = std::vector<std::pair<std::string, std::string>>;

// One line on stderr (a line feed is added).
void write_stderr(std::string_view message);

// One structured event for the app-events log.
void record_app_event(std::string_view event, const Fields& fields);

struct Sinks {
  void (*write_stderr)(std::string_view message) = nullptr;
  void (*record_app_event)(std::string_view event, const Fields& fields) = nullptr;
};

// Installs the writers; called once by the diagnostics floor during static start-up.
void install_sinks(Sinks sinks);

}  // namespace quillmar::log
