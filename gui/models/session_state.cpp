/*
 * Turns a library's session into JSON text and back, and moves it between a list of whole tabs and
 * the parallel lists that describe the open tabs. Loading parses the text, reads the document's
 * members one by one, then checks each tab, and falls back to a default session when no tab
 * survives. Writing applies the same path rules as reading. In the parallel lists one index stands
 * for the same tab, so they must be filled in the same order.
 */
#include "gui/models/session_state.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/clock.h"
#include "core/base/json_kind.h"
#include "core/base/numbers.h"
#include "core/base/text.h"
#include "gui/models/list_road.h"
#include "gui/models/stored_json.h"
#include "gui/models/supertag_config.h"

namespace quillmar::session_state {
namespace {

using nlohmann::json;

// The version that is written. Version 1 is accepted too and goes through the same reader.
constexpr std::uint64_t kSchemaVersion = 2;

std::atomic<std::uint64_t> tab_id_counter{0};


bool within(std::string_view text, std::size_t max_bytes) { return !text.empty() && text.size() <= max_bytes; }

// The selection with the primary path appended when it is missing and there is room.
void append_primary(std::vector<std::string>& selection, const std::optional<std::string>& primary) {
  // A selection that already holds MAX_PATHS entries is left as it is, so the primary path can be
  // missing from it. The linear search comes last, after the cheap tests.
  if (primary && selection.size() < MAX_PATHS && std::find(selection.begin(), selection.end(), *primary) == selection.end()) {
    selection.push_back(*primary);
  }
}

std::vector<std::string> sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Paths of the parsed document, viewed in place: a session at its limits holds over a
// million of them, and each is copied once, when it is kept.
using PathViews = std::vector<std::string_view>;

// The views point into the strings inside `value`, so the document must outlive `out` and stay
// unchanged. A single element that is not a string fails the whole list.
Result<void> read_path_views(const json& value, PathViews& out) {
  if (!value.is_array()) return err(fmt::format("invalid type: {}, expected a sequence", text::json_kind(value)));
  out.clear();
  out.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) return err(fmt::format("invalid type: {}, expected a string", text::json_kind(element)));
    // get_ref gives the string held by the JSON value itself; a view of a copy would dangle at
    // once.
    out.emplace_back(element.get_ref<const std::string&>());
  }
  return ok();
}

// The normalised paths as views into the texts of `paths`.
PathViews kept_views(const PathViews& paths, std::size_t limit) {
  // Keeps the first occurrence of each path, in the given order. The limit counts kept paths, not
  // entries looked at: " a", "", "a", "b" with a limit of 2 gives "a" and "b".
  PathViews kept;
  std::unordered_set<std::string_view> seen;
  kept.reserve(std::min(limit, paths.size()));
  seen.reserve(kept.capacity());
  for (const std::string_view entry : paths) {
    if (kept.size() >= limit) break;
    const std::string_view path = text::trim_unicode_white_space(entry);
    // The length is tested after trimming and before the insert, so only paths that are kept enter
    // `seen`.
    if (!within(path, MAX_PATH_BYTES) || !seen.insert(path).second) continue;
    kept.push_back(path);
  }
  return kept;
}

std::vector<std::string> normalize_views(const PathViews& paths, std::size_t limit) {
  const PathViews kept = kept_views(paths, limit);
  // The copies are made here, so the result no longer depends on the texts behind the views.
  return {kept.begin(), kept.end()};
}

// One tab as stored, before its checks; it views into the parsed document.
struct StoredTab {
  // The short texts are copies. Only the two path lists are views, which ties a StoredTab to the
  // life of the parsed document.
  std::string id, name, color;
  std::optional<app::LibraryTabViewStatePersistence> view_state;
  PathViews selected_paths;
  std::optional<std::string> primary_path, anchor_path;
  double scroll_offset = 0.0;
  PathViews collapsed_directory_paths;
};

Result<StoredTab> read_tab(const json& value) {
  StoredTab t;
  auto read = ui_state::read_record(
      value, "a session tab",
      {{"id", false, [&](const json& v) { return ui_state::read_string(v, t.id); }},
       {"name", false, [&](const json& v) { return ui_state::read_string(v, t.name); }},
       {"color", false, [&](const json& v) { return ui_state::read_string(v, t.color); }},
       {"view_state", false, [&](const json& v) { return app::stored::read_optional_record(v, t.view_state); }},
       {"selected_paths", false, [&](const json& v) { return read_path_views(v, t.selected_paths); }},
       {"primary_path", false, [&](const json& v) { return app::stored::read_optional_string(v, t.primary_path); }},
       {"anchor_path", false, [&](const json& v) { return app::stored::read_optional_string(v, t.anchor_path); }},
       {"scroll_offset", false,
        [&](const json& v) -> Result<void> {
          // The value stays a double until clean_scroll_offset has checked its range; narrowing it
          // here would come before that check.
          if (!v.is_number()) return err(fmt::format("invalid type: {}, expected f32", text::json_kind(v)));
          t.scroll_offset = v.get<double>();
          return ok();
        }},
       {"collapsed_directory_paths", false,
        [&](const json& v) { return read_path_views(v, t.collapsed_directory_paths); }}},
      0);
  if (!read) return std::unexpected(read.error());
  return t;
}

// The checked tab, or why it is rejected; `ids` holds the ids of the tabs accepted before.
Result<LibrarySessionTab> convert_tab(const StoredTab& stored, const std::unordered_set<std::string>& ids) {
  LibrarySessionTab tab;
  tab.id = text::trimmed(stored.id);
  // Nothing is repaired in this function: a bad id, name or colour rejects the tab, whereas the
  // migration of older tabs puts a substitute in its place.
  if (!within(tab.id, MAX_ID_BYTES)) return err("blank or over-long id");
  tab.name = text::trimmed(stored.name);
  if (!within(tab.name, MAX_NAME_BYTES)) return err("blank or over-long name");
  auto color = supertag_config::normalize_hex(stored.color);
  if (!color) return err(fmt::format("invalid colour \"{}\"", stored.color));
  tab.color = std::move(*color);
  if (!stored.view_state) return err("no view state");
  auto view_state = stored.view_state->into_state();
  if (!view_state) return err("the view state's advanced filter is invalid");
  tab.view_state = std::move(*view_state);
  // The id is only looked up here. The caller inserts it once the tab is accepted, so a rejected
  // tab does not block a later one with the same id.
  if (ids.contains(tab.id)) return err(fmt::format("repeated id \"{}\"", tab.id));
  tab.selected_paths = normalize_views(stored.selected_paths, MAX_PATHS);
  tab.primary_path = normalize_optional_path(stored.primary_path);
  // The primary path must join the selection before the anchor is checked. With "/a" selected and
  // "/b" as both primary and anchor, the selection becomes "/a", "/b" and the anchor survives; in
  // the other order it would be dropped.
  append_primary(tab.selected_paths, tab.primary_path);
  tab.anchor_path = normalize_optional_path(stored.anchor_path);
  if (tab.anchor_path && std::find(tab.selected_paths.begin(), tab.selected_paths.end(), *tab.anchor_path) ==
                             tab.selected_paths.end()) {
    tab.anchor_path.reset();
  }
  // The limit is applied before the sort, so which paths survive depends on the stored order, not
  // on the alphabet.
  tab.collapsed_directory_paths = sorted(normalize_views(stored.collapsed_directory_paths, MAX_PATHS));
  tab.scroll_offset = clean_scroll_offset(stored.scroll_offset);
  return tab;
}

// The members of the document, each read on its own: one that does not read keeps its
// default and is named in `problems`.
struct StoredSession {
  // Zero is not an accepted version, so a document without a readable version is turned down in
  // session_of.
  std::uint64_t schema_version = 0;
  // Null when the member is absent, repeated or not an array; session_of then counts zero tabs.
  const json* tabs = nullptr;  // in the parsed document
  std::string active_tab_id;
  SidebarTabKey sidebar_tab = SidebarTabKey::library;
  bool sidebar_visible = true;
  bool details_visible = true;
  std::vector<std::string> playback_history;
};

void read_session_members(const json& object, StoredSession& s, std::vector<std::string>& problems) {
  const std::vector<ui_state::RecordMember> members = {
      {"schema_version", false,
       [&](const json& v) -> Result<void> {
         // Only a non-negative integer passes: -1, 2.0 and "2" are all refused, and the version
         // stays 0.
         if (!v.is_number_unsigned()) return err(fmt::format("invalid type: {}, expected u32", text::json_kind(v)));
         s.schema_version = v.get<std::uint64_t>();
         return ok();
       }},
      {"tabs", false,
       [&](const json& v) -> Result<void> {
         if (!v.is_array()) return err(fmt::format("invalid type: {}, expected a sequence", text::json_kind(v)));
         s.tabs = &v;
         return ok();
       }},
      {"active_tab_id", false, [&](const json& v) { return ui_state::read_string(v, s.active_tab_id); }},
      {"sidebar_tab", false,
       [&](const json& v) -> Result<void> {
         std::string name;
         if (auto read = ui_state::read_string(v, name); !read) return read;
         const auto key = sidebar_tab_from_name(name);
         // The page keeps its default, and the problem makes load_current keep the stored text
         // aside.
         if (!key) return err(fmt::format("unknown sidebar page \"{}\"", name));
         s.sidebar_tab = *key;
         return ok();
       }},
      {"sidebar_visible", false, [&](const json& v) { return app::stored::read_bool(v, s.sidebar_visible); }},
      {"details_visible", false, [&](const json& v) { return app::stored::read_bool(v, s.details_visible); }},
      {"playback_history", false, [&](const json& v) { return app::stored::read_strings(v, s.playback_history); }},
  };
  const auto repeated = ui_state::duplicate_members(object);
  for (const auto& member : members) {
    // A repeated member is not read at all, so neither of its values wins. For "tabs" or
    // "schema_version" this means no session comes out and the default is used; for the other
    // members only their defaults apply.
    if (std::find(repeated.begin(), repeated.end(), member.key) != repeated.end()) {
      problems.push_back(fmt::format("duplicate field `{}`", member.key));
      continue;
    }
    const auto it = object.find(std::string(member.key));
    // A missing member is not a problem in itself; its default stands.
    if (it == object.end()) continue;
    if (auto read = member.read(*it); !read) problems.push_back(fmt::format("{}: {}", member.key, read.error()));
  }
}

std::vector<std::string> last_history(const std::vector<std::string>& history) {
  // The newest paths are at the end, so the surplus is cut from the front. Normalising with
  // MAX_HISTORY as the limit would keep the oldest ones instead: if it were 3, the history a, b,
  // c, d, e would give a, b, c, while the cut below gives c, d, e.
  auto kept = normalize_paths(history, MAX_PATHS);
  if (kept.size() > MAX_HISTORY) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(MAX_HISTORY));
  return kept;
}

// The session of a stored document; none when it has no usable tab or version.
std::optional<LibrarySessionState> session_of(const StoredSession& stored, std::vector<std::string>& problems) {
  if (stored.schema_version != 1 && stored.schema_version != kSchemaVersion) {
    problems.push_back(fmt::format("schema version {} is not read by this build", stored.schema_version));
    return std::nullopt;
  }
  LibrarySessionState state;
  std::unordered_set<std::string> ids;
  const std::size_t count = stored.tabs ? stored.tabs->size() : 0;
  // The limit counts accepted tabs, so rejected ones use up no room. The migration differs, as it
  // limits the elements it looks at.
  for (std::size_t i = 0; i < count && state.tabs.size() < MAX_TABS; ++i) {
    auto read = read_tab((*stored.tabs)[i]);
    auto tab = read ? convert_tab(*read, ids) : Result<LibrarySessionTab>(std::unexpected(read.error()));
    if (!tab) {
      problems.push_back(fmt::format("tabs[{}]: {}", i, tab.error()));
      continue;
    }
    // The id is copied into the set before the next line moves the tab away.
    ids.insert(tab->id);
    state.tabs.push_back(std::move(*tab));
  }
  // An empty list adds no problem of its own. The missing state alone makes load_current use the
  // default session and set write_back.
  if (state.tabs.empty()) return std::nullopt;
  const std::string active = text::trimmed(stored.active_tab_id);
  // The active id must belong to an accepted tab; otherwise the first one becomes active.
  state.active_tab_id = ids.contains(active) ? active : state.tabs.front().id;
  state.playback_history = last_history(stored.playback_history);
  state.sidebar_tab = stored.sidebar_tab;
  state.sidebar_visible = stored.sidebar_visible;
  state.details_visible = stored.details_visible;
  return state;
}

LoadedSession load_current(std::string_view text, std::string_view default_name, std::string_view default_color) {
  LoadedSession out;
  StoredSession stored;
  auto parsed = ui_state::parse_marking_duplicates(text);
  std::optional<LibrarySessionState> state;
  if (!parsed) {
    out.problems.push_back(parsed.error());
  } else if (!parsed->is_object()) {
    out.problems.push_back(fmt::format("invalid type: {}, expected a map", text::json_kind(*parsed)));
  } else {
    read_session_members(*parsed, stored, out.problems);
    // `parsed` must still be alive here, because `stored` points to the tabs inside it.
    state = session_of(stored, out.problems);
  }
  // A session that loaded only in part is also marked, since its stored text no longer matches
  // what is in memory.
  out.write_back = !state || !out.problems.empty();
  out.state = state ? std::move(*state) : default_state(default_name, default_color);
  if (!out.problems.empty()) {
    out.unreadable_stored = std::string(text);
    ui_state::log_unreadable(SESSION_KEY, out.problems);
  }
  return out;
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// An absent path is written as null; the key itself is not left out.
void append_optional_path(std::string& out, const std::optional<std::string>& path) {
  if (path) {
    ui_state::append_json_string(out, *path);
  } else {
    out += "null";
  }
}

void append_paths(std::string& out, const PathViews& paths) {
  out += '[';
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ',';
    ui_state::append_json_string(out, paths[i]);
  }
  out += ']';
}

// The paths of `paths` kept by normalize_paths, in ascending byte order, as views.
PathViews sorted_views(const std::vector<std::string>& paths) {
  // The temporary list of views may go after this line, because the kept views point at the
  // strings in `paths`, not at the list.
  PathViews kept = kept_views(PathViews(paths.begin(), paths.end()), MAX_PATHS);
  std::sort(kept.begin(), kept.end());
  return kept;
}

// Written by hand, since a session at its limits holds over a million paths; the keys
// come in byte order, the order a plain JSON value has (the view state is one).
void append_tab(std::string& out, const LibrarySessionTab& tab) {
  const auto primary = normalize_optional_path(tab.primary_path);
  PathViews selection = kept_views(PathViews(tab.selected_paths.begin(), tab.selected_paths.end()), MAX_PATHS);
  // The same rule as append_primary, on views. `primary` has to live until the selection is
  // written, as the selection may hold a view into it.
  if (primary && selection.size() < MAX_PATHS && std::find(selection.begin(), selection.end(), *primary) == selection.end()) {
    selection.push_back(*primary);
  }
  // The selection is written in byte order, so the order in which the paths were selected is not
  // stored.
  std::sort(selection.begin(), selection.end());
  out += R"({"anchor_path":)";
  append_optional_path(out, normalize_optional_path(tab.anchor_path));
  out += R"(,"collapsed_directory_paths":)";
  append_paths(out, sorted_views(tab.collapsed_directory_paths));
  out += R"(,"color":)";
  ui_state::append_json_string(out, tab.color);
  out += R"(,"id":)";
  ui_state::append_json_string(out, tab.id);
  out += R"(,"name":)";
  ui_state::append_json_string(out, tab.name);
  out += R"(,"primary_path":)";
  append_optional_path(out, primary);
  out += R"(,"scroll_offset":)";
  // Widening the float directly would write 0.1f as 0.10000000149011612. Cleaning comes first
  // because JSON has no infinity or NaN, and dump would write null, which does not read back as a
  // number.
  out += json(numbers::float_as_shortest_double(clean_scroll_offset(tab.scroll_offset))).dump();
  out += R"(,"selected_paths":)";
  append_paths(out, selection);
  out += R"(,"view_state":)";
  // Converting the ordered value to plain json sorts its keys, in keeping with the byte order of
  // the keys around it.
  out += json(app::LibraryTabViewStatePersistence::from(tab.view_state).to_json_value())
             .dump(-1, ' ', false, json::error_handler_t::replace);
  out += '}';
}

}  // namespace

// These names are stored in the document. If one changes, sessions that hold the old name report a
// problem and open on the default page.
std::string_view sidebar_tab_name(SidebarTabKey key) {
  switch (key) {
    case SidebarTabKey::library: return "library";
    case SidebarTabKey::groups: return "groups";
    case SidebarTabKey::ucs: return "ucs";
    case SidebarTabKey::favorites: return "favorites";
    case SidebarTabKey::projects: return "projects";
  }
  // Reached only by a value outside the enumerators.
  return "library";
}

std::optional<SidebarTabKey> sidebar_tab_from_name(std::string_view name) {
  // Searching through sidebar_tab_name keeps both directions in step. A new page must be added to
  // this list as well, or its stored name is not recognised.
  for (const auto key : {SidebarTabKey::library, SidebarTabKey::groups, SidebarTabKey::ucs, SidebarTabKey::favorites,
                         SidebarTabKey::projects}) {
    if (sidebar_tab_name(key) == name) return key;
  }
  return std::nullopt;
}

float clean_scroll_offset(double value) {
  // NaN, infinities, zero, negative values and values beyond the float range all become 0: -12.5
  // and 1e39 give 0, while 120.5 stays. The range must be tested before the cast, which is
  // undefined for a double that a float cannot hold.
  if (!std::isfinite(value) || value <= 0.0 || value > std::numeric_limits<float>::max()) return 0.0f;
  return static_cast<float>(value);
}

std::optional<std::string> normalize_optional_path(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::string t = text::trimmed(*path);
  // The limit applies to the trimmed text. A blank or over-long path counts as no path rather than
  // as an error.
  if (!within(t, MAX_PATH_BYTES)) return std::nullopt;
  return t;
}

std::vector<std::string> normalize_paths(const std::vector<std::string>& paths, std::size_t limit) {
  return normalize_views(PathViews(paths.begin(), paths.end()), limit);
}

std::vector<std::string> normalize_collapsed_directory_paths(const std::vector<std::string>& paths) {
  return sorted(normalize_paths(paths, MAX_PATHS));
}

std::string next_session_tab_id() {
  const auto since = clock::since_unix_epoch();
  const std::uint64_t nanos = since ? clock::whole_units<std::chrono::nanoseconds>(*since) : 0;
  // Two ids made within the same clock tick, or without a readable clock, still differ by this
  // number. It is written in hexadecimal, so a count of 26 ends the id in 000000000000001a.
  const std::uint64_t count = tab_id_counter.fetch_add(1, std::memory_order_relaxed);
  return fmt::format("session-{:032x}-{:016x}", nanos, count);
}

LibrarySessionState default_state(std::string_view name, std::string_view color) {
  LibrarySessionTab tab;
  tab.id = next_session_tab_id();
  tab.name = text::trimmed(name);
  if (!within(tab.name, MAX_NAME_BYTES)) tab.name = std::string(FALLBACK_TAB_NAME);
  tab.color = supertag_config::normalize_hex(color).value_or(std::string(FALLBACK_TAB_COLOR));
  LibrarySessionState state;
  // The id is copied before the tab is moved into the list on the next line.
  state.active_tab_id = tab.id;
  state.tabs.push_back(std::move(tab));
  return state;
}

LoadedSession load(std::optional<std::string_view> session_json, std::optional<std::string_view> legacy_tabs_json,
                   std::optional<std::string_view> legacy_history_json, std::string_view default_name,
                   std::string_view default_color) {
  // A present session text decides alone. Even when it is unreadable, the older keys are not
  // consulted and the default session is used.
  if (session_json) return load_current(*session_json, default_name, default_color);
  return migrate_legacy_session(legacy_tabs_json, legacy_history_json, default_name, default_color);
}

// Roughly the document's size, so that it is not copied over and over as it grows.
std::size_t size_estimate(const LibrarySessionState& state, std::size_t written) {
  constexpr std::size_t kPerTab = 1024;  // ids, names, the view state
  constexpr std::size_t kPerPath = 4;    // quotes, comma, an escape or two
  // Starts with one share for the members outside the tabs. The result only sizes the buffer: a
  // low estimate costs a reallocation, not correctness.
  std::size_t size = kPerTab;
  const auto add = [&](const std::vector<std::string>& paths) {
    for (const auto& path : paths) size += path.size() + kPerPath;
  };
  for (std::size_t i = 0; i < written; ++i) {
    add(state.tabs[i].selected_paths);
    add(state.tabs[i].collapsed_directory_paths);
    size += kPerTab;
  }
  add(state.playback_history);
  return size;
}

std::string to_json(const LibrarySessionState& state) {
  // Tabs beyond the limit are not written, so the active id is looked for among the written ones
  // only.
  const std::size_t written = std::min(state.tabs.size(), MAX_TABS);
  std::string active;
  std::string out;
  out.reserve(size_estimate(state, written));
  // "tabs" is written before "active_tab_id" because the loop below settles which id is active.
  out += R"({"schema_version":)" + std::to_string(kSchemaVersion) + R"(,"tabs":[)";
  for (std::size_t i = 0; i < written; ++i) {
    const auto& tab = state.tabs[i];
    if (i > 0) out += ',';
    append_tab(out, tab);
    if (active.empty() && tab.id == state.active_tab_id) active = tab.id;
  }
  // If the active tab was cut off by the limit or its id matches none, the first tab is named, so
  // the document does not point at a tab it lacks.
  if (active.empty() && written > 0) active = state.tabs.front().id;
  out += R"(],"active_tab_id":)";
  ui_state::append_json_string(out, active);
  out += R"(,"sidebar_tab":")";
  out += sidebar_tab_name(state.sidebar_tab);
  out += R"(","sidebar_visible":)";
  append_bool(out, state.sidebar_visible);
  out += R"(,"details_visible":)";
  append_bool(out, state.details_visible);
  out += R"(,"playback_history":)";
  const auto history = last_history(state.playback_history);
  // `history` has to be a named local, since the views passed on point into its strings.
  append_paths(out, PathViews(history.begin(), history.end()));
  out += '}';
  return out;
}

// ---- the open tabs ----

LibraryTabRuntimeState LibraryTabRuntimeState::from(const LibrarySessionTab& tab) {
  return {tab.selected_paths, tab.primary_path, tab.anchor_path, tab.scroll_offset};
}

OpenTabLists spread_session(const LibrarySessionState& session) {
  OpenTabLists lists;
  // Each tab adds one entry to every list, which keeps the indexes aligned. The tab's name is not
  // carried over.
  for (const auto& tab : session.tabs) {
    lists.ids.push_back(tab.id);
    lists.colors.push_back(tab.color);
    lists.view_states.push_back(tab.view_state);
    lists.runtime_states.emplace_back(LibraryTabRuntimeState::from(tab));
    lists.collapsed_directories.emplace_back(PathSet(tab.collapsed_directory_paths.begin(), tab.collapsed_directory_paths.end()));
  }
  return lists;
}

LibrarySessionTab gather_session_tab(std::size_t i, std::string_view label, const OpenTabLists& lists,
                                     const ActiveTabLive& active, const std::function<std::string()>& fresh_color) {
  const bool is_active = i == active.index;
  LibrarySessionTab tab;
  if (is_active) {
    tab.view_state = active.view_state;
  } else if (i < lists.view_states.size()) {
    tab.view_state = lists.view_states[i];
  }
  LibraryTabRuntimeState runtime;
  // While the selection restore is pending, the list entry is taken in place of the live state,
  // and that goes for the anchor and the scroll offset too.
  if (is_active && !active.selection_restore_pending) {
    runtime = active.runtime_state.get();
  } else if (i < lists.runtime_states.size()) {
    runtime = lists.runtime_states[i];
  }
  // A list shorter than the row of tabs gives a fresh value rather than a read past its end. The
  // colour callback runs only in that case.
  tab.id = i < lists.ids.size() ? lists.ids[i] : next_session_tab_id();
  tab.name = std::string(label);
  tab.color = i < lists.colors.size() ? lists.colors[i] : fresh_color();
  const PathSet& collapsed = (!is_active && i < lists.collapsed_directories.size())
                                 ? lists.collapsed_directories[i].get()
                                 : active.collapsed_directories.get();
  // Sorting makes equal sets give equal lists, whatever order the set iterates in.
  tab.collapsed_directory_paths = sorted({collapsed.begin(), collapsed.end()});
  // `runtime` is a local copy, so moving out of it leaves the lists and the live state untouched.
  tab.selected_paths = std::move(runtime.selected_paths);
  tab.primary_path = std::move(runtime.primary_path);
  tab.anchor_path = std::move(runtime.anchor_path);
  tab.scroll_offset = runtime.scroll_offset;
  return tab;
}

LibrarySessionState gather_session(const SessionCapture& capture) {
  const auto& lists = capture.lists;
  const auto fresh = [&] { return app::random_palette_color(capture.palette); };
  LibrarySessionState state;
  state.tabs.reserve(capture.labels.size());
  // The labels set the number of tabs; the other lists may be shorter, and gather_session_tab
  // fills the gaps.
  for (std::size_t i = 0; i < capture.labels.size(); ++i) {
    state.tabs.push_back(gather_session_tab(i, capture.labels[i], lists, capture.active, fresh));
  }
  if (capture.active.index < lists.ids.size()) {
    state.active_tab_id = lists.ids[capture.active.index];
  } else if (!lists.ids.empty()) {
    state.active_tab_id = lists.ids.front();
  } else {
    state.active_tab_id = next_session_tab_id();
  }
  state.sidebar_tab = capture.sidebar_tab;
  state.sidebar_visible = capture.sidebar_visible;
  state.details_visible = capture.details_visible;
  state.playback_history = capture.playback_history;
  return state;
}

std::size_t captured_path_count(const SessionCapture& capture) {
  // The active tab is counted from its live state and skipped in the loop, or it would count
  // twice. With 3 selected and 2 collapsed paths there, and 4 and 1 in one other tab, the result
  // is 10. The playback history is not included.
  std::size_t count = capture.active.runtime_state->selected_paths.size() + capture.active.collapsed_directories->size();
  for (std::size_t i = 0; i < capture.labels.size(); ++i) {
    if (i == capture.active.index) continue;
    if (i < capture.lists.runtime_states.size()) count += capture.lists.runtime_states[i]->selected_paths.size();
    if (i < capture.lists.collapsed_directories.size()) count += capture.lists.collapsed_directories[i]->size();
  }
  return count;
}

PreparedSession prepare_session(LibrarySessionState session) {
  PreparedSession prepared;
  // The active tab must be found before the next loop moves the ids out. With no match,
  // active_index keeps its initial value.
  for (std::size_t i = 0; i < session.tabs.size(); ++i) {
    if (session.tabs[i].id == session.active_tab_id) {
      prepared.active_index = i;
      break;
    }
  }
  auto& lists = prepared.lists;
  for (auto& tab : session.tabs) {
    prepared.labels.push_back(std::move(tab.name));
    lists.ids.push_back(std::move(tab.id));
    lists.colors.push_back(std::move(tab.color));
    lists.view_states.push_back(std::move(tab.view_state));
    // Built before the line below moves the other members; the collapsed paths themselves are
    // copied into the set.
    lists.collapsed_directories.emplace_back(
        PathSet(tab.collapsed_directory_paths.begin(), tab.collapsed_directory_paths.end()));
    lists.runtime_states.emplace_back(LibraryTabRuntimeState{std::move(tab.selected_paths), std::move(tab.primary_path),
                                                             std::move(tab.anchor_path), tab.scroll_offset});
  }
  // The tabs are empty shells after the moves, so they are removed and `prepared.session` carries
  // only the session's other members.
  session.tabs.clear();
  prepared.session = std::move(session);
  // Without tabs there is no entry to read, and the fields for the active tab keep their initial
  // values.
  if (prepared.active_index < lists.runtime_states.size()) {
    const LibraryTabRuntimeState& runtime = lists.runtime_states[prepared.active_index];
    prepared.active_collapsed = lists.collapsed_directories[prepared.active_index];
    prepared.active_scroll_offset = runtime.scroll_offset;
    prepared.active_restore =
        app::pending_session_restore_selection(runtime.selected_paths, runtime.primary_path, runtime.anchor_path);
  }
  return prepared;
}

}  // namespace quillmar::session_state
