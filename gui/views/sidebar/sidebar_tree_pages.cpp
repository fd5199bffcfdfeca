// The four tree pages of the sidebar (folders, groups, UCS categories, favourites): the
// search field, the empty state, the list with its blank-area menu, and the row requests.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/models/sidebar_requests.h"
#include "gui/views/sidebar/sidebar_pages.h"
#include "gui/views/sidebar/tree_row.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::sidebar {
namespace {

using style::ComponentClass;
using sidebar_tree::TreeNode;

// All three are pixels measured downwards from the content's top: with the content at y 100, the
// field spans 104 to 134 and the list starts at 144.
constexpr float kSearchTop = 4;
constexpr float kSearchHeight = 30;
constexpr float kListGap = 10;

// The fixed data of one page. title, body and hint are translation keys, looked up when drawn,
// while the badge is drawn as it stands. The ids are never translated, so ImGui's state for the
// field and the list survives a change of language. kind goes to the row widget, menu_kind into
// the menu request.
struct PageItems {
  const char* empty_id;
  const char* badge;
  const char* title;
  const char* body;
  const char* hint;
  const char* search_id;
  const char* list_id;
  const char* kind;
  const char* menu_kind;
  ComponentClass text_class;
};

// The one page whose two kinds differ: its rows are drawn as "library", its menus are requested as
// "directory".
constexpr PageItems kDirectoryPage{"library-search-context-empty",
                                  "DIR",
                                  "目录树等待素材导入",
                                  "导入文件夹后，这里会按路径显示目录。",
                                  "搜索目录…",
                                  "library-folder-search",
                                  "library-search-context",
                                  "library",
                                  "directory",
                                  ComponentClass::TreeBodyText};
constexpr PageItems kGroupPage{"grp-blank",
                              "GRP",
                              "还没有分组",
                              "右键空白处新建分组，聚合跨目录素材。",
                              "搜索群组…",
                              "group-folder-search",
                              "group-search-context",
                              "group",
                              "group",
                              ComponentClass::GroupTreeBodyText};
// The nulls are the empty-state texts. draw_ucs_page never calls empty_page, and this entry must
// not be passed to it, as it has no id for the button and no texts to draw.
constexpr PageItems kUcsPage{nullptr,        nullptr, nullptr, nullptr, "搜索 UCS 分类…", "ucs-folder-search",
                            "ucs-search-context", "ucs", "ucs",   ComponentClass::UcsTreeBodyText};
constexpr PageItems kFavoritePage{"fav-blank",
                                 "FAV",
                                 "还没有收藏夹",
                                 "右键空白处新建收藏夹，再从素材菜单加入收藏。",
                                 "搜索收藏夹…",
                                 "favorite-folder-search",
                                 "favorite-search-context",
                                 "favorite",
                                 "favorite",
                                 ComponentClass::FavoriteTreeBodyText};

// An empty key stands for the blank area, a filled one for a row. The position is in screen
// coordinates, the same space as ImGui's MousePos. The asset path is left unset here; the
// favourites page fills it in for asset rows.
requests::OpenSidebarMenu menu_at(const char* kind, std::string key, ImVec2 at) {
  requests::OpenSidebarMenu menu;
  menu.kind = kind;
  menu.key = std::move(key);
  menu.x = at.x;
  menu.y = at.y;
  return menu;
}

// The search field of a page; whether the text changed and where the list starts.
std::pair<bool, float> search_field(const SidebarInput& input, const ImRect& content, std::string& text,
                                    const PageItems& page) {
  const ImRect box(ImVec2(content.Min.x, content.Min.y + kSearchTop),
                   ImVec2(content.Max.x, content.Min.y + kSearchTop + kSearchHeight));
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  // The theme pointer may be null, so both box colours have a dark grey to fall back on.
  const theme::Color32 fill = input.theme != nullptr ? input.theme->text_box_bg : theme::Color32{40, 40, 40, 255};
  const theme::Color32 outline = input.theme != nullptr ? input.theme->border_default : theme::Color32{70, 70, 70, 255};
  draw.AddRectFilled(box.Min, box.Max, widgets::to_imgui(fill), 7);
  draw.AddRect(box.Min, box.Max, widgets::to_imgui(outline), 7, 0, 1.0f);

  // The field uses the text class of the page's rows. The font has to be in force before
  // GetFrameHeight, which is derived from the current font size; otherwise the input would be
  // centred for another font.
  const style::ResolvedStyle text_style = input.style.resolve(page.text_class);
  widgets::FontScope font(text_style.font_weight, std::max(text_style.font_size, 1.0f));
  const float line = ImGui::GetFrameHeight();
  // Centres the input in the painted box. With a line height of 19 in the 30 px box, the input
  // starts 15 - 9.5 = 5.5 px below the box's top.
  ImGui::SetCursorScreenPos(ImVec2(box.Min.x + 8, box.GetCenter().y - line * 0.5f));
  ImGui::SetNextItemWidth(std::max(box.GetWidth() - 16, 1.0f));
  // The rounded box is already painted, so the input's own frame is made transparent and its
  // border removed. The two colours and the one style variable pushed here must match the pops
  // below.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(text_style.text_color));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  const std::string hint = i18n::translate(page.hint);
  // The "##" prefix keeps the label off the screen while it still serves as the input's id.
  const std::string label = std::string("##") + page.search_id;
  // The input edits the caller's string in place, so a query taken from it after this call already
  // holds what was typed in this frame.
  const bool changed = ImGui::InputTextWithHint(label.c_str(), hint.c_str(), &text);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
  return {changed, box.Max.y + kListGap};
}

// The page when there is nothing to list; a secondary click on it opens the blank menu.
void empty_page(const SidebarInput& input, const ImRect& content, const PageItems& page, requests::RequestQueue& queue) {
  // The button covers the whole content and goes first, because IsItemHovered asks about the last
  // item submitted and the badge and texts that follow would take its place. It reacts to the
  // right button only.
  ImGui::SetCursorScreenPos(content.Min);
  ImGui::InvisibleButton(page.empty_id, widgets::at_least_one_pixel(content.GetSize()),
                         ImGuiButtonFlags_MouseButtonRight);
  // The menu opens on release, as it does for the blank area of a filled list.
  if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
    push(queue, menu_at(page.menu_kind, {}, ImGui::GetIO().MousePos));
  }
  sidebar_empty_state(input, content, page.badge, page.title, page.body);
}

// Puts the pending toggle, click and menu of a frame's rows together: a click wins over a
// toggle, a row's menu over the blank area's.
struct RowRequests {
  // Rows only note what they want while the list is drawn, and nothing is pushed until it is
  // finished. Each field holds one value, so if two rows set the same field in a frame, the later
  // row stays.
  std::optional<requests::SidebarRequest> click;
  std::optional<requests::SidebarRequest> toggle;
  std::optional<requests::OpenSidebarMenu> menu;
  std::optional<std::string> local_toggle;  // a key of the page's search-mode set

  // Call this once, after list_area has filled the fields, since it moves the values out. A page
  // that keeps no search-mode set, or has handled its local toggle itself, passes null for both
  // pointers.
  void apply(requests::RequestQueue& queue, sidebar_tree::StringSet* search_set, bool* rows_dirty) {
    if (click) {
      push(queue, std::move(*click));
    } else if (local_toggle && search_set != nullptr) {
      // The set changes after this frame's rows were drawn, so the mark makes the next frame
      // flatten them again with the new state.
      sidebar_tree::toggle_sidebar_tree_node(*search_set, std::move(*local_toggle));
      if (rows_dirty != nullptr) *rows_dirty = true;
    } else if (toggle) {
      push(queue, std::move(*toggle));
    }
    // The menu stands outside the choice above: a click or toggle and a menu can both leave in one
    // frame, with the menu pushed last.
    if (menu) push(queue, std::move(*menu));
  }
};

// The list area's scrolling child; the blank-area menu when no row took the secondary click.
template <typename DrawRows>
void list_area(const ImRect& content, float top, const PageItems& page, RowRequests& requests,
               DrawRows&& draw_rows) {
  // The list keeps at least 1 px of height when the field uses up the page: with the content
  // ending at 120 and top at 144, it ends at 145. BeginChild reads a zero or negative size as a
  // share of the space left in the parent, not as an empty area.
  const ImRect list(ImVec2(content.Min.x, top), ImVec2(content.Max.x, std::max(content.Max.y, top + 1)));
  ImGui::SetCursorScreenPos(list.Min);
  // Without vertical spacing a row takes up exactly its own height. The folder page relies on this
  // when it multiplies a row's index by the row height.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::BeginChild(page.list_id, widgets::at_least_one_pixel(list.GetSize()), false, ImGuiWindowFlags_NoBackground);
  draw_rows();
  // This has to follow draw_rows, which gives the rows first claim on the menu, and precede
  // EndChild, because IsWindowHovered asks about the window being filled at that moment.
  if (!requests.menu && ImGui::IsWindowHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
    requests.menu = menu_at(page.menu_kind, {}, ImGui::GetIO().MousePos);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

}  // namespace

// Stacks a badge, a title and a body from the top of the content, with 6 px above the badge and 12
// px below it. For a content top of 100 and a badge 20 px high, the badge spans 106 to 126 and the
// title starts at 138. It moves the ImGui cursor, so a caller that needs its own position must set
// it again.
void sidebar_empty_state(const SidebarInput& input, const ImRect& content, const char* badge, const char* title,
                         const char* body) {
  const style::ResolvedStyle badge_style = input.style.resolve(ComponentClass::EmptyStateBadge);
  const ImVec2 size = widgets::empty_state_badge_size(badge_style, badge);
  const ImVec2 min(content.Min.x, content.Min.y + 6);
  const ImVec2 max(min.x + size.x, min.y + size.y);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  widgets::paint_style_frame(draw, min, max, badge_style);
  {
    const float font_size = std::max(badge_style.font_size, 1.0f);
    const fonts::ScaledFont f = widgets::font_for(badge_style.font_weight, font_size);
    // When no font is found for the weight, ImGui's current one is used. Measuring and drawing
    // share this font and size, or the badge text would sit off centre.
    ImFont* font = f.font != nullptr ? f.font : ImGui::GetFont();
    const ImVec2 text = font->CalcTextSizeA(font_size, FLT_MAX, 0, badge);
    draw.AddText(font, font_size, ImVec2((min.x + max.x - text.x) * 0.5f, (min.y + max.y - text.y) * 0.5f),
                 widgets::to_imgui(badge_style.text_color), badge);
  }
  input.style.record({min.x, min.y, max.x, max.y}, ComponentClass::EmptyStateBadge);

  const float width = std::max(content.GetWidth() - 8, 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(content.Min.x, max.y + 12));
  // The group fixes the left edge at the cursor's x. SetCursorScreenPos places only the next item,
  // so the gap and the body would otherwise return to the window's own left edge.
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(content.Min.x + width);
  {
    widgets::StyleScope scope(input.style.resolve(ComponentClass::EmptyStateTitle));
    // The translation is passed as an argument and not as the format, so a percent sign in it is
    // printed as it is.
    ImGui::TextWrapped("%s", i18n::translate(title).c_str());
  }
  ImGui::Dummy(ImVec2(1, 6));
  {
    widgets::StyleScope scope(input.style.resolve(ComponentClass::EmptyStateBody));
    ImGui::TextWrapped("%s", i18n::translate(body).c_str());
  }
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
}

// ---- Folders ----

void draw_directory_page(const SidebarInput& input, sidebar_tree::SidebarPages& pages, const ImRect& content,
                         requests::RequestQueue& queue) {
  // Leaving here keeps the dirty marks untouched, so the index and rows are still rebuilt on the
  // first frame that has directories.
  if (!input.has_directories) {
    empty_page(input, content, kDirectoryPage, queue);
    return;
  }
  static const sidebar_tree::DisplayNames kNoNames;
  static const sidebar_tree::PathSet kNoSet;
  const sidebar_tree::DisplayNames& names = input.display_names ? *input.display_names : kNoNames;
  // The labels live in the index: a changed display name (which marks the rows) builds it again.
  if (pages.dir_index_dirty || (pages.dir_rows_dirty && names != pages.indexed_names)) {
    // The names are compared only when the rows are marked, which spares a comparison of the whole
    // map on every frame. Code that changes a display name must therefore set dir_rows_dirty, or
    // the old labels stay.
    pages.dir_index = sidebar_tree::DirRowIndex::build(input.dir_tree, names);
    pages.indexed_names = names;
    pages.dir_index_dirty = false;
    // The rows refer to entries by their index in dir_index, so rows made from the former index
    // must not outlive it.
    pages.dir_rows_dirty = true;
  }
  const auto [changed, top] = search_field(input, content, pages.dir_search_text, kDirectoryPage);
  if (changed) pages.dir_rows_dirty = true;
  const std::string query = sidebar_tree::tree_search_query(pages.dir_search_text);
  // The search-mode set lasts only as long as a search: once the query is empty it is dropped, and
  // the next search starts with nothing collapsed.
  if (query.empty()) pages.dir_search_collapsed.clear();
  const sidebar_tree::PathSet& collapsed = input.collapsed_dirs ? *input.collapsed_dirs : kNoSet;
  // Comparing the query as well catches a search text that was changed other than by typing in the
  // field, which leaves the mark unset.
  if (pages.dir_rows_dirty || query != pages.dir_rows_query) {
    const auto start = std::chrono::steady_clock::now();
    pages.dir_rows.clear();
    // The two modes fold by different sets: the plain tree by the collapsed set from the input,
    // the matches by the page's own search-mode set.
    if (query.empty()) {
      pages.dir_index.plain_rows(collapsed, pages.dir_rows);
    } else {
      pages.dir_index.matching_rows(query, pages.dir_search_collapsed, pages.dir_rows);
    }
    pages.dir_rows_dirty = false;
    pages.dir_rows_query = query;
    // Records the mode, the row count and the time of this flattening, without the index build.
    // Milliseconds are cut off, not rounded, so 900 microseconds are recorded as 0.
    pages.last_dir_flat = sidebar_tree::FlatRebuild{
        !query.empty(), pages.dir_rows.size(),
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count())};
  }

  const style::ResolvedStyle text_style = input.style.resolve(kDirectoryPage.text_class);
  const theme::Color32 surface = row_surface(input);
  const float h = tree_row_height(text_style);
  // The set the rows were flattened with, so that a row's collapsed look agrees with whether its
  // children are listed.
  const sidebar_tree::PathSet& in_use = query.empty() ? collapsed : pages.dir_search_collapsed;
  RowRequests requests;
  // local_toggle carries only a key, so the Ctrl state of a search-mode toggle is kept beside it
  // until the list is done.
  bool ctrl_toggle = false;
  list_area(content, top, kDirectoryPage, requests, [&] {
    const auto count = static_cast<int>(pages.dir_rows.size());
    // The flag is cleared even if nothing is selected or the directory is not among the rows, for
    // instance filtered out by the search. The scroll is tried once and not repeated on later
    // frames.
    if (std::exchange(pages.scroll_to_selected_directory, false) && input.selected_directory) {
      for (int i = 0; i < count; ++i) {
        if (pages.dir_index.entry(pages.dir_rows[static_cast<std::size_t>(i)].index).path == *input.selected_directory) {
          // Row 12 at a height of 24 starts at 288. This holds because each row is exactly h high
          // and has no spacing.
          ImGui::SetScrollY(static_cast<float>(i) * h);
          break;
        }
      }
    }
    ImGuiListClipper clipper;
    // With the height given, the clipper can work out the visible range without measuring a row.
    // Only rows in that range get a node and a widget, which keeps long trees cheap.
    clipper.Begin(count, h);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const sidebar_tree::DirRow& row = pages.dir_rows[static_cast<std::size_t>(i)];
        const TreeNode node = pages.dir_index.row_node(row);
        const bool is_collapsed = in_use.contains(node.key);
        const bool selected = input.selected_directory && *input.selected_directory == node.key;
        const TreeRowResult r = tree_row_scope(node, kDirectoryPage.kind, is_collapsed, selected, input.color_marks,
                                               text_style, surface);
        switch (r.action) {
          case TreeRowAction::Activate:
          case TreeRowAction::ActivateItem: requests.click = requests::ScopeByDirectory{node.key}; break;
          case TreeRowAction::Toggle:
            ctrl_toggle = r.ctrl_held;
            if (query.empty()) {
              // In the plain tree the collapsed set belongs to the input, so the page only asks
              // for the change and still draws the old state in this frame.
              requests.toggle = requests::ToggleDirectory{node.key, r.ctrl_held};
            } else {
              requests.local_toggle = node.key;
            }
            // A toggle drops a menu noted by an earlier row. A secondary click on this same row is
            // tested after the switch and can still set one.
            requests.menu.reset();
            break;
          default: break;
        }
        if (r.secondary_click) requests.menu = menu_at(kDirectoryPage.menu_kind, node.key, *r.secondary_click);
      }
    }
  });
  // This waits until the list is drawn because in_use refers to the same set while searching;
  // changing it in the loop would alter the look of the rows that follow. With a click pending the
  // toggle is skipped, as in apply.
  if (!requests.click && requests.local_toggle) {
    // A toggle while searching works on the search-mode set, the subtree form too.
    sidebar_tree::apply_sidebar_directory_toggle(input.dir_tree, pages.dir_search_collapsed, *requests.local_toggle,
                                                 ctrl_toggle);
    pages.dir_rows_dirty = true;
    requests.local_toggle.reset();
  }
  // Null pointers, because the local toggle was dealt with above.
  requests.apply(queue, nullptr, nullptr);
}

// ---- Groups ----

void draw_group_page(const SidebarInput& input, sidebar_tree::SidebarPages& pages, const ImRect& content,
                     requests::RequestQueue& queue) {
  if (input.group_tree.empty()) {
    empty_page(input, content, kGroupPage, queue);
    return;
  }
  static const sidebar_tree::StringSet kNoSet;
  const auto [changed, top] = search_field(input, content, pages.group_search_text, kGroupPage);
  if (changed) pages.group_rows_dirty = true;
  const std::string query = sidebar_tree::tree_search_query(pages.group_search_text);
  if (query.empty()) pages.group_search_collapsed.clear();
  const sidebar_tree::StringSet& collapsed = input.collapsed_groups ? *input.collapsed_groups : kNoSet;
  // Here the mark alone decides, without a comparison of queries. Whatever changes the group tree,
  // its collapsed set or the search text outside the field has to set group_rows_dirty, or the old
  // rows remain.
  if (pages.group_rows_dirty) {
    pages.group_rows.clear();
    if (query.empty()) {
      sidebar_tree::flatten_group_tree(input.group_tree, {}, 0, collapsed, pages.group_rows);
    } else {
      sidebar_tree::flatten_group_tree_matching(input.group_tree, {}, 0, query, pages.group_search_collapsed,
                                                pages.group_rows);
    }
    pages.group_rows_dirty = false;
  }
  const style::ResolvedStyle text_style = input.style.resolve(kGroupPage.text_class);
  const theme::Color32 surface = row_surface(input);
  // As on the folder page, the rows must be drawn with the set they were flattened with.
  const sidebar_tree::StringSet& in_use = query.empty() ? collapsed : pages.group_search_collapsed;
  RowRequests requests;
  list_area(content, top, kGroupPage, requests, [&] {
    for (const sidebar_tree::GroupRow& row : pages.group_rows) {
      // Two keys are at work: node.key identifies the row for folding, group_key the group for
      // selection, scope and menu. Mixing them up would fold or select the wrong thing wherever
      // they differ.
      const TreeRowResult r = tree_row_scope(row.node, kGroupPage.kind, in_use.contains(row.node.key),
                                             row.group_key == input.selected_tree_key, input.color_marks, text_style,
                                             surface);
      if (r.action == TreeRowAction::Activate || r.action == TreeRowAction::ActivateItem) {
        requests.click = requests::ScopeByGroup{row.group_key, row.node.label};
      } else if (r.action == TreeRowAction::Toggle) {
        if (query.empty()) {
          requests.toggle = requests::ToggleTreeNode{"group", row.node.key};
        } else {
          // Folding during a search stays inside the page: the key goes to the search-mode set
          // through apply and no request is pushed.
          requests.local_toggle = row.node.key;
        }
      }
      if (r.secondary_click) requests.menu = menu_at(kGroupPage.menu_kind, row.group_key, *r.secondary_click);
    }
  });
  requests.apply(queue, &pages.group_search_collapsed, &pages.group_rows_dirty);
}

// ---- UCS categories ----

void draw_ucs_page(const SidebarInput& input, sidebar_tree::SidebarPages& pages, const ImRect& content,
                   requests::RequestQueue& queue) {
  // This page has no early return for an empty tree, so the search field and the blank-area menu
  // are there even when no row is listed.
  static const sidebar_tree::StringSet kNoSet;
  const auto [changed, top] = search_field(input, content, pages.ucs_search_text, kUcsPage);
  (void)changed;  // the rows are built every frame
  const std::string query = sidebar_tree::tree_search_query(pages.ucs_search_text);
  const sidebar_tree::StringSet& collapsed = input.collapsed_ucs ? *input.collapsed_ucs : kNoSet;
  // Built on every frame, so there is no mark to maintain and a change of language, query or
  // groups shows at once. The vector must outlive list_area, whose callback reads it by reference.
  const std::vector<sidebar_tree::UcsRow> rows =
      sidebar_tree::build_ucs_rows(input.ucs_groups, query, collapsed, input.language);
  style::ResolvedStyle text_style = input.style.resolve(kUcsPage.text_class);
  const theme::Color32 surface = row_surface(input);
  RowRequests requests;
  list_area(content, top, kUcsPage, requests, [&] {
    for (const sidebar_tree::UcsRow& row : rows) {
      // Selection follows the active category filter rather than the selected tree key used by
      // groups and favourites.
      const bool selected = sidebar_tree::ucs_row_selected(row, input.filter_category, input.filter_subcategory);
      const TreeRowResult r = tree_row_scope(row.node, kUcsPage.kind, collapsed.contains(row.node.key), selected,
                                             input.color_marks, text_style, surface);
      if (r.action == TreeRowAction::Activate || r.action == TreeRowAction::ActivateItem) {
        requests.click = requests::ScopeByUcs{row.category, row.subcategory};
      } else if (r.action == TreeRowAction::Toggle) {
        // Toggles are requests with or without a query, since this page reads the same collapsed
        // set in both modes.
        requests.toggle = requests::ToggleTreeNode{"ucs", row.node.key};
      }
      if (r.secondary_click) requests.menu = menu_at(kUcsPage.menu_kind, row.node.key, *r.secondary_click);
    }
  });
  requests.apply(queue, nullptr, nullptr);
}

// ---- Favourites ----

void draw_favorite_page(const SidebarInput& input, sidebar_tree::SidebarPages& pages, const ImRect& content,
                        requests::RequestQueue& queue) {
  if (input.favorite_tree.empty()) {
    empty_page(input, content, kFavoritePage, queue);
    return;
  }
  static const sidebar_tree::StringSet kNoSet;
  const auto [changed, top] = search_field(input, content, pages.fav_search_text, kFavoritePage);
  if (changed) pages.fav_rows_dirty = true;
  const std::string query = sidebar_tree::tree_search_query(pages.fav_search_text);
  if (query.empty()) pages.fav_search_collapsed.clear();
  const sidebar_tree::StringSet& collapsed = input.collapsed_favorites ? *input.collapsed_favorites : kNoSet;
  // As for groups, only the mark triggers a rebuild, so changes to the favourites or their
  // collapsed set have to set it.
  if (pages.fav_rows_dirty) {
    pages.fav_rows.clear();
    if (query.empty()) {
      sidebar_tree::flatten_fav_tree(input.favorite_tree, {}, 0, collapsed, pages.fav_rows);
    } else {
      sidebar_tree::flatten_fav_tree_matching(input.favorite_tree, {}, 0, query, pages.fav_search_collapsed,
                                              pages.fav_rows);
    }
    pages.fav_rows_dirty = false;
  }
  const style::ResolvedStyle text_style = input.style.resolve(kFavoritePage.text_class);
  const theme::Color32 surface = row_surface(input);
  const sidebar_tree::StringSet& in_use = query.empty() ? collapsed : pages.fav_search_collapsed;
  RowRequests requests;
  list_area(content, top, kFavoritePage, requests, [&] {
    for (const sidebar_tree::FavRow& row : pages.fav_rows) {
      // The list mixes folders and assets. An asset is selected by its path, and never while no
      // current asset is set; a folder is selected by its key.
      const bool is_asset = row.hit.kind == sidebar_tree::FavHit::Kind::Asset;
      const bool selected = is_asset ? (input.current_asset_path && *input.current_asset_path == row.hit.asset_path)
                                     : row.hit.folder_key == input.selected_tree_key;
      const TreeRowResult r = tree_row_scope(row.node, kFavoritePage.kind, in_use.contains(row.node.key), selected,
                                             input.color_marks, text_style, surface);
      // The action has to fit the row: Activate counts for folders only and ActivateItem for
      // assets only. Any other pairing of the two does nothing, unlike on the group page, which
      // treats both alike.
      if (r.action == TreeRowAction::Activate && !is_asset) {
        requests.click = requests::ScopeByFavorite{row.hit.folder_key};
      } else if (r.action == TreeRowAction::ActivateItem && is_asset) {
        requests.click = requests::SelectFavoriteAsset{row.hit.folder_key, row.hit.asset_path};
      } else if (r.action == TreeRowAction::Toggle) {
        if (query.empty()) {
          requests.toggle = requests::ToggleTreeNode{"favorite", row.node.key};
        } else {
          requests.local_toggle = row.node.key;
        }
      }
      if (r.secondary_click) {
        // An asset row's menu carries the key of its folder too, because the same asset path alone
        // would not say which favourite folder was meant.
        requests::OpenSidebarMenu menu = menu_at(kFavoritePage.menu_kind, row.hit.folder_key, *r.secondary_click);
        if (is_asset) menu.asset_path = row.hit.asset_path;
        requests.menu = std::move(menu);
      }
    }
  });
  requests.apply(queue, &pages.fav_search_collapsed, &pages.fav_rows_dirty);
}

}  // namespace quillmar::views::sidebar
