// The wrappers of ImDrawList::AddText that hand every drawn text to the font library
// (font_atlas.h `note_drawn_text`), so the characters the atlas lacks are baked. A program
// links this file through QUILLMAR_GLYPH_DEMAND_WRAP (gui/CMakeLists.txt): that option turns
// every call of AddText into a call of its wrapper, and each wrapper calls the real one.
// It is compiled on its own, never in a unity batch: without the option its references to
// the real functions would have nothing to bind to.
#include <imgui.h>

#include "gui/style/font_atlas.h"

// The linker's --wrap works on symbol names: the wrappers and the real calls are named after
// the mangled names of the two AddText overloads of ImGui 1.86.
static_assert(IMGUI_VERSION_NUM >= 18600 && IMGUI_VERSION_NUM < 18700, "AddText's signatures are those of ImGui 1.86");

extern "C" void __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(
    ImDrawList* list, const ImFont* font, float size, const ImVec2& pos, ImU32 col, const char* begin, const char* end,
    float wrap_width, const ImVec4* clip);
extern "C" void __wrap__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(
    ImDrawList* list, const ImFont* font, float size, const ImVec2& pos, ImU32 col, const char* begin, const char* end,
    float wrap_width, const ImVec4* clip) {
  quillmar::fonts::note_drawn_text(list, font, begin, end);
  __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(list, font, size, pos, col, begin, end,
                                                                      wrap_width, clip);
}

extern "C" void __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList* list, const ImVec2& pos, ImU32 col,
                                                                  const char* begin, const char* end);
extern "C" void __wrap__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList* list, const ImVec2& pos, ImU32 col,
                                                                  const char* begin, const char* end) {
  quillmar::fonts::note_drawn_text(list, nullptr, begin, end);
  __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(list, pos, col, begin, end);
}
