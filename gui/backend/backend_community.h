#pragma once
// The community requests of the window: feedback, theme shares, the notification list and
// marking it read, each one core call on a worker that answers once on a capacity-one
// channel and asks for a frame when the answer was delivered; and the file questions of
// the feedback and theme-share forms, posted to the in-app file dialog (the GUI thread
// never waits on it: the answer arrives on the returned receiver).
#include "core/forum/forum_commands.h"

namespace quillmar::backend {

using forum_commands::ForumFile;
using forum_commands::ForumNotificationItem;
using forum_commands::ForumNotificationList;
using forum_commands::ForumSubmitRequest;
using forum_commands::ForumSubmitResult;
using forum_commands::ThemeShareRequest;

}  // namespace quillmar::backend
