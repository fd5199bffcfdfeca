#pragma once
// The built-in preset overrides: one document compiled into the program that gives each
// built-in preset its own style touches (gradients, fills, text colours of particular
// classes on particular pages and states), and fills a registry's five preset layers from
// it. The type metrics of every preset (font sizes, row heights, scales, weights) come
// from one reference preset, "morning-mist", whichever preset is built.
#include <string_view>

#include "core/base/result.h"
#include "gui/style/style_store.h"

namespace quillmar::style {

struct StyleRegistry;

namespace preset_overrides {

// The compiled-in document text ("styles/preset_overrides.json").
std::string_view builtin_document();
// That document read once and kept: every registry built from it gets the same layers.
const Result<OverrideStore>& builtin_store();

// Fills the registry's preset layers for the preset from a document: the preset's entry
// (the retired alias of "red-white-blue" finds it) without type metrics, the reference
// metrics laid over it, and the settings button's padding. A document that did not read
// leaves the layers empty and says so on stderr.
void fill_preset_layers(StyleRegistry& registry, std::string_view preset_id, const Result<OverrideStore>& document);
// The same from the built-in document.
void fill_builtin_preset_layers(StyleRegistry& registry, std::string_view preset_id);

}  // namespace preset_overrides
}  // namespace quillmar::style
