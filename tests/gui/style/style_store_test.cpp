// Stored style records: snapshots and store documents in their text and value forms.
#include "gui/style/style_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillmar::style {
namespace {

// Packs the shapes a round trip could lose into one record: a set accent, an override with nothing
// in it, two rows under one key, and a state row. global_class and page_base stay empty.
OverrideSnapshot sample() {
  OverrideSnapshot s;
  s.accent_override = Color32{13, 190, 116, 255};
  StyleOverride fill;
  fill.fill = Color32{244, 177, 201, 255};
  s.global_base.emplace_back(BaseClass::ListRow, StyleOverride{});
  s.page_class.emplace_back(Page::Main, ComponentClass::ListHeaderBg, fill);
  // Same page and class as the row above. The lists are ordered sequences, so both rows must come
  // back; reading them into a map by key would drop one and break the equality below.
  s.page_class.emplace_back(Page::Main, ComponentClass::ListHeaderBg, StyleOverride{});
  StyleOverride off;
  // False is a set value here, not an absent one, so a writer that skipped false would lose the
  // whole point of this row.
  off.interaction_enabled = false;
  s.page_class_state.emplace_back(Page::Main, ComponentClass::SidebarNavTab, InteractionState::Hover, off);
  return s;
}

TEST(StyleStoreTest, SnapshotRoundTrips) {
  const auto empty = snapshot_from_text("{}").value();
  EXPECT_EQ(empty, OverrideSnapshot{});
  // An unset accent is left out of the text, while the five lists are written even when empty.
  EXPECT_EQ(snapshot_to_text(empty),
            "{\n  \"global_base\": [],\n  \"global_class\": [],\n  \"page_base\": [],\n  \"page_class\": [],\n"
            "  \"page_class_state\": []\n}");

  const auto s = sample();
  EXPECT_EQ(snapshot_from_text(snapshot_to_text(s)).value(), s);  // duplicates kept in order
  EXPECT_EQ(snapshot_from_json_value(snapshot_to_json_value(s)).value(), s);
  // A null accent reads as unset, and an unknown top-level key is ignored.
  EXPECT_EQ(snapshot_from_text(R"({"accent_override": null, "other": {"x": 1}})").value(), OverrideSnapshot{});
  // A snapshot may also be an array read by position: the accent comes first, and missing trailing
  // elements take their defaults.
  EXPECT_EQ(snapshot_from_text(R"([[1,2,3,4]])").value().accent_override, (Color32{1, 2, 3, 4}));
  // A name may also be an object with the name as its key and null as its value.
  EXPECT_EQ(snapshot_from_text(R"({"page_class": [[{"main": null}, "ListTab", {}]]})").value().page_class.size(), 1u);
}

TEST(StyleStoreTest, SnapshotRefusals) {
  struct Case {
    const char* text;
    // Only a fragment of the message is matched. The length cases follow from the row shapes: a
    // page_class row has three elements, so two or four are refused, and a positional snapshot has
    // six, the accent and five lists, so seven are too many.
    const char* error_part;
  } cases[] = {
      {R"({"accent_override": [1,2,3]})", "invalid length 3"},
      {R"({"accent_override": [1,2,3,256]})", "expected u8"},
      {R"({"accent_override": [1,2,3,4.5]})", "expected u8"},
      {R"({"page_class": [["main", {}]]})", "invalid length 2"},
      {R"({"page_class": [["main", "ListTab", "hover", {}]]})", "invalid length 4"},
      {R"({"page_class": null})", "expected a sequence"},
      {R"({"page_class": [], "page_class": []})", "duplicate field `page_class`"},
      {R"({"page_class": [["main", "ListTab", {"fill": null, "fill": null}]]})", "duplicate field `fill`"},
      {R"({"page_class": [[3, "ListTab", {}]]})", "expected a name"},
      {R"([null, [], [], [], [], [], []])", "at most 6"},
      {R"({"page_class": [)", "parse error"},
  };
  for (const auto& c : cases) {
    const auto read = snapshot_from_text(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
  }
}

TEST(StyleStoreTest, UnknownNamesSkipOnlyTheirEntry) {
  SkippedEntries skipped;
  const auto read = snapshot_from_text(R"({"page_class": [["main", "FutureClass", {}], ["main", "ListTab", {}]],
      "page_class_state": [["main", "ListTab", "dragging", {}]], "page_base": [["future-page", "panel", {}]]})",
                                       &skipped)
                        .value();
  ASSERT_EQ(read.page_class.size(), 1u);
  EXPECT_EQ(std::get<1>(read.page_class[0]), ComponentClass::ListTab);
  EXPECT_TRUE(read.page_class_state.empty());
  EXPECT_TRUE(read.page_base.empty());
  // Notices follow the field order, not the text: page_base stands last in the document but is
  // reported first.
  ASSERT_EQ(skipped.size(), 3u);
  EXPECT_NE(skipped[0].find("page_base: unknown variant `future-page`"), std::string::npos) << skipped[0];
  EXPECT_NE(skipped[1].find("page_class: unknown variant `FutureClass`"), std::string::npos) << skipped[1];
  // The entry's other faults still refuse it.
  EXPECT_FALSE(snapshot_from_text(R"({"page_class": [["main", "FutureClass", {"fill": 1}]]})"));
}

TEST(StyleStoreTest, StoreDocuments) {
  OverrideStore store;
  store["vibrant-orange"] = sample();
  store["berry-candy"] = OverrideSnapshot{};
  const auto text = store_to_text(store);
  // Ids are written in sorted order, although vibrant-orange was inserted first.
  EXPECT_LT(text.find("berry-candy"), text.find("vibrant-orange"));
  // Two spaces per level: id at 2, field at 4, row at 6, its elements at 8, the property at 10 and
  // each colour channel at 12.
  EXPECT_NE(text.find("[\n        \"main\",\n        \"ListHeaderBg\",\n        {\n          \"fill\": [\n"
                      "            244,"),
            std::string::npos)
      << text;
  EXPECT_EQ(store_from_text(text).value(), store);
  // A repeated id: the later one wins; a fault in one snapshot refuses the document.
  const auto later = store_from_text(R"({"a": {}, "a": {"accent_override": [1,2,3,4]}})").value();
  // A repeated id is accepted, unlike a repeated field inside a snapshot.
  EXPECT_EQ(later.at("a").accent_override, (Color32{1, 2, 3, 4}));
  EXPECT_FALSE(store_from_text(R"({"a": {}, "b": {"page_class": [["main"]]}})"));
  // The array form is for snapshots only; a store must be an object.
  EXPECT_FALSE(store_from_text("[]"));
}

}  // namespace
}  // namespace quillmar::style
