/*
 * Drives the workflow editor's preview, refresh and metadata write against a small real library,
 * without drawing its window. The fixture loads the list and opens the editor; a test then picks a
 * scope and an action, starts a job and runs frames that poll the workers until no receiver is
 * left. Results are read from the shared workflow state, and for writes from the database too. A
 * write without a current preview makes one first and starts once that answer is taken in. The
 * debug switch parsing at the end needs no app.
 */
#include "gui/app/workflow_editor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "gui/app/debug_switches.h"
#include "gui/app/list_reload.h"
#include "gui/app/workflow_window.h"
#include "tests/gui/app/library_app_support.h"

namespace quillmar::app {
namespace {

using workflow::WorkflowStatusKind;

class WorkflowEditorTest : public testing::LibraryAppTest {
 protected:
  int asset_count() const override { return 40; }

  // The list has to be loaded before a test runs, since select_first reads its rows by index. Five
  // rows cover the largest selection made here, which is four.
  void SetUp() override {
    LibraryAppTest::SetUp();
    make_app();
    give_window_look_and_one_tab();
    build_workflow_state(app());
    (void)reload_list_with_initial_limit_and_row_preservation(app(), 100, true);
    ASSERT_TRUE(frames_until_loaded());
    ASSERT_GE(app().list.rows.size(), 5u);
    open_workflow_editor(app());
  }

  // Replaces the selection rather than adding to it. There is no bounds check: n must not exceed
  // the loaded rows.
  void select_first(std::size_t n) {
    app().list.selected_paths.clear();
    for (std::size_t i = 0; i < n; ++i) app().list.selected_paths.insert(app().list.rows[i].path);
  }

  // A suffix on the chosen field (the description by default) of every row.
  void choose_suffix(std::string field = "description") {
    app().workflow.field = std::move(field);
    app().workflow.action = 2;
    app().workflow.params_action = 2;
    // The defaults replace the whole parameter set, so the suffix has to be set after them.
    app().workflow.params = workflow_actions::default_params(2);
    app().workflow.params["suffix"] = " (edited)";
  }

  // Polling inside the condition means done() looks at the state after any finished worker's
  // answer was taken in.
  bool workflow_frames_until(const std::function<bool()>& done) {
    return frames_until([&] {
      poll_workflow_jobs(app());
      return done();
    });
  }
  // True when no preview, refresh or write is waiting for its worker, which also holds before a
  // job starts, so call the action first. A write following a preview leaves no gap, as it starts
  // on the frame that takes the preview in.
  bool settled() {
    const auto& jobs = app().workflow_jobs;
    return !jobs.preview_rx && !jobs.scope_rx && !jobs.editor_write_rx;
  }

  // Reads the database itself, not the loaded rows, which could differ from what was stored. A
  // failure comes back as text in parentheses, such as "(no row)", so that it shows up in a
  // comparison instead of passing for a description.
  std::string stored_description(const std::string& path) {
    auto value = fixture_->db()->with_connection([&](const db::Connection& conn) -> Result<std::string> {
      auto statement = conn.prepare("SELECT COALESCE(description, '') FROM assets WHERE path = ?1");
      if (!statement) return err(statement.error());
      if (auto bound = statement->bind_all(path); !bound) return err(bound.error());
      auto stepped = statement->step();
      if (!stepped || !*stepped) return err("no row");
      return statement->column_text(0);
    });
    return value ? *value : "(" + value.error() + ")";
  }
};

TEST_F(WorkflowEditorTest, PreviewCountsOnTheSelectedScope) {
  select_first(3);
  choose_suffix();
  workflow_generate_preview(app());
  EXPECT_EQ(app().workflow.status_kind, WorkflowStatusKind::Busy) << "the rows are read on a worker";
  ASSERT_TRUE(workflow_frames_until([&] { return settled(); }));
  const auto& wf = app().workflow;
  EXPECT_EQ(wf.rows.size(), 3u);
  EXPECT_EQ(wf.results.size(), 3u);
  // Equal generations mark the preview as current for the present settings.
  EXPECT_EQ(wf.preview_generation, wf.generation);
  EXPECT_EQ(wf.progress, 1.0f);
  EXPECT_EQ(wf.status, "预览完成：3 条素材，3 个字段变化");
  EXPECT_EQ(wf.status_kind, WorkflowStatusKind::Success);
  EXPECT_NE(wf.log.back().find("（作用域 3 条）"), std::string::npos) << wf.log.back();
}

TEST_F(WorkflowEditorTest, PreviewCountsOnTheDirectoryScope) {
  const std::string folder = fixture_->folders().front();
  // Counted from the fixture's own assets, so the two blank entries in the scope must neither add
  // rows nor widen it to the whole library.
  const auto expected = std::count_if(fixture_->assets().begin(), fixture_->assets().end(),
                                      [&](const auto& a) { return a.folder == folder; });
  db::AssetQueryScopeDto scope;
  scope.directory_paths = std::vector<std::string>{"", "  ", folder};
  app().list.scope = scope;
  app().workflow.scope = "directory";
  choose_suffix();
  workflow_generate_preview(app());
  ASSERT_TRUE(workflow_frames_until([&] { return settled(); }));
  EXPECT_EQ(app().workflow.rows.size(), static_cast<std::size_t>(expected));
  EXPECT_EQ(app().workflow.status_kind, WorkflowStatusKind::Success) << app().workflow.status;
  // A scope of blank entries alone gives no rows and no error.
  scope.directory_paths = std::vector<std::string>{" "};
  app().list.scope = scope;
  workflow_generate_preview(app());
  EXPECT_EQ(app().workflow.status, "当前作用域无待处理素材");
  // An empty result still counts as a current preview.
  EXPECT_EQ(app().workflow.preview_generation, app().workflow.generation);
}

TEST_F(WorkflowEditorTest, WritingNeedsACurrentPreviewAndStartsOneTransaction) {
  select_first(4);
  // Without an action the write stops at the preview's refusal.
  workflow_write_metadata(app());
  EXPECT_EQ(app().workflow.status, "请先选择动作");
  EXPECT_FALSE(app().workflow_jobs.editor_write_rx);
  choose_suffix();
  workflow_write_metadata(app());
  // Both calls come before any frame, while the preview is still running. The count of one submit
  // line in the log below proves that they led to a single write.
  workflow_write_metadata(app());  // a double click starts one write
  // The write starts on the frame that takes the preview in; that frame takes a quick
  // write's answer too.
  ASSERT_TRUE(workflow_frames_until([&] { return app().workflow_jobs.editor_write_rx.has_value() || settled(); }));
  // The running status can be checked only if the write has not finished within the same frame.
  if (app().workflow_jobs.editor_write_rx) {
    EXPECT_EQ(app().workflow.status, "正在写入 4 条素材…");
    workflow_write_metadata(app());  // a press while it runs starts nothing
  }
  ASSERT_TRUE(workflow_frames_until([&] { return settled(); }));
  const auto& wf = app().workflow;
  EXPECT_EQ(wf.status, "写入完成：提交 4 条，数据库实际修改 4 条");
  EXPECT_EQ(wf.status_kind, WorkflowStatusKind::Success);
  EXPECT_EQ(std::count_if(wf.log.begin(), wf.log.end(), [](const std::string& l) {
              return l.find("写入：正在批量提交") != std::string::npos;
            }),
            1);
  for (const auto& row : wf.rows) EXPECT_TRUE(stored_description(row.path).ends_with(" (edited)")) << row.path;
  // The log lines carry a UTC time.
  EXPECT_EQ(wf.log.back().substr(0, 1), "[");
  // Position 0 is the bracket, 1 to 8 the time, 9 and 10 the closing bracket and a space, so a
  // line's text starts at 11.
  EXPECT_EQ(wf.log.back().substr(9, 2), "] ");
}

TEST_F(WorkflowEditorTest, AVanishedPathIsSubmittedButNotChanged) {
  select_first(2);
  // A copy of a real row under a path the database does not hold: it is listed and selected like
  // the others, hence 3 submitted, but only 2 stored rows change.
  db::AssetRowDto gone = app().list.rows[0];
  gone.path = "/nowhere/gone.wav";
  app().list.rows.push_back(gone);
  app().list.selected_paths.insert(gone.path);
  choose_suffix();
  workflow_write_metadata(app());
  ASSERT_TRUE(workflow_frames_until([&] { return settled() && app().workflow.status_kind != WorkflowStatusKind::Busy; }));
  EXPECT_EQ(app().workflow.status, "写入完成：提交 3 条，数据库实际修改 2 条");
}

TEST_F(WorkflowEditorTest, NoChangesAndNoBackend) {
  select_first(2);
  choose_suffix();
  // An empty suffix leaves each value as it was, so the preview succeeds and the write has nothing
  // to submit.
  app().workflow.params["suffix"] = "";
  workflow_write_metadata(app());
  ASSERT_TRUE(workflow_frames_until([&] { return settled(); }));
  EXPECT_EQ(app().workflow.status, "没有需要写入的变化");
  // Without a backend the calls below fail at once, so their status is checked without running
  // frames.
  app().backend.reset();
  app().workflow.params["suffix"] = "x";
  workflow_write_metadata(app());
  EXPECT_EQ(app().workflow.status, "写入失败：数据库后端未就绪");
  EXPECT_EQ(app().workflow.status_kind, WorkflowStatusKind::Error);
  app().workflow.scope = "directory";
  db::AssetQueryScopeDto scope;
  scope.directory_paths = std::vector<std::string>{"/x"};
  app().list.scope = scope;
  workflow_refresh_selection(app());
  EXPECT_EQ(app().workflow.status, "刷新失败：数据库后端未就绪");
}

TEST_F(WorkflowEditorTest, RefreshReplacesTheRowsAndClearsThePreview) {
  select_first(3);
  choose_suffix();
  workflow_generate_preview(app());
  ASSERT_TRUE(workflow_frames_until([&] { return settled(); }));
  ASSERT_TRUE(app().workflow.preview_generation);
  // One selected path no longer in the list yields the others.
  app().list.selected_paths.insert("/not/loaded.wav");
  workflow_refresh_selection(app());
  ASSERT_TRUE(workflow_frames_until([&] { return settled(); }));
  EXPECT_EQ(app().workflow.rows.size(), 3u);
  EXPECT_TRUE(app().workflow.results.empty());
  // With no preview generation left, a later write has to preview the new rows first.
  EXPECT_FALSE(app().workflow.preview_generation);
  EXPECT_EQ(app().workflow.status, "已加载 3 条记录");
  EXPECT_EQ(app().workflow.log.back().substr(11), "刷新：加载 3 条记录（字段 description）");
}

TEST_F(WorkflowEditorTest, ChangingTheParametersWhileAPreviewRunsDropsItsAnswer) {
  select_first(3);
  choose_suffix();
  workflow_generate_preview(app());
  // Called before any frame could take the answer in. The worker still finishes and its receiver
  // is emptied, but the outdated results must not reach the editor.
  app().workflow.invalidate_editor_preview("参数已变化，请重新生成预览");
  ASSERT_TRUE(workflow_frames_until([&] { return settled(); }));
  EXPECT_TRUE(app().workflow.results.empty());
  EXPECT_FALSE(app().workflow.preview_generation);
}

TEST(WorkflowDebugSwitchTest, ActionIndexParsing) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> expected;
  };
  // One leading plus is accepted, so "+3" and "3" both give 3. Trailing text, a minus sign or a
  // plus without digits gives no index at all rather than a partial number or zero.
  for (const Case& c : std::vector<Case>{{"+3", 3}, {"3", 3}, {"3x", std::nullopt}, {"-1", std::nullopt}, {"+", std::nullopt}}) {
    DebugSwitches out;
    read_second_debug_group(
        [&](std::string_view name) -> std::optional<std::string> {
          if (name == "QUILLMAR_DEBUG_WF_ACTION") return c.value;
          if (name == "QUILLMAR_DEBUG_WORKFLOW") return "translation";
          return std::nullopt;
        },
        out);
    EXPECT_EQ(out.workflow_action, c.expected) << c.value;
    // The window switches hold for the unreadable indexes too: a bad action value does not stop
    // the editor from opening in translation mode.
    EXPECT_TRUE(out.workflow_open && out.workflow_translation);
  }
}

}  // namespace
}  // namespace quillmar::app
