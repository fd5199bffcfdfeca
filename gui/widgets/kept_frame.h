#pragma once
// Drawing again only what changed, for a software renderer (Mesa's llvmpipe), which pays
// for every pixel of every draw on the CPU: a whole frame of the main window is some 24 ms
// of one core's rasterising, most of it panels that did not change. Each frame's draw data
// is compared with the last drawn frame's, list by list, and triangle by triangle in a list
// that kept its commands' shape; only the rectangles that hold what changed (where it is
// now and where it was) and the places of textures whose pixels changed are cleared and
// drawn again, every command cut to them, into a colour target of the renderer's own that
// still holds the last frame. A pixel outside the
// rectangles sees the same commands in the same order as before, so the picture is the one
// a whole draw makes. The target is then copied whole into the window's back buffer, which
// is swapped as ever: the window system sees a whole frame each time, whatever happened to
// the window (resized, maximised, uncovered) in between.
// Needs the window's GL context current.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillmar::widgets {

// Framebuffer pixels [x0, x1) × [y0, y1), rows counted from the top.
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  long long area() const { return empty() ? 0 : static_cast<long long>(x1 - x0) * (y1 - y0); }
  bool operator==(const PixelRect&) const = default;
};

// The pixels a command may touch: the scissor box the toolkit's OpenGL renderer makes of
// its clip rectangle (its own float-to-int conversion, `height` the framebuffer's) cut to
// its triangles' bounds, one pixel wider on each side; empty for a command the renderer
// skips. Draw data with a display origin of 0 and a scale of 1.
PixelRect command_pixels(const ImDrawList& list, const ImDrawCmd& command, int width, int height);

// One frame's draw data as it was drawn, with the pixels of each list and command.
struct DrawnList {
  std::vector<ImDrawVert> vertices;
  std::vector<ImDrawIdx> indices;
  std::vector<ImDrawCmd> commands;
  std::vector<PixelRect> command_pixels;  // per command
  PixelRect pixels;                       // the bounds of its commands' pixels
};
struct DrawnFrame {
  bool valid = false;
  int width = 0, height = 0;
  std::array<float, 4> clear{};
  std::vector<DrawnList> lists;
};
DrawnFrame describe_frame(const ImDrawData& data, std::array<float, 4> clear, int width, int height);

// Where `now` may differ from `kept` as drawn pictures: none, a few rectangles, or all.
// `changed_textures`: textures made, filled or deleted since `kept` was drawn.
struct FrameDamage {
  bool full = false;
  std::vector<PixelRect> rects;
};
FrameDamage frame_damage(const DrawnFrame& kept, const DrawnFrame& now, const std::vector<ImTextureID>& changed_textures);

// The window's renderer of the toolkit's draw data: `draw` clears to `clear` and renders
// `data` (`width` × `height` framebuffer pixels), all of it or only what differs from the
// last frame it drew, into its kept target, and says what it drew again; `present` copies
// the target into the back buffer of the framebuffer bound at `draw` (the window's). A
// frame drawn and never presented (it gave way to a press) is still the kept one: the next
// present copies the target whole.
class KeptFrameRenderer {
 public:
  KeptFrameRenderer();
  ~KeptFrameRenderer();
  KeptFrameRenderer(const KeptFrameRenderer&) = delete;
  KeptFrameRenderer& operator=(const KeptFrameRenderer&) = delete;

  FrameDamage draw(ImDrawData& data, int width, int height, std::array<float, 4> clear);
  void present();
  // The next frame is drawn whole (a texture replaced under the same name).
  void forget() { kept_.valid = false; }

 private:
  void render(ImDrawData& data, const FrameDamage& damage, int width, int height, std::array<float, 4> clear);

  DrawnFrame kept_;
  int window_framebuffer_ = 0;  // bound at the last draw
  struct Target;
  std::unique_ptr<Target> target_;
};

// A texture whose pixels changed (made, filled, deleted) since the window last drew: noted
// by the uploads and the backdrop blur while a renderer of the thread exists, taken by it
// at its next draw.
void note_texture_changed(ImTextureID texture);

}  // namespace quillmar::widgets
