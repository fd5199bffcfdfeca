// The saved library tabs' reader: every tab it yields has a distinct trimmed id, a name
// and a normalised colour, and the document written from them reads back to the same tabs.
#include <unordered_set>

#include "gui/models/saved_library_tabs.h"
#include "gui/models/supertag_config.h"
#include "tests/fuzz/fuzz_support.h"

using quillmar::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read = quillmar::app::read_saved_library_tabs(quillmar::fuzz::text_of(data, size));
  std::unordered_set<std::string> ids;
  for (const auto& tab : read.tabs) {
    // An id is inserted only when not empty, and a failed insert means a repeat. The first seed
    // holds " a " and "a", which are one id once trimmed.
    check(!tab.id.empty() && ids.insert(tab.id).second, "ids present and distinct");
    check(!tab.name.empty(), "a name");
    // A colour that normalising leaves alone is already in its final form; a short "#abc" must
    // have been expanded by now.
    check(quillmar::supertag_config::normalize_hex(tab.color) == tab.color, "a colour of # and six digits");
  }
  // This works both ways: a problem without the kept text fails, and so does a kept text without a
  // problem.
  check(read.problems.empty() == !read.unreadable_stored.has_value(), "a damaged text is kept aside");
  const std::string written = quillmar::app::saved_library_tabs_to_json(read.tabs);
  const auto again = quillmar::app::read_saved_library_tabs(written);
  // Even if the first text was damaged, the document written from the accepted tabs must show no
  // problems.
  check(again.problems.empty(), "the written document reads whole");
  check(again.tabs == read.tabs, "the written document reads back to the same tabs");
  return 0;
}

// The seeds cover objects with either spelling of the saved state, a stray 5 among the tabs and
// the positional form.
std::vector<std::string> quillmar::fuzz::fuzz_seeds() {
  return {
      R"({"tags":[{"id":" a ","name":"Rain","color":"#abc","saved_state":{"search":"rain","scope":)"
      R"({"mark_color":"#FF0000","tagged_only":true},"sort":{"key":"Name","ascending":false}}},)"
      R"(5,{"id":"b","name":"Old","color":"#00FF00","savedState":{"searchQuery":" q ","activeProjectIds":["7"],)"
      R"("lockedFilterChips":[{"action":"project","value":"7"}],"advancedSearchFilter":{"channels":2}}},)"
      R"({"id":"a","name":"again","color":"#123456","saved_state":{}}]})",
      R"({"tags":[["c","Positional","#123456",["db",true,"s"]]],"tags2":null})",
      "{\"tags\":[]}\n",
      "[[1]]",
  };
}
