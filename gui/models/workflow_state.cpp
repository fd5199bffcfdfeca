/*
 * Keeps the record shared by both workflow windows consistent. An invalidation raises `generation`
 * and empties `preview_generation`, so the two match again only after a newer preview is recorded.
 * The scope and field check picks its list by `translation_mode`, since both windows share one
 * `field`.
 */
#include "gui/models/workflow_state.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace quillmar::workflow {

namespace {

// The size must equal the number of keys: a spare slot would hold an empty view and make "" a
// valid field.
constexpr std::array<std::string_view, 17> kEditorFields{
    "filename", "description", "keywords", "category",       "sub_category",   "fx_name",
    "library",  "track_title", "artist",   "bpm",            "mood",           "notes",
    "user_comments", "filename_tr", "description_tr", "keywords_tr", "fx_name_tr"};
constexpr std::array<std::string_view, 4> kTranslationFields{"filename", "description", "keywords", "fx_name"};

}  // namespace

void WorkflowState::invalidate_editor_preview(std::string status_text) {
  // Only a preview that was made, or is being made, goes stale: before any, the status line
  // keeps what it said.
  const bool had_preview = preview_generation.has_value() || !results.empty() || preview_computing;
  // `had_preview` is taken before these resets because they clear two of the three signs it tests.
  ++generation;
  preview_generation.reset();
  results.clear();
  progress = 0.0f;
  if (!had_preview) return;
  status = std::move(status_text);
  status_kind = WorkflowStatusKind::Info;
}

WorkflowState initial_workflow_state(std::string ready_status) {
  WorkflowState state;
  state.status = std::move(ready_status);
  return state;
}

std::string log_time_prefix(std::int64_t seconds_since_epoch) {
  const std::int64_t s = std::max<std::int64_t>(seconds_since_epoch, 0);
  // Whole days drop out: 90061 seconds is 25 h 1 min 1 s and prints "[01:01:01] ".
  return fmt::format("[{:02}:{:02}:{:02}] ", (s / 3600) % 24, (s / 60) % 60, s % 60);
}

void append_log_line(WorkflowState& state, std::int64_t seconds_since_epoch, std::string_view message) {
  state.log.push_back(log_time_prefix(seconds_since_epoch) + std::string(message));
  while (state.log.size() > kLogLimit) state.log.pop_front();
}

bool is_editor_field(std::string_view field) {
  return std::find(kEditorFields.begin(), kEditorFields.end(), field) != kEditorFields.end();
}

bool is_translation_field(std::string_view field) {
  return std::find(kTranslationFields.begin(), kTranslationFields.end(), field) != kTranslationFields.end();
}

std::string translation_field(const WorkflowState& state) {
  return is_translation_field(state.field) ? state.field : std::string("description");
}

void enforce_scope_and_field(WorkflowState& state) {
  if (state.scope != kScopeSelected && state.scope != kScopeDirectory) {
    state.scope = std::string(kScopeSelected);
    // These rows and results were gathered under the rejected scope, so they go with it.
    state.rows.clear();
    state.results.clear();
    state.translate_rows.clear();
    state.preview_generation.reset();
    state.progress = 0.0f;
  }
  const bool valid = state.translation_mode ? is_translation_field(state.field) : is_editor_field(state.field);
  // "filename" is in both lists, so it suits either window: "bpm" carried over from the editor
  // becomes "filename" in translation mode.
  if (!valid) state.field = "filename";
}

}  // namespace quillmar::workflow
