/*
 * Answers through one shared, stateless object whose calls fail at once, whatever their arguments.
 */
#include "platform/apple_events.h"

namespace quillmar::platform {
namespace {

class NoAppleEvents final : public AppleEvents {
 public:
  std::int32_t determine_permission(const AppleEventDescriptor&, const std::string&, const std::string&, bool) override {
    // Returned as a plain status, where 0 would mean allowed; send carries the same -600 as the
    // error side of its expected.
    return APPLE_EVENT_PROCESS_NOT_FOUND;
  }
  std::expected<AppleEventReply, std::int32_t> send(const AppleEvent&) override {
    return std::unexpected(APPLE_EVENT_PROCESS_NOT_FOUND);
  }
  Result<std::string> file_reference(const std::string&) override {
    return err(std::string("file references are not available on this system"));
  }
};

}  // namespace

std::shared_ptr<AppleEvents> linux_apple_events() {
  static const auto events = std::make_shared<NoAppleEvents>();
  return events;
}

}  // namespace quillmar::platform
