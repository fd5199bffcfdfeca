#pragma once
// The application's part of the AI metadata translation beside `workflow::WorkflowState`:
// the receivers of the running batch and of the translation write, the changes in flight,
// and the batch's counters. The directory scope's read answers on `BackgroundJobs`
// `translation_rows_rx`. A job runs while one of the scope, result or write receivers is
// held; the progress receiver lives exactly as long as the result's.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/annotations/asset_fields.h"
#include "core/base/result.h"
#include "gui/backend/backend_translate.h"
#include "gui/backend/channel.h"
#include "gui/models/workflow_translation_write.h"

namespace quillmar::app {

// The fields one asset gets from the translation write in flight.
struct TranslationWritePatch {
  std::string path{};
  workflow_actions::TranslationFields fields{};
  bool operator==(const TranslationWritePatch&) const = default;
};

struct TranslationArea {
  std::optional<backend::Rx<Result<std::vector<backend::TranslateResultItem>>>> result_rx{};
  std::optional<backend::Rx<backend::TranslateProgressUpdate>> progress_rx{};
  std::optional<backend::Rx<Result<db::WorkflowApplyResultDto>>> write_rx{};
  std::vector<TranslationWritePatch> pending_writes{};
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  // Write as soon as the batch succeeds; kept in `pending_auto_write` while the scope is read.
  bool auto_write = false;
  bool pending_auto_write = false;
};

}  // namespace quillmar::app
