/*
 * Holds the advanced search filter in two copies, the draft being edited and the one applied,
 * along with named presets and a list of recent filters. Applying the draft validates and
 * normalises it, and the applied copy is what presets and recents are made from. Filters read back
 * from storage are normalised again, and unusable ones fall out. Reading is tolerant: what can be
 * read is used, problems are listed, and the original text is kept in the state to go along with
 * the next write.
 */
#include "gui/models/advanced_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/json_kind.h"
#include "core/base/numbers.h"
#include "core/base/text.h"
#include "core/query/filter_clauses.h"
#include "gui/i18n/i18n.h"
#include "gui/models/stored_json.h"

namespace quillmar::advanced_filter {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string_view trimmed(std::string_view text) { return text::trim_unicode_white_space(text); }

// Runs the text through the query code's own keyword parser and joins the terms with ", ", giving
// different spellings of one list the same text.
std::string joined_exclude_terms(std::string_view text) {
  return fmt::format("{}", fmt::join(db::parse_exclude_keywords(text), ", "));
}

// NaN and infinity are refused here; a NaN bound would otherwise pass the later minimum and
// maximum comparison, which is false for NaN.
bool finite_non_negative(double value) { return std::isfinite(value) && value >= 0.0; }

// ---- reading ----

Result<void> read_optional_integer(const json& v, std::optional<std::int64_t>& out) {
  if (v.is_null()) {
    out.reset();
    return ok();
  }
  // Must come before the conversion: get<int64_t>() would turn 9223372036854775808 into a negative
  // number without an error. The integer test below does not catch it, as it also holds for
  // unsigned values.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return err(fmt::format("invalid value: {}, expected i64", text::json_kind(v)));
  }
  // A number written with a fraction is refused even when whole: 44100.0 is stored as a float.
  if (!v.is_number_integer()) return err(fmt::format("invalid type: {}, expected i64", text::json_kind(v)));
  out = v.get<std::int64_t>();
  return ok();
}

Result<void> read_optional_number(const json& v, std::optional<double>& out) {
  if (v.is_null()) {
    out.reset();
    return ok();
  }
  // Integers are welcome here, so 5 reads as 5.0.
  if (!v.is_number()) return err(fmt::format("invalid type: {}, expected f64", text::json_kind(v)));
  out = v.get<double>();
  return ok();
}

Result<AdvancedFilterPreset> read_preset(const json& value) {
  AdvancedFilterPreset preset;
  auto read = ui_state::read_record(value, "a preset",
                                    {{"id", true, [&](const json& v) { return ui_state::read_string(v, preset.id); }},
                                     {"name", true, [&](const json& v) { return ui_state::read_string(v, preset.name); }},
                                     {"filter", true,
                                      [&](const json& v) -> Result<void> {
                                        auto filter = advanced_filter_from_json(v);
                                        if (!filter) return std::unexpected(filter.error());
                                        preset.filter = std::move(*filter);
                                        return ok();
                                      }}},
                                    3);
  if (!read) return std::unexpected(read.error());
  return preset;
}

// A damaged entry is skipped alone, so one bad preset costs no other.
void read_preset_list(const json& value, std::string_view key, std::vector<AdvancedFilterPreset>& out,
                      std::vector<std::string>& problems) {
  if (!value.is_array()) {
    problems.push_back(fmt::format("{}: invalid type: {}, expected a sequence", key, text::json_kind(value)));
    return;
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto preset = read_preset(value[i]);
    if (!preset) {
      // The index is the position in the stored array, counting skipped entries, not the position
      // in `out`.
      problems.push_back(fmt::format("{}[{}]: {}", key, i, preset.error()));
      continue;
    }
    out.push_back(std::move(*preset));
  }
}

// One past the largest number among the ids, so new ids never repeat a stored one.
std::uint64_t next_id_after(const AdvancedFilterPersistence& value) {
  // Both lists draw on one counter, so both are searched: "preset:7" and "recent:12" give 13. Ids
  // without a colon or without a number after the last one are ignored, and with no numbered id
  // the result is 1.
  std::uint64_t largest = 0;
  for (const auto* list : {&value.presets, &value.recent}) {
    for (const auto& preset : *list) {
      const auto colon = preset.id.rfind(':');
      if (colon == std::string::npos) continue;
      if (auto number = numbers::parse_unsigned<std::uint64_t>(std::string_view(preset.id).substr(colon + 1))) {
        largest = std::max(largest, *number);
      }
    }
  }
  return numbers::saturating_add<std::uint64_t>(largest, 1);
}

AdvancedFilterState state_from_text(std::optional<std::string_view> text, std::vector<std::string>& problems) {
  AdvancedFilterState state;
  AdvancedFilterPersistence stored;
  if (text) {
    PersistenceRead read = read_persistence(*text);
    stored = std::move(read.value);
    problems = std::move(read.problems);
    // One problem is enough to keep the whole original text, even though the readable part is used
    // below.
    if (!problems.empty()) state.unreadable_stored = std::string(*text);
  }
  // Entries dropped by this step are not reported as problems, so on their own they do not cause
  // the original text to be kept.
  state.presets = normalize_presets(std::move(stored.presets), false);
  state.recent = normalize_presets(std::move(stored.recent), true);
  state.next_id = stored.next_id == 0 ? 1 : stored.next_id;
  return state;
}

ordered_json preset_json(const AdvancedFilterPreset& preset) {
  ordered_json out = ordered_json::object();
  out["id"] = preset.id;
  out["name"] = preset.name;
  out["filter"] = to_json(preset.filter);
  return out;
}

}  // namespace

// ---- the filter ----

Result<AdvancedFilter> AdvancedFilter::normalized() const {
  // Works on a copy and returns the first failed check as a translated message; the filter itself
  // never changes. A rate or duration of 0 is allowed, but a channel count of 0 is not.
  auto negative = [](std::string_view label) { return i18n::tf("{}不能为负数。", {i18n::translate(label)}); };
  auto not_finite = [](std::string_view label) { return i18n::tf("{}必须是非负有限数值。", {i18n::translate(label)}); };
  if (sample_rate_min && *sample_rate_min < 0) return err(negative("采样率下限"));
  if (sample_rate_max && *sample_rate_max < 0) return err(negative("采样率上限"));
  if (channels && *channels <= 0) return err(i18n::translate("声道必须为正整数。"));
  if (duration_min && !finite_non_negative(*duration_min)) return err(not_finite("时长下限"));
  if (duration_max && !finite_non_negative(*duration_max)) return err(not_finite("时长上限"));
  // Compared only when both bounds are set, and equal bounds are fine: 48000 to 48000 selects one
  // rate.
  if (sample_rate_min && sample_rate_max && *sample_rate_min > *sample_rate_max) {
    return err(i18n::translate("采样率下限不能大于上限。"));
  }
  if (duration_min && duration_max && *duration_min > *duration_max) {
    return err(i18n::translate("时长下限不能大于上限。"));
  }
  AdvancedFilter out = *this;
  // apply_draft compares filters by value, so " FLAC " and "flac" have to end up the same.
  out.filetype = text::unicode_lowercase(trimmed(filetype));
  out.exclude_keywords = joined_exclude_terms(exclude_keywords);
  return out;
}

std::string filetype_label(std::string_view stored) {
  std::string label(stored);
  for (char& c : label) {
    // Touches ASCII letters only, which leaves the bytes of multi-byte UTF-8 characters intact:
    // "flac" becomes "FLAC".
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return label;
}

// Each label comes with its field, the value remove_applied_field takes to clear it. The texts are
// tested without trimming, so this expects a normalised filter; a file type of blanks would still
// get a chip.
std::vector<std::pair<AdvancedFilterField, std::string>> AdvancedFilter::chips() const {
  std::vector<std::pair<AdvancedFilterField, std::string>> chips;
  auto add = [&chips](AdvancedFilterField field, std::string_view pattern, std::string_view argument) {
    chips.emplace_back(field, i18n::tf(pattern, {argument}));
  };
  if (!filetype.empty()) add(AdvancedFilterField::Filetype, "格式 {}", filetype_label(filetype));
  if (sample_rate_min) add(AdvancedFilterField::SampleRateMin, "采样率 ≥ {}", fmt::format("{}", *sample_rate_min));
  if (sample_rate_max) add(AdvancedFilterField::SampleRateMax, "采样率 ≤ {}", fmt::format("{}", *sample_rate_max));
  if (channels) add(AdvancedFilterField::Channels, "声道 {}", fmt::format("{}", *channels));
  if (duration_min) add(AdvancedFilterField::DurationMin, "时长 ≥ {}s", format_decimal(*duration_min));
  if (duration_max) add(AdvancedFilterField::DurationMax, "时长 ≤ {}s", format_decimal(*duration_max));
  if (!exclude_keywords.empty()) add(AdvancedFilterField::ExcludeKeywords, "排除 {}", exclude_keywords);
  return chips;
}

std::string AdvancedFilter::summary() const {
  // The result depends on the interface language, through this separator as well as the labels.
  const std::string separator = i18n::translate("，");
  std::string out;
  for (const auto& [field, label] : chips()) {
    if (!out.empty()) out += separator;
    out += label;
  }
  return out;
}

bool AdvancedFilter::is_empty() const {
  // Texts are trimmed so that an unnormalised filter of blanks counts as empty too. A bound of 0
  // counts as set, because presence is tested and not the value.
  return trimmed(filetype).empty() && trimmed(exclude_keywords).empty() && !sample_rate_min && !sample_rate_max &&
         !channels && !duration_min && !duration_max;
}

// Cleans the two texts itself, so it also works on a filter that was not normalised, but it passes
// the numeric bounds on unchecked. Blank texts leave their DTO members at the default.
db::AdvancedAssetFilterDto AdvancedFilter::to_dto() const {
  db::AdvancedAssetFilterDto dto;
  if (const auto type = trimmed(filetype); !type.empty()) dto.filetype = text::unicode_lowercase(type);
  dto.sample_rate_min = sample_rate_min;
  dto.sample_rate_max = sample_rate_max;
  dto.channels = channels;
  dto.duration_min = duration_min;
  dto.duration_max = duration_max;
  if (auto terms = joined_exclude_terms(exclude_keywords); !terms.empty()) dto.exclude_keywords = std::move(terms);
  return dto;
}

std::string format_decimal(double value) {
  // Whole values leave here without a decimal point: 12.0 gives "12".
  if (std::fabs(value - std::trunc(value)) < std::numeric_limits<double>::epsilon()) {
    return fmt::format("{:.0f}", value);
  }
  // Three decimals, then the trailing zeros and a bare point go: 1.5 becomes "1.500" and then
  // "1.5", while 9.9999 rounds to "10.000" and ends as "10". The zeros before the point survive
  // because stripping stops at the point.
  std::string text = fmt::format("{:.3f}", value);
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// ---- the panel state ----

std::string AdvancedFilterState::make_id(std::string_view prefix) {
  // Ids start at 1. Presets and recents share the counter, so "preset:1" may be followed by
  // "recent:2".
  if (next_id == 0) next_id = 1;
  std::string id = fmt::format("{}:{}", prefix, next_id);
  next_id = numbers::saturating_add<std::uint64_t>(next_id, 1);
  return id;
}

void AdvancedFilterState::remember_recent() {
  if (applied.is_empty()) return;
  const std::string summary = applied.summary();
  // Entries are the same when their summaries are, so applying a filter again moves it to the
  // front under a new id. Durations are compared as displayed: 1.0001 and 1.0002 both show as "1"
  // and replace each other.
  std::erase_if(recent, [&summary](const AdvancedFilterPreset& entry) { return entry.filter.summary() == summary; });
  recent.insert(recent.begin(), AdvancedFilterPreset{make_id("recent"), summary, applied});
  // New entries go in at the front, so the cut drops the oldest.
  if (recent.size() > MAX_RECENT) recent.resize(MAX_RECENT);
}

Result<bool> AdvancedFilterState::apply_draft() {
  auto cleaned = draft.normalized();
  // On a refused draft nothing else has been touched: the applied filter, the notice and the
  // recents stay as they were.
  if (!cleaned) return std::unexpected(cleaned.error());
  // Has to be worked out before the move below empties `cleaned`. It is also the return value, but
  // the filter goes to the front of the recents even when nothing changed.
  const bool changed = *cleaned != applied;
  applied = std::move(*cleaned);
  notice.reset();
  remember_recent();
  return changed;
}

// Searches presets before recents. True means the id was found, not that the applied filter
// changed, and the order of the recents is left alone.
bool AdvancedFilterState::apply_saved(std::string_view id) {
  for (const auto* list : {&presets, &recent}) {
    for (const auto& entry : *list) {
      if (entry.id != id) continue;
      // No new check is made: in this file saved filters come from the applied one or have passed
      // normalize_presets. Setting the draft too keeps the panel in step.
      draft = applied = entry.filter;
      notice.reset();
      return true;
    }
  }
  return false;
}

bool AdvancedFilterState::save_preset(std::string_view name) {
  const std::string_view t = trimmed(name);
  // What gets saved is the applied filter, so edits still in the draft are not included. Names may
  // repeat, since the id tells presets apart.
  if (t.empty() || applied.is_empty()) return false;
  presets.push_back(AdvancedFilterPreset{make_id("preset"), std::string(t), applied});
  return true;
}

void AdvancedFilterState::toggle_panel(bool& other_popup_open) {
  if (panel_open) {
    panel_open = false;
    return;
  }
  // Opening starts from the applied filter and discards edits left over from an earlier visit.
  // Closing, above, changes neither the draft nor the other popup's flag.
  draft = applied;
  notice.reset();
  panel_open = true;
  other_popup_open = false;
}

bool AdvancedFilterState::clear_applied() {
  // Read before the reset, so the caller learns whether there was anything to clear.
  const bool was_set = !applied.is_empty();
  draft = applied = AdvancedFilter{};
  notice.reset();
  return was_set;
}

bool AdvancedFilterState::rename_preset(std::string_view id, std::string_view name) {
  const std::string_view t = trimmed(name);
  if (t.empty()) return false;
  // Looks through the presets only; the id of a recent entry gives false.
  const auto it = std::find_if(presets.begin(), presets.end(), [id](const auto& p) { return p.id == id; });
  if (it == presets.end()) return false;
  it->name = std::string(t);
  return true;
}

bool AdvancedFilterState::remove_applied_field(AdvancedFilterField field) {
  // Kept for the comparison below, which tells a real removal from a field that was not set.
  // Dropping one field cannot make a valid filter invalid, so normalising again is not needed.
  const AdvancedFilter before = applied;
  switch (field) {
    case AdvancedFilterField::Filetype: applied.filetype.clear(); break;
    case AdvancedFilterField::SampleRateMin: applied.sample_rate_min.reset(); break;
    case AdvancedFilterField::SampleRateMax: applied.sample_rate_max.reset(); break;
    case AdvancedFilterField::Channels: applied.channels.reset(); break;
    case AdvancedFilterField::DurationMin: applied.duration_min.reset(); break;
    case AdvancedFilterField::DurationMax: applied.duration_max.reset(); break;
    case AdvancedFilterField::ExcludeKeywords: applied.exclude_keywords.clear(); break;
  }
  // Runs even when the field was not set, so pending edits in the draft are replaced in either
  // case.
  draft = applied;
  notice.reset();
  if (applied == before) return false;
  // What is left becomes a recent filter of its own; if nothing is left, remember_recent returns
  // at once.
  remember_recent();
  return true;
}

void AdvancedFilterState::set_applied_snapshot(AdvancedFilter filter) {
  auto cleaned = filter.normalized();
  // A snapshot that fails the checks becomes the empty filter without an error message. The
  // recents are not updated here.
  draft = applied = cleaned ? std::move(*cleaned) : AdvancedFilter{};
  notice.reset();
}

std::string AdvancedFilterState::persistence_json() const {
  ordered_json presets_json = ordered_json::array();
  for (const auto& preset : presets) presets_json.push_back(preset_json(preset));
  ordered_json recent_json = ordered_json::array();
  for (const auto& entry : recent) recent_json.push_back(preset_json(entry));
  ordered_json out = ordered_json::object();
  out["presets"] = std::move(presets_json);
  out["recent"] = std::move(recent_json);
  out["next_id"] = next_id == 0 ? 1 : next_id;
  // dump() throws when a string is not valid UTF-8; the caller then gets an empty text instead of
  // an exception.
  try {
    return out.dump();
  } catch (const ordered_json::exception&) {
    return {};
  }
}

AdvancedFilterState AdvancedFilterState::from_persistence_json(std::optional<std::string_view> text) {
  // The problems are dropped here, but the returned state still carries the unreadable text.
  std::vector<std::string> problems;
  return state_from_text(text, problems);
}

void AdvancedFilterState::replace_persistence_json(std::optional<std::string_view> text) {
  // Only the stored part is taken over. The applied filter, the draft, the notice and the panel's
  // open flag stay, so a reload does not disturb the current search.
  AdvancedFilterState loaded = from_persistence_json(text);
  presets = std::move(loaded.presets);
  recent = std::move(loaded.recent);
  next_id = loaded.next_id;
  unreadable_stored = std::move(loaded.unreadable_stored);
}

std::vector<AdvancedFilterPreset> normalize_presets(std::vector<AdvancedFilterPreset> presets, bool is_recent) {
  std::vector<AdvancedFilterPreset> kept;
  for (auto& entry : presets) {
    // Counts kept entries, so unusable recents take no place from later good ones. Presets have no
    // such limit.
    if (is_recent && kept.size() >= MAX_RECENT) break;
    entry.name = std::string(trimmed(entry.name));
    auto cleaned = entry.filter.normalized();
    if (!cleaned) continue;
    entry.filter = std::move(*cleaned);
    // Tested after the cleaning, because a filter of blanks only shows itself as empty once
    // normalised or trimmed.
    if (entry.name.empty() || trimmed(entry.id).empty() || entry.filter.is_empty()) continue;
    kept.push_back(std::move(entry));
  }
  return kept;
}

// ---- stored forms ----

ordered_json to_json(const AdvancedFilter& filter) {
  // An unset bound is written as null, which the optional readers turn back into unset, so each
  // key is present in the output.
  auto optional = [](const auto& value) { return value ? ordered_json(*value) : ordered_json(); };
  ordered_json out = ordered_json::object();
  out["filetype"] = filter.filetype;
  out["sample_rate_min"] = optional(filter.sample_rate_min);
  out["sample_rate_max"] = optional(filter.sample_rate_max);
  out["channels"] = optional(filter.channels);
  out["duration_min"] = optional(filter.duration_min);
  out["duration_max"] = optional(filter.duration_max);
  out["exclude_keywords"] = filter.exclude_keywords;
  return out;
}

Result<AdvancedFilter> advanced_filter_from_json(const json& value) {
  // Filled field by field but returned only on success, so a half-read filter never gets out.
  // Ranges are not checked: a channel count of -5 reads fine and is refused later by normalized().
  AdvancedFilter f;
  auto read = ui_state::read_record(
      value, "an advanced filter",
      {{"filetype", false, [&](const json& v) { return ui_state::read_string(v, f.filetype); }},
       {"sample_rate_min", false, [&](const json& v) { return read_optional_integer(v, f.sample_rate_min); }},
       {"sample_rate_max", false, [&](const json& v) { return read_optional_integer(v, f.sample_rate_max); }},
       {"channels", false, [&](const json& v) { return read_optional_integer(v, f.channels); }},
       {"duration_min", false, [&](const json& v) { return read_optional_number(v, f.duration_min); }},
       {"duration_max", false, [&](const json& v) { return read_optional_number(v, f.duration_max); }},
       {"exclude_keywords", false, [&](const json& v) { return ui_state::read_string(v, f.exclude_keywords); }}},
      0);
  if (!read) return std::unexpected(read.error());
  return f;
}

Result<AdvancedFilter> advanced_filter_from_text(std::string_view text) {
  auto parsed = ui_state::parse_marking_duplicates(text);
  if (!parsed) return std::unexpected(parsed.error());
  return advanced_filter_from_json(*parsed);
}

PersistenceRead read_persistence(std::string_view text) {
  PersistenceRead out;
  auto parsed = ui_state::parse_marking_duplicates(text);
  if (!parsed) {
    out.problems.push_back(parsed.error());
    return out;
  }
  // The order matters: it pairs names with `members` and is also the order of the array form.
  static constexpr std::string_view keys[] = {"presets", "recent", "next_id"};
  // A null pointer stands for a part that is absent or repeated; that part keeps its default
  // value.
  const json* members[3] = {nullptr, nullptr, nullptr};
  if (parsed->is_object()) {
    const auto repeated = ui_state::duplicate_members(*parsed);
    for (std::size_t i = 0; i < 3; ++i) {
      if (std::find(repeated.begin(), repeated.end(), keys[i]) != repeated.end()) {
        // Neither copy of a repeated member is used, since there is no telling which is right; the
        // other members are still read.
        out.problems.push_back(fmt::format("duplicate field `{}`", keys[i]));
        continue;
      }
      if (const auto it = parsed->find(std::string(keys[i])); it != parsed->end()) members[i] = &*it;
    }
  } else if (parsed->is_array() && parsed->size() <= 3) {
    // The state may also be an array by position, [presets, recent, next_id]; a shorter one leaves
    // the last parts out.
    for (std::size_t i = 0; i < parsed->size(); ++i) members[i] = &(*parsed)[i];
  } else {
    out.problems.push_back(fmt::format("invalid type: {}, expected the stored advanced filter state",
                                       text::json_kind(*parsed)));
    return out;
  }
  if (members[0] != nullptr) read_preset_list(*members[0], keys[0], out.value.presets, out.problems);
  if (members[1] != nullptr) read_preset_list(*members[1], keys[1], out.value.recent, out.problems);
  if (members[2] != nullptr) {
    // Non-negative integers parse as unsigned, so -1, 1.5 and "7" all end up in the branch below.
    if (members[2]->is_number_unsigned()) {
      out.value.next_id = members[2]->get<std::uint64_t>();
    } else {
      out.problems.push_back(fmt::format("next_id: invalid type: {}, expected u64", text::json_kind(*members[2])));
      // Relies on both lists having been read above, because the replacement number is derived
      // from their ids.
      out.value.next_id = next_id_after(out.value);
    }
  }
  return out;
}

AdvancedFilterState load_advanced_filter_state(const db::AppDb& db) {
  const auto stored = ui_state::read_stored_text(db, ADVANCED_FILTER_STATE_KEY);
  std::vector<std::string> problems;
  AdvancedFilterState state = state_from_text(stored, problems);
  // Logging does not stop the load; the state returned holds whatever could be read.
  if (!problems.empty()) ui_state::log_unreadable(ADVANCED_FILTER_STATE_KEY, problems);
  return state;
}

Result<void> store_advanced_filter_state(const db::AppDb& db, AdvancedFilterState& state) {
  // Text kept from a read with problems goes along with the new JSON, so the write has the
  // original at hand.
  return ui_state::write_keeping_copy(db, ADVANCED_FILTER_STATE_KEY, state.persistence_json(),
                                      state.unreadable_stored);
}

}  // namespace quillmar::advanced_filter
