#pragma once
// The one record behind the batch metadata editor and the AI metadata translation window:
// `translation_mode` says which window is meant, so switching between the two keeps rows,
// results and logs. Built once with the application state and never freed; read and
// changed on the GUI thread only. The workflow views draw from it and push
// `WorkflowRequest`s; gui/app carries them out and is the only writer.
//
// Fields are only ever added, never renamed: the translation driver writes into this record.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/query/asset_rows.h"
#include "gui/models/workflow_actions.h"

namespace quillmar::workflow {

// How the editor's status line is coloured (stored in one byte).
enum class WorkflowStatusKind : std::uint8_t { Info = 0, Busy = 1, Success = 2, Error = 3 };

// One row of the translation table.
struct TranslateRow {
  std::string path{};
  std::string source{};  // the field's text as it was sent
  std::string result{};  // empty until translated
  std::optional<std::string> error{};
  std::optional<std::string> review{};  // the AI review remark
  bool ok = false;
  bool operator==(const TranslateRow&) const = default;
};

// The fields to write for one asset path while a workflow write is in flight.
struct WorkflowWritePatch {
  std::string path{};
  workflow_actions::FieldMap fields{};
  bool operator==(const WorkflowWritePatch&) const = default;
};

// A saved translation history as the history menu offers it.
struct HistoryEntry {
  std::string id{};
  std::string label{};
  bool operator==(const HistoryEntry&) const = default;
};

inline constexpr std::size_t kLogLimit = 200;
inline constexpr std::string_view kScopeSelected = "selected";
inline constexpr std::string_view kScopeDirectory = "directory";
// The initial field: valid in neither window, so the first prepared frame replaces it.
inline constexpr std::string_view kInitialField = "全部字段";
inline constexpr float kSplitMin = 0.2f;
inline constexpr float kSplitMax = 0.8f;

// Write modes of the translation window.
enum class WriteMode : std::uint32_t { TrColumn = 0, OverwriteFilename = 1, Prefix = 2, Suffix = 3 };

struct WorkflowState {
  bool open = false;
  bool translation_mode = false;
  // The chosen action (index into `workflow_actions::workflow_actions()`).
  std::optional<std::size_t> action{};
  // The action whose values `params` holds.
  std::optional<std::size_t> params_action{};
  workflow_actions::ParamMap params{};
  // Raised at every invalidation of the editor preview.
  std::uint64_t generation = 0;
  // `generation` when the current results were computed; equal: the preview is current.
  std::optional<std::uint64_t> preview_generation{};
  std::vector<db::AssetRowDto> rows{};
  std::vector<workflow_actions::ActionResult> results{};
  std::vector<TranslateRow> translate_rows{};
  std::vector<HistoryEntry> histories{};
  bool histories_loaded = false;
  // Newest last; "[hh:mm:ss] message" in UTC; at most `kLogLimit` lines.
  std::deque<std::string> log{};
  std::string status{};  // set localised ("编辑器已就绪") when the state is built
  WorkflowStatusKind status_kind = WorkflowStatusKind::Info;
  float progress = 0.0f;
  float preview_split = 0.5f;
  std::string source_lang = "en";
  std::string target_lang = "zh";
  bool language_pair_loaded = false;
  bool language_pair_requested = false;
  bool translate_paused = false;
  std::string scope = std::string(kScopeSelected);
  std::string field = std::string(kInitialField);
  std::uint32_t write_mode = 0;

  // ---- The translation window's status line and its jobs, as the views read them ----
  // Shown as the translation window's status; none: "翻译已就绪".
  std::optional<std::string> translation_status{};
  // Kept by the translation driver: true exactly while it holds the batch's result
  // receiver, the translation write's receiver, or the directory scope read's receiver.
  bool translation_running = false;
  bool translation_writing = false;
  bool translation_reading_scope = false;

  // ---- The editor's background work ----
  // The debug preview (QUILLMAR_DEBUG_WF_PREVIEW) has been started.
  bool debug_preview_started = false;
  // A scope read or a preview runs on a backend worker; the table shows the previous rows.
  bool scope_loading = false;
  bool preview_computing = false;
  // The selected rows whose metadata fields were read (so a row without fields is read once).
  bool selected_metadata_read = false;
  // Paths of the editor's last write that were no longer in the library.
  std::vector<std::string> vanished_paths{};
  // The user changed the action's parameters since the action was chosen or last written.
  bool edits_unsaved = false;

  // Marks the editor preview stale after any change of action, parameter, field or scope.
  // `status` takes `status_text` (the caller localises "参数已变化，请重新生成预览") where a
  // preview was made or is being made; before any, it stays as it was.
  void invalidate_editor_preview(std::string status_text);
};

// The state as it is built at start (debug switches applied by gui/app).
WorkflowState initial_workflow_state(std::string ready_status);

// Appends one line, keeping the `kLogLimit` newest. `seconds_since_epoch` < 0 counts as 0.
void append_log_line(WorkflowState& state, std::int64_t seconds_since_epoch, std::string_view message);
// "[hh:mm:ss] " of the UTC time of day.
std::string log_time_prefix(std::int64_t seconds_since_epoch);

// The invariants enforced before every drawn frame: the scope and the field.
void enforce_scope_and_field(WorkflowState& state);
// The editor's and the translation window's field lists.
bool is_editor_field(std::string_view field);
bool is_translation_field(std::string_view field);
// The field the translation works on: `field` when it is a translation field, else "description".
std::string translation_field(const WorkflowState& state);

// ---- What the workflow views ask for (carried out by gui/app after the window drew) ----
namespace request {
struct Close {};
// Escape pressed over the window: it closes, or first asks when edits would be lost.
struct CloseOnEscape {};
struct Refresh {};
struct SelectScope {
  std::string scope{};
  std::string label{};  // the option's label, for the log
};
struct SelectField {
  std::string field{};
};
struct SelectTargetLanguage {
  std::string code{};
};
struct SelectSourceLanguage {
  std::string code{};
};
struct PickAction {
  std::size_t index = 0;
};
// The parameter editor changed `params` (the whole new map).
struct EditParams {
  workflow_actions::ParamMap params{};
};
// The shown action index no longer exists.
struct DropAction {};
struct GeneratePreview {};
struct WriteMetadata {};
// The translation window's buttons.
struct StartTranslation {
  bool auto_write = false;
};
struct ToggleTranslatePause {};
struct WriteTranslation {};
struct LoadHistory {
  std::string id{};
};
struct SetWriteMode {
  std::uint32_t mode = 0;
};
struct ClearTable {};
struct SetPreviewSplit {
  float split = 0.5f;
};
}  // namespace request

using WorkflowRequest =
    std::variant<request::Close, request::Refresh, request::SelectScope, request::SelectField,
                 request::SelectTargetLanguage, request::SelectSourceLanguage, request::PickAction,
                 request::EditParams, request::DropAction, request::GeneratePreview, request::WriteMetadata,
                 request::StartTranslation, request::ToggleTranslatePause, request::WriteTranslation,
                 request::LoadHistory, request::SetWriteMode, request::ClearTable, request::SetPreviewSplit,
                 request::CloseOnEscape>;

// The requests of one frame, in the order the views pushed them (GUI thread only).
class WorkflowRequests {
 public:
  void push(WorkflowRequest r) { requests_.push_back(std::move(r)); }
  std::vector<WorkflowRequest> take_all() { return std::exchange(requests_, {}); }
  const std::vector<WorkflowRequest>& pending() const { return requests_; }
  bool empty() const { return requests_.empty(); }

 private:
  std::vector<WorkflowRequest> requests_{};
};

}  // namespace quillmar::workflow
