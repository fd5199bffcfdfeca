#pragma once
// The one-sentence description of a plug-in the picker shows as its row's tooltip: a
// curated row for well-known plug-ins (matched by normalised name and vendor), else the
// catalogue's stored text, else a sentence made from the category or the name's words.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/global_db.h"

namespace quillmar::plugin_picker {

struct CuratedRow {
  std::string key;                   // normalised product name
  std::vector<std::string> vendors;  // normalised vendor names; empty: any vendor
  bool any_suffix = false;
  std::string description;
};

// The rows of a curated table document ({"rows": [{key, vendors, any_suffix, description}]});
// rows without a key or a description are left out; an unreadable document gives none.
std::vector<CuratedRow> parse_curated_table(std::string_view json_text);
// The built-in table (the embedded "plugins/curated_descriptions.json"), read once.
const std::vector<CuratedRow>& curated_table();

// Only ASCII letters (lowered) and digits are kept.
std::string normalize_plugin_text(std::string_view text);

// The expected vendor keys of a curated key in the table (empty: none, or not in the table).
std::vector<std::string> curated_expected_vendors(const std::vector<CuratedRow>& table, std::string_view key);
std::vector<std::string> curated_expected_vendors(std::string_view key);

// Whether a normalised name (or the rest of one) names the product of `row`.
bool curated_plugin_name_matches(std::string_view name, const CuratedRow& row);

std::optional<std::string> known_plugin_description(const VstPluginDto& plugin, const std::vector<CuratedRow>& table);
std::optional<std::string> known_plugin_description(const VstPluginDto& plugin);

// "{name} 是 {vendor 的}{label}插件，用于{description}。" from the category and name tables.
std::string generated_plugin_description(const VstPluginDto& plugin);

// The tooltip: the curated row, else the stored text, else the generated sentence.
std::string plugin_tooltip(const VstPluginDto& plugin, const std::optional<std::string>& stored);

}  // namespace quillmar::plugin_picker
