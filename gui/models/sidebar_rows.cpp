/*
 * Folders take a different path from the other trees. DirRowIndex::build lays them out as parallel
 * pre-order arrays, plain_rows or matching_rows picks positions by stepping through these or
 * jumping over whole subtrees, and row_node makes the full record for one picked position. Groups
 * and favourites are flattened by direct recursion with keys composed from the names on the way
 * down, while UCS categories and projects are two-level loops. The flatten functions append to the
 * caller's list without clearing it. Queries must already be lower-cased, as tree_search_query
 * does, because only the searched texts are lowered here.
 */
#include "gui/models/sidebar_rows.h"

#include <algorithm>
#include <cstring>

#include "core/base/text.h"

namespace quillmar::sidebar_tree {
namespace {

// A plain scan: the texts searched are short, where the library's search pays more for
// its set-up than it saves.
bool contains(std::string_view lowered_text, std::string_view query) {
  // An empty query is found in everything. The length test has to come before the pointer
  // arithmetic below, where a longer query would make the unsigned difference wrap.
  if (query.empty()) return true;
  if (query.size() > lowered_text.size()) return false;
  const char first = query.front();
  const char* p = lowered_text.data();
  // The last start at which the whole query still fits: a text of 5 bytes and a query of 3 give
  // starts 0 to 2, so memcmp never reads past the text.
  const char* const last = p + (lowered_text.size() - query.size());
  const std::size_t rest = query.size() - 1;
  for (; p <= last; ++p) {
    if (*p == first && std::memcmp(p + 1, query.data() + 1, rest) == 0) return true;
  }
  return false;
}

// The cast matters where char is signed: a byte such as 0xE3 would be negative there and pass as
// below 0x80. An empty text counts as ASCII.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Joins names into the key that collapse sets store: "Drums" at the top stays "Drums", and "Kicks"
// below it becomes "Drums/Kicks". The key depends on names alone, so renaming a node gives it and
// everything below it new keys.
std::string compose_key(std::string_view parent_key, std::string_view name) {
  if (parent_key.empty()) return std::string(name);
  std::string key;
  key.reserve(parent_key.size() + 1 + name.size());
  key.append(parent_key).append("/").append(name);
  return key;
}

// Appends each node before its children, so a parent's index is always smaller than those of its
// descendants and a subtree is one unbroken range. Both passes of matching_rows and every subtree
// jump rely on this order.
void index_nodes(std::span<const DirNode> nodes, std::uint32_t parent, std::uint32_t depth,
                 const DisplayNames& display_names, std::vector<DirIndexEntry>& out) {
  for (const DirNode& node : nodes) {
    const auto index = static_cast<std::uint32_t>(out.size());
    // This reference, and the one to the parent's path below, hold only until the recursive call,
    // which may grow the vector and move its entries. All fields but subtree_end are therefore
    // filled in before it.
    DirIndexEntry& entry = out.emplace_back();
    entry.parent = parent;
    entry.depth = depth;
    entry.has_children = !node.children.empty();
    entry.count = node.asset_count;
    entry.path = node.path;
    const auto named = display_names.find(node.path);
    entry.label = named != display_names.end() ? named->second : node.name;
    entry.lower_label = lowered_for_match(entry.label);
    entry.lower_path = lowered_for_match(entry.path);
    if (parent != DirIndexEntry::kNoParent) {
      const std::string& above = out[parent].lower_path;
      // The prefix test runs on the lowered texts, since these are what a search compares. Asking
      // for "/" right after the prefix keeps "drums2" from counting as an extension of "drums".
      entry.extends_parent = entry.lower_path.size() > above.size() &&
                             entry.lower_path.compare(0, above.size(), above) == 0 &&
                             entry.lower_path[above.size()] == '/';
    }
    // A folder with a display name never gets this flag, even if the name equals the folder's own,
    // so its label is searched separately.
    entry.label_in_path = named == display_names.end() && entry.lower_path.size() >= entry.lower_label.size() &&
                          entry.lower_path.compare(entry.lower_path.size() - entry.lower_label.size(),
                                                   entry.lower_label.size(), entry.lower_label) == 0;
    index_nodes(node.children, index, depth + 1, display_names, out);
    // Goes through the index because the entry may have moved. For a root with two leaf children
    // the ends are 3 for the root and 2 and 3 for the leaves, so jumping to subtree_end lands on
    // the next folder outside the subtree.
    out[index].subtree_end = static_cast<std::uint32_t>(out.size());
  }
}

// The key is copied into the node and the tooltip first and moved into group_key last; moving it
// earlier would leave the others empty.
GroupRow group_row(const GroupNode& node, std::string key, unsigned depth, bool has_children) {
  GroupRow row;
  row.node.key = key;
  row.node.label = node.name;
  row.node.tooltip = node.source_directory_path ? *node.source_directory_path : key;
  row.node.depth = depth;
  row.node.has_children = has_children;
  row.node.marker = node.source_directory_path ? TreeRowMarker::Arrow : TreeRowMarker::Plus;
  row.group_key = std::move(key);
  return row;
}

FavRow fav_folder_row(const FavNode& node, std::string key, unsigned depth, bool has_children) {
  FavRow row;
  row.node.count = node.asset_total();
  row.node.key = key;
  row.node.label = node.name;
  row.node.tooltip = key;
  row.node.depth = depth;
  row.node.has_children = has_children;
  row.hit.kind = FavHit::Kind::Folder;
  row.hit.folder_key = std::move(key);
  return row;
}

// Steps 4 and 5 of a filtered flattening, shared by groups and favourites: drops the node's
// row when nothing below matched and it does not match itself, else sets its disclosure
// and folds its rows away while it is collapsed for the search.
template <typename Row>
void settle_matching_row(std::vector<Row>& out, std::size_t at, bool matches, const StringSet& search_collapsed) {
  // The caller pushed the node's row at `at` and then everything found below it, so a longer list
  // means that something below matched.
  const bool rows_below = out.size() > at + 1;
  if (!rows_below && !matches) {
    out.resize(at);
    return;
  }
  out[at].node.has_children = rows_below;
  // The row itself stays with its disclosure control, so the user can open it again. With the row
  // at 3 and the list grown to 6, folding cuts the list back to 4.
  if (rows_below && search_collapsed.contains(out[at].node.key)) out.resize(at + 1);
}

// Gives the second name shown beside the English one, or an empty text when there is none to show.
// Only the part before "_" or "-" counts, so "en_US" is read as "en" and yields nothing. A
// translation wins over the Chinese name, which serves only as the fallback for "zh".
std::string display_label_for(std::string_view language, const std::optional<std::string>& translated,
                              std::string_view chinese) {
  const std::string_view primary = language.substr(0, language.find_first_of("_-"));
  if (text::eq_ignore_ascii_case(primary, "en")) return {};
  if (translated && !translated->empty()) return *translated;
  if (text::eq_ignore_ascii_case(primary, "zh")) return std::string(chinese);
  return {};
}

std::optional<std::string> japanese_category(std::string_view category) {
  return ucs::display_category_translation("ja", category);
}

// Lowers the text but not the query, so a query with capitals would miss texts that should match.
bool text_matches(std::string_view text, std::string_view query) { return contains(lowered_for_match(text), query); }

}  // namespace

std::string lowered_for_match(std::string_view text) {
  return is_ascii(text) ? text::ascii_lowercase(text) : text::unicode_lowercase(text);
}

// A text of nothing but white space becomes an empty query, which build_ucs_rows takes as no
// search at all.
std::string tree_search_query(std::string_view text) { return lowered_for_match(text::trim_unicode_white_space(text)); }

// ---- Folder tree ----

DirRowIndex DirRowIndex::build(std::span<const DirNode> tree, const DisplayNames& display_names) {
  DirRowIndex index;
  index_nodes(tree, DirIndexEntry::kNoParent, 0, display_names, index.entries_);
  std::size_t total = 0;
  for (const auto& e : index.entries_) total += e.lower_path.size();
  index.lower_paths_.reserve(total);
  // One start more than there are folders lets each path end where the next begins, with no
  // special case for the last. The paths "drums" and "drums/kicks" give the starts 0, 5 and 16.
  index.path_starts_.reserve(index.entries_.size() + 1);
  for (const auto& e : index.entries_) {
    index.path_starts_.push_back(static_cast<std::uint32_t>(index.lower_paths_.size()));
    index.lower_paths_.append(e.lower_path);
  }
  index.path_starts_.push_back(static_cast<std::uint32_t>(index.lower_paths_.size()));
  index.hot_.reserve(index.entries_.size());
  // Position i means the same folder in entries_, path_starts_ and hot_, so all three must be
  // filled in the same order.
  for (const auto& e : index.entries_) {
    const std::uint8_t flags = static_cast<std::uint8_t>((e.extends_parent ? kExtendsParent : 0) |
                                                         (e.label_in_path ? kLabelInPath : 0) |
                                                         (e.has_children ? kHasChildren : 0));
    index.hot_.push_back({e.parent, e.subtree_end, flags});
  }
  return index;
}

void DirRowIndex::plain_rows(const PathSet& collapsed, std::vector<DirRow>& out) const {
  const auto n = static_cast<std::uint32_t>(entries_.size());
  std::uint32_t i = 0;
  // Only with nothing collapsed is the number of rows known beforehand to be the number of
  // folders.
  out.reserve(out.size() + (collapsed.empty() ? n : 0));
  while (i < n) {
    const Hot& h = hot_[i];
    const bool has_children = (h.flags & kHasChildren) != 0;
    out.push_back({i, has_children});
    // A collapsed folder has already given its own row; only its descendants are jumped over. If
    // folder 1 of five is collapsed and its subtree ends at 4, the rows are 0, 1 and 4. Collapsed
    // folders inside it stay in the set and are still closed when it opens again.
    i = (has_children && !collapsed.empty() && collapsed.contains(entries_[i].path)) ? h.subtree_end : i + 1;
  }
}

void DirRowIndex::matching_rows(std::string_view query, const PathSet& search_collapsed,
                                std::vector<DirRow>& out) const {
  const auto n = static_cast<std::uint32_t>(entries_.size());
  // 1: matches itself; 2: something below matches. Children come after their parent, so
  // one backward pass carries every match up to all its ancestors.
  std::vector<std::uint8_t> marks(n, 0);
  // Whether the lower-cased path holds the query; a parent comes before its children, so a
  // child whose path extends its parent's searches only the part a new match could be in.
  std::vector<std::uint8_t> path_holds(n, 0);
  const std::string_view paths = lower_paths_;
  for (std::uint32_t i = 0; i < n; ++i) {
    const Hot& h = hot_[i];
    const std::uint32_t begin = path_starts_[i];
    const std::uint32_t end = path_starts_[i + 1];
    bool in_path = false;
    if ((h.flags & kExtendsParent) != 0) {
      // The parent's path is the start of this one, so whatever it holds is held here too. A
      // search for "drums" therefore also shows the folders below "drums".
      if (path_holds[h.parent] != 0) {
        in_path = true;
      } else {
        const std::size_t parent_len = path_starts_[h.parent + 1] - path_starts_[h.parent];
        // A match that the parent lacks must reach at least the "/" after the parent's part, so it
        // can start at most query length minus one bytes before it. With the parent "a/drums" (7
        // bytes), the child "a/drums/kick" and the query "ms/k", the search starts at 7 + 1 - 4 =
        // 4 and finds the match at 5. The test before the subtraction prevents an unsigned wrap
        // when the query is longer.
        const std::size_t from = parent_len + 1 > query.size() ? parent_len + 1 - query.size() : 0;
        in_path = contains(paths.substr(begin + from, end - begin - from), query);
      }
    } else {
      in_path = contains(paths.substr(begin, end - begin), query);
    }
    path_holds[i] = in_path ? 1 : 0;
    // A match in a display name marks this folder alone. It is kept out of path_holds, because the
    // paths of the folders below do not contain that name.
    if (in_path || ((h.flags & kLabelInPath) == 0 && contains(entries_[i].lower_label, query))) marks[i] = 1;
  }
  // By the time a folder is reached, all its descendants have been handled and its own mark is
  // final. An unmarked folder thus has no match anywhere below, which is what lets the next loop
  // skip its whole subtree.
  for (std::uint32_t i = n; i-- > 0;) {
    const std::uint32_t parent = hot_[i].parent;
    if (marks[i] != 0 && parent != DirIndexEntry::kNoParent) marks[parent] |= 2;
  }
  std::uint32_t i = 0;
  while (i < n) {
    if (marks[i] == 0) {  // nothing in this subtree matches
      i = hot_[i].subtree_end;
      continue;
    }
    const bool rows_below = (marks[i] & 2) != 0;
    out.push_back({i, rows_below});
    i = (rows_below && !search_collapsed.empty() && search_collapsed.contains(entries_[i].path)) ? hot_[i].subtree_end
                                                                                                  : i + 1;
  }
}

// The row must come from this same index, as its position is not checked. The disclosure flag is
// taken from the row and not from the entry, since during a search a folder with children may have
// none to show.
TreeNode DirRowIndex::row_node(const DirRow& row) const {
  const DirIndexEntry& e = entries_[row.index];
  TreeNode node;
  node.count = e.count;
  node.key = e.path;
  node.label = e.label;
  node.tooltip = e.path;
  node.depth = e.depth;
  node.has_children = row.has_children;
  return node;
}

void flatten_dir_tree(std::span<const DirNode> nodes, const PathSet& collapsed, const DisplayNames& display_names,
                      std::vector<TreeNode>& out) {
  // The index lives for this call only, so the rows, which are mere positions in it, are turned
  // into full records before it goes.
  const DirRowIndex index = DirRowIndex::build(nodes, display_names);
  std::vector<DirRow> rows;
  index.plain_rows(collapsed, rows);
  for (const DirRow& row : rows) out.push_back(index.row_node(row));
}

void flatten_dir_tree_matching(std::span<const DirNode> nodes, const DisplayNames& display_names,
                               std::string_view query, const PathSet& search_collapsed, std::vector<TreeNode>& out) {
  const DirRowIndex index = DirRowIndex::build(nodes, display_names);
  std::vector<DirRow> rows;
  index.matching_rows(query, search_collapsed, rows);
  for (const DirRow& row : rows) out.push_back(index.row_node(row));
}

// ---- Groups and favourites ----

void flatten_group_tree(std::span<const GroupNode> nodes, std::string_view parent_key, unsigned depth,
                        const StringSet& collapsed, std::vector<GroupRow>& out) {
  for (const GroupNode& node : nodes) {
    std::string key = compose_key(parent_key, node.name);
    const bool has_children = !node.children.empty();
    const bool open = has_children && !collapsed.contains(key);
    out.push_back(group_row(node, key, depth, has_children));
    // The key was copied into the row above, as it is still needed here as the parent key of the
    // children.
    if (open) flatten_group_tree(node.children, key, depth + 1, collapsed, out);
  }
}

void flatten_group_tree_matching(std::span<const GroupNode> nodes, std::string_view parent_key, unsigned depth,
                                 std::string_view query, const StringSet& search_collapsed,
                                 std::vector<GroupRow>& out) {
  for (const GroupNode& node : nodes) {
    std::string key = compose_key(parent_key, node.name);
    // The key contains the names of all ancestors, so once a group's name matches, the groups
    // below it match as well.
    const bool matches = text_matches(node.name, query) || text_matches(key, query) ||
                         (node.source_directory_path && text_matches(*node.source_directory_path, query));
    const std::size_t at = out.size();
    out.push_back(group_row(node, key, depth, false));
    // Children are searched even when the group is collapsed for the search, because only their
    // result tells whether the group has to be shown. settle_matching_row folds them away
    // afterwards.
    flatten_group_tree_matching(node.children, key, depth + 1, query, search_collapsed, out);
    settle_matching_row(out, at, matches, search_collapsed);
  }
}

// The NUL keeps a sound's key apart from a folder's: the sound "B" in folder "A" differs from the
// folder "A/B". The same sound in two folders also gets two keys. Project import rows use this
// with the project id in place of the folder key.
std::string fav_asset_row_key(std::string_view folder_key, std::string_view asset_path) {
  std::string key;
  key.reserve(folder_key.size() + 1 + asset_path.size());
  key.append(folder_key).push_back('\0');
  key.append(asset_path);
  return key;
}

// The result is a view into the argument and must not outlive it. A path without a separator is
// returned whole.
std::string_view path_file_name(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

void flatten_fav_tree(std::span<const FavNode> nodes, std::string_view parent_key, unsigned depth,
                      const StringSet& collapsed, std::vector<FavRow>& out) {
  for (const FavNode& node : nodes) {
    std::string key = compose_key(parent_key, node.name);
    // Sounds count as children too, so a folder that holds only sounds can be opened and closed.
    const bool has_children = !node.folders.empty() || !node.asset_paths.empty();
    const bool open = has_children && !collapsed.contains(key);
    out.push_back(fav_folder_row(node, key, depth, has_children));
    if (!open) continue;
    flatten_fav_tree(node.folders, key, depth + 1, collapsed, out);
    for (const std::string& asset : node.asset_paths) {
      FavRow row;
      row.node.key = fav_asset_row_key(key, asset);
      row.node.label = std::string(path_file_name(asset));
      row.node.tooltip = asset;
      row.node.depth = depth + 1;
      row.node.is_item = true;
      row.hit.kind = FavHit::Kind::Asset;
      row.hit.folder_key = key;
      row.hit.asset_path = asset;
      out.push_back(std::move(row));
    }
  }
}

void flatten_fav_tree_matching(std::span<const FavNode> nodes, std::string_view parent_key, unsigned depth,
                               std::string_view query, const StringSet& search_collapsed, std::vector<FavRow>& out) {
  for (const FavNode& node : nodes) {
    std::string key = compose_key(parent_key, node.name);
    // Sound names are not looked at, so a folder is not found through the sounds in it.
    const bool matches = text_matches(node.name, query) || text_matches(key, query);
    const std::size_t at = out.size();
    out.push_back(fav_folder_row(node, key, depth, false));
    flatten_fav_tree_matching(node.folders, key, depth + 1, query, search_collapsed, out);
    settle_matching_row(out, at, matches, search_collapsed);
  }
}

// ---- Collapse sets and display names ----

void toggle_sidebar_tree_node(StringSet& set, std::string key) {
  // The erase doubles as the lookup: a count of zero means the key was absent, and only then is it
  // inserted.
  if (set.erase(key) == 0) set.insert(std::move(key));
}

void apply_sidebar_directory_toggle(std::span<const DirNode> tree, PathSet& set, std::string_view path,
                                    bool whole_subtree) {
  if (whole_subtree) {
    toggle_directory_subtree(tree, path, set);
  } else {
    // Only this folder's key flips; the folders below it keep whatever state they have in the set.
    toggle_sidebar_tree_node(set, std::string(path));
  }
}

// `changed` is only ever raised and never cleared, so one flag can gather the outcome of several
// edits. Storing the name already present, or removing one that does not exist, reports no change.
bool update_directory_display_name(DisplayNames& names, bool& changed, std::string_view path,
                                   std::string_view name) {
  bool result = false;
  if (!name.empty()) {
    auto found = names.find(std::string(path));
    if (found == names.end()) {
      names.emplace(std::string(path), std::string(name));
      result = true;
    } else if (found->second != name) {
      found->second = std::string(name);
      result = true;
    }
  } else {
    result = names.erase(std::string(path)) > 0;
  }
  if (result) changed = true;
  return result;
}

// ---- UCS categories ----

std::vector<UcsRow> build_ucs_rows(std::span<const ucs::UcsCategoryGroupDto> groups, std::string_view query,
                                   const StringSet& collapsed, std::string_view language) {
  std::vector<UcsRow> rows;
  const bool searching = !query.empty();
  for (const ucs::UcsCategoryGroupDto& group : groups) {
    std::vector<const ucs::UcsCategoryDto*> shown;
    bool category_matches = false;
    // Matching comes before any row is made, so a category without a hit leaves nothing behind.
    // Where only the category's own name matches, its row stands without subcategory rows, since
    // `shown` takes just those that match themselves. Japanese names are searched whatever the UI
    // language is.
    if (searching) {
      const auto ja = japanese_category(group.category);
      category_matches = text_matches(group.category, query) || text_matches(group.category_zh, query) ||
                         (ja && text_matches(*ja, query));
      for (const ucs::UcsCategoryDto& sub : group.subcategories) {
        const auto sub_ja = ucs::display_subcategory_translation("ja", group.category, sub.subcategory);
        if (text_matches(sub.subcategory, query) || text_matches(sub.subcategory_zh, query) ||
            (sub_ja && text_matches(*sub_ja, query)) || text_matches(sub.cat_id, query)) {
          shown.push_back(&sub);
        }
      }
      if (!category_matches && shown.empty()) continue;
    } else {
      for (const ucs::UcsCategoryDto& sub : group.subcategories) shown.push_back(&sub);
    }
    // A search overrides the collapse set without altering it, so the earlier state returns when
    // the query is cleared.
    const bool expanded = searching || !collapsed.contains(group.category);

    UcsRow& row = rows.emplace_back();
    row.display_label =
        display_label_for(language, ucs::display_category_translation(language, group.category), group.category_zh);
    // Negative counts are raised to 0 before the cast, which would otherwise turn -1 into the
    // largest 64-bit value.
    row.node.count = static_cast<std::uint64_t>(std::max<std::int64_t>(group.asset_count, 0));
    row.node.key = group.category;
    row.node.label = group.category;
    row.node.tooltip = group.category;
    row.node.suffix = row.display_label;
    row.node.has_children = !group.subcategories.empty();
    row.category = group.category;
    if (!expanded) continue;
    for (const ucs::UcsCategoryDto* sub : shown) {
      // Adding a row may move the vector, so the category's `row` must not be used from here on;
      // the child reads from `group` instead.
      UcsRow& child = rows.emplace_back();
      child.display_label = display_label_for(
          language, ucs::display_subcategory_translation(language, group.category, sub->subcategory),
          sub->subcategory_zh);
      child.node.count = static_cast<std::uint64_t>(std::max<std::int64_t>(sub->asset_count, 0));
      child.node.key = group.category + "/" + sub->subcategory;
      child.node.label = sub->subcategory;
      child.node.suffix = child.display_label;
      child.node.tooltip = sub->explanation.empty() ? sub->cat_id : sub->cat_id + " \u2014 " + sub->explanation;
      child.node.depth = 1;
      child.category = group.category;
      child.subcategory = sub->subcategory;
    }
  }
  return rows;
}

bool ucs_row_selected(const UcsRow& row, const std::optional<std::string>& filter_category,
                      const std::optional<std::string>& filter_subcategory) {
  // Exactly one level is selected: a filter with a subcategory selects that subcategory's row and
  // not its category's, and a filter without one selects the category row alone. A subcategory
  // filter without a category selects nothing.
  if (!filter_category || !text::eq_ignore_ascii_case(*filter_category, row.category)) return false;
  if (!row.subcategory && !filter_subcategory) return true;
  return row.subcategory && filter_subcategory && text::eq_ignore_ascii_case(*row.subcategory, *filter_subcategory);
}

// ---- Projects ----

std::vector<ProjectRow> build_project_rows(std::span<const db::ProjectRecordDto> projects, const StringSet& collapsed,
                                           bool merge_mode, const StringSet& merge_selection) {
  // Pointers are sorted instead of records, which avoids copying the file lists and leaves the
  // caller's order alone. They stay valid because the projects are not changed here.
  std::vector<const db::ProjectRecordDto*> order;
  order.reserve(projects.size());
  for (const auto& project : projects) order.push_back(&project);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->files.size() > b->files.size(); });

  std::vector<ProjectRow> rows;
  for (const db::ProjectRecordDto* project : order) {
    ProjectRow& row = rows.emplace_back();
    row.node.count = project->files.size();
    row.node.key = project->id;
    row.node.label = project->name;
    row.node.tooltip = project->project_dir;
    row.node.has_children = !project->files.empty();
    // Outside merge mode check_state keeps its default. In merge mode an unticked project is set
    // to false explicitly, which still differs from having been left alone.
    if (merge_mode) row.node.check_state = merge_selection.contains(project->id);
    row.hit.kind = ProjHit::Kind::Project;
    row.hit.project_id = project->id;
    row.hit.name = project->name;
    if (project->files.empty() || collapsed.contains(project->id)) continue;

    std::vector<const db::ProjectFileRecordDto*> files;
    for (const auto& file : project->files) files.push_back(&file);
    // Imports with equal times keep their stored order.
    std::stable_sort(files.begin(), files.end(), [](const auto* a, const auto* b) { return a->time > b->time; });
    for (const db::ProjectFileRecordDto* file : files) {
      ProjectRow& import = rows.emplace_back();
      // The chosen path feeds the key, the label, the tooltip and row_path, so they always agree
      // on which file the row stands for.
      const std::string& path = file->imported.empty() ? file->source : file->imported;
      import.node.key = fav_asset_row_key(project->id, path);
      import.node.label = std::string(path_file_name(path));
      import.node.tooltip = path;
      import.node.depth = 1;
      import.node.is_item = true;
      import.hit.kind = ProjHit::Kind::Import;
      import.hit.project_id = project->id;
      import.hit.source = file->source;
      import.hit.imported = file->imported;
      import.hit.row_path = path;
    }
  }
  return rows;
}

std::optional<MergePlan> plan_project_merge(std::span<const db::ProjectRecordDto> projects,
                                            std::span<const std::string> ticked_ids) {
  // A merge needs a target and at least one source. Each id is expected once; if the target's id
  // were repeated, it would also be listed as a source.
  if (ticked_ids.size() < 2) return std::nullopt;
  struct Candidate {
    std::string id;
    std::size_t imports = 0;
    std::size_t position = 0;  // in the projects list; past its end when not listed
  };
  std::vector<Candidate> candidates;
  for (std::size_t t = 0; t < ticked_ids.size(); ++t) {
    // Unlisted ids get distinct positions past the end: with 5 projects, the second ticked id
    // starts at 5 + 1 = 6. This places them behind listed projects that also have no imports.
    Candidate c{ticked_ids[t], 0, projects.size() + t};
    for (std::size_t p = 0; p < projects.size(); ++p) {
      if (projects[p].id == ticked_ids[t]) {
        c.imports = projects[p].files.size();
        c.position = p;
        break;
      }
    }
    candidates.push_back(std::move(c));
  }
  // Ticked projects with 3, 8 and 8 imports, in list order, make the first 8 the target, followed
  // by the other 8 and then the 3 as sources.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.imports != b.imports) return a.imports > b.imports;
    return a.position < b.position;
  });
  MergePlan plan;
  plan.target_id = candidates.front().id;
  // The name stays empty when the target is not listed, which happens only if none of the ticked
  // ids is.
  for (const auto& project : projects) {
    if (project.id == plan.target_id) {
      plan.target_name = project.name;
      break;
    }
  }
  for (std::size_t i = 1; i < candidates.size(); ++i) plan.source_ids.push_back(candidates[i].id);
  return plan;
}

}  // namespace quillmar::sidebar_tree
