/*
 * Checks the plain rules behind the workflow view's look by calling them directly, with no window
 * or frame drawn: status kinds and colours, row windows, header heights, cell texts and column
 * titles. The tests share no state, so they can run in any order. Inside the cell and title tests,
 * however, one row, result or state is changed step by step, and later expectations rest on the
 * earlier assignments. Expected texts and sizes are written out exactly, so a reworded label or a
 * changed measure in the view has to be changed here too.
 */
#include "gui/views/workflow/workflow_palette.h"

#include <gtest/gtest.h>

#include "gui/views/workflow/workflow_view.h"

namespace quillmar::views::workflow {
namespace {

namespace wa = workflow_actions;
using quillmar::workflow::TranslateRow;

TEST(WorkflowPaletteTest, StatusColourClasses) {
  struct Case {
    std::optional<std::string> text;
    bool busy;
    WorkflowStatusKind expected;
  };
  // The kind is read from the message's wording, and error wording outranks the rest: a finished
  // run that mentions 失败 is an Error even with a count of 0. Busy outranks the text, as the last
  // row shows by repeating the first row's failure with the flag set.
  for (const Case& c : std::vector<Case>{{std::nullopt, false, WorkflowStatusKind::Info},
                                         {"翻译失败：x", false, WorkflowStatusKind::Error},
                                         {"写入完成但有错误", false, WorkflowStatusKind::Error},
                                         {"后台异常", false, WorkflowStatusKind::Error},
                                         {"翻译完成：成功 2，失败 0", false, WorkflowStatusKind::Error},
                                         {"已载入历史：3 条", false, WorkflowStatusKind::Success},
                                         {"已写入 3 条翻译", false, WorkflowStatusKind::Success},
                                         {"翻译已就绪", false, WorkflowStatusKind::Info},
                                         {"翻译失败：x", true, WorkflowStatusKind::Busy}}) {
    EXPECT_EQ(translation_status_kind(c.text, c.busy), c.expected) << c.text.value_or("(none)");
  }
  const WfPalette p;
  EXPECT_EQ(status_colour(p, WorkflowStatusKind::Success), (Color32{42, 143, 104, 255}));
  EXPECT_EQ(status_colour(p, WorkflowStatusKind::Error), (Color32{192, 57, 43, 255}));
  EXPECT_EQ(status_colour(p, WorkflowStatusKind::Busy), p.accent);
  EXPECT_EQ(status_colour(p, WorkflowStatusKind::Info), p.muted_text);
  // The colour channels are scaled along with alpha and rounded to nearest: 125 * 0.10 = 12.5
  // gives 13, and 255 * 0.10 = 25.5 gives 26.
  EXPECT_EQ(at_percent({20, 125, 116, 255}, 10), (Color32{2, 13, 12, 26}));
  // A percentage above 100 leaves the colour as it is and must not overflow a channel.
  EXPECT_EQ(at_percent({255, 255, 255, 255}, 200), (Color32{255, 255, 255, 255}));
}

TEST(WorkflowPaletteTest, DividerAndVisibleRows) {
  EXPECT_EQ(clamp_split(0.95f), 0.8f);
  EXPECT_EQ(clamp_split(0.0f), 0.2f);
  EXPECT_EQ(clamp_split(0.2f), 0.2f);
  const float pitch = 34;
  // The first two arguments are the top and bottom edges of the view, not a top and a height. 340
  // / 34 is 10 rows, plus one for a row cut by the edge; last is exclusive.
  const RowWindow top = visible_rows(0, 340, pitch, 10000);
  EXPECT_EQ(top.first, 0u);
  EXPECT_EQ(top.last, 11u);
  const RowWindow middle = visible_rows(34 * 5000, 34 * 5000 + 340, pitch, 10000);
  EXPECT_EQ(middle.first, 5000u);
  EXPECT_EQ(middle.last - middle.first, 11u) << "only the rows in view plus one";
  // 9995 + 11 would pass the end, so last stops at 10000 and first moves back to 9989.
  const RowWindow end = visible_rows(34 * 9995, 34 * 9995 + 340, pitch, 10000);
  EXPECT_EQ(end.last, 10000u);
  EXPECT_EQ(end.last - end.first, 11u) << "the window keeps its length at the end";
  // With fewer rows than the window holds, moving first back must stop at 0.
  EXPECT_EQ(visible_rows(0, 340, pitch, 3).first, 0u);
  EXPECT_EQ(visible_rows(0, 340, pitch, 3).last, 3u);
}

TEST(WorkflowPaletteTest, HeaderFoldsBelowItsWidth) {
  EXPECT_EQ(header_height(false, 900, true), 88);
  EXPECT_EQ(header_height(true, 900, false), 128);
  // The last flag adds 20 only once the header is folded: at 1300, or with the first flag off, the
  // height stays 88.
  EXPECT_EQ(header_height(true, 900, true), 148);
  EXPECT_EQ(header_height(true, 1300, true), 88);
}

TEST(WorkflowPaletteTest, TranslationCells) {
  const auto rules = [](std::string_view, std::string_view source, std::string_view, std::string_view,
                        std::uint32_t mode) -> std::optional<wa::FieldMap> {
    if (mode == 0) return wa::FieldMap{{"filename_tr", "门撞击"}};
    return wa::FieldMap{{"filename", "门撞击.wav"}, {"filename_tr", std::string(source)}};
  };
  TranslateRow row{"/a/Door Slam.wav", "Door Slam.wav", "门撞击.wav", {}, {}, true};
  CellPair c = translation_cells(row, "filename", 1, rules);
  EXPECT_EQ(c.left.text, "门撞击.wav");
  EXPECT_EQ(c.right.text, "Door Slam.wav");
  EXPECT_EQ(c.right.tone, CellTone::Row);
  c = translation_cells(row, "filename", 0, rules);
  EXPECT_EQ(c.left.text, "Door Slam.wav");
  EXPECT_EQ(c.right.text, "门撞击.wav");
  EXPECT_EQ(c.right.tone, CellTone::Accent);
  // A result of blanks alone counts as no result yet.
  row.result = "   ";
  c = translation_cells(row, "filename", 0, rules);
  EXPECT_EQ(c.right.text, "等待翻译");
  // The result is still blank here, so this also shows that an error outranks the waiting text.
  row.error = "超时";
  c = translation_cells(row, "description", 0, rules);
  EXPECT_EQ(c.right.text, "✗ 超时");
  EXPECT_EQ(c.right.tone, CellTone::Error);
}

TEST(WorkflowPaletteTest, EditorCellsAndTitles) {
  wa::ActionResult r;
  r.before = {{"filename", "a.wav"}, {"description", "old"}};
  r.status = wa::ActionStatus::Changed;
  EXPECT_EQ(result_cells(r, "filename", "description").right.text, "old") << "changes lack the key: the value before";
  r.before.erase("description");
  EXPECT_EQ(result_cells(r, "filename", "description").right.text, "");
  r.status = wa::ActionStatus::Failed;
  EXPECT_EQ(result_cells(r, "filename", "filename").right.text, "处理失败");
  EXPECT_EQ(result_cells(r, "filename", "filename").right.tone, CellTone::Error);
  r.status = wa::ActionStatus::Skipped;
  EXPECT_EQ(result_cells(r, "filename", "filename").right.text, "已跳过");
  quillmar::workflow::WorkflowState s;
  s.field = "description";
  EXPECT_EQ(column_titles(s), (std::pair<std::string, std::string>{"当前值", "新值"}));
  s.action = 1;
  EXPECT_EQ(column_titles(s), (std::pair<std::string, std::string>{"Filename", "Description"}));
  // The action is still 1, so translation mode must win over the action's own titles.
  s.translation_mode = true;
  s.field = "fx_name";
  EXPECT_EQ(column_titles(s), (std::pair<std::string, std::string>{"FX NAME", "FXName_tr"}));
}

TEST(WorkflowPaletteTest, PreviewHeaderGrowsWhenItsControlsDoNotFit) {
  struct Case {
    float width, title, status, buttons, options;
    PanelHeaderArrangement arrangement;
    float height;
  };
  // left part = 54 + title + 12 + min(status, 260); room = width - left part - 28.
  const Case cases[] = {
      {1000, 60, 100, 250, 0, PanelHeaderArrangement::OneRow, 62},    // left 226, room 746
      {500, 60, 100, 250, 0, PanelHeaderArrangement::TwoRows, 104},   // room 246 < 250
      {1000, 60, 900, 250, 0, PanelHeaderArrangement::OneRow, 62},    // the status counts 260 at most
      {1000, 60, 100, 250, 400, PanelHeaderArrangement::OneRow, 62},  // right part 657 fits the room
      {800, 60, 100, 250, 400, PanelHeaderArrangement::TwoRows, 104},  // 657 > room 546, < 776
      {600, 60, 100, 250, 400, PanelHeaderArrangement::Stacked, 142},  // 657 > 600 - 24
      {10, 60, 100, 0, 0, PanelHeaderArrangement::OneRow, 62},        // nothing to place
  };
  for (const Case& c : cases) {
    const PanelHeaderLayout layout = panel_header_layout(c.width, c.title, c.status, c.buttons, c.options);
    EXPECT_EQ(layout.arrangement, c.arrangement) << c.width << " " << c.options;
    EXPECT_EQ(layout.height, c.height) << c.width << " " << c.options;
  }
  // The status of 900 counts as 260, which gives 386.
  EXPECT_FLOAT_EQ(panel_header_layout(1000, 60, 900, 250, 0).left_part, 54 + 60 + 12 + 260);
}

TEST(WorkflowPaletteTest, AColourAtAPercentIsDrawnAsTheSameColourFaded) {
  // The packed value holds straight colour again: red is stored as 2 at alpha 26, and 2 * 255 / 26
  // is about 20. The tolerance covers what rounding to 2 loses. Alpha sits in the top byte, red in
  // the lowest.
  const unsigned faded = to_u32(at_percent(Color32{20, 125, 116, 255}, 10));
  EXPECT_EQ(faded >> 24, 26u);
  EXPECT_NEAR(static_cast<int>(faded & 0xFF), 20, 2);
}

}  // namespace
}  // namespace quillmar::views::workflow
