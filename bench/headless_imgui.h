#pragma once
// A Dear ImGui context for the headless frame benches: the window's display size, no ini
// file, the default font's atlas built (no renderer draws it).
#include <imgui.h>

namespace quillmar::bench {

// `vertex_offsets`: as the window's OpenGL 3 renderer, draw lists beyond 65,536 vertices go
// on in a new command.
inline ImGuiIO& start_headless_imgui(bool vertex_offsets) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1400, 860);
  io.IniFilename = nullptr;
  if (vertex_offsets) io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  return io;
}

}  // namespace quillmar::bench
