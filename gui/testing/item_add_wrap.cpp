// The wrapper of ImGui::ItemAdd (item_log.h). A program links this file only when it is
// linked with QUILLMAR_ITEM_ADD_WRAP: that option turns every call of ItemAdd into a call of
// the wrapper, which is what brings this file in, and the wrapper calls the real one.
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/testing/item_log.h"

// The linker's --wrap works on symbol names: the wrapper and the real call are named after
// the mangled name of bool ImGui::ItemAdd(const ImRect&, ImGuiID, const ImRect*, ImGuiItemFlags),
// its signature in ImGui 1.86.
static_assert(IMGUI_VERSION_NUM >= 18600 && IMGUI_VERSION_NUM < 18700, "ItemAdd's signature is that of ImGui 1.86");
extern "C" bool __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* nav_bb,
                                                         ImGuiItemFlags extra_flags);
extern "C" bool __wrap__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* nav_bb,
                                                         ImGuiItemFlags extra_flags) {
  const bool visible = __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(bb, id, nav_bb, extra_flags);
  if (visible) quillmar::testing::note_added_item(bb, id);
  return visible;
}
