/*
 * Holds a queue of notices, shows the front one and carries out what the user picks on it. Each
 * frame first takes what came in meanwhile, a chosen folder and failures of started openers, then
 * draws the front notice and applies its answers. A failed action writes its error into the front
 * notice, which stays up for another try. Switching to another library is not done here; the
 * target is left in notices.reopen.
 */
#include "gui/app/action_notices.h"

#include <utility>
#include <variant>

#include "core/db/files.h"
#include "gui/app/import_flow.h"
#include "gui/backend/backend_passthrough.h"
#include "gui/i18n/i18n.h"
#include "gui/views/dialogs/action_notice.h"

namespace quillmar::app {
namespace {

namespace vd = views::dialogs;
namespace na = dialogs::notice_action;

// The pointer holds only until that notice is popped, so fetch it again after anything that may
// close it.
dialogs::ActionNotice* front(QuillmarApp& app) {
  return app.notices.queue.empty() ? nullptr : &app.notices.queue.front();
}

void close_front(QuillmarApp& app) {
  if (!app.notices.queue.empty()) app.notices.queue.pop_front();
}

void fail_front(QuillmarApp& app, std::string text) {
  if (auto* notice = front(app)) notice->error = std::move(text);
}

void open_library_menu(QuillmarApp& app) {
  app.toolbar.open_menu = toolbar::ToolbarMenu::Database;
  app.toolbar.menu_x = app.toolbar.database_menu_anchor_x;
  app.toolbar.menu_y = app.toolbar.database_menu_anchor_y;
}

void reimport(QuillmarApp& app, const na::ReimportFolders& action, Instant now) {
  if (!app.backend) return fail_front(app, i18n::translate("没有打开的数据库，不能导入。"));
  // The notice goes first: the import's own overlay takes its place.
  dialogs::ActionNotice shown = app.notices.queue.front();
  close_front(app);
  if (!do_import(app, action.folders, now)) {
    shown.error = app.search_notice.value_or(i18n::translate("导入没有开始。"));
    // Goes back to the front, not the end, so the user sees the same notice again with the reason
    // added, ahead of those waiting behind it.
    app.notices.queue.push_front(std::move(shown));
    return;
  }
  // Its folders are being imported again: the unfinished run is no longer news.
  (void)app.backend->import().dismiss_unfinished_import_run(action.run_id);
}

void dismiss_run(QuillmarApp& app, const na::DismissImportRun& action) {
  if (app.backend) {
    // The notice closes only once the run is recorded as dismissed; on an error it stays with the
    // text. Without a backend there is nowhere to record it, and it just closes.
    if (auto dismissed = app.backend->import().dismiss_unfinished_import_run(action.run_id); !dismissed) {
      return fail_front(app, i18n::tf("无法记下这次导入已处理：{}", {i18n::translate_filled(dismissed.error())}));
    }
  }
  close_front(app);
}

}  // namespace

backend::OpenerWatch opener_watch(QuillmarApp& app) {
  auto& n = app.notices;
  // One channel, made at first use, serves all later openers. Both ends are replaced together,
  // since a sender paired with another channel's receiver would lose its failures.
  if (!n.opener_failures_tx || !n.opener_failures_rx) {
    auto [tx, rx] = backend::unbounded<backend::OpenerFailure>();
    n.opener_failures_tx = std::move(tx);
    n.opener_failures_rx = std::move(rx);
  }
  // Without a backend there is no repaint to pass on, so a failure waits until some later frame
  // collects it.
  return backend::OpenerWatch{*n.opener_failures_tx, app.backend ? app.backend->core().repaint : nullptr};
}

// The code is a signal number when `signaled` is set, otherwise an exit code. Program "open" with
// code 9 reads "open 被信号 9 结束" when signaled and "open 以代码 9 退出" when it left no output.
std::string opener_failure_text(const backend::OpenerFailure& failure) {
  if (failure.signaled) return i18n::tf("{} 被信号 {} 结束", {failure.program, std::to_string(failure.code)});
  if (failure.said.empty()) return i18n::tf("{} 以代码 {} 退出", {failure.program, std::to_string(failure.code)});
  return i18n::tf("{} 以代码 {} 退出：{}", {failure.program, std::to_string(failure.code), failure.said});
}

void take_opener_failures(QuillmarApp& app) {
  if (!app.notices.opener_failures_rx) return;
  for (;;) {
    auto failure = app.notices.opener_failures_rx->try_recv();
    if (!failure) return;
    // The loop empties the channel, and each failure overwrites the text before it: of three that
    // arrived together, the last one shows.
    app.search_notice = i18n::tf("✕ 无法打开文件位置：{}", {opener_failure_text(*failure)});
  }
}

void reveal_library_path(QuillmarApp& app, std::string_view stored_path) {
  if (!app.backend) return;
  // An opener can fail at two times: at the start, reported here, or after it was launched,
  // reported through the watch and read by take_opener_failures.
  if (auto shown = app.backend->library().reveal_in_finder(stored_path, opener_watch(app)); !shown) {
    app.search_notice = i18n::tf("✕ 无法打开文件位置：{}", {i18n::translate_filled(shown.error())});
  }
}

namespace {

// Works without a backend. A failure to start goes into the notice, while one reported later
// through the watch goes to search_notice.
void reveal(QuillmarApp& app, const na::RevealPath& action) {
  if (auto shown = backend::reveal_in_file_manager(action.path, action.select_file, opener_watch(app)); !shown) {
    fail_front(app, i18n::tf("无法打开文件管理器：{}", {i18n::translate_filled(shown.error())}));
  }
}

// A folder chosen for a new library: the window starts again on the library file there.
void take_folder_answer(QuillmarApp& app) {
  auto& question = app.notices.folder_question;
  if (!question) return;
  std::optional<platform::FolderChoice> answer = platform::poll_file_answer(*question);
  if (!answer) return;
  // Cleared before the answer is looked at, so an error, a cancel and a choice all end the waiting
  // state that the view is told about.
  question.reset();
  if (!*answer) return fail_front(app, i18n::translate_filled(answer->error()));
  if (!answer->value()) return;  // cancelled
  auto file = db::database_path_for_name_in(std::filesystem::path(*answer->value()), db::DEFAULT_DATABASE_NAME);
  if (!file) return fail_front(app, i18n::translate_filled(file.error()));
  app.notices.reopen = LibraryReopen{*file};
}

}  // namespace

void push_action_notice(QuillmarApp& app, dialogs::ActionNotice notice) {
  app.notices.queue.push_back(std::move(notice));
}

const dialogs::ActionNotice* shown_action_notice(const QuillmarApp& app) {
  return app.notices.queue.empty() ? nullptr : &app.notices.queue.front();
}

std::optional<std::string> import_refusal(const QuillmarApp& app) {
  for (const auto& notice : app.notices.queue) {
    // The whole queue is searched, not just the shown notice, and a refusal found here counts even
    // when a backend is open.
    if (notice.import_refusal) return notice.import_refusal;
  }
  if (app.backend) return std::nullopt;
  if (const auto& unavailable = app.notices.library_unavailable; unavailable && !unavailable->library.empty()) {
    return i18n::tf("没有打开的数据库，不能导入：数据库“{}”无法打开。",
                    {db::database_stem_name(std::filesystem::path(unavailable->library))});
  }
  return i18n::translate("没有打开的数据库，不能导入。");
}

// True means the import must not start and the reason has been put where the user sees it: in the
// front notice if there is one, even when a later notice holds the refusal, else in search_notice.
bool refuse_import_now(QuillmarApp& app) {
  std::optional<std::string> refusal = import_refusal(app);
  if (!refusal) return false;
  if (auto* notice = front(app)) {
    notice->error = *refusal;
  } else {
    app.search_notice = *refusal;
  }
  return true;
}

void carry_out_notice_action(QuillmarApp& app, const dialogs::NoticeAction& requested, Instant now) {
  if (app.notices.queue.empty()) return;
  // A copy: the action may belong to the notice it closes.
  const dialogs::NoticeAction action = requested;
  // Clears the last try's error first, so an error shown afterwards belongs to this action.
  app.notices.queue.front().error.reset();
  std::visit(
      [&](const auto& act) {
        using A = std::decay_t<decltype(act)>;
        if constexpr (std::is_same_v<A, na::Close>) {
          close_front(app);
        } else if constexpr (std::is_same_v<A, na::OpenLibraryList>) {
          close_front(app);
          open_library_menu(app);
        } else if constexpr (std::is_same_v<A, na::RevealPath>) {
          reveal(app, act);
        } else if constexpr (std::is_same_v<A, na::ReimportFolders>) {
          reimport(app, act, now);
        } else if constexpr (std::is_same_v<A, na::DismissImportRun>) {
          dismiss_run(app, act);
        } else if constexpr (std::is_same_v<A, na::OpenLibrary>) {
          // The notice stays in the queue here; only the wish is recorded. An action without a
          // path passes on an empty one.
          app.notices.reopen =
              LibraryReopen{act.path ? std::optional<std::filesystem::path>(*act.path) : std::nullopt};
        } else if constexpr (std::is_same_v<A, na::CreateLibraryElsewhere>) {
          // Returns without waiting for the user; take_folder_answer polls for the choice in later
          // frames.
          app.notices.folder_question = platform::post_folder_question(i18n::translate("选择新数据库所在的文件夹"));
        }
      },
      action);
}

void draw_action_notice_step(QuillmarApp& app, FrameContext& frame) {
  // Both run before the check for a notice, so answers are collected even while none is shown, and
  // an error they add is drawn in this frame.
  take_folder_answer(app);
  take_opener_failures(app);
  const dialogs::ActionNotice* notice = shown_action_notice(app);
  if (notice == nullptr) return;
  vd::DialogContext ctx;
  ctx.theme = &app.theme.theme;
  ctx.style = style::StyleCtx{app.theme.style_registry, app.theme.te_hits, style::Page::Settings, false};
  dialogs::DialogAnswers answers;
  vd::draw_action_notice(vd::ActionNoticeView{ctx, notice, app.notices.folder_question.has_value()}, answers);
  for (const dialogs::DialogAnswer& answer : answers.take_all()) {
    // Looked up again for each answer, because an earlier one may have popped the notice that
    // `notice` points to.
    const dialogs::ActionNotice* shown = shown_action_notice(app);
    if (shown == nullptr) return;
    std::optional<dialogs::NoticeAction> action;
    // An index past the end gives no action: with two buttons, 0 and 1 act and 2 does nothing.
    if (const auto* press = std::get_if<dialogs::PressNoticeButton>(&answer); press && press->index < shown->buttons.size()) {
      action = shown->buttons[press->index].action;
    } else if (const auto* pick = std::get_if<dialogs::PickNoticeChoice>(&answer);
               pick && pick->index < shown->choices.size()) {
      action = shown->choices[pick->index].action;
    }
    if (action) carry_out_notice_action(app, *action, frame.now);
  }
}

}  // namespace quillmar::app
