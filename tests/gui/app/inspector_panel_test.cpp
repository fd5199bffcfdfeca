// The inspector's metadata page over a generated library with the real backend: the rows
// of the selected sound (list row first, then the detail read), only the newest read
// taken, the artwork box and its popover, edits in place committed, cancelled and refused,
// and a selection that moves while a read runs never edited with the other sound's rows.
#include "gui/app/inspector_panel.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "gui/app/app_state.h"
#include "gui/app/list_reload.h"
#include "gui/app/results_list.h"
#include "gui/style/style_registry.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::app {
namespace {

using quillmar::testing::DrawnText;
using quillmar::testing::Frame;
using quillmar::testing::FrameHarness;
using quillmar::testing::HarnessOptions;
using quillmar::testing::Script;

class InspectorPanelTest : public testing::LibraryAppTest {
 protected:
  int asset_count() const override { return 20; }

  void SetUp() override {
    LibraryAppTest::SetUp();
    make_app();
    give_window_look();
    app().search_notice = reload_list_with_initial_limit_and_row_preservation(app(), 20, true);
    ASSERT_TRUE(frames_until_loaded());
    ASSERT_GE(app().list.rows.size(), 3u);
  }

  Frame<requests::RequestQueue> draw(const Script& script = {}) {
    return harness.draw<requests::RequestQueue>(
        [this](const int&, requests::RequestQueue& queue) { draw_inspector(app(), queue); }, 0, script);
  }

  void select(std::size_t index) {
    app().list.selected_index = index;
    app().list.selected_paths = {app().list.rows[index].path};
  }

  // Frames until the selected sound's read has answered.
  bool read_settled() {
    return frames_until([&] {
      draw();
      return !app().inspector.pending_detail_path.has_value();
    });
  }

  bool writes_landed() {
    return frames_until([&] {
      poll_metadata_writes(app());
      return app().results.metadata_writes.empty();
    });
  }

  // The centre of the value drawn under a field's label.
  std::optional<ImVec2> value_under(const Frame<requests::RequestQueue>& frame, std::string_view label) {
    const DrawnText* name = frame.text(label);
    if (name == nullptr) return std::nullopt;
    return ImVec2(name->bounds.min.x + 20.0f, name->bounds.max.y + 8.0f);
  }

  std::string stored_description(const std::string& path) {
    auto text = fixture_->db()->with_connection([&](const db::Connection& conn) -> Result<std::string> {
      auto statement = conn.prepare("SELECT COALESCE(description, '') FROM assets WHERE path = ?1");
      if (!statement) return err(statement.error());
      if (auto bound = statement->bind_all(path); !bound) return err(bound.error());
      auto stepped = statement->step();
      if (!stepped || !*stepped) return err("no row");
      return statement->column_text(0);
    });
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::string{};
  }

  FrameHarness harness{HarnessOptions{.display_size = ImVec2(360, 900), .add_fonts = {}}};
};

TEST_F(InspectorPanelTest, NoSelectionShowsTheEmptyStateAndReadsNothing) {
  const auto frame = draw();
  // The badge, the title and the body (the harness draws without the CJK fonts).
  EXPECT_NE(frame.text("INFO"), nullptr);
  EXPECT_EQ(frame.texts.size(), 3u);
  EXPECT_EQ(app().inspector.detail_request_seq, 0u);
  EXPECT_FALSE(app().inspector.pending_detail_path);
}

TEST_F(InspectorPanelTest, SelectionShowsTheListRowThenTheReadOncePerSelection) {
  select(0);
  const db::AssetRowDto row = app().list.rows[0];
  const auto first = draw();
  EXPECT_EQ(app().inspector.pending_detail_path, std::optional<std::string>(row.path));
  EXPECT_EQ(app().inspector.detail_request_seq, 1u);
  // Meanwhile the list row's twelve rows (the super-tag row is not drawn).
  for (const char* label : {"Filename", "Description", "Category", "Duration", "Path"}) {
    EXPECT_NE(first.text(label), nullptr) << label;
  }
  EXPECT_EQ(first.text("SuperTag"), nullptr);
  EXPECT_NE(first.text(row.filename), nullptr);
  ASSERT_TRUE(read_settled());
  ASSERT_TRUE(app().inspector.detail_fields);
  EXPECT_EQ(app().inspector.detail_fields->path, row.path);
  // Further frames read nothing more.
  for (int n = 0; n < 3; ++n) draw();
  EXPECT_EQ(app().inspector.detail_request_seq, 1u);
  // Without a selection the rows read so far go.
  app().list.selected_index.reset();
  draw();
  EXPECT_FALSE(app().inspector.detail_fields);
}

TEST_F(InspectorPanelTest, OnlyTheNewestReadIsTaken) {
  select(0);
  draw();
  select(1);
  draw();
  EXPECT_EQ(app().inspector.detail_request_seq, 2u);
  ASSERT_TRUE(read_settled());
  ASSERT_TRUE(app().inspector.detail_fields);
  EXPECT_EQ(app().inspector.detail_fields->path, app().list.rows[1].path);
  EXPECT_EQ(next_detail_request_id(41), 42u);
  EXPECT_EQ(next_detail_request_id(UINT64_MAX), 1u) << "0 is never an id";
}

TEST_F(InspectorPanelTest, EditInPlaceCommitsWithEnterAndCancelsWithEscape) {
  select(0);
  ASSERT_TRUE(read_settled());
  const std::string path = app().list.rows[0].path;
  auto frame = draw();
  const auto at = value_under(frame, "Description");
  ASSERT_TRUE(at);
  draw(Script().double_click(*at));
  ASSERT_TRUE(app().results.inline_edit);
  EXPECT_FALSE(app().results.inline_edit->in_list);
  EXPECT_EQ(app().results.inline_edit->field_key, "description");
  EXPECT_EQ(app().results.inline_edit->asset_path, path);
  draw();  // the editor takes the focus
  EXPECT_FALSE(app().results.inline_edit->focus_pending);
  draw(Script().key(ImGuiKey_A, ImGuiKeyModFlags_Ctrl).type("Distant thunder").key(ImGuiKey_Enter));
  EXPECT_FALSE(app().results.inline_edit);
  EXPECT_EQ(app().list.rows[0].description, std::optional<std::string>("Distant thunder"));
  ASSERT_TRUE(writes_landed());
  EXPECT_EQ(stored_description(path), "Distant thunder");
  // The rows are read again after the write.
  ASSERT_TRUE(read_settled());
  ASSERT_TRUE(app().inspector.detail_fields);

  // Escape discards the edit (after the double-click interval, so the earlier clicks do
  // not pair with the new ones).
  for (int n = 0; n < 30; ++n) frame = draw();
  const auto again = value_under(frame, "Description");
  ASSERT_TRUE(again);
  draw(Script().double_click(*again));
  ASSERT_TRUE(app().results.inline_edit);
  draw();
  draw(Script().type(" and rain").key(ImGuiKey_Escape));
  EXPECT_FALSE(app().results.inline_edit);
  EXPECT_TRUE(app().results.metadata_writes.empty());
  EXPECT_EQ(stored_description(path), "Distant thunder");
}

TEST_F(InspectorPanelTest, AFailedWriteSaysWhyAndTheRowKeepsTheStoredValue) {
  app().list.rows[2].path = "/not/in/the/library.wav";
  const auto before = app().list.rows[2].description;
  select(2);
  ASSERT_TRUE(read_settled());
  auto frame = draw();
  const auto at = value_under(frame, "Description");
  ASSERT_TRUE(at);
  draw(Script().double_click(*at));
  ASSERT_TRUE(app().results.inline_edit);
  draw();
  app().search_notice.reset();
  draw(Script().key(ImGuiKey_A, ImGuiKeyModFlags_Ctrl).type("Never stored").key(ImGuiKey_Enter));
  ASSERT_TRUE(writes_landed());
  EXPECT_EQ(app().list.rows[2].description, before);
  ASSERT_TRUE(app().search_notice);
  EXPECT_NE(app().search_notice->find("保存元数据失败"), std::string::npos) << *app().search_notice;
}

// The mend: while the new sound's read runs the previous sound's rows stay in view, and a
// double click or a commit over them would write that sound's values into the new one.
TEST_F(InspectorPanelTest, RowsOfAnotherSoundCannotBeEdited) {
  select(0);
  ASSERT_TRUE(read_settled());
  const std::string first = app().list.rows[0].path;
  const std::string second = app().list.rows[1].path;
  // Rows read for the first sound (with a description of its own), the second selected,
  // its read not yet answered.
  app().inspector.detail_fields = inspector::DetailFields{first, {{"Description", "First sound"}, {"Path", first}}};
  select(1);
  app().inspector.pending_detail_path = second;
  auto frame = draw();
  ASSERT_NE(frame.text("First sound"), nullptr) << "the previous rows stay while the read runs";
  const auto at = value_under(frame, "Description");
  ASSERT_TRUE(at);
  draw(Script().double_click(*at));
  EXPECT_FALSE(app().results.inline_edit) << "no edit begins over another sound's rows";

  // An inspector edit of the second sound already open is neither drawn nor committed
  // while the first sound's rows are shown.
  app().results.inline_edit = asset_list::InlineEdit{second, "description", "First sound", false, true};
  draw(Script().key(ImGuiKey_Enter));
  draw(Script().click(ImVec2(300, 880)));
  EXPECT_TRUE(app().results.metadata_writes.empty());
  EXPECT_NE(stored_description(second), "First sound");
  EXPECT_NE(app().list.rows[1].description, std::optional<std::string>("First sound"));
}

TEST_F(InspectorPanelTest, SecondaryClickOnTheArtworkOpensThePopover) {
  select(0);
  app().list.rows[0].artwork_hash = "  ";
  auto frame = draw(Script().click(ImVec2(180, 60), ImGuiMouseButton_Right));
  std::vector<artwork_browser::OpenArtworkPopover> opened;
  for (auto& request : frame.requests.take_all()) {
    if (auto* artwork = std::get_if<artwork_browser::ArtworkRequest>(&request)) {
      if (auto* open = std::get_if<artwork_browser::OpenArtworkPopover>(artwork)) opened.push_back(*open);
    }
  }
  ASSERT_EQ(opened.size(), 1u);
  const auto& popover = opened[0].popover;
  EXPECT_TRUE(popover.from_inspector);
  EXPECT_EQ(popover.sample_path, std::optional<std::string>(app().list.rows[0].path));
  EXPECT_FALSE(popover.hash) << "a blank hash counts as none";
  EXPECT_EQ(popover.label, inspector::artwork_folder_label(app().list.rows[0].path));
}

}  // namespace
}  // namespace quillmar::app
