/*
 * Hands out one shared, stateless opener whose open calls fail with the same text, whatever their
 * arguments.
 */
#include "platform/app_opener.h"

#include "core/base/user_text.h"

namespace quillmar::platform {
namespace {

class UnavailableOpener final : public AppOpener {
 public:
  Result<bool> open_with_bundle_id(std::string_view, const std::string&) override {
    return err(user_text::say(APP_OPENER_UNAVAILABLE));
  }
  Result<bool> open_with_application(const std::string&, const std::string&) override {
    return err(user_text::say(APP_OPENER_UNAVAILABLE));
  }
  // An empty optional means not found and carries no error text, so callers must test it before
  // use.
  std::optional<std::string> application_path(std::string_view) override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<AppOpener> linux_app_opener() {
  static const auto opener = std::make_shared<UnavailableOpener>();
  return opener;
}

}  // namespace quillmar::platform
