#pragma once
// Opening a community notification's post: the address comes from the service as it was
// sent, so only an "https://" one is handed to the desktop's opener (one argument, no
// shell); anything else is refused, and the refusal is logged without the address.
#include <string_view>

#include "core/base/result.h"
#include "platform/reveal.h"

namespace quillmar::app {

inline constexpr std::string_view kForumPostRefused = "无法打开帖子：地址不是 https:// 链接";

Result<void> open_forum_post(std::string_view url);
// The same with the process launcher given (tests record the command instead).
Result<void> open_forum_post(std::string_view url, const platform::Launcher& launch);

}  // namespace quillmar::app
