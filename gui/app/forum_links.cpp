#include "gui/app/forum_links.h"

#include <string>

#include "core/base/log.h"
#include "core/forum/forum_commands.h"
#include "gui/backend/backend_passthrough.h"

namespace quillmar::app {
namespace {

Result<void> refuse(std::string_view url) {
  const auto colon = url.find(':');
  const std::string scheme = colon == std::string_view::npos || colon > 16 ? "none" : std::string(url.substr(0, colon));
  log::record_app_event("forum.post_url_refused", {{"scheme", scheme}, {"length", std::to_string(url.size())}});
  return err(std::string(kForumPostRefused));
}

}  // namespace

Result<void> open_forum_post(std::string_view url) {
  if (!forum_commands::forum_post_url_openable(url)) return refuse(url);
  return backend::open_url_external(url);
}

Result<void> open_forum_post(std::string_view url, const platform::Launcher& launch) {
  if (!forum_commands::forum_post_url_openable(url)) return refuse(url);
  return backend::open_url_external(url, launch);
}

}  // namespace quillmar::app
