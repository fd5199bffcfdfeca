/*
 * Paints one modal card over the whole display each frame with Dear ImGui and keeps no state
 * between frames. Both public functions choose a width and half height and hand `overlay_card` a
 * callback; it lays the scrim and card, sets the layout cursor and wrap position inside the
 * margins, then runs the callback. The callbacks write their lines through `sized_text` and `gap`,
 * so the order of those calls is the order down the card.
 */
#include "gui/app/upgrade_overlay.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "core/base/clock.h"
#include "gui/i18n/i18n.h"
#include "gui/style/font_atlas.h"
#include "gui/widgets/item_size.h"

namespace quillmar::app {
namespace {

// Alpha 210 of 255 is about 82% opaque, so the window beneath stays faintly visible.
constexpr ImU32 kScrim = IM_COL32(12, 26, 34, 210);
constexpr ImU32 kCardFill = IM_COL32(45, 73, 85, 255);
constexpr ImU32 kCardStroke = IM_COL32(104, 145, 157, 255);
const ImVec4 kBodyText{235 / 255.0f, 241 / 255.0f, 243 / 255.0f, 1.0f};
const ImVec4 kDetailText{205 / 255.0f, 220 / 255.0f, 225 / 255.0f, 1.0f};
const ImVec4 kErrorText{255 / 255.0f, 177 / 255.0f, 177 / 255.0f, 1.0f};
constexpr float kCardRadius = 14.0f;
constexpr float kCardMargin = 18.0f;

// Text at a size in points, wrapped at the card's inner edge: the interface font baked
// nearest above the size, scaled to it (the toolkit's own font without the window's fonts).
void sized_text(std::string_view text, float size, const ImVec4& colour) {
  const fonts::FontLibrary* library = fonts::library_of(ImGui::GetIO().Fonts);
  ImFont* font = library != nullptr ? library->font(fonts::kProportional, size).font : nullptr;
  if (font != nullptr) ImGui::PushFont(font);
  // The push has to come first, because `GetFont` returns the font now on top. A text of 12.5
  // points in a font baked at 13 is drawn at scale 0.96.
  ImGui::SetWindowFontScale(size / ImGui::GetFont()->FontSize);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // A string_view need not end in a null character, so its length is passed as the precision; a
  // percent sign in the text is printed as it is.
  ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
  ImGui::PopStyleColor();
  // The scale belongs to the window and would otherwise carry over to the progress bar's label.
  ImGui::SetWindowFontScale(1.0f);
  if (font != nullptr) ImGui::PopFont();
}

// The toolkit's item spacing is added around the dummy, so the visible distance is larger than
// `points`.
void gap(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

void card_content(const UpgradeOverlayInput& input, int percent, float inner_width) {
  // `progress` and `plan` default to null but are read here unchecked: the caller must set both.
  const db::DatabaseUpgradeProgressDto& progress = *input.progress;
  const std::uint64_t elapsed = clock::whole_units<std::chrono::seconds>(input.now - input.started_at);
  sized_text(i18n::translate("数据库升级"), 17.0f, ImVec4(1, 1, 1, 1));
  gap(12.0f);
  sized_text(i18n::translate("我们对数据库进行了升级，本次升级将降低数据库体积、提升响应速度。"
                             "您不用重新导入音频，程序会自动完成数据库升级。"),
             13.5f, kBodyText);
  gap(8.0f);
  sized_text(i18n::tf("预计耗时：约 {} 分钟   已耗时：{}",
                      {std::to_string(input.plan->estimated_minutes), upgrade_elapsed_text(elapsed)}),
             13.0f, kDetailText);
  gap(18.0f);
  const std::string label = std::to_string(percent) + "%";
  // Half the clock minus its whole part runs from 0 to 1 every two seconds: at 3.0 s, 1.5 - 1
  // leaves the bar half full.
  const bool shimmer = progress.phase == db::UPGRADE_PHASE_RECLAIMING && !progress.finished;
  // An indeterminate shimmer while space is reclaimed: the fill sweeps with the clock.
  const float fraction = shimmer ? static_cast<float>(ImGui::GetTime() * 0.5 - static_cast<int>(ImGui::GetTime() * 0.5))
                                 : static_cast<float>(percent) / 100.0f;
  // The label is given explicitly so that the bar shows the eased percentage even while the fill
  // sweeps.
  ImGui::ProgressBar(fraction, ImVec2(inner_width, 18.0f), label.c_str());
  gap(8.0f);
  // The steps and failures come from the library's upgrade in its source language.
  sized_text(i18n::translate_filled(progress.message), 12.5f, kDetailText);
  if (progress.error) {
    gap(12.0f);
    sized_text(i18n::translate_filled(*progress.error), 12.5f, kErrorText);
  }
  if (input.closing_note) {
    gap(12.0f);
    sized_text(*input.closing_note, 12.5f, kDetailText);
  }
}

}  // namespace

// 1280 gives 500, 400 gives 352, and 320 gives 300 because 272 is below the minimum.
float upgrade_card_width(float screen_width) { return std::clamp(screen_width - 48.0f, 300.0f, 500.0f); }

// Fixed heights, 286 or 246 points in full, not measured from the text: longer content needs
// larger numbers here.
float upgrade_card_half_height(bool has_error) { return has_error ? 143.0f : 123.0f; }

std::string upgrade_elapsed_text(std::uint64_t elapsed_seconds) {
  if (elapsed_seconds < 60) return i18n::tf("{} 秒", {std::to_string(elapsed_seconds)});
  // Minutes are not folded into hours: 3725 seconds read as 62 minutes and 05 seconds.
  const std::uint64_t seconds = elapsed_seconds % 60;
  return i18n::tf("{} 分 {} 秒", {std::to_string(elapsed_seconds / 60),
                                  (seconds < 10 ? "0" : "") + std::to_string(seconds)});
}

namespace {

// A window over the whole screen that takes every click, with the card of `width` and
// `half_height` centred on it; `content` draws inside the card's margins.
template <typename Content>
void overlay_card(const char* id, float width, float half_height, Content&& content) {
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  const ImVec2 centre(screen.x * 0.5f, screen.y * 0.5f);
  // On a 1280 x 720 screen a card 500 wide with half height 123 starts at (390, 237) and ends at
  // (890, 483).
  const ImVec2 card_min(centre.x - width * 0.5f, centre.y - half_height);
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(screen);
  // Asked for each frame, which keeps this window in front of the others.
  ImGui::SetNextWindowFocus();
  constexpr ImGuiWindowFlags kLayer = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                      ImGuiWindowFlags_NoScrollWithMouse;
  // `Begin` reads the padding, so it is popped right after. Without padding the cursor starts in
  // the screen's corner, where the click-catching button must begin.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin(id, nullptr, kLayer);
  ImGui::PopStyleVar();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(ImVec2(0, 0), screen, kScrim);
  draw->AddRectFilled(card_min, ImVec2(card_min.x + width, centre.y + half_height), kCardFill, kCardRadius);
  draw->AddRect(card_min, ImVec2(card_min.x + width, centre.y + half_height), kCardStroke, kCardRadius, 0, 1.0f);
  // The toolkit asserts on an invisible button of zero size, hence the lower bound.
  ImGui::InvisibleButton("##scrim", widgets::at_least_one_pixel(screen));
  // The button moved the cursor past the screen's end, so it is set back onto the card. The group
  // makes this x the start of each following line; without it the second line would begin at the
  // window's left edge.
  ImGui::SetCursorScreenPos(ImVec2(card_min.x + kCardMargin, card_min.y + kCardMargin));
  ImGui::BeginGroup();
  // The wrap position is relative to the window, not the screen. `TextWrapped` keeps a position
  // already set, so the texts break at the card's margin.
  ImGui::PushTextWrapPos(card_min.x + width - kCardMargin - ImGui::GetWindowPos().x);
  content(width - 2 * kCardMargin);
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  ImGui::End();
}

}  // namespace

void show_database_upgrade_overlay(const UpgradeOverlayInput& input) {
  const float width = upgrade_card_width(ImGui::GetIO().DisplaySize.x);
  // Keeps the label and the bar's fraction within 0 to 100%.
  const int percent = std::clamp(input.percent, 0, 100);
  overlay_card("database-upgrade-overlay", width, upgrade_card_half_height(input.progress->error.has_value()),
               [&](float inner_width) { card_content(input, percent, inner_width); });
}

void show_library_check_overlay() {
  constexpr float kCheckCardHalfHeight = 46.0f;
  overlay_card("library-check-overlay", upgrade_card_width(ImGui::GetIO().DisplaySize.x), kCheckCardHalfHeight,
               [](float) {
                 sized_text(i18n::translate(LIBRARY_CHECK_TITLE), 17.0f, ImVec4(1, 1, 1, 1));
                 gap(12.0f);
                 sized_text(i18n::translate(LIBRARY_CHECK_MESSAGE), 13.5f, kBodyText);
               });
}

}  // namespace quillmar::app
