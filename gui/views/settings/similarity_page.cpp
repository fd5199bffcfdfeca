// The similarity page: the index statistics, the CLAP model's state as the platform answers
// it, the processor-load warning, the page's message, the running build's bar, the build's
// confirmation and the index and search buttons. It draws the last snapshot it is given;
// the reads happen on a backend worker.
#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "gui/i18n/i18n.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/views/settings/settings_pages.h"

namespace quillmar::views::settings {

namespace {

namespace sw = settings_window;

constexpr ImU32 kWarningAmber = IM_COL32(230, 176, 60, 255);
constexpr std::string_view kIndexWarning =
    "建立索引会占用较多 CPU，使用软件时可能造成卡顿。建议在休息或不操作时再开始。";
constexpr std::string_view kConfirmWarning =
    "确定现在开始建立索引？建立索引会占用较多 CPU，使用软件时可能造成卡顿。建议在休息或不操作时再开始。";

// Takes 85% of the panel colour and 15% of amber, cutting off the fraction: a red channel of 40
// gives 34 + 34.5, stored as 68. The amber numbers repeat those of kWarningAmber and have to
// change with it.
ImU32 blend_towards_amber(Color32 panel) {
  const auto mix = [](int a, int b) { return static_cast<int>(a * 0.85f + b * 0.15f); };
  return IM_COL32(mix(panel.r, 230), mix(panel.g, 176), mix(panel.b, 60), 255);
}

// A bar in the page's palette: the subtle border colour behind, the accent for what is done.
void progress_bar(const SettingsKit& kit, float fraction, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_FrameBg, widgets::to_imgui(kit.palette[9]));
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, widgets::to_imgui(kit.palette[3]));
  // The bar is at most 456 wide and shrinks with a narrower page.
  ImGui::ProgressBar(fraction, ImVec2(std::min(ImGui::GetContentRegionAvail().x, 456.0f), 16), text.c_str());
  ImGui::PopStyleColor(2);
}

void push(SettingsRequests& requests, sw::SimilarityCommandKind kind) { requests.push(sw::SimilarityCommand{kind}); }

// Where the model's runtime cannot load, its four starters stay on the page, disabled,
// each saying why on hover.
void unavailable_clap_row(const SettingsKit& kit, const std::string& reason) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kStarters{{
      {"similarity-download-clap", "下载 CLAP 模型（约 112MB）"},
      {"similarity-clap-browser", "浏览器下载"},
      {"similarity-clap-custom", "自定义安装"},
      {"similarity-clap-location", "自定义模型位置"},
  }};
  button_row([&] {
    for (std::size_t i = 0; i < kStarters.size(); ++i) {
      if (i > 0) ImGui::SameLine();
      ImGui::BeginDisabled();
      (void)button(kit, kStarters[i].first, i18n::translate(kStarters[i].second), false);
      ImGui::EndDisabled();
      // A disabled item doesn't count as hovered without AllowWhenDisabled, so the reason would
      // not appear. The "%s" keeps a percent sign in the text from being read as a format.
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", reason.c_str());
    }
  });
}

// The order of the tests decides which state shows: an unsupported runtime hides all the others,
// and a ready model wins over a busy one. The last branch is reached just for a model that is busy
// and not yet ready, and it keeps the bar during the install as well as the download.
void clap_state(const SettingsKit& kit, const sw::SimilarityPageData& page) {
  if (!page.onnx_supported) {
    const std::string reason = i18n::translate(page.clap_message);
    muted_label(kit, reason);
    unavailable_clap_row(kit, reason);
    ImGui::Dummy(ImVec2(0, 6));  // clear of the warning box below
    return;
  }
  if (page.clap_ready) {
    muted_label(kit, i18n::translate("CLAP 模型已就绪，可建立索引后查找相似素材。"));
  } else if (!page.clap_busy) {
    muted_label(kit, i18n::translate("CLAP 模型尚未安装，当前使用本地声学向量。下载后听感会更接近专业相似度搜索。"));
  } else {
    muted_label(kit, i18n::translate(page.clap_installing ? "正在安装 CLAP 模型…" : "正在下载 CLAP 模型…"));
    const std::string text = sw::clap_download_label(page.clap_downloaded, page.clap_total);
    progress_bar(kit, sw::clap_download_fraction(page.clap_downloaded, page.clap_total), text);
  }
}

void build_progress(const SettingsKit& kit, const sw::SimilarityPageData& page) {
  // With a total of 0 there is no meaningful fraction, so neither the bar nor the build's message
  // is drawn until the total is known.
  if (!page.build_running || page.build_total == 0) return;
  const std::string text = std::to_string(page.build_done) + " / " + std::to_string(page.build_total);
  progress_bar(kit, sw::similarity_build_fraction(page.build_done, page.build_total), text);
  if (page.build_message) muted_label(kit, *page.build_message);
}

// Drawn while a confirmation is pending and no build runs; a running build hides the question even
// if the flag is still set. During that time actions_row keeps its own build button disabled, so
// the answer is given here.
void confirm_row(const SettingsKit& kit, const sw::SimilarityPageData& page, SettingsRequests& requests) {
  if (!page.confirm_pending || page.build_running) return;
  show_similarity_index_warning(kit, i18n::translate(kConfirmWarning));
  button_row([&] {
    if (button(kit, "similarity-embed-confirm", i18n::translate("开始建立索引"), true).clicked) {
      push(requests, sw::SimilarityCommandKind::ConfirmBuild);
    }
    ImGui::SameLine();
    if (button(kit, "similarity-embed-cancel", i18n::translate("取消"), false).clicked) {
      push(requests, sw::SimilarityCommandKind::CancelConfirm);
    }
  });
}

// Clicks are kept in locals and pushed after EndDisabled, each behind the same flags that disabled
// its button. Starting needs no build and no open question, while pausing and cancelling need a
// running build.
void actions_row(const SettingsKit& kit, const sw::SimilarityPageData& page, SettingsRequests& requests) {
  button_row([&] {
    ImGui::BeginDisabled(page.build_running || page.confirm_pending);
    const bool build = button(kit, "similarity-embed", i18n::translate("建立索引"), true).clicked;
    ImGui::EndDisabled();
    if (build && !page.build_running && !page.confirm_pending) push(requests, sw::SimilarityCommandKind::AskBuild);
    ImGui::SameLine();
    ImGui::BeginDisabled(!page.build_running);
    // The id stays the same while the label switches between pause and resume, and both send
    // PauseOrResume, leaving the direction to the receiver.
    const bool pause =
        button(kit, "similarity-pause", i18n::translate(page.build_paused ? "继续索引" : "暂停索引"), false).clicked;
    ImGui::SameLine();
    const bool cancel = button(kit, "similarity-cancel", i18n::translate("取消索引"), false).clicked;
    ImGui::EndDisabled();
    if (page.build_running && pause) push(requests, sw::SimilarityCommandKind::PauseOrResume);
    if (page.build_running && cancel) push(requests, sw::SimilarityCommandKind::CancelBuild);
    ImGui::SameLine();
    // Stands outside both disabled blocks, so searching with an external file stays possible
    // during a build.
    if (button(kit, "similarity-query-file", i18n::translate("用外部音频查找相似"), false).clicked) {
      push(requests, sw::SimilarityCommandKind::QueryFromFile);
    }
  });
}

}  // namespace

// The box's height is known only once the wrapped text has been laid out, yet the box must lie
// beneath it. The text therefore goes into channel 1 first and the box into channel 0 afterwards,
// and the merge puts channel 0 underneath. A draw list's channels can't be split again before they
// are merged, so nothing drawn in between may split them.
void show_similarity_index_warning(const SettingsKit& kit, std::string_view text) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.ChannelsSplit(2);
  draw.ChannelsSetCurrent(1);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(top.x + 10, top.y + 8));
  // The wrap position is local to the window and the cursor already stands 10 inside the box. At a
  // width of 400 the text runs from 10 to 390, leaving the same margin on both sides.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 20);
  ImGui::PushStyleColor(ImGuiCol_Text, kWarningAmber);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  // Refers to the text just drawn, so no other item may come between the two.
  const ImVec2 bottom(top.x + width, ImGui::GetItemRectMax().y + 8);
  draw.ChannelsSetCurrent(0);
  draw.AddRectFilled(top, bottom, blend_towards_amber(kit.palette[0]), 6);
  draw.AddRect(top, bottom, kWarningAmber, 6);
  draw.ChannelsMerge();
  // Moves the layout to the box's lower edge, 8 below the text, and then reserves a gap of 6
  // before whatever follows.
  ImGui::SetCursorScreenPos(ImVec2(top.x, bottom.y));
  ImGui::Dummy(ImVec2(width, 6));
}

void draw_similarity_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  const sw::SimilarityPageData& page = view.similarity_page;
  heading(kit, i18n::translate("相似度搜索"),
          i18n::translate("为素材库建立本地声学向量索引，然后就能按听感查找相近的音效。导入后会自动为新素材建立相似度索引。"));
  // The values fill the braces in the order given, so the list has to follow the sentence.
  muted_label(kit, i18n::tf("编码器 {}，{} 维。已索引 {} / {}，待处理 {}。",
                            {page.encoder, std::to_string(page.dim), std::to_string(page.indexed),
                             std::to_string(page.total), std::to_string(page.pending)}));
  clap_state(kit, page);
  show_similarity_index_warning(kit, i18n::translate(kIndexWarning));
  if (page.status) muted_label(kit, *page.status);
  // These three calls read the same snapshot, so a click queued by one does not change what the
  // others draw in this pass. The first two draw nothing when their state doesn't apply, and the
  // buttons then move up.
  build_progress(kit, page);
  confirm_row(kit, page, requests);
  actions_row(kit, page, requests);
}

}  // namespace quillmar::views::settings
