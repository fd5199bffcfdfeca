#pragma once
// Inter-application events addressed to an editing application (Logic Pro's spot, Pro
// Tools' spot): each event is built as data (class, id, target, keyword/type/bytes
// parameters in order, send mode, reply time-out) and handed to the platform, which sends
// it and returns the reply's error number and text. No desktop here carries such events:
// the Linux implementation answers that the target is not running (-600, "process not
// found"), for the permission check too. The fake records every event and replies as
// scripted.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace quillmar::platform {

// Four-character codes are kept as their four letters.
struct AppleEventDescriptor {
  std::string type{};   // "kpid" (a process id), "sign" (an application signature)
  std::string bytes{};  // host byte order
  bool operator==(const AppleEventDescriptor&) const = default;
};

struct AppleEventParameter {
  std::string keyword{};
  std::string type{};
  std::string bytes{};
  // The fields of a record parameter (type "reco"), in order; its bytes stay empty.
  std::vector<AppleEventParameter> fields{};
  bool operator==(const AppleEventParameter&) const = default;
};

struct AppleEvent {
  std::string event_class{};
  std::string event_id{};
  AppleEventDescriptor target{};
  std::vector<AppleEventParameter> parameters{};
  std::int32_t send_mode = 0;
  std::int64_t timeout_ticks = 0;
  bool operator==(const AppleEvent&) const = default;
};

struct AppleEventReply {
  std::optional<std::int32_t> errn{};
  std::optional<std::string> errs{};
};

inline constexpr std::int32_t APPLE_EVENT_PROCESS_NOT_FOUND = -600;

class AppleEvents {
 public:
  virtual ~AppleEvents() = default;
  // The system's answer (0: allowed) to whether events of this class and id may be sent
  // to `target`, asking the user when needed.
  virtual std::int32_t determine_permission(const AppleEventDescriptor& target, const std::string& event_class,
                                            const std::string& event_id, bool ask_user) = 0;
  // The reply, or the send's error code.
  virtual std::expected<AppleEventReply, std::int32_t> send(const AppleEvent& event) = 0;
  // The 80-byte file reference the events carry for a file, or why none can be made.
  virtual Result<std::string> file_reference(const std::string& path) = 0;
};

std::shared_ptr<AppleEvents> linux_apple_events();

class FakeAppleEvents final : public AppleEvents {
 public:
  std::int32_t permission = 0;
  std::vector<AppleEvent> sent{};
  std::vector<std::pair<AppleEventDescriptor, std::string>> permission_asks{};  // target, class+id
  std::expected<AppleEventReply, std::int32_t> reply = AppleEventReply{};
  std::int32_t determine_permission(const AppleEventDescriptor& target, const std::string& event_class,
                                    const std::string& event_id, bool) override {
    permission_asks.emplace_back(target, event_class + event_id);
    return permission;
  }
  std::expected<AppleEventReply, std::int32_t> send(const AppleEvent& event) override {
    sent.push_back(event);
    return reply;
  }
  // The path's bytes, zero-padded (or cut) to 80.
  Result<std::string> file_reference(const std::string& path) override {
    std::string out = path.substr(0, 80);
    out.resize(80, '\0');
    return out;
  }
};

}  // namespace quillmar::platform
