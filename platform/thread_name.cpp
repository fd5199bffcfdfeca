#include "platform/thread_name.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>
#include <utility>

namespace quillmar::platform {
namespace {

thread_local std::optional<std::string> stored_name;
// The kernel's name as this thread last gave or read it: asking the kernel costs a system
// call, and diagnostic lines ask for every line.
thread_local std::optional<std::string> kernel_name_seen;

// The kernel keeps 16 bytes including the terminating zero.
constexpr std::size_t kKernelNameBytes = 15;

std::string kernel_name_prefix(const std::string& name) {
  std::string cut = name.substr(0, name.find('\0'));
  if (cut.size() <= kKernelNameBytes) return cut;
  std::size_t end = kKernelNameBytes;
  // Step back over continuation bytes so no character is split.
  while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80) --end;
  cut.resize(end);
  return cut;
}

bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace

void set_current_thread_name(std::string name) {
  std::string kernel_name = kernel_name_prefix(name);
  if (::pthread_setname_np(::pthread_self(), kernel_name.c_str()) == 0) {
    kernel_name_seen = std::move(kernel_name);
  } else {
    kernel_name_seen.reset();
  }
  stored_name = std::move(name);
}

std::string current_thread_name() {
  if (stored_name) return *stored_name;
  return is_main_thread() ? "main" : "unnamed";
}

void set_process_name(const std::string& name) {
  const std::string kernel_name = kernel_name_prefix(name);
  if (::prctl(PR_SET_NAME, kernel_name.c_str(), 0, 0, 0) == 0) {
    kernel_name_seen = kernel_name;
  } else {
    kernel_name_seen.reset();
  }
}

std::string system_thread_name() {
  if (kernel_name_seen) return *kernel_name_seen;
  char buffer[kKernelNameBytes + 1] = {};
  if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) != 0) return {};
  kernel_name_seen = buffer;
  return *kernel_name_seen;
}

}  // namespace quillmar::platform
