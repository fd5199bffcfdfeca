#pragma once
// Opening a file in a named application (by its identifier or its program's path) and
// finding an installed application by its identifier. The desktops this program runs on
// have no such facility: the Linux implementation answers APP_OPENER_UNAVAILABLE and finds
// nothing.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::platform {

inline constexpr std::string_view APP_OPENER_UNAVAILABLE = "此系统不能按应用程序标识打开文件";

class AppOpener {
 public:
  virtual ~AppOpener() = default;
  // Whether the opener ended successfully; an error when it could not be started.
  virtual Result<bool> open_with_bundle_id(std::string_view bundle_id, const std::string& file) = 0;
  virtual Result<bool> open_with_application(const std::string& application, const std::string& file) = 0;
  virtual std::optional<std::string> application_path(std::string_view bundle_id) = 0;
};

std::shared_ptr<AppOpener> linux_app_opener();

}  // namespace quillmar::platform
