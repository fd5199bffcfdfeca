#pragma once
// The advanced filter of the asset list: the filter value with its validation, chips,
// summary and query form; saved presets and recently applied filters; and the panel
// state with its stored value under "advanced-filter-state".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
struct AdvancedAssetFilterDto;
}  // namespace quillmar::db

namespace quillmar::advanced_filter {

inline constexpr std::string_view ADVANCED_FILTER_STATE_KEY = "advanced-filter-state";
inline constexpr std::size_t MAX_RECENT = 6;

enum class AdvancedFilterField { Filetype, SampleRateMin, SampleRateMax, Channels, DurationMin, DurationMax, ExcludeKeywords };

struct AdvancedFilter {
  std::string filetype{};
  std::optional<std::int64_t> sample_rate_min{};
  std::optional<std::int64_t> sample_rate_max{};
  std::optional<std::int64_t> channels{};
  std::optional<double> duration_min{};  // seconds
  std::optional<double> duration_max{};
  std::string exclude_keywords{};

  // The cleaned filter (file type trimmed and lower-cased, exclude terms deduplicated and
  // joined by ", "), or the user's message for the first check that fails.
  Result<AdvancedFilter> normalized() const;
  // One label per set part, in field order.
  std::vector<std::pair<AdvancedFilterField, std::string>> chips() const;
  std::string summary() const;
  bool is_empty() const;
  // The query's form; expects a validated filter.
  db::AdvancedAssetFilterDto to_dto() const;
  bool operator==(const AdvancedFilter&) const = default;
};

struct AdvancedFilterPreset {
  std::string id;  // "preset:<n>" or "recent:<n>"
  std::string name;
  AdvancedFilter filter;
  bool operator==(const AdvancedFilterPreset&) const = default;
};

struct AdvancedFilterPersistence {
  std::vector<AdvancedFilterPreset> presets;
  std::vector<AdvancedFilterPreset> recent;
  std::uint64_t next_id = 0;
  bool operator==(const AdvancedFilterPersistence&) const = default;
};

struct AdvancedFilterState {
  AdvancedFilter draft;    // what the panel's inputs edit
  AdvancedFilter applied;  // what list queries use
  std::vector<AdvancedFilterPreset> presets;
  std::vector<AdvancedFilterPreset> recent;  // newest first, at most MAX_RECENT
  std::string preset_name;
  std::optional<std::string> notice;
  std::uint64_t next_id = 1;
  bool panel_open = false;
  // The stored text this state was loaded from when it did not read whole: kept aside
  // before the key is next written.
  std::optional<std::string> unreadable_stored;

  // Validates the draft and applies it (remembering it as a recent); whether the applied
  // filter changed, or the validation message (nothing changes then).
  Result<bool> apply_draft();
  bool apply_saved(std::string_view id);
  bool save_preset(std::string_view name);
  void toggle_panel(bool& other_popup_open);
  bool clear_applied();
  bool rename_preset(std::string_view id, std::string_view name);
  void remember_recent();
  std::string persistence_json() const;
  bool remove_applied_field(AdvancedFilterField field);
  void set_applied_snapshot(AdvancedFilter filter);
  // A stored entry that cannot be read is skipped alone; the rest loads.
  static AdvancedFilterState from_persistence_json(std::optional<std::string_view> text);
  // Takes over only the presets, recents and id counter of the stored text.
  void replace_persistence_json(std::optional<std::string_view> text);

 private:
  std::string make_id(std::string_view prefix);
};

// Trims names, drops entries with an invalid or empty filter, a blank name or a blank id,
// and keeps at most MAX_RECENT entries of a recent list.
std::vector<AdvancedFilterPreset> normalize_presets(std::vector<AdvancedFilterPreset> presets, bool is_recent);

// Whole numbers without decimals, others with at most three (2.0004 prints as "2").
std::string format_decimal(double value);
// A stored file type ("flac") as the format box and its chip name it ("FLAC").
std::string filetype_label(std::string_view stored);

// The stored forms.
nlohmann::ordered_json to_json(const AdvancedFilter& filter);
Result<AdvancedFilter> advanced_filter_from_json(const nlohmann::json& value);
Result<AdvancedFilter> advanced_filter_from_text(std::string_view text);

struct PersistenceRead {
  AdvancedFilterPersistence value;
  std::vector<std::string> problems;  // what was skipped; empty when the text read whole
};
// Reads the stored value entry by entry: a damaged preset or list is skipped and named
// in `problems`; an unreadable id counter continues after the largest stored id.
PersistenceRead read_persistence(std::string_view text);

// The library's stored state (a failed read gives the empty state; a text that reads only
// in part is logged once), and writing it back keeping such a text aside first.
AdvancedFilterState load_advanced_filter_state(const db::AppDb& db);
Result<void> store_advanced_filter_state(const db::AppDb& db, AdvancedFilterState& state);

}  // namespace quillmar::advanced_filter
