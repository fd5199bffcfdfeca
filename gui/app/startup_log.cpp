/*
 * Writes one trace line per call: the overload without a clock passes a fresh system steady clock
 * to the other, which puts step and elapsed time ahead of the caller's fields.
 */
#include "gui/app/startup_log.h"

#include <string>

#include "core/diagnostics/diagnostic_log_commands.h"

namespace quillmar::app {

void record_startup_step(std::chrono::steady_clock::time_point started_at, std::string_view step,
                         const log::Fields& fields) {
  record_startup_step(clock::SystemSteadyClock{}, started_at, step, fields);
}

void record_startup_step(const clock::SteadyClock& clock, std::chrono::steady_clock::time_point started_at,
                         std::string_view step, const log::Fields& fields) {
  log::Fields line;
  // Two more than the caller's fields, for the step and the elapsed time.
  line.reserve(fields.size() + 2);
  line.emplace_back("step", std::string(step));
  line.emplace_back("elapsed_ms", std::to_string(clock::whole_ms(clock.now() - started_at)));
  line.insert(line.end(), fields.begin(), fields.end());
  diagnostic_log_commands::record_app_event("startup.step", line);
}

}  // namespace quillmar::app
