#include "gui/app/program_entry.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/db/app_db.h"
#include "core/db/files.h"
#include "core/db/library_check.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/runtime/app_metadata.h"
#include "core/runtime/process_utils.h"
#include "core/translate/search_translation.h"
#include "core/updates/update_health.h"
#include "core/updates/watchdog.h"
#include "gui/app/app_frame_target.h"
#include "gui/app/appearance_startup.h"
#include "gui/app/debug_switches.h"
#include "gui/app/window_shell.h"
#include "gui/backend/request.h"
#include "platform/audio_output.h"
#include "platform/thread_name.h"

#ifdef QUILLMAR_TEST_HOOKS
#include <execinfo.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace quillmar::app {
namespace {

namespace dlc = diagnostic_log_commands;
using namespace std::chrono_literals;

constexpr const char* kUsage =
    "usage: Quillmar [--help | --version]\n"
    "       Quillmar --quillmar-update-watchdog <state file>\n"
    "       Quillmar --quillmar-update-watchdog-force-rollback <state file>\n"
    "\n"
    "Without arguments Quillmar opens the library window.\n";

// What the command line asks for besides the window and the watchdog: the status to exit
// with at once, or nothing.
std::optional<int> answer_information_flags(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::nullopt;
  const std::string& first = arguments[0];
  if (first == app_update::WATCHDOG_FLAG || first == app_update::WATCHDOG_FORCE_ROLLBACK_FLAG) return std::nullopt;
  if (arguments.size() == 1 && first == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (arguments.size() == 1 && first == "--version") {
    std::printf("Quillmar %s\n", app_metadata::app_version().c_str());
    return 0;
  }
  std::fprintf(stderr, "Quillmar: unknown argument \"%s\"\n%s", first.c_str(), kUsage);
  return 2;
}

#ifdef QUILLMAR_TEST_HOOKS
// Test builds say where a crash happened on stderr, which the journeys keep: a crash
// seen once in a long run is otherwise gone with its process. The frames are printed as
// module offsets, for addr2line.
void print_crash_trace(int signal_number) {
  char thread[17] = {};
  (void)::prctl(PR_GET_NAME, thread);
  char header[128];
  const int length = std::snprintf(header, sizeof header, "\n[Quillmar] fatal signal %d on thread \"%s\"; backtrace:\n",
                                   signal_number, thread);
  if (length > 0) (void)!::write(STDERR_FILENO, header, static_cast<std::size_t>(length));
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void install_crash_trace() {
  void* warm[1];
  (void)::backtrace(warm, 1);  // loads libgcc now, not inside the handler
  for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(signal_number, print_crash_trace);
}
#endif

void prepare_logs() {
  dlc::rotate_session_logs();
  if (auto hook = dlc::install_panic_hook(); !hook) {
    dlc::write_stderr("Quillmar crash log initialization failed: " + hook.error());
    return;
  }
  dlc::record_startup_phase("begin");
  dlc::record_startup_context(app_metadata::app_version(), std::nullopt);
}

// The backend's threads end once it is dropped (a running import at its next file after
// the close cancelled it); returning from main first would tear down the libraries they
// still use. Bounded, so a thread stuck in a slow call cannot hold the exit for long.
// Says whether they all ended.
bool wait_for_backend_threads(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (backend::live_worker_count() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      dlc::write_stderr("[Quillmar][shutdown] background threads still running at exit: " +
                        std::to_string(backend::live_worker_count()));
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

int finish(int code, const std::string& reason) {
  dlc::record_shutdown_exit(code, reason);
  dlc::flush_async_log_writer(5s);
  return code;
}

std::unique_ptr<SharedQuillmarApp> create_shared_app(backend::Repaint repaint,
                                                     std::shared_ptr<const clock::SteadyClock> clock,
                                                     ToolkitHooks fonts) {
  SharedAppOptions options;
  // A stranger's log beside the library is read against the whole file on a worker, the
  // window saying so, before anything else reads the library.
  options.library_needs_check = [] {
    auto path = db::default_startup_database_path();
    return path && db::library_needs_whole_file_check(*path);
  };
  options.check_library = [] {
    if (auto path = db::default_startup_database_path()) (void)db::check_library_file(*path);
  };
  options.upgrade_plan = [] { return db::AppDb::default_database_upgrade_plan(); };
  options.run_upgrade = upgrade_runner();
  options.build_app = [repaint, clock, fonts] { return build_app_frame_target(repaint, clock, fonts); };
  options.acknowledge_health = [] { return app_update::acknowledge_app_update_health(); };
  options.clock = clock;
  // As the fonts are baked for it: the user configuration's choice, else the desktop's.
  options.saved_language = [] { return expected_interface_language(default_config_dir(), process_env); };
  auto shared = std::make_unique<SharedQuillmarApp>(std::move(options));
  dlc::record_startup_phase("setup_app_done");
  // The search's word dictionary loads beside the window; searches run untranslated
  // until it is there.
  translate_commands::start_search_translation_dict_load();
  return shared;
}

}  // namespace

int run_quillmar(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  if (auto status = answer_information_flags(arguments)) return *status;
  // A write to a helper that has ended fails with EPIPE, which its caller reports, rather
  // than ending the program; children start with the default again (process_utils).
  std::signal(SIGPIPE, SIG_IGN);
  // Before the first thread (the log writer's) starts.
  platform::prepare_audio_environment();
#ifdef QUILLMAR_TEST_HOOKS
  install_crash_trace();
#endif
  // ps and top name the process after its main thread; its log lines keep "main".
  platform::set_process_name("Quillmar");
  prepare_logs();

  auto watchdog = app_update::run_app_update_watchdog_command(arguments);
  if (!watchdog) {
    dlc::record_shutdown_exit(1, "update watchdog failed: " + watchdog.error());
    dlc::write_stderr("Quillmar update watchdog failed: " + watchdog.error());
    dlc::flush_async_log_writer(5s);
    std::exit(1);
  }
  if (*watchdog == app_update::WatchdogCommand::completed) return finish(0, "update watchdog completed");

  if (auto ran = run_window(create_shared_app); !ran) {
    dlc::write_stderr("Quillmar window failed: " + ran.error());
    return finish(1, "SDL/OpenGL: " + ran.error());
  }
  const bool threads_ended = wait_for_backend_threads(10s);
  // What the window's parts did not end themselves (a helper still starting for a hung
  // plug-in, what a helper left in its group) ends with it.
  process_utils::end_child_groups();
  const int code = finish(0, "window closed");
  if (!threads_ended) {
    // A thread still running would meet the libraries' teardown (OpenSSL's, the log's) on
    // its next line: the process ends without it. The library and the logs are written.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace quillmar::app
