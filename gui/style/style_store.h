#pragma once
// Stored style records: the override snapshot (accent and five lists of keyed overrides),
// the store document that maps preset ids to snapshots ("theme_overrides.json" and the
// built-in preset overrides), their pretty text form and their JSON value form.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/result.h"
#include "gui/style/style_class.h"
#include "gui/style/style_def.h"

namespace quillmar::style {

struct OverrideSnapshot {
  std::optional<Color32> accent_override;  // straight alpha
  std::vector<std::tuple<BaseClass, StyleOverride>> global_base;
  std::vector<std::tuple<ComponentClass, StyleOverride>> global_class;
  std::vector<std::tuple<Page, BaseClass, StyleOverride>> page_base;
  std::vector<std::tuple<Page, ComponentClass, StyleOverride>> page_class;
  std::vector<std::tuple<Page, ComponentClass, InteractionState, StyleOverride>> page_class_state;
  bool operator==(const OverrideSnapshot&) const = default;
};

// Preset id → snapshot, in ascending byte order of the id.
using OverrideStore = std::map<std::string, OverrideSnapshot>;

// Entries naming a page, class or state this build does not know (a newer build's) are
// skipped one by one; their reader messages are appended here when a list is given.
using SkippedEntries = std::vector<std::string>;

// Text form: two-space pretty layout, every override with all of its keys in declaration
// order. No final line break (the file's writer adds one).
std::string store_to_text(const OverrideStore& store);
std::string snapshot_to_text(const OverrideSnapshot& snapshot);
// One JSON object of preset id → snapshot; a repeated id: the later one wins; a repeated
// key inside a snapshot or an override fails the whole document.
Result<OverrideStore> store_from_text(std::string_view text, SkippedEntries* skipped = nullptr);
// One snapshot as the whole text.
Result<OverrideSnapshot> snapshot_from_text(std::string_view text, SkippedEntries* skipped = nullptr);

// Value form (theme documents): objects with keys in ascending byte order.
nlohmann::json snapshot_to_json_value(const OverrideSnapshot& snapshot);
Result<OverrideSnapshot> snapshot_from_json_value(const nlohmann::json& value, SkippedEntries* skipped = nullptr);

}  // namespace quillmar::style
