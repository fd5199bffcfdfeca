/*
 * Turns picked paths, notification fields and theme documents into what the feedback and sharing
 * views show or refuse, keeping no state between calls. Picked images become entries through the
 * same function that vets a single file, so both follow one naming rule. The built-in test puts
 * the document's name and then the file's stem through one name check.
 */
#include "gui/models/community_page.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "gui/i18n/i18n.h"
#include "gui/style/theme.h"
#include "gui/style/theme_io.h"

namespace quillmar::settings_window {

namespace {

struct KindTemplate {
  std::string_view kind;
  std::string_view message;
};
constexpr std::array<KindTemplate, 6> kKindTemplates{{
    {"vote", "有人给你的帖子「{}」投了一票"},
    {"comment", "你的帖子「{}」收到一条新回复"},
    {"status_done", "你的帖子「{}」已完成"},
    {"status_planned", "你的帖子「{}」已进入计划"},
    {"status_in_progress", "你的帖子「{}」已开始开发"},
    {"status_declined", "你的帖子「{}」未被采纳"},
}};

// An exported built-in preset carries this before the preset's name (16 bytes).
constexpr std::string_view kBuiltinExportPrefix = "Quillmar 内置 ";

bool names_builtin(std::string_view name) {
  const std::string_view trimmed = text::trim_unicode_white_space(name);
  if (theme::builtin_preset_name(trimmed)) return true;
  return trimmed.size() >= kBuiltinExportPrefix.size() && trimmed.starts_with(kBuiltinExportPrefix) &&
         theme::builtin_preset_name(trimmed.substr(kBuiltinExportPrefix.size()));
}

// The end of the text counts as a boundary, so a cut there is allowed and no byte past the end is
// read.
bool is_char_boundary(std::string_view text, std::size_t at) {
  return at >= text.size() || !utf8::is_continuation_byte(static_cast<unsigned char>(text[at]));
}

}  // namespace

std::optional<FeedbackAttachedFile> feedback_attached_file(const std::filesystem::path& path) {
  const std::filesystem::path last = path.filename();
  if (last.empty()) return std::nullopt;
  std::string name = utf8::to_valid(last.native());
  if (text::trim_unicode_white_space(name).empty() || name == "." || name == "..") return std::nullopt;
  return FeedbackAttachedFile{path, std::move(name)};
}

std::vector<FeedbackAttachedFile> with_picked_images(std::vector<FeedbackAttachedFile> attached,
                                                     const std::vector<std::string>& picked) {
  // Returning here also keeps the unsigned subtraction below from wrapping when more than the
  // limit is already attached.
  if (attached.size() >= kFeedbackImageLimit) return attached;
  const std::size_t room = kFeedbackImageLimit - attached.size();
  for (std::size_t i = 0; i < picked.size() && i < room; ++i) {
    std::optional<FeedbackAttachedFile> file = feedback_attached_file(picked[i]);
    if (!file) continue;
    // The search covers entries added earlier in this loop, so a path picked twice joins once.
    // Paths are compared as written: two spellings of one file count as different.
    const bool already = std::any_of(attached.begin(), attached.end(),
                                      [&](const FeedbackAttachedFile& a) { return a.path.native() == file->path.native(); });
    if (!already) attached.push_back(std::move(*file));
  }
  return attached;
}

std::string notification_message(std::string_view kind, std::string_view title, std::string_view body) {
  std::string shown_title = text::trimmed(title);
  if (shown_title.empty()) shown_title = i18n::translate("未命名帖子");
  for (const KindTemplate& t : kKindTemplates) {
    // A known kind ignores the body; the body matters only after the whole table has failed to
    // match.
    if (t.kind == kind) return i18n::tf(t.message, {shown_title});
  }
  if (std::string trimmed_body = text::trimmed(body); !trimmed_body.empty()) return trimmed_body;
  return i18n::tf("你的帖子「{}」有新动态", {shown_title});
}

std::string notification_time_text(std::string_view created_at) {
  const std::string_view t = text::trim_unicode_white_space(created_at);
  // The checks cover each cut made below, so no UTF-8 character is split. "2024-05-01T09:30:00Z"
  // becomes "2024-05-01 09:30": seconds and zone are dropped, with no conversion to local time.
  if (t.size() < 16 || t[10] != 'T' || !is_char_boundary(t, 10) || !is_char_boundary(t, 11) || !is_char_boundary(t, 16)) {
    return std::string(t);
  }
  return std::string(t.substr(0, 10)) + " " + std::string(t.substr(11, 5));
}

bool theme_share_json_is_builtin(std::string_view json_text, std::string_view file_name) {
  // A document that does not parse or has no name is not an error here; the decision then rests on
  // the file name alone.
  if (auto document = theme_io::parse_theme_json(json_text); document && document->name) {
    if (names_builtin(*document->name)) return true;
  }
  const std::filesystem::path name{std::string(file_name)};
  std::string stem = name.stem().string();
  if (!utf8::is_valid(stem)) stem = std::string(file_name);
  return names_builtin(stem);
}

}  // namespace quillmar::settings_window
