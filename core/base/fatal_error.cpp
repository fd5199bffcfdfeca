#include "core/base/fatal_error.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

namespace quillmar {
namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<FatalErrorHook>& hook_slot() {
  static std::shared_ptr<FatalErrorHook> slot;
  return slot;
}

// True until this thread is inside the hook. Set to true from the start, so that it lives in
// initialised thread-local data: a program whose only thread-local is one zero-initialised
// byte was linked (binutils 2.40) with that byte just below a page-aligned writable segment,
// a page the loader then failed to protect ("cannot apply additional memory protection after
// relocation"), and the program could not start.
thread_local bool hook_may_run = true;

[[noreturn]] void run_hook_and_abort(const FatalErrorInfo& info) {
  std::shared_ptr<FatalErrorHook> hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  // A fault inside the hook must not recurse into it.
  if (hook_may_run) {
    hook_may_run = false;
    if (hook && *hook) {
      try {
        (*hook)(info);
      } catch (...) {
      }
    } else {
      std::fprintf(stderr, "fatal error at %s:%u: %s\n", info.file.c_str(), info.line,
                   info.message ? info.message->c_str() : "non-string panic payload");
    }
  }
  std::fflush(stderr);
  std::abort();
}

}  // namespace

FatalErrorHook set_fatal_error_hook(FatalErrorHook hook) {
  auto next = std::make_shared<FatalErrorHook>(std::move(hook));
  std::lock_guard lock(hook_mutex());
  auto previous = std::move(hook_slot());
  hook_slot() = std::move(next);
  return previous ? std::move(*previous) : FatalErrorHook{};
}

void fatal_error(std::string_view message, std::source_location where) {
  run_hook_and_abort(FatalErrorInfo{std::string(message), where.file_name(), where.line()});
}

void fatal_error_without_message(std::source_location where) {
  run_hook_and_abort(FatalErrorInfo{std::nullopt, where.file_name(), where.line()});
}

void route_terminate_through_fatal_error() {
  std::set_terminate([] {
    FatalErrorInfo info{std::nullopt, "unknown", 0};
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        info.message = e.what();
      } catch (...) {
      }
    } else {
      info.message = "terminate called without an active exception";
    }
    run_hook_and_abort(info);
  });
}

}  // namespace quillmar
