#pragma once
// What the toolbar draws from: the search field and its history, the chips of what narrows
// the list (the search, the scope, each part of the advanced filter), the advanced filter
// panel's state, the flags behind the navigation buttons and logo letters, and the theme
// colours of its popups. The application fills it each frame; the toolbar view only reads
// it and answers with `requests::ToolbarRequest`s. Beside it, the pure rules of the strip:
// chip colours, the count badge's shape, the popups' hover colour and placement, the
// navigation buttons in their order, and the search field's edit actions on characters.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/models/advanced_filter.h"
#include "gui/style/style_ctx.h"
#include "gui/style/theme_color.h"

namespace quillmar::toolbar {

using theme::Color32;

// The row's logo area and the gaps either side of the search box.
inline constexpr float kLogoWidth = 172;
inline constexpr float kRowGap = 40;
// The search box's size and the chip row's text budgets.
inline constexpr float kSearchBoxWidth = 380;
// The narrowest box that still holds its three buttons and a field to type in.
inline constexpr float kSearchBoxMinWidth = 180;
inline constexpr float kSearchChipBudget = 220;
inline constexpr float kScopeChipBudget = 260;
inline constexpr float kFilterChipBudget = 120;
inline constexpr float kAdvancedPanelWidth = 470;
inline constexpr float kHistoryMenuWidth = 308;
// The search field's toolkit id; its cursor and selection are stored under it.
inline constexpr std::string_view kSearchEditId = "toolbar-search-edit";
// How long typing waits before the search runs.
inline constexpr std::int64_t kSearchDebounceMs = 120;
inline constexpr std::size_t kSearchHistoryLimit = 20;

// A run of characters (code points) of a text, end exclusive.
struct CharRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const CharRange&) const = default;
};

enum class ChipKind : std::uint8_t { Search, Scope, Filter };

// One chip as the application built it; the view cuts the text to the chip's budget.
struct Chip {
  ChipKind kind = ChipKind::Search;
  std::string text{};  // already translated
  Color32 colour{};    // opaque, straight
  bool locked = false;  // the scope chip only
  advanced_filter::AdvancedFilterField field = advanced_filter::AdvancedFilterField::Filetype;  // filter chips
};

// The navigation buttons; the value is also the button's icon number.
enum class NavKind : std::uint8_t { Plugins = 4, Editor = 6, TranslateMetadata = 7, AiVoice = 8, Database = 9,
                                    Settings = 10, History = 11, Mine = 12 };

// The buttons in their order; the AI voice button only where the voice features run.
std::vector<NavKind> nav_buttons(bool ai_voice_supported);
// The untranslated label (and tooltip) of a button.
std::string_view nav_label(NavKind kind);
// n × 26 + (n − 1) × 22 + 24.
float nav_bar_width(std::size_t buttons);
// The search box's width in a row `row_width` wide: its full width where the row holds it,
// else what the logo, the gaps and the navigation bar leave, so the bar's last button (the
// account menu) stays on screen in a window narrower than its minimum (a window manager
// may ignore that); never narrower than kSearchBoxMinWidth.
float search_box_width(float row_width, std::size_t buttons);

// Why a button opens nothing in this build (untranslated), shown as its tooltip while it is
// drawn disabled; empty for a button that works.
inline constexpr std::string_view kPluginsNotReady = "插件宿主尚未就绪";
inline constexpr std::string_view kEditorNotReady = "编辑器窗口尚未就绪";
inline constexpr std::string_view kMetadataTranslationNotReady = "元数据翻译尚未就绪";
inline constexpr std::string_view kAiVoiceNotReady = "AI 语音尚未就绪";
struct NavState;
std::string_view nav_unavailable_reason(NavKind kind, const NavState& nav);

// A context menu the toolbar opened, until the menus themselves are drawn.
enum class ToolbarMenu : std::uint8_t { Search, Database, User };

// The flags the navigation buttons and logo letters read.
struct NavState {
  bool sidebar_visible = true;
  bool details_visible = true;
  bool layout_is_grid = false;
  bool has_focus_or_selection = false;
  bool plugin_picker_open = false;
  bool workflow_open = false;
  bool workflow_translation = false;
  bool ai_voice_open = false;
  bool ai_voice_supported = true;
  bool settings_open = false;
  bool history_scope_active = false;
  std::optional<ToolbarMenu> open_menu{};
  std::uint64_t unread_notifications = 0;
  std::uint64_t pending_watch_changes = 0;
  bool tooltips_enabled = true;
  // Whether the windows behind the plug-ins, editor, metadata translation and AI voice
  // buttons are part of this build; until one is, its button is drawn disabled.
  bool plugins_ready = false;
  bool editor_ready = false;
  bool metadata_translation_ready = false;
  bool ai_voice_ready = false;
};

// The theme colours the popups and badges use (toolkit colours, premultiplied).
struct ToolbarColours {
  Color32 card_background{};
  Color32 border{};
  Color32 text_primary{};
  Color32 text_secondary{};
  Color32 badge_outline{};
  std::array<Color32, 4> logo_stops{};  // straight
  bool light = false;
};

// The popups' frosted glass, as the theme gives it to every glass popup (toolkit colours,
// straight alpha, packed as the toolkit packs them).
struct PopupGlass {
  std::uint32_t fill = 0, border = 0, highlight = 0, shadow = 0;
  float border_width = 1.0f;
};

struct ToolbarState {
  style::StyleCtx style{};
  ToolbarColours colours{};
  PopupGlass glass{};
  std::string search_input{};
  std::string search_query{};
  // The empty field's hint; empty: "搜索". The theme editor's mode is shown here, as a
  // hint only, so it never becomes text that Enter would search for.
  std::string search_hint{};
  std::vector<std::string> search_history{};
  bool history_open = false;
  // The search's translation is on (the toggle is drawn selected).
  bool translate_search = false;
  bool focus_requested = false;
  // An edit action's selection and paste for the field to take while it has the focus.
  std::optional<CharRange> cursor_request{};
  bool paste_requested = false;
  std::vector<Chip> chips{};
  advanced_filter::AdvancedFilterState filter{};
  // The notice line under the box, after the chips (the shell's `search_notice`).
  std::optional<std::string> notice{};
  NavState nav{};
  bool disabled = false;  // the whole strip drawn disabled (a modal is up)
};

// ---- pure rules ----

// 32-bit FNV-1a over the text's UTF-16 code units.
std::uint32_t fnv1a_utf16(std::string_view utf8);
// "#RRGGBB" (either case) as an opaque colour; none otherwise.
std::optional<Color32> parse_hex_color(std::string_view text);
// The palette entry the text's hash picks; #00A497 for an empty palette or an entry that
// does not read.
Color32 chip_colour_for_text(std::string_view text, std::span<const std::string> palette);
// The scope chip's colour: the scope's mark colour, the colour after "标记色: " in the raw
// label, the palette colour of the raw label.
Color32 scope_chip_colour(const std::optional<std::string>& scope_mark_color, std::string_view raw_label,
                          std::span<const std::string> palette);

// The count badge: its text and half-width.
std::string badge_text(std::uint64_t count);
float badge_half_width(std::uint64_t count);

// The popup rows' hover colour made from the card colour (straight bytes).
Color32 popup_hover_colour(Color32 card_background, bool light);
// The advanced filter panel's left edge: kept 8 inside the window on both sides.
float advanced_panel_x(float box_left, float content_left, float content_right);

// The edit actions of the search field's context menu.
enum class SearchEditAction : std::uint8_t { Cut = 0, Copy = 1, Paste = 2, SelectAll = 3 };

// The number of characters (code points) of a UTF-8 text.
std::size_t char_count(std::string_view utf8);
// The byte offset of character `index` (the end when past it).
std::size_t byte_offset_of_char(std::string_view utf8, std::size_t index);

// What cut or copy take: the selection clipped to the input when it has two different
// ends, else the whole input; none when that is empty.
std::optional<CharRange> edit_range(std::string_view input, std::optional<CharRange> selection);
std::string chars_of(std::string_view input, CharRange range);
std::string without_chars(std::string_view input, CharRange range);

}  // namespace quillmar::toolbar
