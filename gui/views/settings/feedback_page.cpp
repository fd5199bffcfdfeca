// The feedback page: the support card, the community notifications as cards, the feedback
// form in its card, and the diagnostic export row. Everything it shows comes from
// `FeedbackPageData`; every click is a `FeedbackCommand` for the shell.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/views/settings/settings_pages.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::settings {

namespace {

namespace sw = settings_window;
using FeedbackKind = sw::FeedbackCommandKind;

// The QR image is stretched to this size, whatever the texture measures.
constexpr float kQrWidth = 225;
constexpr float kQrHeight = 233;
constexpr float kFormMaxWidth = 560;

// For commands that need a kind and at most a text. Category and diagnostics flag keep their
// defaults, so the two controls that set those push their command themselves.
void ask_feedback(SettingsRequests& requests, FeedbackKind kind, std::string text = {}) {
  requests.push(sw::FeedbackCommand{kind, std::move(text)});
}

}  // namespace

// The card's height is known only after its content is laid out, so the content is drawn first,
// into the upper channel, and the background afterwards into the lower one. ImGui does not nest
// channel splits on one draw list, so `content` must not open a card or split the channels itself.
// `content` runs once before the return, which makes capturing locals by reference fine. The
// result is in screen coordinates.
CardRect settings_card(const SettingsKit& kit, float width, float margin, const std::function<void()>& content) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float w = std::max(width, 1.0f);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.ChannelsSplit(2);
  draw.ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(start.x + margin, start.y + margin));
  // The bottom stays open because the height is not known yet; only the sides and the top cut the
  // content.
  ImGui::PushClipRect(start, ImVec2(start.x + w, FLT_MAX), true);
  // The content's right edge is the card's: labels wrap and full-width fields stop inside it.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Both right edges are state of the window and not of the group, so they are kept here and put
  // back after the content. Otherwise everything below the card would wrap at the card's edge.
  const float work_right = window->WorkRect.Max.x;
  const float content_right = window->ContentRegionRect.Max.x;
  // With a start at 100, a width of 560 and a margin of 20, the content runs from 120 to 640,
  // which matches the item width of 520 pushed below.
  window->WorkRect.Max.x = window->ContentRegionRect.Max.x = start.x + w - margin;
  ImGui::BeginGroup();
  ImGui::PushItemWidth(w - margin * 2);
  content();
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  window->WorkRect.Max.x = work_right;
  window->ContentRegionRect.Max.x = content_right;
  ImGui::PopClipRect();
  // EndGroup makes the whole content the last item, so this is the content's lower edge. No other
  // item may be submitted between the two.
  const float bottom = ImGui::GetItemRectMax().y + margin;
  // Channel 0 is merged beneath channel 1, so the fill and border land behind content that was
  // drawn before them.
  draw.ChannelsSetCurrent(0);
  const ImVec2 end{start.x + w, bottom};
  draw.AddRectFilled(start, end, widgets::to_imgui(kit.palette[10]), 8);
  draw.AddRect(start, end, widgets::to_imgui(kit.palette[9]), 8, 0, 1);
  draw.ChannelsMerge();
  // The cursor goes back to the corner and one item claims the full card, bottom margin included,
  // so the next item starts below the border and not below the last line of content.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(w, bottom - start.y));
  return {start, end};
}

namespace {

void support_card(const SettingsKit& kit, const sw::FeedbackPageData& page, SettingsRequests& requests) {
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  settings_card(kit, width, 20, [&] {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 10));
    // Taken before the Dummy, which moves the cursor on; the image is painted at this place.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The space is claimed even when there is no texture, so the texts beside it do not shift once
    // an image arrives.
    ImGui::Dummy(ImVec2(kQrWidth, kQrHeight));
    if (page.support_image_texture != 0) {
      ImGui::GetWindowDrawList()->AddImage(
          reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(page.support_image_texture)), at,
          ImVec2(at.x + kQrWidth, at.y + kQrHeight));
    }
    // Asks about the Dummy: painting the image adds no item, so it is still the last one, and the
    // tooltip also works without a texture.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", i18n::translate("微信客服二维码").c_str());
    ImGui::SameLine(0, 18);
    // The group keeps the labels and the link stacked to the right of the image; without it the
    // second line would go back to the card's left edge.
    ImGui::BeginGroup();
    label(kit, i18n::translate("微信添加客服"));
    muted_label(kit, i18n::translate("扫码添加 Quillmar 客服，反馈使用问题或功能建议。"));
    ImGui::Dummy(ImVec2(0, 8));
    label(kit, i18n::translate("邮件联系我们"));
    if (settings_link(kit, page.support_email).clicked) ask_feedback(requests, FeedbackKind::OpenSupportMail);
    ImGui::EndGroup();
    ImGui::PopStyleVar();
  });
}

// The link and the whole-card button both feed one flag, so a card sends at most one command in a
// frame.
void notification_card(const SettingsKit& kit, const sw::NotificationCard& card, std::size_t index,
                       SettingsRequests& requests) {
  // Every card uses the same button name, so the index is what keeps their ImGui ids apart.
  ImGui::PushID(static_cast<int>(index));
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  bool clicked = false;
  const CardRect rect = settings_card(kit, width, 12, [&] {
    if (card.unread) {
      label(kit, card.message);
    } else {
      muted_label(kit, card.message);
    }
    if (!card.time.empty()) muted_label(kit, card.time);
    clicked = settings_link(kit, i18n::translate("查看帖子")).clicked;
  });
  // The whole card answers a click, not only its link.
  ImGui::SetCursorScreenPos(rect.min);
  // Laid over the rectangle the card returned, with the cursor moved back to its corner.
  // InvisibleButton asserts on a zero size, which is why the size goes through the helper.
  if (ImGui::InvisibleButton("notification-card", widgets::at_least_one_pixel(ImVec2(rect.max.x - rect.min.x, rect.max.y - rect.min.y)))) {
    clicked = true;
  }
  if (clicked) ask_feedback(requests, FeedbackKind::OpenNotification, card.post_url);
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::PopID();
}

void notifications_section(const SettingsKit& kit, const sw::FeedbackPageData& page, SettingsRequests& requests) {
  section(kit, i18n::translate("社区通知"), std::nullopt);
  // Signed out, the prompt stands in for the notice and the list alike.
  if (!page.signed_in) {
    muted_label(kit, i18n::translate("请先登录后再提交反馈"));
    return;
  }
  // A notice does not end the section: the cards or the empty text still follow it.
  if (page.notifications_notice) muted_label(kit, *page.notifications_notice);
  if (page.notifications.empty()) {
    muted_label(kit, i18n::translate("还没有社区通知。"));
    return;
  }
  for (std::size_t i = 0; i < page.notifications.size(); ++i) notification_card(kit, page.notifications[i], i, requests);
}

// The selection is read from the page, not kept here, so a click shows once the page data carries
// the new category. With a category that matches neither choice, such as `none`, neither button is
// marked.
void category_row(const SettingsKit& kit, const sw::FeedbackPageData& page, SettingsRequests& requests) {
  label(kit, i18n::translate("反馈类型"));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  const struct {
    const char* id;
    const char* text;
    sw::FeedbackCategory category;
  } choices[] = {{"feedback-category-bug", "Bug 反馈", sw::FeedbackCategory::bug},
                 {"feedback-category-suggestion", "功能建议", sw::FeedbackCategory::suggestion}};
  // The bound has to follow the number of entries in `choices`.
  for (std::size_t i = 0; i < 2; ++i) {
    if (i > 0) ImGui::SameLine();
    const auto& c = choices[i];
    if (selectable_button_sized(kit, c.id, i18n::translate(c.text), page.category == c.category, ImVec2(112, 30))
            .clicked) {
      // The empty braces fill the text's place between kind and category. A click on the category
      // already chosen sends the command too.
      requests.push(sw::FeedbackCommand{FeedbackKind::SetCategory, {}, c.category});
    }
  }
  ImGui::PopStyleVar();
}

// Both fields edit a copy, since the page data is read-only here. A change sends the whole new
// text, not the difference, and the next frame starts from the page again. The lengths named in
// the labels are not checked at this point.
void feedback_text_rows(const SettingsKit& kit, const sw::FeedbackPageData& page, SettingsRequests& requests) {
  ImGui::Dummy(ImVec2(0, 10));
  label(kit, i18n::translate("简单描述"));
  muted_label(kit, i18n::translate("必填，4-120 字"));
  std::string summary = page.summary;
  if (feedback_text_field(kit, "feedback-summary", summary).clicked) ask_feedback(requests, FeedbackKind::EditSummary, summary);
  ImGui::Dummy(ImVec2(0, 10));
  label(kit, i18n::translate("详细描述"));
  muted_label(kit, i18n::translate("必填，请尽量写清复现步骤或期望效果"));
  std::string details = page.details;
  if (feedback_text_area(kit, "feedback-details", details, 7).clicked) ask_feedback(requests, FeedbackKind::EditDetails, details);
}

void attachment_rows(const SettingsKit& kit, const sw::FeedbackPageData& page, SettingsRequests& requests) {
  ImGui::Dummy(ImVec2(0, 10));
  label(kit, i18n::translate("上传图片"));
  muted_label(kit, i18n::translate("可选，最多 3 张 PNG / JPEG / GIF / WebP，单张不超过 4MB"));
  if (button(kit, "feedback-pick-images", i18n::translate("选择图片"), false).clicked) ask_feedback(requests, FeedbackKind::PickImages);
  // Offered only while there is something to clear.
  if (!page.image_names.empty()) {
    ImGui::SameLine();
    if (button(kit, "feedback-clear-images", i18n::translate("清除"), false).clicked) ask_feedback(requests, FeedbackKind::ClearImages);
  }
  for (const std::string& name : page.image_names) muted_label(kit, name);
  ImGui::Dummy(ImVec2(0, 10));
  label(kit, i18n::translate("上传日志"));
  muted_label(kit, i18n::translate("可选，支持 txt / log / zip，不超过 8MB"));
  if (button(kit, "feedback-pick-log", i18n::translate("选择日志"), false).clicked) ask_feedback(requests, FeedbackKind::PickLog);
  // The ticked diagnostic log counts as a log, so this button also appears when no file has been
  // picked.
  if (!page.log_names.empty() || page.include_diagnostics) {
    ImGui::SameLine();
    if (button(kit, "feedback-clear-logs", i18n::translate("清除日志"), false).clicked) ask_feedback(requests, FeedbackKind::ClearLogs);
  }
  for (const std::string& name : page.log_names) muted_label(kit, name);
  bool include = page.include_diagnostics;
  // The checkbox works on a copy, and a command goes out only when the value really differs from
  // the page. `none` just fills the category's place before the flag.
  if (feedback_checkbox(kit, include, i18n::translate("附加诊断日志")).clicked && include != page.include_diagnostics) {
    requests.push(sw::FeedbackCommand{FeedbackKind::SetIncludeDiagnostics, {}, sw::FeedbackCategory::none, include});
  }
  // Said before the bundle goes with a post: what it holds and what it never holds.
  muted_label(kit, i18n::translate("诊断日志包含本机的事件日志行，其中你输入的文字只以带密钥的哈希出现，不含登录令牌。"));
}

void feedback_submit_row(const SettingsKit& kit, const sw::FeedbackPageData& page, SettingsRequests& requests) {
  ImGui::Dummy(ImVec2(0, 14));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(12, ImGui::GetStyle().ItemSpacing.y));
  // Ended right after the button, so the link to the community posts stays usable during an
  // upload.
  ImGui::BeginDisabled(page.submitting);
  const Response submit = sized_button(kit, "feedback-submit", i18n::translate(page.submitting ? "上传中…" : "提交反馈"),
                                       true, ImVec2(128, 32));
  ImGui::EndDisabled();
  // Checks the flag again, so that sending does not depend on the disabled look alone.
  if (submit.clicked && !page.submitting) ask_feedback(requests, FeedbackKind::Submit);
  ImGui::SameLine();
  // SameLine returns to the top of the 32-pixel button; 8 pixels down puts a 16-pixel line of text
  // at its middle, (32 - 16) / 2.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 8);
  if (settings_link(kit, i18n::translate("查看社区反馈")).clicked) ask_feedback(requests, FeedbackKind::OpenPosts);
  ImGui::PopStyleVar();
  if (page.status) muted_label(kit, *page.status);
}

void feedback_form(const SettingsKit& kit, const sw::FeedbackPageData& page, SettingsRequests& requests) {
  // 900 pixels available give a card of 560, 300 give 300, and nothing left gives 1.
  const float width = std::min(std::max(ImGui::GetContentRegionAvail().x, 1.0f), kFormMaxWidth);
  settings_card(kit, width, 20, [&] {
    // Pushed inside the content and popped before it ends, so the tighter line spacing holds for
    // the form alone.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6));
    category_row(kit, page, requests);
    feedback_text_rows(kit, page, requests);
    attachment_rows(kit, page, requests);
    feedback_submit_row(kit, page, requests);
    ImGui::PopStyleVar();
  });
}

// The button only asks for the export; its outcome comes back in a later frame as the status text
// under the row.
void export_row(const SettingsKit& kit, const sw::FeedbackPageData& page, SettingsRequests& requests) {
  section(kit, i18n::translate("诊断日志"), std::nullopt);
  muted_label(kit, i18n::translate("遇到问题时，您可以先导出日志并发送给客服，便于我们排查 AI 语音和应用错误。"));
  row(kit, i18n::translate("诊断日志"), [&] {
    const Response exported = button(kit, "export-diagnostics-feedback", i18n::translate("导出日志"), false);
    hover_text(exported, i18n::translate("导出本机运行日志，便于排查 AI 语音和应用错误。"));
    if (exported.clicked) ask_feedback(requests, FeedbackKind::ExportDiagnostics);
  });
  if (page.diagnostics_export_status) muted_label(kit, *page.diagnostics_export_status);
}

}  // namespace

// Draws from the view and writes to `requests` only; no form state is kept between frames in this
// code.
void draw_feedback_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  const sw::FeedbackPageData& page = view.feedback_page;
  heading(kit, i18n::translate("建议与反馈"),
          i18n::translate("当您遇到问题或功能建议，请联系我们，我们将第一时间为您处理。我们致力于为每一位用户提供最好的使用体验。"));
  support_card(kit, page, requests);
  notifications_section(kit, page, requests);
  section(kit, i18n::translate("提交反馈"),
          i18n::translate("请选择反馈类型，填写简单描述和详细描述后提交。提交成功后会显示在官网社区，网页仅供浏览。"));
  feedback_form(kit, page, requests);
  export_row(kit, page, requests);
}

}  // namespace quillmar::views::settings
