// The library session document's reader (and, without one, the migration of the older tabs
// and history documents): whatever the text, the session it yields keeps the document's
// limits and normalisations, and what it writes reads back to the same text.
//
// First byte even: the rest is the session document. Odd: the rest is the older tabs
// document, then a zero byte and the older playback history.
#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

#include "gui/models/session_state.h"
#include "gui/models/supertag_config.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using quillmar::fuzz::check;
namespace ss = quillmar::session_state;

// A path counts as normalised when normalising it again gives the same path. The limit is in
// bytes, not characters.
bool is_normalised_path(const std::string& path) {
  return !path.empty() && path.size() <= ss::MAX_PATH_BYTES && ss::normalize_optional_path(path) == path;
}

// These rules hold for whatever was loaded, even from unreadable text, so there must be at least
// one tab.
void check_session(const ss::LibrarySessionState& state) {
  check(!state.tabs.empty() && state.tabs.size() <= ss::MAX_TABS, "1 to 64 tabs");
  std::unordered_set<std::string> ids;
  // Any tab may be the active one, so the loop only collects the match and the check follows after
  // it.
  bool active_found = false;
  for (const auto& tab : state.tabs) {
    check(!tab.id.empty() && tab.id.size() <= ss::MAX_ID_BYTES, "an id of 1 to 256 bytes");
    check(ids.insert(tab.id).second, "ids unique");
    check(!tab.name.empty() && tab.name.size() <= ss::MAX_NAME_BYTES, "a name of 1 to 512 bytes");
    check(quillmar::supertag_config::normalize_hex(tab.color) == tab.color, "a colour of # and six digits");
    check(tab.selected_paths.size() <= ss::MAX_PATHS, "at most 10,000 selected");
    // The set finds repeats and also answers the primary and anchor checks below, so it has to be
    // filled before them.
    std::unordered_set<std::string> selected;
    for (const auto& path : tab.selected_paths) {
      check(is_normalised_path(path), "selected paths normalised");
      check(selected.insert(path).second, "selected paths unique");
    }
    // A full selection may leave the primary path out: with 10,000 paths selected a missing
    // primary passes, with 9,999 it fails. The anchor gets no such exception.
    if (tab.primary_path) check(selected.contains(*tab.primary_path) || selected.size() >= ss::MAX_PATHS, "primary selected");
    if (tab.anchor_path) check(selected.contains(*tab.anchor_path), "anchor selected");
    // Infinity would pass the comparison with 0, so it needs the separate finite test.
    check(std::isfinite(tab.scroll_offset) && tab.scroll_offset >= 0.0f, "scroll finite, not negative");
    check(tab.collapsed_directory_paths.size() <= ss::MAX_PATHS, "at most 10,000 collapsed");
    check(std::is_sorted(tab.collapsed_directory_paths.begin(), tab.collapsed_directory_paths.end()), "collapsed sorted");
    // adjacent_find compares neighbours only, so it proves there are no repeats just because the
    // list was found sorted above.
    check(std::adjacent_find(tab.collapsed_directory_paths.begin(), tab.collapsed_directory_paths.end()) ==
              tab.collapsed_directory_paths.end(),
          "collapsed unique");
    for (const auto& path : tab.collapsed_directory_paths) check(is_normalised_path(path), "collapsed normalised");
    active_found = active_found || tab.id == state.active_tab_id;
  }
  // Tab ids are never empty here, so an empty active id fails as well.
  check(active_found, "the active id names a tab");
  check(state.playback_history.size() <= ss::MAX_HISTORY, "at most 200 history entries");
}

}  // namespace

// Both ways of loading end in the same checks: the limits first, then the round trip, then the
// open-tab lists.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = quillmar::fuzz::text_of(data + 1, size - 1);
  ss::LoadedSession loaded;
  if (data[0] % 2 == 0) {
    loaded = ss::load(rest, std::nullopt, std::nullopt, "全部素材", "#00A497");
  } else {
    // For "T", a zero byte and "H", the tabs are "T" and the history is "H". Without a zero byte
    // substr takes the whole rest as tabs and there is no history; a zero byte at the very end
    // gives a history that is present but empty.
    const auto zero = rest.find('\0');
    const std::string_view tabs = rest.substr(0, zero);
    const std::optional<std::string_view> history =
        zero == std::string_view::npos ? std::nullopt : std::optional(rest.substr(zero + 1));
    loaded = ss::load(std::nullopt, tabs, history, "全部素材", "#00A497");
    // The older documents are not in the session's own form, so a migration that did not ask for
    // writing would be repeated on the next load.
    check(loaded.write_back, "a migrated session is written back");
  }
  check_session(loaded.state);
  // What is written reads back whole, and writes the same text again.
  const std::string written = ss::to_json(loaded.state);
  // The name and colour differ from those of the first load on purpose: if the second read drew on
  // them instead of the written text, the comparison below would fail.
  const auto again = ss::load(written, std::nullopt, std::nullopt, "x", "#000000");
  // A document just written must not ask to be written again, or each start would rewrite it.
  check(again.problems.empty() && !again.write_back, "the written document reads whole");
  // Comparing the texts also covers the order and formatting of the fields, not only their values.
  check(ss::to_json(again.state) == written, "the written document is a fixed point");
  // The open-tab lists hold what the session holds.
  const auto prepared = ss::prepare_session(loaded.state);
  // The lists run parallel to the tabs, so a missing entry would shift the ones after it.
  check(prepared.labels.size() == loaded.state.tabs.size() && prepared.lists.ids.size() == prepared.labels.size(),
        "one entry per tab in every list");
  return 0;
}

// The first bytes 0, 2 and 4 are even and lead to the session reader, 1 to the migration. The
// first seed breaks several rules at once: a repeated tab id, padded and empty selected paths, and
// a primary path that is not selected.
std::vector<std::string> quillmar::fuzz::fuzz_seeds() {
  return {
      std::string("\x00", 1) +
          R"({"schema_version":2,"tabs":[{"anchor_path":"/a","collapsed_directory_paths":["/c"],"color":"#abc",)"
          R"("id":"t1","name":"Rain","primary_path":"/b","scroll_offset":12.5,"selected_paths":["/a"," /a ",""],)"
          R"("view_state":{"database_name":"Lib","history_filter_active":false,"search":"door",)"
          R"("asset_filter":{"library":"L","category":null,"subcategory":"SUB"},)"
          R"("scope":{"directory_paths":["/a"],"super_tags":["t"],"mark_color":"#abc","rating_min":1,)"
          R"("tagged_only":true},"scope_label":"目录: a","scope_locked":"目录: a","sort":["Rating",true],)"
          R"("advanced_filter":{"filetype":"WAV","duration_min":1,"duration_max":2}}},)"
          R"({"id":"t1","name":"dup","color":"#123456","view_state":{}}],)"
          R"("active_tab_id":" t1 ","sidebar_tab":"ucs","sidebar_visible":false,"details_visible":true,)"
          R"("playback_history":["/p1","/p2","/p1"]})",
      std::string("\x02", 1) + R"({"schema_version":1,"tabs":[["t2","Snow","#00FF00",[],["/x"],null,null,-1,[]]]})",
      std::string("\x04", 1) + R"({"schema_version":3,"tabs":[]})",
      std::string("\x01", 1) +
          R"({"tabs":[{"id":"old","name":"Old","color":"zzz","selectedPath":"/s","scrollTop":250.5,)"
          R"("activeDirectoryPaths":["/d"],"lockedFilterChips":[{"action":"directory","value":"d"}],)"
          R"("advancedSearchFilter":{"sampleRateMin":44100,"durationMax":3}},{"name":"no id"}],"activeTabId":"old"})" +
          std::string("\0", 1) + R"(["/new","/old","/new"])",
  };
}
