// The community notifications: the list fetched at most once a minute while signed in,
// marked read once the feedback page is open with unread ones, a failed mark-read fetching
// again at once; the unread count feeds the settings navigation and the toolbar.
#include <algorithm>
#include <utility>

#include "gui/app/community_page.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {

namespace {

void mark_items_read(ForumNotificationState& n) {
  for (auto& item : n.items) {
    if (!item.read_at) item.read_at = "read";
  }
}

void forget_signed_out(ForumNotificationState& n) {
  if (!n.list_rx && !n.mark_rx && n.items.empty() && !n.status && n.unread_count == 0) return;
  // A late answer of a dropped request goes with its channel.
  n.list_rx.reset();
  n.mark_rx.reset();
  n.items.clear();
  n.status.reset();
  n.last_fetch.reset();
  n.unread_count = 0;
}

void take_list(QuillmarApp& app, FrameContext& frame) {
  ForumNotificationState& n = app.community.notifications;
  if (!n.list_rx) return;
  auto answer = n.list_rx->try_recv();
  if (!answer && answer.error() == RecvError::Empty) return;
  n.list_rx.reset();
  n.last_fetch = frame.now;
  Result<backend::ForumNotificationList> result =
      answer ? std::move(*answer)
             : Result<backend::ForumNotificationList>(err(i18n::translate("加载社区通知任务意外结束")));
  if (!result) {
    // An error that came while the page was closed is not shown later.
    if (feedback_page_open(app)) n.status = i18n::tf("加载社区通知失败：{}", {i18n::translate_filled(result.error())});
    return;
  }
  n.unread_count = static_cast<std::uint64_t>(std::max<std::int64_t>(result->unread_count, 0));
  n.items = std::move(result->notifications);
  n.status.reset();
}

void take_mark_read(ForumNotificationState& n) {
  if (!n.mark_rx) return;
  auto answer = n.mark_rx->try_recv();
  if (!answer && answer.error() == RecvError::Empty) return;
  n.mark_rx.reset();
  if (answer && *answer) {
    n.unread_count = 0;
    mark_items_read(n);
  } else {
    // The service's own state comes back with the fetch of this same frame.
    n.last_fetch.reset();
  }
}

void mark_read_when_shown(QuillmarApp& app) {
  ForumNotificationState& n = app.community.notifications;
  if (!feedback_page_open(app) || n.unread_count == 0 || n.mark_rx || !app.backend) return;
  n.unread_count = 0;
  mark_items_read(n);
  n.mark_rx = app.backend->spawn_mark_forum_notifications_read(app.backend->core().repaint);
}

void fetch_when_due(QuillmarApp& app, FrameContext& frame) {
  ForumNotificationState& n = app.community.notifications;
  if (n.list_rx) return;
  const bool due = !n.last_fetch || frame.now - *n.last_fetch >= kNotificationFetchInterval;
  if (due) {
    if (app.backend) n.list_rx = app.backend->spawn_list_forum_notifications(app.backend->core().repaint);
    return;
  }
  frame.repaint.request_repaint_after(std::chrono::duration_cast<std::chrono::milliseconds>(
      kNotificationFetchInterval - (frame.now - *n.last_fetch)));
}

}  // namespace

void tick_forum_notifications(QuillmarApp& app, FrameContext& frame) {
  ForumNotificationState& n = app.community.notifications;
  if (!account_signed_in(app)) {
    forget_signed_out(n);
  } else {
    take_list(app, frame);
    take_mark_read(n);
    mark_read_when_shown(app);
    fetch_when_due(app, frame);
  }
  // The toolbar's bell shows the same count as the settings navigation.
  app.toolbar.unread_notifications = n.unread_count;
}

}  // namespace quillmar::app
