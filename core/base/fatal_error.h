#pragma once
// Fatal programming errors (a state type that was never registered, a second await of a
// finished job, ...): the installed hook records the crash, then the process ends.
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace quillmar {

struct FatalErrorInfo {
  // The message; absent when what failed carried no text (an unknown exception).
  std::optional<std::string> message;
  std::string file;
  unsigned line = 0;
};

using FatalErrorHook = std::function<void(const FatalErrorInfo&)>;

// Replaces the hook; returns the previous one (empty when none was installed).
FatalErrorHook set_fatal_error_hook(FatalErrorHook hook);

// Runs the hook on the calling thread and ends the process.
[[noreturn]] void fatal_error(std::string_view message,
                              std::source_location where = std::source_location::current());

// The same for a failure that has no text.
[[noreturn]] void fatal_error_without_message(
    std::source_location where = std::source_location::current());

// Routes std::terminate (an exception escaping a thread, for instance) through the hook.
void route_terminate_through_fatal_error();

}  // namespace quillmar
