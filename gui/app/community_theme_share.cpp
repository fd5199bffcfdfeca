// The theme page's "分享到社区": the theme file and the screenshot picked, the checks
// before the upload (signed in, a custom theme, a readable theme document that is not a
// built-in preset, the validator, a backend) and the poll of the answer.
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/base/file_handle.h"
#include "core/base/text.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/app/community_page.h"
#include "gui/app/theme_commands.h"
#include "gui/backend/backend_passthrough.h"
#include "gui/i18n/i18n.h"
#include "gui/models/settings_window_state.h"

namespace quillmar::app {

namespace {

namespace sw = settings_window;
using ShareKind = sw::ThemeShareCommandKind;

// Whether the file's size is known and above the share limit; such a file is never read.
bool above_share_limit(const std::filesystem::path& path) {
  std::error_code failed;
  const std::uintmax_t size = std::filesystem::file_size(path, failed);
  return !failed && size > sw::kThemeShareFileLimit;
}

Result<std::string> read_theme_file_bytes(const std::filesystem::path& path) {
  std::string bytes;
  if (const int error = read_file_to_string(path.c_str(), bytes); error != 0) {
    return err(std::error_code(error, std::generic_category()).message());
  }
  return bytes;
}

// The kept file's bytes when they are a theme document of the user's own, else the notice
// that refuses them (a read failure as the system says it).
Result<std::string> own_theme_document(const sw::FeedbackAttachedFile& file) {
  if (above_share_limit(file.path)) return err(i18n::translate("主题文件不超过 2MB"));
  Result<std::string> bytes = read_theme_file_bytes(file.path);
  if (!bytes) return bytes;
  if (!forum_commands::sniff_theme_mime(*bytes)) return err(i18n::translate("主题文件必须是 Quillmar 主题 JSON"));
  if (sw::theme_share_json_is_builtin(*bytes, file.name)) {
    return err(i18n::translate("只能分享你自己的自定义主题，内置主题不能分享。"));
  }
  return bytes;
}

void take_picked_theme_file(ThemeShareState& share, const std::string& picked) {
  const std::filesystem::path path{picked};
  if (above_share_limit(path)) {
    share.status = i18n::translate("主题文件不超过 2MB");
    return;
  }
  Result<std::string> bytes = read_theme_file_bytes(path);
  if (!bytes) {
    share.status = i18n::tf("主题分享失败：{}", {i18n::translate_filled(bytes.error())});
    return;
  }
  if (!forum_commands::sniff_theme_mime(*bytes)) {
    share.status = i18n::translate("主题文件必须是 Quillmar 主题 JSON");
    return;
  }
  std::optional<sw::FeedbackAttachedFile> file = sw::feedback_attached_file(path);
  if (!file) return;
  if (sw::theme_share_json_is_builtin(*bytes, file->name)) {
    share.status = i18n::translate("只能分享你自己的自定义主题，内置主题不能分享。");
    return;
  }
  share.theme_file = std::move(*file);
  share.status.reset();
}

// The content and file name to share, or the notice that stops the share.
Result<std::pair<std::string, std::string>> share_content(QuillmarApp& app) {
  const ThemeShareState& share = app.community.theme_share;
  if (share.theme_file) {
    Result<std::string> bytes = own_theme_document(*share.theme_file);
    if (!bytes) return err(bytes.error());
    return std::pair{std::move(*bytes), share.theme_file->name};
  }
  if (!current_theme_is_custom(app)) return err(i18n::translate("只能分享你自己的自定义主题，内置主题不能分享。"));
  auto current = theme_commands(app, nullptr).current_theme_json();
  if (!current) return err(i18n::tf("主题分享失败：{}", {i18n::translate_filled(current.error())}));
  return std::pair{std::move(current->second), std::move(current->first)};
}

void submit_theme_share(QuillmarApp& app) {
  ThemeShareState& share = app.community.theme_share;
  if (share.submit_rx) return;
  if (!account_signed_in(app)) {
    share.status = i18n::translate("请先登录后再分享主题");
    return;
  }
  if (!share.theme_file && !current_theme_is_custom(app)) {
    share.status = i18n::translate("只能分享你自己的自定义主题，内置主题不能分享。");
    return;
  }
  forum_commands::ThemeShareRequest request;
  request.title = text::trim_unicode_white_space(share.name).empty() ? app.settings.settings.theme_preset : share.name;
  auto content = share_content(app);
  if (!content) {
    share.status = i18n::translate_filled(content.error());
    return;
  }
  request.description = share.description;
  request.theme_bytes = std::move(content->first);
  request.theme_file_name = std::move(content->second);
  for (const auto& f : share.screenshots) request.screenshots.push_back({f.path.string()});
  if (auto valid = forum_commands::validate_theme_share_request(request); !valid) {
    share.status = i18n::translate_filled(valid.error());
    return;
  }
  if (!app.backend) {
    share.status = i18n::translate("当前无法连接主题分享服务");
    return;
  }
  share.status = i18n::translate("正在分享主题…");
  share.submit_rx = app.backend->spawn_submit_theme_share(std::move(request), app.backend->core().repaint);
}

void open_share_link(std::string_view url) {
  if (auto opened = backend::open_url_external(url); !opened) {
    diagnostic_log_commands::write_stderr("[Quillmar][theme-share] 打开链接失败：{}", opened.error());
  }
}

void ask_for_file(QuillmarApp& app, bool screenshot) {
  ThemeShareState& share = app.community.theme_share;
  if (!app.backend) {
    share.status = i18n::translate("当前无法连接主题分享服务");
    return;
  }
  if (screenshot && !share.screenshot_question) share.screenshot_question = app.backend->pick_theme_share_screenshot();
  if (!screenshot && !share.file_question) share.file_question = app.backend->pick_theme_share_file();
}

}  // namespace

bool current_theme_is_custom(const QuillmarApp& app) {
  std::vector<std::string> names;
  for (const auto& document : app.theme.custom_themes.themes) {
    if (document.name) names.push_back(*document.name);
  }
  return sw::is_custom_theme(names, app.settings.settings.theme_preset);
}

void tick_theme_share(QuillmarApp& app) {
  ThemeShareState& share = app.community.theme_share;
  if (!share.submit_rx) return;
  auto answer = share.submit_rx->try_recv();
  if (!answer && answer.error() == RecvError::Empty) return;
  share.submit_rx.reset();
  Result<backend::ForumSubmitResult> result =
      answer ? std::move(*answer) : Result<backend::ForumSubmitResult>(err(i18n::translate("主题分享任务意外结束")));
  if (!result) {
    share.status = i18n::tf("主题分享失败：{}", {i18n::translate_filled(result.error())});
    return;
  }
  std::string notice = i18n::tf("主题已分享，可在网页社区查看。编号 {}", {std::to_string(result->post_id)});
  if (!result->warnings.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < result->warnings.size(); ++i) joined += (i ? "；" : "") + result->warnings[i];
    notice += " " + i18n::tf("部分附件未上传：{}", {joined});
  }
  share.status = std::move(notice);
  share.last_post_url = result->post_url;
  share.description.clear();
  share.theme_file.reset();
  share.screenshots.clear();
}

void run_theme_share_command(QuillmarApp& app, FrameContext& frame, const sw::ThemeShareCommand& command) {
  ThemeShareState& share = app.community.theme_share;
  switch (command.kind) {
    case ShareKind::EditName: share.name = command.text; break;
    case ShareKind::EditDescription: share.description = command.text; break;
    case ShareKind::PickFile: ask_for_file(app, false); break;
    case ShareKind::UseCurrent: share.theme_file.reset(); break;
    case ShareKind::PickScreenshot: ask_for_file(app, true); break;
    case ShareKind::ClearScreenshots: share.screenshots.clear(); break;
    case ShareKind::Submit: submit_theme_share(app); break;
    case ShareKind::OpenThemes:
      if (app.backend) open_share_link(share.last_post_url ? *share.last_post_url : forum_commands::public_forum_themes_url());
      break;
  }
  frame.repaint.request_repaint();
}

void poll_theme_share_questions(QuillmarApp& app, FrameContext& frame) {
  ThemeShareState& share = app.community.theme_share;
  if (share.file_question) {
    if (auto answer = platform::poll_file_answer(*share.file_question)) {
      share.file_question.reset();
      if (const platform::FolderChoice& choice = *answer; choice && choice->has_value()) {
        take_picked_theme_file(share, **choice);
      }
    } else {
      frame.repaint.request_repaint_after(std::chrono::milliseconds(80));
    }
  }
  if (share.screenshot_question) {
    if (auto answer = platform::poll_file_answer(*share.screenshot_question)) {
      share.screenshot_question.reset();
      if (const platform::FolderChoice& choice = *answer; choice && choice->has_value()) {
        if (auto file = sw::feedback_attached_file(**choice)) {
          share.screenshots = {std::move(*file)};
          share.status.reset();
        }
      }
    } else {
      frame.repaint.request_repaint_after(std::chrono::milliseconds(80));
    }
  }
}

sw::ThemeSharePageData theme_share_page_data(QuillmarApp& app) {
  ThemeShareState& share = app.community.theme_share;
  const bool custom = current_theme_is_custom(app);
  const std::string& current = app.settings.settings.theme_preset;
  if (custom && text::trim_unicode_white_space(share.name).empty()) share.name = current;
  sw::ThemeSharePageData data;
  data.name = share.name;
  data.description = share.description;
  if (share.theme_file) data.file_name = share.theme_file->name;
  for (const auto& f : share.screenshots) data.screenshot_names.push_back(f.name);
  data.status = share.status;
  data.uploading = share.submit_rx.has_value();
  data.current_is_custom = custom;
  data.current_theme_name = current;
  return data;
}

}  // namespace quillmar::app
