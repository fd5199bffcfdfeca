#pragma once
// The window's one context menu as data: what it was opened on (`MenuTarget`), which menu
// it is (`MenuKind`), the entries it lists (`Item`) and what the user chose (`Act`). The
// labels are the untranslated source texts: they are drawn translated and identify the
// chosen entry, in the action event too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillmar::context_menu {

enum class MenuKind : std::uint8_t {
  LibraryTab = 0,
  Header = 1,
  Directory = 2,
  File = 3,
  AssetSuperTag = 4,
  Project = 5,
  ProjectImport = 6,
  Ucs = 7,
  Group = 8,
  Favorite = 9,
  User = 10,
  Database = 11,
  SuperTag = 12,
  SuperTagCategory = 13,
  SuperTagColor = 14,
  Search = 15,
};
inline constexpr std::size_t kMenuKindCount = 16;

// The name written into the "menu" field of the action event ("file", "directory", …).
std::string_view kind_name(MenuKind kind);

namespace target {
struct None {
  bool operator==(const None&) const = default;
};
struct Asset {
  std::string path{};
  bool operator==(const Asset&) const = default;
};
struct AssetSuperTag {
  std::string path{}, tag{};
  bool operator==(const AssetSuperTag&) const = default;
};
struct Project {
  std::string id{};
  bool operator==(const Project&) const = default;
};
struct ProjectImport {
  std::string project_id{}, source{}, imported{};
  bool operator==(const ProjectImport&) const = default;
};
struct LibraryTab {
  std::size_t index = 0;
  bool operator==(const LibraryTab&) const = default;
};
struct Directory {
  std::string path{};
  bool operator==(const Directory&) const = default;
};
struct Ucs {
  std::string key{};  // the category, or category "/" subcategory; empty for the empty area
  bool operator==(const Ucs&) const = default;
};
struct Group {
  std::string id{};
  bool operator==(const Group&) const = default;
};
struct Favorite {
  std::string id{};
  bool operator==(const Favorite&) const = default;
};
struct FavoriteAsset {
  std::string folder_id{}, path{};
  bool operator==(const FavoriteAsset&) const = default;
};
struct SuperTag {
  std::string tag_path{};  // category "/" tag
  bool operator==(const SuperTag&) const = default;
};
struct SuperTagCategory {
  std::string name{};
  bool operator==(const SuperTagCategory&) const = default;
};
struct MarkColor {
  std::string colour{};  // as stored, for example "#00A497"
  bool operator==(const MarkColor&) const = default;
};
}  // namespace target

using MenuTarget = std::variant<target::None, target::Asset, target::AssetSuperTag, target::Project,
                                target::ProjectImport, target::LibraryTab, target::Directory, target::Ucs,
                                target::Group, target::Favorite, target::FavoriteAsset, target::SuperTag,
                                target::SuperTagCategory, target::MarkColor>;

// The open menu: a view opening one replaces any open one.
struct MenuState {
  MenuTarget target{};
  float x = 0.0f, y = 0.0f;  // the pointer when it was opened, screen coordinates
  MenuKind kind = MenuKind::File;
  bool operator==(const MenuState&) const = default;
};

enum class ItemKind : std::uint8_t {
  Action,
  ActiveAction,  // enabled and drawn with the hover fill at all times
  Disabled,
  Submenu,
  Separator,
  Section,
  ColorRow,    // the mark-colour palette's swatches
  PaletteRow,  // the six fixed super-tag colours
  ClearColor,  // "清除颜色"
  Text,        // a plain information line
  UserHeader,  // the account header card
};

struct Item {
  ItemKind kind = ItemKind::Action;
  std::string label{};
  // Why a disabled entry cannot be chosen yet (shown when hovered); empty for none.
  std::string reason{};
  // The source text drawn when it is not the label: a label another menu uses for something
  // else ("重命名标签" renames a tab here and a super tag there). Empty: the label is drawn.
  std::string text{};
  bool operator==(const Item&) const = default;
};

// The untranslated text an entry is drawn with.
inline std::string_view shown_text(const Item& item) { return item.text.empty() ? item.label : item.text; }

enum class ActKind : std::uint8_t {
  Entry,
  Color,
  PaletteColor,
  ClearColor,
  BookmarkToGroup,
  AddToFavorite,
  DatabaseSelect,
  DatabaseDelete,
  ApplySavedTab,
  RenameSavedTab,
  DeleteSavedTab,
};

// What the user chose. `index` counts into the list the kind names; a bookmark names its
// group by `id`, since the group lists of the submenu and of the action could differ.
struct Act {
  ActKind kind = ActKind::Entry;
  std::string label{};
  std::size_t index = 0;
  std::string id{};
  bool operator==(const Act&) const = default;
};

// The "action" field of the action event: the label, or "color:{}" and its siblings.
std::string action_text(const Act& act);

// The six fixed super-tag colours, in swatch order.
inline constexpr std::string_view kPaletteColours[6] = {"#00A497", "#CE5242", "#5A79BA",
                                                        "#954E2A", "#008899", "#B44C97"};

struct DatabaseEntry {
  std::string name{};
  bool is_current = false;
  std::int64_t asset_count = -1;  // negative when unknown
  std::uint64_t size_bytes = 0;
};

// What the entry lists depend on, read from the shell once per frame.
struct MenuFacts {
  // library tabs
  std::size_t open_tabs = 0;
  bool tab_pinned = false;
  std::string tab_search{};
  std::string tab_scope_label{};
  std::vector<std::string> saved_tab_names{};
  // the file menu
  bool grid_layout = false;
  std::size_t selected_count = 0;
  bool ai_voice_supported = false;
  bool subtitle_batch_running = false;
  bool subtitle_failure_report = false;
  bool daw_job_running = false;
  bool daw_failed_items = false;
  // Entries whose subsystem is not part of this build are offered disabled with a reason.
  bool similarity_ready = false;
  bool daw_transfer_ready = false;
  bool filename_translation_ready = false;
  bool artwork_pick_ready = false;
  // submenus: (id, label) of the top-level groups and of the flattened favourites folders
  std::vector<std::pair<std::string, std::string>> top_groups{};
  std::vector<std::pair<std::string, std::string>> favorite_folders{};
  // the database menu
  bool database_busy = false;
  bool import_running = false;
  std::vector<DatabaseEntry> databases{};
  std::string current_database_name{};
  std::size_t listed_rows = 0;
  // the search field
  std::string search_text{};
  // the account menu: signing in comes with the online services
  bool account_ready = false;
  bool signed_in = false;
};

// Why the entries above are disabled while their subsystem is missing (untranslated).
inline constexpr std::string_view kSimilarityNotReady = "相似素材搜索尚未就绪";
inline constexpr std::string_view kDawTransferNotReady = "DAW 传输尚未就绪";
inline constexpr std::string_view kFilenameTranslationNotReady = "文件名翻译尚未就绪";
inline constexpr std::string_view kArtworkPickNotReady = "图片选择尚未就绪";
inline constexpr std::string_view kAccountNotReady = "账户服务尚未就绪";
// Why "导入文件夹…" waits (untranslated).
inline constexpr std::string_view kImportRunning = "已有导入在进行";
inline constexpr std::string_view kDatabaseBusy = "数据库操作进行中，请稍候…";

// The entries of the kind's menu for the target, in order (the header menu has none: it
// shows the column chooser).
std::vector<Item> build_entries(MenuKind kind, const MenuTarget& target, const MenuFacts& facts);

struct SubmenuEntry {
  std::string label{};
  Act act{};
  bool operator==(const SubmenuEntry&) const = default;
};
// The entries of the submenu `label` opens in a menu of `kind`, labelled in the interface
// language; empty for anything else. A file's "加入收藏夹" without any favourites folder
// offers "新建收藏夹", which makes one holding the sounds.
std::vector<SubmenuEntry> submenu_entries(MenuKind kind, std::string_view label, const MenuFacts& facts);

// "1.5 KB", "12 MB", "1023 B".
std::string format_database_size(std::uint64_t bytes);
// The database menu's information line: "name — {count} 条, {size}".
std::string database_info_line(const MenuFacts& facts);

// The parent folder of a stored path; empty when it has none.
std::string same_folder_directory(std::string_view path);
// The selection when it holds a path, else the right-clicked path alone.
std::vector<std::string> artwork_assignment_paths(std::vector<std::string> selected, std::string_view path);

}  // namespace quillmar::context_menu
