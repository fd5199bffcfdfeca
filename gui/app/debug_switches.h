#pragma once
// The developer's start-up presets: environment variables named QUILLMAR_DEBUG_<area> that
// open the window in a prepared state (a window or menu open, a sidebar page chosen,
// sample content filled in, the theme editor aimed at one component class). They are read
// once, when the application state is built, through the lookup the start-up is given;
// the windows, menus and automation hooks that act on them read the record below.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/style/style_class.h"

namespace quillmar::app {

// An environment lookup: the value of a variable, none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> process_env(std::string_view name);

// A variable counts as set when it holds valid UTF-8 text (the empty text included).
bool env_is_set(const EnvLookup& env, std::string_view name);
// Its value when set as above.
std::optional<std::string> env_text(const EnvLookup& env, std::string_view name);

// The sidebar page requested at start.
enum class DebugSidebarPage { library, groups, ucs, favorites, projects };
// The kind of target whose context menu is open at start.
enum class DebugMenuKind { tag, header, dir, file, project, ucs, group, fav, user, database };
// The theme editor page shown at start.
enum class DebugThemeEditorPage { main_window, ai_voice, import, settings };

// Where the prepared context menu opens, in window points.
inline constexpr float DEBUG_MENU_X = 360.0f;
inline constexpr float DEBUG_MENU_Y = 220.0f;

// The text both search fields start with under QUILLMAR_DEBUG_THEMEEDIT.
inline constexpr std::string_view DEBUG_THEMEEDIT_SEARCH_TEXT = "高级搜索模式";

struct DebugSwitches {
  bool select_armed = false;  // only when the first list is not empty
  bool merge = false;
  std::optional<DebugSidebarPage> sidebar_page{};  // none: QUILLMAR_DEBUG_SIDEBAR unset
  std::optional<std::uint32_t> settings_page{};    // none: the settings window stays closed
  bool settings_lower_section = false;  // the audio page scrolled to its routing, the database page to its sync
  bool workflow_open = false;
  bool workflow_translation = false;
  std::optional<std::uint64_t> workflow_action{};
  bool workflow_preview = false;  // QUILLMAR_DEBUG_WF_PREVIEW: the editor preview generated once
  bool ai_voice_open = false;
  bool import_open = false;
  std::optional<DebugMenuKind> menu{};
  // A submenu of the prepared menu shown open as if the pointer were on it.
  std::optional<std::string> menu_submenu{};
  bool supertag = false;
  bool artwork = false;
  std::vector<std::string> filter_chips{};
  bool plugin = false;
  bool dsp_rack_visible = false;
  bool populated = false;
  bool theme_editor_open = false;
  std::optional<style::ComponentClass> theme_editor_class{};
  std::optional<DebugThemeEditorPage> theme_editor_page{};
  // QUILLMAR_DEBUG_THEMEEDIT_COLOR: the picked element's fill opens in the colour picker.
  bool theme_editor_colour = false;
  std::vector<std::string> import_paths{};
  // QUILLMAR_DEBUG_INLINE_EDIT: the first row's description opens in its inline editor.
  bool inline_edit = false;
  // QUILLMAR_DEBUG_INSPECTOR: the first sound with a cover (else the first) selected once
  // the list has rows; "edit" also opens its description in the inspector's editor,
  // "popover" the artwork popover over the inspector's artwork.
  std::optional<std::string> inspector{};
};

// The settings page a QUILLMAR_DEBUG_SETTINGS word names (0 for any other word).
std::uint32_t debug_settings_page(std::string_view word);
// The menu a QUILLMAR_DEBUG_MENU word names.
std::optional<DebugMenuKind> debug_menu_kind(std::string_view word);
// The sidebar page a QUILLMAR_DEBUG_SIDEBAR value names (the library page otherwise).
DebugSidebarPage debug_sidebar_page(std::string_view value);
// A decimal whole number with an optional leading "+"; none for anything else or on
// overflow.
std::optional<std::uint64_t> debug_action_index(std::string_view value);
// The component class a short code names (QUILLMAR_DEBUG_THEMEEDIT_SEL).
std::optional<style::ComponentClass> debug_component_class(std::string_view code);
// Whether the class belongs to the AI voice window.
bool is_ai_voice_class(style::ComponentClass component);
// The import paths of QUILLMAR_DEBUG_IMPORT_PATH: the value split at every ";"; none for
// the empty value.
std::vector<std::string> debug_import_paths(std::string_view value);

// The first group, read before the settings: selection, merge, the theme editor's search
// text (returned through `search_text`) and the sidebar page. `first_list_empty` decides
// whether the selection hook may arm.
void read_first_debug_group(const EnvLookup& env, bool first_list_empty, DebugSwitches& out,
                            std::optional<std::string>& search_text);
// QUILLMAR_DEBUG_SETTINGS, read with the settings window's state.
void read_debug_settings_page(const EnvLookup& env, DebugSwitches& out);
// The second group, in its reading order.
void read_second_debug_group(const EnvLookup& env, DebugSwitches& out);

}  // namespace quillmar::app
