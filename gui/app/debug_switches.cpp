/*
 * Turns environment variables into the fields of a DebugSwitches record. The readers get text
 * through env_text, which treats an unset variable and one with invalid UTF-8 alike, then match
 * words exactly and case-sensitively against small tables. A variable that is not set leaves most
 * fields at their defaults, so each group can be read into the same record in turn. Inside the
 * theme editor group the order of the checks matters, because later ones overwrite the page chosen
 * by earlier ones.
 */
#include "gui/app/debug_switches.h"

#include <array>
#include <cstdlib>
#include <utility>

#include "core/base/numbers.h"
#include "core/base/utf8.h"

namespace quillmar::app {

namespace {

using style::ComponentClass;

// Short codes of the component classes the theme editor can be aimed at.
constexpr std::array<std::pair<std::string_view, ComponentClass>, 24> kComponentCodes{{
    {"logo", ComponentClass::ToolbarLogo},
    {"search", ComponentClass::ToolbarSearchInput},
    {"toolbar", ComponentClass::ToolbarBackground},
    {"action", ComponentClass::ToolbarActionButton},
    {"side", ComponentClass::SidebarBackground},
    {"nav", ComponentClass::SidebarNavTab},
    {"tree", ComponentClass::TreeBodyText},
    {"list", ComponentClass::ListBackground},
    {"ltab", ComponentClass::ListTab},
    {"lhead", ComponentClass::ListHeaderBg},
    {"lrow", ComponentClass::ListRowText},
    {"ltag", ComponentClass::ListTagBox},
    {"lwave", ComponentClass::ListWaveform},
    {"details", ComponentClass::DetailsBackground},
    {"art", ComponentClass::DetailsArtworkBox},
    {"player", ComponentClass::PlayerBackground},
    {"wave", ComponentClass::PlayerWaveformBox},
    {"pbtn", ComponentClass::PlayerButton},
    {"aiwin", ComponentClass::AiVoiceWindowBg},
    {"aicard", ComponentClass::AiVoiceItemCard},
    {"aigen", ComponentClass::AiVoiceGenerateBtn},
    {"aitext", ComponentClass::AiVoiceTextInput},
    {"import", ComponentClass::ImportCard},
    {"settings", ComponentClass::SettingsContentBg},
}};

// Two words may share a page: "audio" and "routing" both give 1, and read_debug_settings_page
// tells them apart afterwards. The page for "theme" is 0, which is also the answer for an unknown
// word.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 14> kSettingsPages{{
    {"audio", 1},
    {"routing", 1},
    {"vst", 2},
    {"aivoice", 3},
    {"aisubtitle", 3},
    {"aitrans", 4},
    {"general", 6},
    {"shortcuts", 7},
    {"database", 8},
    {"database-sync", 8},
    {"about", 9},
    {"feedback", 10},
    {"licenses", 11},
    {"theme", 0},
}};

// The row count is written out and must match the rows. A larger count would leave trailing
// entries with an empty name, which an empty value would then match, and a smaller one does not
// compile.
constexpr std::array<std::pair<std::string_view, DebugMenuKind>, 10> kMenuKinds{{
    {"tag", DebugMenuKind::tag},
    {"header", DebugMenuKind::header},
    {"dir", DebugMenuKind::dir},
    {"file", DebugMenuKind::file},
    {"project", DebugMenuKind::project},
    {"ucs", DebugMenuKind::ucs},
    {"group", DebugMenuKind::group},
    {"fav", DebugMenuKind::fav},
    {"user", DebugMenuKind::user},
    {"database", DebugMenuKind::database},
}};

// The three sample chips of QUILLMAR_DEBUG_FILTERS.
constexpr std::array<std::string_view, 3> kSampleChips{
    "目标: 文件类型 wav…",
    "目标: 采样率 48000 Hz 以上…",
    "目标: 时长 2 秒以内…",
};

}  // namespace

// The name is copied into a std::string because getenv needs a terminated string, which a
// string_view does not promise. The value is copied too, since a later change of the environment
// may invalidate the pointer.
std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_text(const EnvLookup& env, std::string_view name) {
  // Calling an empty std::function would throw, so a missing lookup reads as an environment with
  // nothing set.
  if (!env) return std::nullopt;
  auto value = env(name);
  if (!value || !utf8::is_valid(*value)) return std::nullopt;
  return value;
}

// Only presence counts, not content: "0" and the empty text switch a flag on just as "1" does.
bool env_is_set(const EnvLookup& env, std::string_view name) { return env_text(env, name).has_value(); }

std::uint32_t debug_settings_page(std::string_view word) {
  for (const auto& [name, page] : kSettingsPages) {
    if (name == word) return page;
  }
  return 0;
}

std::optional<DebugMenuKind> debug_menu_kind(std::string_view word) {
  for (const auto& [name, kind] : kMenuKinds) {
    if (name == word) return kind;
  }
  return std::nullopt;
}

// A misspelt or empty value still gives the library page, so setting the variable always requests
// some page.
DebugSidebarPage debug_sidebar_page(std::string_view value) {
  if (value == "groups") return DebugSidebarPage::groups;
  if (value == "ucs") return DebugSidebarPage::ucs;
  if (value == "fav") return DebugSidebarPage::favorites;
  if (value == "projects") return DebugSidebarPage::projects;
  return DebugSidebarPage::library;
}

std::optional<std::uint64_t> debug_action_index(std::string_view value) {
  return numbers::parse_unsigned<std::uint64_t>(value);
}

// An unknown code gives none, which leaves the theme editor open without a picked class.
std::optional<style::ComponentClass> debug_component_class(std::string_view code) {
  for (const auto& [name, component] : kComponentCodes) {
    if (name == code) return component;
  }
  return std::nullopt;
}

// Tests a range of enumerator values, both ends included. It relies on the settings classes being
// declared together between these two, so a new one placed outside them would not be recognised.
bool debug_is_settings_class(style::ComponentClass component) {
  const auto first = static_cast<int>(ComponentClass::SettingsHeaderBg);
  const auto last = static_cast<int>(ComponentClass::SettingsToggle);
  const auto value = static_cast<int>(component);
  return value >= first && value <= last;
}

// The same range test as for the settings classes, with the same reliance on the declaration order
// of ComponentClass.
bool is_ai_voice_class(style::ComponentClass component) {
  const auto first = static_cast<int>(ComponentClass::AiVoiceWindowBg);
  const auto last = static_cast<int>(ComponentClass::AiVoiceBodyText);
  const auto value = static_cast<int>(component);
  return value >= first && value <= last;
}

// Empty pieces are kept: "a;b" gives "a" and "b", while "a;" gives "a" and an empty path. Nothing
// is trimmed.
std::vector<std::string> debug_import_paths(std::string_view value) {
  std::vector<std::string> paths;
  if (value.empty()) return paths;
  for (;;) {
    const auto cut = value.find(';');
    paths.emplace_back(value.substr(0, cut));
    // The last piece has no separator after it. Leaving here also keeps npos out of the next line,
    // where npos + 1 wraps to 0 and the loop would never end.
    if (cut == std::string_view::npos) break;
    value.remove_prefix(cut + 1);
  }
  return paths;
}

// `search_text` is written only when the theme editor variable is set, otherwise the caller's text
// stays. The other fields of `out` are left alone apart from those of this group.
void read_first_debug_group(const EnvLookup& env, bool first_list_empty, DebugSwitches& out,
                            std::optional<std::string>& search_text) {
  out.select_armed = env_is_set(env, "QUILLMAR_DEBUG_SELECT") && !first_list_empty;
  out.merge = env_is_set(env, "QUILLMAR_DEBUG_MERGE");
  out.inline_edit = env_is_set(env, "QUILLMAR_DEBUG_INLINE_EDIT");
  out.inspector = env_text(env, "QUILLMAR_DEBUG_INSPECTOR");
  if (env_is_set(env, "QUILLMAR_DEBUG_THEMEEDIT")) search_text = std::string(DEBUG_THEMEEDIT_SEARCH_TEXT);
  if (auto sidebar = env_text(env, "QUILLMAR_DEBUG_SIDEBAR")) out.sidebar_page = debug_sidebar_page(*sidebar);
}

// Any valid text fills settings_page, even an unknown word, which gives page 0. "routing" gives
// page 1 with the lower section, "audio" page 1 without it.
void read_debug_settings_page(const EnvLookup& env, DebugSwitches& out) {
  if (auto word = env_text(env, "QUILLMAR_DEBUG_SETTINGS")) {
    out.settings_page = debug_settings_page(*word);
    out.settings_lower_section = *word == "routing" || *word == "database-sync";
  }
}

namespace {

// The other theme editor variables have no effect unless QUILLMAR_DEBUG_THEMEEDIT is set. The page
// goes to the last check that holds, in the order main window, AI voice, import, settings. With
// "aiwin" as the class and the import variable set, the AI voice page is chosen first and then
// replaced by import. If no check holds, the page stays none.
void read_theme_editor_group(const EnvLookup& env, DebugSwitches& out) {
  if (!env_is_set(env, "QUILLMAR_DEBUG_THEMEEDIT")) return;
  out.theme_editor_open = true;
  if (auto code = env_text(env, "QUILLMAR_DEBUG_THEMEEDIT_SEL")) out.theme_editor_class = debug_component_class(*code);
  if (env_is_set(env, "QUILLMAR_DEBUG_THEMEEDIT_STARTUP")) out.theme_editor_page = DebugThemeEditorPage::main_window;
  // The optional is tested first because dereferencing it without a class would be undefined.
  const bool ai_class = out.theme_editor_class && is_ai_voice_class(*out.theme_editor_class);
  if (ai_class || env_is_set(env, "QUILLMAR_DEBUG_THEMEEDIT_AIVOICE")) {
    out.theme_editor_page = DebugThemeEditorPage::ai_voice;
  }
  if (env_is_set(env, "QUILLMAR_DEBUG_THEMEEDIT_IMPORT")) out.theme_editor_page = DebugThemeEditorPage::import;
  // A settings class can only be picked where the settings frame is previewed.
  const bool settings_class = out.theme_editor_class && debug_is_settings_class(*out.theme_editor_class);
  if (settings_class || env_is_set(env, "QUILLMAR_DEBUG_THEMEEDIT_SETTINGS")) {
    out.theme_editor_page = DebugThemeEditorPage::settings;
  }
  out.theme_editor_colour = env_is_set(env, "QUILLMAR_DEBUG_THEMEEDIT_COLOR");
}

}  // namespace

void read_second_debug_group(const EnvLookup& env, DebugSwitches& out) {
  // Any valid text opens the workflow window; only exactly "translation" selects the translation
  // one.
  if (auto workflow = env_text(env, "QUILLMAR_DEBUG_WORKFLOW")) {
    out.workflow_open = true;
    out.workflow_translation = *workflow == "translation";
  }
  // Read independently of QUILLMAR_DEBUG_WORKFLOW. Text that is not a number leaves the index at
  // none.
  if (auto action = env_text(env, "QUILLMAR_DEBUG_WF_ACTION")) out.workflow_action = debug_action_index(*action);
  out.workflow_preview = env_text(env, "QUILLMAR_DEBUG_WF_PREVIEW").has_value();
  out.ai_voice_open = env_is_set(env, "QUILLMAR_DEBUG_AIVOICE");
  out.import_open = env_is_set(env, "QUILLMAR_DEBUG_IMPORT");
  if (auto menu = env_text(env, "QUILLMAR_DEBUG_MENU")) out.menu = debug_menu_kind(*menu);
  out.menu_submenu = env_text(env, "QUILLMAR_DEBUG_MENU_SUBMENU");
  out.supertag = env_is_set(env, "QUILLMAR_DEBUG_SUPERTAG");
  out.artwork = env_is_set(env, "QUILLMAR_DEBUG_ARTWORK");
  if (env_is_set(env, "QUILLMAR_DEBUG_FILTERS")) out.filter_chips.assign(kSampleChips.begin(), kSampleChips.end());
  out.plugin = env_is_set(env, "QUILLMAR_DEBUG_PLUGIN");
  out.dsp_rack_visible = env_is_set(env, "QUILLMAR_DEBUG_DSP_RACK");
  out.populated = env_is_set(env, "QUILLMAR_DEBUG_POPULATED");
  read_theme_editor_group(env, out);
  // Filled whether or not import_open was set above; an empty value gives an empty list.
  if (auto paths = env_text(env, "QUILLMAR_DEBUG_IMPORT_PATH")) out.import_paths = debug_import_paths(*paths);
}

}  // namespace quillmar::app
