#pragma once
// One line of the start-up trace: the application event "startup.step" with the step's
// name and the whole milliseconds since start-up began, then the step's own fields.
#include <chrono>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/log.h"

namespace quillmar::app {

// Elapsed time on the steady clock.
void record_startup_step(std::chrono::steady_clock::time_point started_at, std::string_view step,
                         const log::Fields& fields = {});
// Elapsed time on `clock` (tests drive theirs by hand).
void record_startup_step(const clock::SteadyClock& clock, std::chrono::steady_clock::time_point started_at,
                         std::string_view step, const log::Fields& fields = {});

}  // namespace quillmar::app
