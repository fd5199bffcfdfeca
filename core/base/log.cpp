#include "core/base/log.h"

#include <atomic>
#include <cstdio>

namespace quillmar::log {
namespace {

// Constant-initialised, so installing from another file's static start-up is safe.
std::atomic<void (*)(std::string_view)> g_write_stderr{nullptr};
std::atomic<void (*)(std::string_view, const Fields&)> g_record_app_event{nullptr};

}  // namespace

void write_stderr(std::string_view message) {
  if (auto sink = g_write_stderr.load(std::memory_order_acquire)) return sink(message);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void record_app_event(std::string_view event, const Fields& fields) {
  if (auto sink = g_record_app_event.load(std::memory_order_acquire)) sink(event, fields);
}

void install_sinks(Sinks sinks) {
  g_write_stderr.store(sinks.write_stderr, std::memory_order_release);
  g_record_app_event.store(sinks.record_app_event, std::memory_order_release);
}

}  // namespace quillmar::log
