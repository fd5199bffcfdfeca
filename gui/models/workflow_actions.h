#pragma once
// The batch metadata editor's five edit actions as pure functions: the action table with
// its typed parameters and defaults, the editable fields, reading parameter and field
// values, and `apply_action`, which turns rows plus parameter values into one result per
// row. No input or output and no failure results: the editor's preview (gui/app) calls it
// on the rows of its scope, the workflow views read the tables to draw the controls.
//
// File names are edited by stem: the extension (the last dot after the last path
// separator and what follows) is split off, the rule works on the stem, a trailing copy of
// the extension is dropped without regard to ASCII case and the old extension goes back.
// The stem helpers themselves live with the inline field edit (gui/models/results_list).
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/query/asset_rows.h"
#include "gui/models/results_list.h"

namespace quillmar::workflow_actions {

// The file-name stem rules, shared with the inline field edit.
using asset_list::buffer_for_field_edit;
using asset_list::commit_edited_field;
using asset_list::join_filename_stem;
using asset_list::split_filename_extension;
using asset_list::strip_matching_extension;

enum class ParamKind : std::uint8_t { Text = 0, Number = 1, Toggle = 2, Choice = 3, Field = 4 };

struct ParamOption {
  std::string_view value{};
  std::string_view label{};
};

struct ParamSpec {
  std::string_view id{};
  std::string_view label{};  // Chinese source text, localised when shown
  std::string_view default_value{};
  std::span<const ParamOption> options{};  // Choice only
  ParamKind kind = ParamKind::Text;
};

struct ActionSpec {
  std::string_view id{};
  std::string_view label{};
  std::string_view description{};
  std::span<const ParamSpec> params{};
};

struct FieldSpec {
  std::string_view key{};
  std::string_view label{};
};

// Parameter id → value; every value is text.
using ParamMap = std::map<std::string, std::string, std::less<>>;
// Field key → value.
using FieldMap = std::map<std::string, std::string, std::less<>>;

enum class ActionStatus : std::uint8_t { Changed = 0, Unchanged = 1, Skipped = 2, Failed = 3 };

// The preview of one row.
struct ActionResult {
  std::string path{};
  std::optional<std::string> error{};
  FieldMap before{};   // every editable field's current value
  FieldMap changes{};  // only the fields whose value changes
  ActionStatus status = ActionStatus::Unchanged;
  bool operator==(const ActionResult&) const = default;
};

// An ordered list of (field key, new value) pairs.
using ChangeList = std::vector<std::pair<std::string, std::string>>;

// The five actions, in the order of `WorkflowState::action`.
std::span<const ActionSpec> workflow_actions();
inline constexpr std::size_t kActionCount = 5;
// The 17 editable fields, in their display order.
std::span<const FieldSpec> workflow_fields();

ParamMap default_params(std::size_t action_index);
bool param_visible(std::string_view action_id, std::string_view param_id, const ParamMap& params);
std::string option_label(std::span<const ParamOption> options, std::string_view value);
// "请选择字段" for a key outside the field table.
std::string field_label(std::string_view field_key);
std::string record_value(const db::AssetRowDto& row, std::string_view field_key);

std::int64_t num_pref(const ParamMap& params, std::string_view id, std::int64_t fallback);
bool bool_pref(const ParamMap& params, std::string_view id);
ChangeList change(std::string_view field_key, std::string value);

// The skip text of a row whose new file name would have an empty stem.
inline constexpr std::string_view kEmptyStemSkip = "新文件名为空，已跳过";

std::vector<ActionResult> apply_action(std::string_view action_id, const ParamMap& params,
                                       std::span<const db::AssetRowDto> rows);

}  // namespace quillmar::workflow_actions
