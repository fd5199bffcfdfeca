/*
 * Checks the rules that keep the workflow editor's state consistent as it changes. The functions
 * under test work on a plain WorkflowState, so each test sets the members it needs, makes one call
 * and reads the state back. A preview belongs to the generation it was made for: every
 * invalidation raises the generation and drops the preview. The log, the scope and the field are
 * checked in the same way.
 */
#include "gui/models/workflow_state.h"

#include <gtest/gtest.h>

namespace quillmar::workflow {
namespace {

TEST(WorkflowStateTest, AFreshStateIsReadyOnTheSelectedScope) {
  const WorkflowState s = initial_workflow_state("编辑器已就绪");
  EXPECT_EQ(s.status, "编辑器已就绪");
  EXPECT_EQ(s.scope, "selected");
  EXPECT_EQ(s.source_lang, "en");
  EXPECT_EQ(s.target_lang, "zh");
  EXPECT_EQ(s.write_mode, 0u);
  EXPECT_FALSE(s.open);
  EXPECT_EQ(s.preview_split, 0.5f);
}

TEST(WorkflowStateTest, InvalidationEmptiesTheResultsOnly) {
  WorkflowState s;
  s.rows.resize(3);
  s.translate_rows.resize(2);
  s.results.resize(3);
  // A fresh state is at generation 0, so this marks the preview as current. The optional holds 0
  // here, which is not the same as being empty.
  s.preview_generation = 0;
  s.progress = 1.0f;
  s.status_kind = WorkflowStatusKind::Success;
  s.invalidate_editor_preview("stale");
  EXPECT_EQ(s.generation, 1u);
  EXPECT_FALSE(s.preview_generation);
  EXPECT_TRUE(s.results.empty());
  // The loaded rows survive, so a new preview can be made without loading them again.
  EXPECT_EQ(s.rows.size(), 3u);
  EXPECT_EQ(s.translate_rows.size(), 2u);
  EXPECT_EQ(s.progress, 0.0f);
  EXPECT_EQ(s.status, "stale");
  EXPECT_EQ(s.status_kind, WorkflowStatusKind::Info);
  // The first call already dropped the preview, so the second raises the generation but must leave
  // this message alone.
  s.status = "edited";
  s.invalidate_editor_preview("stale");
  EXPECT_EQ(s.generation, 2u);
  EXPECT_EQ(s.status, "edited") << "no preview since: nothing went stale";
}

// Before any preview a change says nothing of one; a preview made or being made goes stale.
TEST(WorkflowStateTest, OnlyAPreviewMadeOrInTheMakingGoesStale) {
  struct Case {
    const char* what;
    bool made;
    bool computing;
    const char* status;
  };
  const Case cases[] = {
      {"no preview yet", false, false, "ready"},
      {"a preview shown", true, false, "stale"},
      {"a preview being made", false, true, "stale"},
  };
  for (const Case& c : cases) {
    WorkflowState s = initial_workflow_state("ready");
    if (c.made) {
      s.preview_generation = s.generation;
      s.results.resize(1);
    }
    // A preview being made has no preview_generation yet, so this flag is the only sign that
    // something will go stale.
    s.preview_computing = c.computing;
    s.invalidate_editor_preview("stale");
    EXPECT_EQ(s.status, c.status) << c.what;
    EXPECT_FALSE(s.preview_generation) << c.what;
  }
}

TEST(WorkflowStateTest, TheLogKeepsThe200NewestLinesWithUtcTimes) {
  WorkflowState s;
  for (int i = 0; i < 201; ++i) append_log_line(s, 9 * 3600 + 5 * 60 + 7, "line " + std::to_string(i));
  ASSERT_EQ(s.log.size(), 200u);
  EXPECT_EQ(s.log.front(), "[09:05:07] line 1");
  EXPECT_EQ(s.log.back(), "[09:05:07] line 200");
  // Times before zero clamp to midnight, and whole days are dropped, so 86400 plus 86399 reads
  // 23:59:59.
  EXPECT_EQ(log_time_prefix(-5), "[00:00:00] ");
  EXPECT_EQ(log_time_prefix(86400 + 3600 * 23 + 59 * 60 + 59), "[23:59:59] ");
}

TEST(WorkflowStateTest, ScopeAndFieldInvariants) {
  struct Case {
    bool translation;
    std::string field;
    std::string expected;
  };
  // The "all fields" choice falls back to filename in both modes. The bpm field is valid for
  // ordinary edits but not for translation, where it becomes filename too.
  for (const Case& c : std::vector<Case>{{false, "全部字段", "filename"},
                                         {true, "全部字段", "filename"},
                                         {false, "bpm", "bpm"},
                                         {true, "bpm", "filename"},
                                         {true, "keywords", "keywords"}}) {
    WorkflowState s;
    s.translation_mode = c.translation;
    s.field = c.field;
    enforce_scope_and_field(s);
    EXPECT_EQ(s.field, c.expected) << c.field << (c.translation ? " (translation)" : "");
  }
  WorkflowState s;
  // An unknown scope returns to "selected", and the rows, results and preview go with it because
  // they were gathered under the other scope.
  s.scope = "elsewhere";
  s.rows.resize(1);
  s.results.resize(1);
  s.translate_rows.resize(1);
  s.preview_generation = 0;
  enforce_scope_and_field(s);
  EXPECT_EQ(s.scope, "selected");
  EXPECT_TRUE(s.rows.empty() && s.results.empty() && s.translate_rows.empty());
  EXPECT_FALSE(s.preview_generation);
  s.field = "category";
  // The fallback here is description, unlike the filename that enforce_scope_and_field settles on.
  EXPECT_EQ(translation_field(s), "description");
}

}  // namespace
}  // namespace quillmar::workflow
