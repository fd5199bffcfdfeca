/*
 * Fills the preset layers of a style registry from a document of overrides. The preset's own entry
 * is copied in, its type settings are stripped, and the metrics of the reference preset are then
 * laid on top, in that order. The built-in document is parsed once and shared by the registries
 * filled from it. A document that failed to parse is reported and changes nothing in the registry.
 */
#include "gui/style/preset_overrides.h"

#include <fmt/format.h>

#include "core/base/log.h"
#include "gui/style/style_overrides_file.h"
#include "gui/style/style_registry.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::style::preset_overrides {
namespace {

constexpr std::string_view kReferencePreset = "morning-mist";

// Type is decided by the reference preset alone; a preset's own sizes and weights go.
void strip_type(StyleOverride& value) {
  // Row height stays, and scale is cleared separately, only for icons and the classes in
  // scale_is_reference_only.
  value.font_size.reset();
  value.font_weight.reset();
}

// Classes whose icon glyphs are sized by the reference preset only.
bool scale_is_reference_only(ComponentClass component) {
  switch (component) {
    case ComponentClass::ToolbarSearchHistoryButton:
    case ComponentClass::ToolbarSearchIcon:
    case ComponentClass::ToolbarActionButton:
    case ComponentClass::PlayerButton:
    case ComponentClass::PlayerTransportIcon:
      return true;
    default:
      return false;
  }
}

// The metric properties of an override; nothing when it sets none.
std::optional<StyleOverride> metrics_of(const StyleOverride& value) {
  StyleOverride m;
  m.font_size = value.font_size;
  m.row_height = value.row_height;
  m.scale = value.scale;
  m.font_weight = value.font_weight;
  // Returning nothing lets lay_metrics skip the table, so a reference entry with only colours
  // creates no empty override.
  if (m.is_empty()) return std::nullopt;
  return m;
}

// Calls fn(key, value) for every entry; values change in place, keys never.
template <typename Table, typename Fn>
void edit_all(Table& table, Fn fn) {
  // The walk gives read access only, so the value is looked up again to change it. The key was
  // just read from the table, so the lookup finds it; fn must not add or remove entries during the
  // walk.
  for (const auto& entry : table) fn(entry.first, *table.find(entry.first));
}

template <typename Table, typename Key>
void lay_metrics(Table& table, const Key& key, const StyleOverride& value) {
  // Indexing creates the entry when the preset has none, so a reference metric applies even to a
  // class the preset never mentions.
  if (auto m = metrics_of(value)) table[key].merge(*m);
}

}  // namespace

std::string_view builtin_document() {
  return resources::find("styles/preset_overrides.json").value_or(std::string_view{});
}

const Result<OverrideStore>& builtin_store() {
  // A failed parse is kept as well: it is not tried again, and each later fill reports the same
  // error.
  static const Result<OverrideStore> store = store_from_text(builtin_document());
  return store;
}

void fill_preset_layers(StyleRegistry& r, std::string_view preset_id, const Result<OverrideStore>& read) {
  // Leaves before the settings button's padding is set, too.
  if (!read) {
    log::write_stderr(fmt::format("生成主题覆盖加载失败: {}", read.error()));
    return;
  }
  const OverrideStore& document = *read;
  // A preset without an entry skips only this block; it still gets the reference metrics and the
  // padding below.
  if (auto key = registry::preset_entry_key(document, preset_id)) {
    const OverrideSnapshot& entry = document.at(*key);
    for (const auto& [base, value] : entry.global_base) r.preset_global_base.insert_or_assign(base, value);
    for (const auto& [component, value] : entry.global_class) r.preset_global_class.insert_or_assign(component, value);
    for (const auto& [page, base, value] : entry.page_base) r.preset_page_base.insert_or_assign({page, base}, value);
    for (const auto& [page, component, value] : entry.page_class) {
      r.preset_page_class.insert_or_assign({page, component}, value);
    }
    for (const auto& [page, component, state, value] : entry.page_class_state) {
      r.preset_page_class_state.insert_or_assign({page, component, state}, value);
    }
  }

  // These passes must run before the reference metrics are laid, or they would strip those as
  // well. They cover whole tables, including entries that were there before this call.
  edit_all(r.preset_global_base, [](BaseClass base, StyleOverride& v) {
    strip_type(v);
    if (base == BaseClass::Icon) v.scale.reset();
  });
  edit_all(r.preset_page_base, [](const PageBaseKey& key, StyleOverride& v) {
    strip_type(v);
    if (std::get<1>(key) == BaseClass::Icon) v.scale.reset();
  });
  edit_all(r.preset_global_class, [](ComponentClass component, StyleOverride& v) {
    strip_type(v);
    if (scale_is_reference_only(component)) v.scale.reset();
  });
  edit_all(r.preset_page_class, [](const PageClassKey& key, StyleOverride& v) {
    strip_type(v);
    if (scale_is_reference_only(std::get<1>(key))) v.scale.reset();
  });
  edit_all(r.preset_page_class_state, [](const PageClassStateKey& key, StyleOverride& v) {
    strip_type(v);
    if (scale_is_reference_only(std::get<1>(key))) v.scale.reset();
  });

  // The reference preset goes through the same steps: its sizes are stripped above and come back
  // here from its own entry.
  if (const auto reference = document.find(std::string(kReferencePreset)); reference != document.end()) {
    const OverrideSnapshot& m = reference->second;
    for (const auto& [base, value] : m.global_base) lay_metrics(r.preset_global_base, base, value);
    for (const auto& [component, value] : m.global_class) lay_metrics(r.preset_global_class, component, value);
    for (const auto& [page, base, value] : m.page_base) lay_metrics(r.preset_page_base, PageBaseKey{page, base}, value);
    for (const auto& [page, component, value] : m.page_class) {
      lay_metrics(r.preset_page_class, PageClassKey{page, component}, value);
    }
    for (const auto& [page, component, state, value] : m.page_class_state) {
      lay_metrics(r.preset_page_class_state, PageClassStateKey{page, component, state}, value);
    }
  }

  // Set last, so it replaces a padding the document gives for this page and class, and it creates
  // the entry when there is none. The other properties of the entry are kept.
  r.preset_page_class[{Page::Settings, ComponentClass::SettingsButton}].padding = Vec2{7, 3};
}

void fill_builtin_preset_layers(StyleRegistry& registry, std::string_view preset_id) {
  fill_preset_layers(registry, preset_id, builtin_store());
}

}  // namespace quillmar::style::preset_overrides
