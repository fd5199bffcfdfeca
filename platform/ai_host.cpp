/*
 * Keeps one replaceable host behind a mutex: registering swaps it, and a lookup copies it out or
 * falls back to the build's own host.
 */
#include "platform/ai_host.h"

#include <mutex>
#include <utility>

namespace quillmar::platform {
namespace {

class SystemAiHost final : public AiHost {
 public:
  AiHostKind kind() const override {
#if defined(__linux__) && defined(__x86_64__)
    return AiHostKind::LinuxX64;
#else
    return AiHostKind::Unsupported;
#endif
  }
};

std::mutex& registry_lock() {
  // Function-local, so the lock is constructed on first use, even by a caller running during
  // static initialisation.
  static std::mutex lock;
  return lock;
}
std::shared_ptr<const AiHost>& registered() {
  static std::shared_ptr<const AiHost> host;
  return host;
}

}  // namespace

std::shared_ptr<const AiHost> system_ai_host() {
  static const std::shared_ptr<const AiHost> host = std::make_shared<SystemAiHost>();
  return host;
}

void register_ai_host(std::shared_ptr<const AiHost> host) {
  std::lock_guard lock(registry_lock());
  registered() = std::move(host);
}

std::shared_ptr<const AiHost> current_ai_host() {
  std::lock_guard lock(registry_lock());
  // The copy is made under the lock and keeps its host alive after a later registration.
  return registered() ? registered() : system_ai_host();
}

}  // namespace quillmar::platform
