#pragma once
// Which kind of machine the AI voice engines run on, as their platform rules ask it: an
// Apple-silicon Mac, an Intel Mac, a Linux x86-64 machine, or one the engines do not
// support. The build answers for itself (Linux x86-64 here, any other Linux unsupported);
// tests register a fake to see the answers of the other kinds.
#include <cstdint>
#include <memory>

namespace quillmar::platform {

enum class AiHostKind : std::uint8_t { AppleSilicon, IntelMac, LinuxX64, Unsupported };

class AiHost {
 public:
  virtual ~AiHost() = default;
  virtual AiHostKind kind() const = 0;
};

// This build's machine.
std::shared_ptr<const AiHost> system_ai_host();
// Replaces the host current_ai_host() answers; null restores the system's.
void register_ai_host(std::shared_ptr<const AiHost> host);
std::shared_ptr<const AiHost> current_ai_host();

class FakeAiHost final : public AiHost {
 public:
  explicit FakeAiHost(AiHostKind kind) : kind_(kind) {}
  AiHostKind kind() const override { return kind_; }

 private:
  AiHostKind kind_;
};

}  // namespace quillmar::platform
