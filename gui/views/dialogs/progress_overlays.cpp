/*
 * Draws two modal cards that show work in progress, one while a plug-in editor opens and one while
 * a folder is deleted. Each public function returns false without drawing when its view has
 * nothing to show or no theme; otherwise it passes its texts and box height to one shared card
 * function. That function draws the card on the modal frame and asks for another frame, so the bar
 * keeps moving without input.
 */
#include "gui/views/dialogs/progress_overlays.h"

#include <imgui.h>

#include <cmath>

#include "gui/i18n/i18n.h"
#include "gui/widgets/repaint_wish.h"

namespace quillmar::views::dialogs {
namespace {

// The card is laid out from the top of a box of this height centred on the content.
ImRect progress_overlay_box(float height) {
  const ImRect content = content_rect();
  const float width = notice_card_width(content.GetWidth());
  const ImVec2 c = content.GetCenter();
  return ImRect(ImVec2(c.x - width * 0.5f, c.y - height * 0.5f), ImVec2(c.x + width * 0.5f, c.y + height * 0.5f));
}

// A bar at no progress whose light sweeps across: the work reports no fraction.
void progress_overlay_bar(float width, const std::string& label) {
  const double t = ImGui::GetTime() * 0.6;
  // Keeps only the fraction of t, so the light runs from 0 to 1 and starts again: at 2.5 s t is
  // 1.5 and the sweep 0.5. One pass takes about 1.67 s.
  const float sweep = static_cast<float>(t - std::floor(t));
  ImGui::ProgressBar(sweep, ImVec2(width, 18.0f), label.c_str());
}

void progress_overlay_card(const DialogContext& ctx, const char* overlay_id, float box_height, const std::string& title,
                   const std::string& line, const std::string& bar_label, const std::string& note) {
  const DialogColours colours = dialog_colours(*ctx.theme);
  ModalFrame frame{.overlay_id = overlay_id, .card = progress_overlay_box(box_height), .clickable_outside = false};
  draw_modal_frame(colours, frame, [&](float inner_width) {
    dialog_text(title, 16.0f, colours.title, true);
    gap(10.0f);
    dialog_text(line, 13.0f, colours.secondary_text);
    gap(16.0f);
    progress_overlay_bar(inner_width, bar_label);
    gap(10.0f);
    dialog_text(note, 12.0f, colours.title);
  });
  // The bar's position comes from the clock alone, so without a new frame it would stand still.
  widgets::request_repaint();
}

}  // namespace

bool draw_plugin_editor_opening(const PluginEditorOpeningView& view) {
  if (view.plugin_name == nullptr || view.ctx.theme == nullptr) return false;
  progress_overlay_card(view.ctx, "vst-editor-opening-overlay", 196.0f, i18n::translate("正在打开插件"),
                i18n::tf("正在打开 {} 插件", {*view.plugin_name}), i18n::translate("打开中…"),
                i18n::translate("插件窗口正在加载，请稍候。"));
  return true;
}

bool draw_folder_deletion_progress(const FolderDeletionView& view) {
  if (!view.running || view.ctx.theme == nullptr) return false;
  progress_overlay_card(view.ctx, "delete-asset-directory-progress-overlay", 190.0f, i18n::translate("正在删除文件夹数据"),
                i18n::tf("正在处理文件夹「{}」，原文件不会被删除。", {view.folder}), i18n::translate("处理中…"),
                i18n::translate("请稍候，程序仍可正常响应。"));
  return true;
}

}  // namespace quillmar::views::dialogs
