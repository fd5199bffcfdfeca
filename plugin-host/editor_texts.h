#pragma once
// The bar's texts in the interface language the main program names in QUILLMAR_UI_LANGUAGE
// ("en" or "ja"); the Chinese originals for anything else.
#include "plugin-host/editor_window.h"

namespace quillmar::editor {

BarTexts bar_texts_for(const char* language);

}  // namespace quillmar::editor
