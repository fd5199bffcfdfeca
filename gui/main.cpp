// Entry of the main program. The library window is not built yet: the program performs
// its start-up records so logs and the crash hook are in place, then ends.
#include <cstdio>
#include <optional>
#include <string>

#include "core/runtime/app_metadata.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "platform/thread_name.h"

namespace dlc = quillmar::diagnostic_log_commands;

int main() {
  quillmar::platform::set_current_thread_name("main");
  dlc::rotate_session_logs();
  if (auto hook = dlc::install_panic_hook(); !hook) {
    dlc::write_stderr("Quillmar crash log initialization failed: " + hook.error());
  } else {
    dlc::record_startup_phase("begin");
    dlc::record_startup_context(quillmar::app_metadata::app_version(), std::nullopt);
  }

  std::printf("Quillmar %s\n", quillmar::app_metadata::app_version().c_str());
  std::puts("The library window is not available in this build yet.");

  dlc::record_shutdown_exit(0, "no window available");
  dlc::flush_async_log_writer(std::chrono::seconds(5));
  return 0;
}
