#pragma once
// The application's part of the workflow windows beside `workflow::WorkflowState`: the
// editor's write in flight and the background reads of its scope and preview. The
// translation driver keeps its own receivers next to these.
#include <optional>
#include <string>
#include <vector>

#include "core/annotations/asset_fields.h"
#include "core/base/result.h"
#include "core/query/asset_rows.h"
#include "gui/backend/channel.h"
#include "gui/models/workflow_actions.h"
#include "gui/models/workflow_state.h"

namespace quillmar::app {

// What a background scope read answers: the rows of the scope, or an error text.
using WorkflowRowsAnswer = Result<std::vector<db::AssetRowDto>>;

// A preview computed off the GUI thread, with the generation it was asked at.
struct WorkflowPreviewAnswer {
  std::uint64_t generation = 0;
  std::vector<db::AssetRowDto> rows{};
  std::vector<workflow_actions::ActionResult> results{};
};

struct WorkflowArea {
  // The editor write in flight and the changes it carries (applied to the rows on success).
  std::optional<backend::Rx<Result<db::WorkflowApplyResultDto>>> editor_write_rx{};
  std::vector<workflow::WorkflowWritePatch> pending_editor_writes{};
  // A refresh's scope read (the table keeps the previous rows until it answers).
  std::optional<backend::Rx<WorkflowRowsAnswer>> scope_rx{};
  // A preview's scope read and action run; the write waits for it when `write_after` is set.
  std::optional<backend::Rx<Result<WorkflowPreviewAnswer>>> preview_rx{};
  bool write_after_preview = false;
  // The views' requests of this frame.
  workflow::WorkflowRequests requests{};
};

}  // namespace quillmar::app
