/*
 * Provides the parts from which dialogs are put together: theme colours and button looks, card
 * measures, the modal frame, key tests, wrapped text and button rows. draw_modal_frame covers the
 * work area, runs the caller's body inside a child window and paints the card behind it once the
 * body's height is known. The wrap position it pushes is shared state: dialog_text breaks its
 * lines there and RightToLeftRow takes it as its right edge. Text is measured in the current font,
 * so each measuring helper sets the font before it measures. Ask dialog_appearing before the
 * dialog is drawn in that frame, since drawing changes its answer.
 */
#include "gui/views/dialogs/modal_dialog.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"
#include "gui/widgets/window_raise.h"

namespace quillmar::views::dialogs {
namespace {

constexpr ImU32 kModalBackdrop = IM_COL32(29, 43, 50, 90);
constexpr Color32 kDangerFill{0xB4, 0x42, 0x52, 255};
constexpr Color32 kWhiteText{255, 255, 255, 255};
constexpr Color32 kDarkText{0x1A, 0x1A, 0x1A, 255};
// Compared with red + green + blue: a grey of 187 reaches 561 and gets dark text, while 186, 187,
// 187 adds up to 560 and gets white.
constexpr int kLightFillSum = 561;

// A theme need not name each chrome colour; one that is absent takes the general token the caller
// passes.
Color32 chrome_or(const theme::Theme& theme, const char* name, Color32 fallback) {
  const auto found = theme.chrome.find(name);
  return found == theme.chrome.end() ? fallback : found->second;
}

// NoNav keeps ImGui's own keyboard navigation out of the dialog, so Enter and the arrows do not
// move through or press its buttons by themselves.
constexpr ImGuiWindowFlags kModalOverlayFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                           ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav;

// One code point at `pos` (advanced past it); a broken byte counts as itself.
char32_t decode_at(std::string_view text, std::size_t& pos) {
  // Needs `pos` inside the text. The lead byte's high bits give the length, and a sequence cut off
  // by the end of the text is taken as one single byte, so `pos` moves on in every case and
  // callers cannot loop forever.
  const auto c = static_cast<unsigned char>(text[pos]);
  const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (len == 1 || pos + len > text.size()) {
    ++pos;
    return c;
  }
  // The mask leaves the lead byte's payload, and each further byte adds six bits: E4 B8 AD has
  // length 3, mask 0x0F, and goes 0x4, 0x138, 0x4E2D.
  char32_t cp = c & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  pos += len;
  return cp;
}

bool is_cjk(char32_t cp) {
  // Curly double quotes count as CJK, so a line may break beside them within the limits of the
  // punctuation rules. Hangul syllables lie outside these ranges, so Korean words break at spaces.
  return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF00 && cp <= 0xFFEF) ||
         (cp >= 0x3000 && cp <= 0x303F) || cp == 0x201C || cp == 0x201D;
}

// Punctuation a line never starts with, and that a line never ends with.
bool closes(char32_t cp) {
  static constexpr std::u32string_view kClosing = U"，。、？！：；」』）”’》〉】…,.;:!?)";
  return kClosing.find(cp) != std::u32string_view::npos;
}
bool opens(char32_t cp) {
  static constexpr std::u32string_view kOpening = U"「『（“‘《〈【(";
  return kOpening.find(cp) != std::u32string_view::npos;
}

// Lines break after a space, and between Chinese or Japanese characters (which have no
// spaces between words), but never before closing or after opening punctuation.
bool may_break_between(char32_t prev, char32_t cp) {
  // The punctuation rule comes before the others, so even a space gives no break when a closing
  // mark follows. Between two ideographs a break is allowed, between the letters of a Latin word
  // it is not.
  if (closes(cp) || opens(prev)) return false;
  if (prev == U' ') return true;
  return is_cjk(prev) || is_cjk(cp);
}

}  // namespace

// Secondary text and accent come straight from the theme's tokens; the other five can be
// overridden by a chrome colour.
DialogColours dialog_colours(const theme::Theme& theme) {
  DialogColours c;
  c.card_fill = chrome_or(theme, "inputDialogCardBg", theme.surface_elevated);
  c.card_border = chrome_or(theme, "inputDialogCardBorder", theme.border_default);
  c.title = chrome_or(theme, "inputDialogTitleText", theme.text_primary);
  c.secondary_fill = chrome_or(theme, "settingsButtonBg", theme.button_fill_color);
  c.field_fill = chrome_or(theme, "inputDialogFieldBg", theme.text_box_bg);
  c.secondary_text = theme.text_secondary;
  c.accent = theme.accent;
  return c;
}

// What is not set here, such as the font weight and padding, stays as the settings button has it.
// Without a registry the default style is the base, so a dialog can still be drawn.
style::ResolvedStyle dialog_button_style(const style::StyleCtx& ctx, Color32 fill, Color32 text, Color32 stroke,
                                         float stroke_width) {
  style::ResolvedStyle s = ctx.registry ? ctx.resolve(style::ComponentClass::SettingsButton) : style::ResolvedStyle{};
  // Removed so that the flat fill given is the button's whole background.
  s.fill_gradient.reset();
  s.fill = fill;
  s.text_color = text;
  s.stroke_color = stroke;
  s.stroke_width = stroke_width;
  s.corner_radius = 8.0f;
  s.font_size = 14.0f;
  return s;
}

Color32 primary_text_colour(Color32 fill) {
  const int sum = int{fill.r} + int{fill.g} + int{fill.b};
  return sum < kLightFillSum ? kWhiteText : kDarkText;
}

DialogButtonStyles dialog_button_styles(const DialogContext& ctx, const DialogColours& colours) {
  DialogButtonStyles styles;
  styles.primary =
      dialog_button_style(ctx.style, colours.accent, primary_text_colour(colours.accent), theme::TRANSPARENT, 0.0f);
  // White is fixed here, and it is what primary_text_colour would pick too: 180 + 66 + 82 is 328,
  // well below the limit.
  styles.danger = dialog_button_style(ctx.style, kDangerFill, kWhiteText, theme::TRANSPARENT, 0.0f);
  styles.secondary = dialog_button_style(ctx.style, colours.secondary_fill, colours.title, colours.card_border, 1.0f);
  return styles;
}

// For this and the two below the limits win over the subtraction: a content width of 400 gives a
// notice of 352, 1000 gives 460, and 300 gives 280 rather than 252.
float notice_card_width(float content_width) { return std::clamp(content_width - 48.0f, 280.0f, 460.0f); }
float text_prompt_card_width(float content_width) { return std::clamp(content_width - 48.0f, 260.0f, 420.0f); }
float conflict_card_width(float content_width) { return std::clamp(content_width - 48.0f, 300.0f, 520.0f); }
ImVec2 recovery_card_size(ImVec2 content) {
  return {std::clamp(content.x - 40.0f, 320.0f, 760.0f), std::clamp(content.y - 40.0f, 360.0f, 540.0f)};
}

// Title 20, message 100 and content 600 give a limit of 520, fixed parts of 122 and room for 398:
// the message is shown whole on a card of 222. A message of 500 shows 398 of its height, the card
// grows to 520 and the message scrolls.
ConfirmationLayout confirmation_layout(float title_height, float message_height, float content_height) {
  const float t = std::max(title_height, 16.0f);
  const float m = std::max(message_height, 1.0f);
  const float g = std::clamp(content_height - 48.0f, 214.0f, 520.0f);
  const float chrome = t + 36.0f + 12.0f + 22.0f + 32.0f;
  // However tall the title is, at least 64 is offered to the message.
  const float available = std::max(g - chrome, 64.0f);
  ConfirmationLayout layout;
  layout.message_height = std::min(m, available);
  layout.card_height = std::min(std::max(chrome + layout.message_height, 214.0f), g);
  // Half a point of tolerance keeps rounding in the text measurement from turning on scrolling for
  // a message that fits.
  layout.scrolls = m > available + 0.5f;
  return layout;
}

ImRect content_rect() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  return ImRect(viewport->WorkPos, ImVec2(viewport->WorkPos.x + viewport->WorkSize.x,
                                          viewport->WorkPos.y + viewport->WorkSize.y));
}

ImRect centred_card(ImVec2 size) {
  const ImVec2 c = content_rect().GetCenter();
  return ImRect(ImVec2(c.x - size.x * 0.5f, c.y - size.y * 0.5f), ImVec2(c.x + size.x * 0.5f, c.y + size.y * 0.5f));
}

// `body` runs during this call, between the Begin and End pairs, so it must leave ImGui's stacks
// as it found them. It gets the width inside the margins: a card of 460 with a margin of 18 leaves
// 424.
bool draw_modal_frame(const DialogColours& colours, const ModalFrame& frame, const std::function<void(float)>& body) {
  const ImRect content = content_rect();
  // A minimised window has no content to cover (and the toolkit takes no empty buttons).
  if (content.GetWidth() < 1.0f || content.GetHeight() < 1.0f) return false;
  ImGui::SetNextWindowPos(content.Min);
  ImGui::SetNextWindowSize(content.GetSize());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin(frame.overlay_id, nullptr, kModalOverlayFlags);
  ImGui::PopStyleVar(2);
  // Above every window drawn before it, without taking the keyboard focus from them.
  widgets::bring_current_window_to_display_front();
  ImGui::GetWindowDrawList()->AddRectFilled(content.Min, content.Max, kModalBackdrop);
  ImGui::SetCursorScreenPos(content.Min);
  // The button takes clicks even when the dialog does not close on them; `clickable_outside` only
  // decides whether the caller hears of it. It reports on release, so a press begun on the card
  // and let go outside does not count.
  const bool backdrop_clicked = ImGui::InvisibleButton("##backdrop", widgets::at_least_one_pixel(content.GetSize()));

  // The card is a child window over its whole rectangle, so clicks inside it never reach
  // the backdrop beneath.
  ImGui::SetCursorScreenPos(frame.card.Min);
  // These three stay pushed until the child has ended, so they hold for the body as well: its
  // items have no vertical spacing, and distances between rows come from gap().
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 0.0f));
  ImGui::BeginChild("card", widgets::at_least_one_pixel(frame.card.GetSize()), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                        ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The card's fill must lie under the content, but its height is known only after the content is
  // laid out. So the body draws into channel 1, the fill goes into channel 0 afterwards, and the
  // merge puts 0 beneath 1. ImGui does not nest such splits, so a body must not split this draw
  // list again.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  const float margin = frame.inner_margin;
  const float inner_width = std::max(frame.card.GetWidth() - 2.0f * margin, 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(frame.card.Min.x + margin, frame.card.Min.y + margin));
  // The group turns the whole body into one item, whose rectangle gives the content's bottom edge
  // after EndGroup.
  ImGui::BeginGroup();
  // The wrap position is relative to the window, hence the cursor's x is added to the width.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner_width);
  ImGui::PushItemWidth(inner_width);
  body(inner_width);
  ImGui::PopItemWidth();
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // Has to follow EndGroup directly, because it reads the rectangle of the last item.
  const float content_bottom = ImGui::GetItemRectMax().y + margin;
  draw->ChannelsSetCurrent(0);
  // The painted card ends below the content, but not beyond the rectangle given: with a card from
  // 100 to 400, content ending at 250 and a margin of 18, it is painted down to 268. A click
  // between 268 and 400 still lands in the child window and does not count as outside.
  const ImVec2 card_max(frame.card.Max.x, std::min(std::max(content_bottom, frame.card.Min.y + 2.0f * margin),
                                                   frame.card.Max.y));
  draw->AddRectFilled(frame.card.Min, card_max, widgets::to_imgui(colours.card_fill), frame.corner_radius);
  draw->AddRect(frame.card.Min, card_max, widgets::to_imgui(colours.card_border), frame.corner_radius, 0, 1.0f);
  draw->ChannelsMerge();
  ImGui::EndChild();
  ImGui::PopStyleVar(3);
  ImGui::End();
  return frame.clickable_outside && backdrop_clicked;
}

// ImGui notes the frame in which a window was last begun. In frame 42, a dialog drawn in 41 is not
// appearing, while one last drawn in 30 is, so a reopened dialog counts as new. Asked after
// drawing, the answer would be false even on the first frame.
bool dialog_appearing(const char* overlay_id) {
  const ImGuiWindow* window = ImGui::FindWindowByName(overlay_id);
  return window == nullptr || window->LastFrameActive < ImGui::GetFrameCount() - 1;
}

bool escape_pressed() { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true); }

bool enter_confirms(bool appearing) {
  if (appearing) return false;
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

// Measures with the font and size in force, so the caller sets those first. With room for eight
// equal letters, "hello world" overflows at the "r", is cut back to the break before the "w", and
// gives "hello" and "world".
std::vector<std::string> wrap_text_lines(std::string_view text, float wrap_width) {
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  std::vector<std::string> lines;
  std::size_t paragraph_start = 0;
  // The test includes the end position, so an empty text still gives one empty line, and "a"
  // followed by a line break gives "a" and an empty line.
  while (paragraph_start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', paragraph_start), text.size());
    const std::string_view para = text.substr(paragraph_start, end - paragraph_start);
    std::size_t start = 0;
    std::size_t pos = 0;
    std::size_t last_break = std::string_view::npos;
    char32_t prev = 0;
    while (pos < para.size()) {
      std::size_t next = pos;
      const char32_t cp = decode_at(para, next);
      if (pos > start && may_break_between(prev, cp)) last_break = pos;
      const float width =
          font->CalcTextSizeA(size, FLT_MAX, 0.0f, para.data() + start, para.data() + next).x;
      // Requiring a character before `pos` puts at least one on each line; otherwise a character
      // wider than the limit would be cut off again and again without progress.
      if (wrap_width > 0.0f && width > wrap_width && pos > start) {
        // A word too long for a line has no break in it and is split right before the character
        // that overflows.
        const std::size_t cut = last_break != std::string_view::npos && last_break > start ? last_break : pos;
        std::string_view line = para.substr(start, cut - start);
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        lines.emplace_back(line);
        start = cut;
        while (start < para.size() && para[start] == ' ') ++start;
        // Scanning restarts at the cut, since the characters after the break belong to the new
        // line and must be measured again from its start. Clearing the previous character and the
        // break keeps the old line from affecting it.
        pos = start;
        last_break = std::string_view::npos;
        prev = 0;
        continue;
      }
      prev = cp;
      pos = next;
    }
    lines.emplace_back(para.substr(start));
    paragraph_start = end + 1;
  }
  return lines;
}

namespace {

// A negative wrap position is ImGui's sign for no wrapping and is passed on as -1, which
// wrap_text_lines also takes as no limit. The width is counted from the cursor, so indented text
// wraps at the same right edge.
float current_wrap_width() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float wrap_pos = window->DC.TextWrapPos;
  if (wrap_pos < 0.0f) return -1.0f;
  return ImGui::CalcWrapWidthForPos(window->DC.CursorPos, wrap_pos);
}

std::string joined_lines(std::string_view text, float wrap_width) {
  std::string out;
  for (const std::string& line : wrap_text_lines(text, wrap_width)) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace

// The font scope comes first because the line breaks are measured in it. TextUnformatted is given
// the finished text and prints percent signs as they are.
void dialog_text(std::string_view text, float size, Color32 colour, bool bold) {
  widgets::FontScope font(bold ? style::FontWeight::Bold : style::FontWeight::Regular, size);
  const std::string shown = joined_lines(text, current_wrap_width());
  ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(colour));
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  ImGui::PopStyleColor();
}

// Breaks lines through the same helper as dialog_text, so the height matches what is drawn as long
// as size, weight and wrap width are the same there.
float dialog_text_height(std::string_view text, float size, float wrap_width, bool bold) {
  widgets::FontScope font(bold ? style::FontWeight::Bold : style::FontWeight::Regular, size);
  const std::string shown = joined_lines(text, wrap_width);
  return ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).y;
}

// Any vertical item spacing in force is added to this, so the distance is exact inside
// draw_modal_frame, which sets that spacing to zero.
void gap(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

// Measured in the button's own font rather than the caller's. With a given width of 88, a label 50
// wide keeps 88 and one 90 wide gets 114; the height is never changed.
ImVec2 fitted_button_size(std::string_view label, const style::ResolvedStyle& look, ImVec2 size) {
  widgets::FontScope font(look.font_weight, look.font_size > 1 ? look.font_size : 1.0f);
  const float text = ImGui::CalcTextSize(label.data(), label.data() + label.size()).x;
  return ImVec2(std::max(size.x, text + 24.0f), size.y);
}

// `id` keeps two buttons with the same label apart. The style scope has its own block so that it
// ends before EndDisabled and PopID, in the reverse order of opening.
bool dialog_button(const char* id, std::string_view label, const style::ResolvedStyle& look, ImVec2 size,
                   bool enabled) {
  size = fitted_button_size(label, look, size);
  ImGui::PushID(id);
  ImGui::BeginDisabled(!enabled);
  bool clicked = false;
  {
    widgets::StyleScope scope(look);
    const std::string text = std::string(label) + "##button";
    clicked = ImGui::Button(text.c_str(), size);
  }
  ImGui::EndDisabled();
  ImGui::PopID();
  return clicked && enabled;
}

// `right_` is computed from `origin_`, which works because members are initialised in the order
// the class declares them.
RightToLeftRow::RightToLeftRow(float height, float spacing)
    : origin_(ImGui::GetCursorScreenPos()),
      right_(origin_.x + ImGui::GetContentRegionAvail().x),
      height_(height),
      spacing_(spacing) {
  // Within a wrapped group the available width is the wrap width.
  const float wrap = ImGui::GetCurrentWindow()->DC.TextWrapPos;
  // The wrap position is relative to the scrolled window, while the buttons are placed in screen
  // coordinates. With the window at 400 and a wrap position of 442 the row ends at 842, which
  // keeps the card's margin free.
  if (wrap > 0.0f) right_ = ImGui::GetWindowPos().x + wrap - ImGui::GetScrollX();
}

bool RightToLeftRow::button(const char* id, std::string_view label, const style::ResolvedStyle& look, ImVec2 size,
                            bool enabled) {
  // The width is settled before the edge moves, so a label that needs more room pushes later
  // buttons further left instead of overlapping them. From an edge of 842, two buttons of 88 with
  // a spacing of 8 start at 754 and 658.
  size = fitted_button_size(label, look, size);
  right_ -= size.x;
  ImGui::SetCursorScreenPos(ImVec2(right_, origin_.y + (height_ - size.y) * 0.5f));
  const bool clicked = dialog_button(id, label, look, size, enabled);
  right_ -= spacing_;
  return clicked;
}

// The buttons leave the cursor wherever the last one stood. Going back to the origin and reserving
// the row's height there lets the next item start below the row, so the row object must go out of
// scope before anything is drawn under it.
RightToLeftRow::~RightToLeftRow() {
  ImGui::SetCursorScreenPos(origin_);
  ImGui::Dummy(ImVec2(1.0f, height_));
}

}  // namespace quillmar::views::dialogs
