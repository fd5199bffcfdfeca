#pragma once
// The application's part of the workflow windows beside `workflow::WorkflowState`: the
// editor's write in flight and the background reads of its scope and preview. The
// translation driver keeps its own receivers next to these.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "core/annotations/asset_fields.h"
#include "core/base/result.h"
#include "core/query/asset_rows.h"
#include "gui/backend/backend_workflow.h"
#include "gui/backend/channel.h"
#include "gui/models/workflow_actions.h"
#include "gui/models/workflow_state.h"

namespace quillmar::app {

struct QuillmarApp;

// What the translation window's controls call on the translation side (set when the
// application is built; an unset entry makes its control do nothing).
struct WorkflowTranslationHooks {
  std::function<void(QuillmarApp&, bool auto_write)> translate_selected{};
  std::function<void(QuillmarApp&)> toggle_translate_pause{};
  std::function<void(QuillmarApp&)> write_translation_preview{};
  std::function<void(QuillmarApp&, const std::string& id)> load_translate_history{};
  std::function<void(QuillmarApp&)> ensure_translate_histories{};
  // Reads the stored language pair once when the window is prepared.
  std::function<void(QuillmarApp&)> load_language_pair{};
  // (source, target, the side's title, the chosen code) as the header's choice gives them.
  std::function<void(QuillmarApp&, const std::string& source, const std::string& target, const std::string& side_title,
                     const std::string& chosen)>
      save_language_pair{};
  // What a translation write would set for one row (the file-name cells).
  std::function<std::optional<workflow_actions::FieldMap>(std::string_view path, std::string_view source,
                                                          std::string_view result, std::string_view field,
                                                          std::uint32_t mode)>
      translation_write_fields{};
};

struct WorkflowArea {
  // The editor write in flight and the changes it carries (applied to the rows on success).
  std::optional<backend::Rx<Result<db::WorkflowApplyResultDto>>> editor_write_rx{};
  std::vector<workflow::WorkflowWritePatch> pending_editor_writes{};
  // A refresh's scope read (the table keeps the previous rows until it answers).
  std::optional<backend::Rx<Result<backend::WorkflowScopeAnswer>>> scope_rx{};
  // A preview's scope read and action run, asked at `preview_asked_generation`; the write
  // follows it when `write_after_preview` is set.
  std::optional<backend::Rx<Result<backend::WorkflowScopeAnswer>>> preview_rx{};
  std::uint64_t preview_asked_generation = 0;
  bool write_after_preview = false;
  WorkflowTranslationHooks translation{};
  // The views' requests of this frame.
  workflow::WorkflowRequests requests{};
};

}  // namespace quillmar::app
