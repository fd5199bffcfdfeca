#include "gui/widgets/kept_frame.h"

#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "gui/widgets/gl_framebuffer.h"

namespace quillmar::widgets {
namespace {

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}
PixelRect unite(const PixelRect& a, const PixelRect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// The scissor box the toolkit's renderer sets for a command, rows from the top; empty when
// it skips the command.
PixelRect scissor_box(const ImDrawCmd& command, int height) {
  const ImVec2 min(command.ClipRect.x, command.ClipRect.y), max(command.ClipRect.z, command.ClipRect.w);
  if (max.x <= min.x || max.y <= min.y) return {};
  const int x = static_cast<int>(min.x), w = static_cast<int>(max.x - min.x);
  const int y_up = static_cast<int>(static_cast<float>(height) - max.y), h = static_cast<int>(max.y - min.y);
  return {x, height - y_up - h, x + w, height - y_up};
}

// The same draw of the same triangles' shape: clip rectangle, texture, count, callback.
bool same_command_shape(const ImDrawCmd& a, const ImDrawCmd& b) {
  return a.ClipRect.x == b.ClipRect.x && a.ClipRect.y == b.ClipRect.y && a.ClipRect.z == b.ClipRect.z &&
         a.ClipRect.w == b.ClipRect.w && a.TextureId == b.TextureId && a.ElemCount == b.ElemCount &&
         a.UserCallback == b.UserCallback && a.UserCallbackData == b.UserCallbackData;
}

bool same_command(const ImDrawCmd& a, const ImDrawCmd& b) {
  return same_command_shape(a, b) && a.VtxOffset == b.VtxOffset && a.IdxOffset == b.IdxOffset;
}

bool same_list(const DrawnList& a, const DrawnList& b) {
  static_assert(sizeof(ImDrawVert) == sizeof(ImVec2) * 2 + sizeof(ImU32), "vertices compared as bytes");
  return a.vertices.size() == b.vertices.size() && a.indices == b.indices && a.commands.size() == b.commands.size() &&
         std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(ImDrawVert)) == 0 &&
         std::equal(a.commands.begin(), a.commands.end(), b.commands.begin(), same_command);
}

// The same commands in the same order, with the same clip rectangles, textures and counts
// (their places in the buffers may differ): the two can be compared triangle by triangle.
bool same_shape(const DrawnList& a, const DrawnList& b) {
  return a.commands.size() == b.commands.size() &&
         std::equal(a.commands.begin(), a.commands.end(), b.commands.begin(), same_command_shape);
}

// The pixels of points spanning [x0, x1] × [y0, y1], one pixel wider on each side (what
// the rasteriser may touch).
PixelRect widened_bounds(float x0, float y0, float x1, float y1) {
  const auto lo = [](float v) { return static_cast<int>(std::max(-1e6f, std::floor(v))) - 1; };
  const auto hi = [](float v) { return static_cast<int>(std::min(1e6f, std::ceil(v))) + 1; };
  return {lo(x0), lo(y0), hi(x1), hi(y1)};
}

// A triangle's pixels: its bounds one pixel wider on each side, cut to `box`.
PixelRect triangle_pixels(const ImDrawVert* const corners[3], const PixelRect& box) {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (int i = 0; i < 3; ++i) {
    const ImVec2 p = corners[i]->pos;
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  return intersect(box, widened_bounds(x0, y0, x1, y1));
}

// Where two lists of the same shape differ: the old and new places of each run of
// triangles that changed (a playing sound's cursor, meters and clock move in a panel whose
// other thousands of triangles stay). Past `kMostRuns` runs, their bounds as one.
void changed_triangles(const DrawnList& before, const DrawnList& after, int width, int height,
                       std::vector<PixelRect>& out) {
  constexpr std::size_t kMostRuns = 16;
  std::vector<PixelRect> runs;
  PixelRect was_at, now_at;  // the run's old and new places
  const auto end_run = [&] {
    for (PixelRect* place : {&was_at, &now_at}) {
      if (!place->empty()) runs.push_back(std::exchange(*place, {}));
    }
  };
  for (std::size_t c = 0; c < after.commands.size(); ++c) {
    const ImDrawCmd& was = before.commands[c];
    const ImDrawCmd& now = after.commands[c];
    const PixelRect box = intersect(scissor_box(now, height), {0, 0, width, height});
    if (now.UserCallback != nullptr || box.empty()) continue;
    for (unsigned t = 0; t + 2 < now.ElemCount; t += 3) {
      const ImDrawVert* old_corners[3];
      const ImDrawVert* new_corners[3];
      bool same = true;
      for (unsigned k = 0; k < 3; ++k) {
        old_corners[k] = &before.vertices[was.VtxOffset + before.indices[was.IdxOffset + t + k]];
        new_corners[k] = &after.vertices[now.VtxOffset + after.indices[now.IdxOffset + t + k]];
        same = same && std::memcmp(old_corners[k], new_corners[k], sizeof(ImDrawVert)) == 0;
      }
      if (same) {
        end_run();
        continue;
      }
      was_at = unite(was_at, triangle_pixels(old_corners, box));
      now_at = unite(now_at, triangle_pixels(new_corners, box));
    }
    end_run();
  }
  if (runs.size() > kMostRuns) {
    PixelRect all;
    for (const PixelRect& r : runs) all = unite(all, r);
    runs.assign(1, all);
  }
  out.insert(out.end(), runs.begin(), runs.end());
}

// Rectangles that overlap or nearly so become one; then the cheapest pairs until a few are left.
void merge_rects(std::vector<PixelRect>& rects) {
  constexpr long long kSlack = 64 * 64;
  constexpr std::size_t kMost = 4;
  std::erase_if(rects, [](const PixelRect& r) { return r.empty(); });
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < rects.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < rects.size() && !merged; ++j) {
        const PixelRect both = unite(rects[i], rects[j]);
        if (both.area() <= rects[i].area() + rects[j].area() + kSlack) {
          rects[i] = both;
          rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
        }
      }
    }
  }
  while (rects.size() > kMost) {
    std::size_t best_i = 0, best_j = 1;
    long long best = -1;
    for (std::size_t i = 0; i < rects.size(); ++i) {
      for (std::size_t j = i + 1; j < rects.size(); ++j) {
        const long long added = unite(rects[i], rects[j]).area() - rects[i].area() - rects[j].area();
        if (best < 0 || added < best) best = added, best_i = i, best_j = j;
      }
    }
    rects[best_i] = unite(rects[best_i], rects[best_j]);
    rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(best_j));
  }
}

// Kept only while a renderer of this thread takes them (else nobody would).
struct ChangedTextures {
  int renderers = 0;
  std::vector<ImTextureID> textures;
};
ChangedTextures& changed_textures() {
  thread_local ChangedTextures changed;
  return changed;
}

std::vector<ImTextureID> take_changed_textures() { return std::exchange(changed_textures().textures, {}); }

}  // namespace

PixelRect command_pixels(const ImDrawList& list, const ImDrawCmd& command, int width, int height) {
  if (command.UserCallback != nullptr || command.ElemCount == 0) return {};
  const PixelRect box = intersect(scissor_box(command, height), {0, 0, width, height});
  if (box.empty()) return {};
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  const ImDrawIdx* index = list.IdxBuffer.Data + command.IdxOffset;
  const ImDrawVert* vertices = list.VtxBuffer.Data + command.VtxOffset;
  for (unsigned i = 0; i < command.ElemCount; ++i) {
    const ImVec2 p = vertices[index[i]].pos;
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  return intersect(box, widened_bounds(x0, y0, x1, y1));
}

DrawnFrame describe_frame(const ImDrawData& data, std::array<float, 4> clear, int width, int height) {
  DrawnFrame frame;
  frame.valid = true;
  frame.width = width;
  frame.height = height;
  frame.clear = clear;
  frame.lists.resize(static_cast<std::size_t>(data.CmdListsCount));
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList& list = *data.CmdLists[n];
    DrawnList& drawn = frame.lists[static_cast<std::size_t>(n)];
    drawn.vertices.assign(list.VtxBuffer.begin(), list.VtxBuffer.end());
    drawn.indices.assign(list.IdxBuffer.begin(), list.IdxBuffer.end());
    drawn.commands.assign(list.CmdBuffer.begin(), list.CmdBuffer.end());
    drawn.command_pixels.reserve(drawn.commands.size());
    for (const ImDrawCmd& command : list.CmdBuffer) {
      // A callback of the caller's own may draw anywhere: such a frame is drawn whole.
      if (command.UserCallback != nullptr && command.UserCallback != ImDrawCallback_ResetRenderState) frame.valid = false;
      drawn.command_pixels.push_back(command_pixels(list, command, width, height));
      drawn.pixels = unite(drawn.pixels, drawn.command_pixels.back());
    }
  }
  return frame;
}

FrameDamage frame_damage(const DrawnFrame& kept, const DrawnFrame& now, const std::vector<ImTextureID>& changed_textures) {
  FrameDamage damage;
  if (!kept.valid || !now.valid || kept.width != now.width || kept.height != now.height || kept.clear != now.clear) {
    damage.full = true;
    return damage;
  }
  const std::size_t lists = std::max(kept.lists.size(), now.lists.size());
  for (std::size_t i = 0; i < lists; ++i) {
    const DrawnList* before = i < kept.lists.size() ? &kept.lists[i] : nullptr;
    const DrawnList* after = i < now.lists.size() ? &now.lists[i] : nullptr;
    if (before && after && same_list(*before, *after)) continue;
    if (before && after && same_shape(*before, *after)) {
      changed_triangles(*before, *after, now.width, now.height, damage.rects);
      continue;
    }
    if (before) damage.rects.push_back(before->pixels);
    if (after) damage.rects.push_back(after->pixels);
  }
  if (!changed_textures.empty()) {
    for (const DrawnFrame* frame : {&kept, &now}) {
      for (const DrawnList& list : frame->lists) {
        for (std::size_t c = 0; c < list.commands.size(); ++c) {
          if (std::find(changed_textures.begin(), changed_textures.end(), list.commands[c].TextureId) !=
              changed_textures.end()) {
            damage.rects.push_back(list.command_pixels[c]);
          }
        }
      }
    }
  }
  merge_rects(damage.rects);
  // Beyond most of the window a whole draw costs no more than the pieces.
  long long area = 0;
  for (const PixelRect& r : damage.rects) area += r.area();
  if (area * 10 > static_cast<long long>(now.width) * now.height * 7) {
    damage.full = true;
    damage.rects.clear();
  }
  return damage;
}

struct KeptFrameRenderer::Target {
  GlColourTarget colour;
  bool refused = false;  // the driver would not make it: not asked again
  ~Target() { colour.release(); }
};

FrameDamage KeptFrameRenderer::draw(ImDrawData& data, int width, int height, std::array<float, 4> clear) {
  const FrameDamage whole{.full = true, .rects = {}};
  if (!target_) target_ = std::make_unique<Target>();
  if (target_->refused) {
    // The driver refused the target: every frame is drawn whole, straight into the window.
    (void)take_changed_textures();
    render(data, whole, width, height, clear);
    return whole;
  }
  GLint window = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &window);
  window_framebuffer_ = window;
  if (!target_->colour.fits(width, height)) {
    target_->colour.make(width, height);
    kept_.valid = false;
    if (target_->colour.framebuffer == 0) {
      target_->refused = true;
      return draw(data, width, height, clear);
    }
  }
  // The clip rectangles below are set in framebuffer pixels, which they are only here.
  const bool plain = data.DisplayPos.x == 0.0f && data.DisplayPos.y == 0.0f && data.FramebufferScale.x == 1.0f &&
                     data.FramebufferScale.y == 1.0f;
  DrawnFrame now = describe_frame(data, clear, width, height);
  if (!plain) now.valid = false;
  FrameDamage damage = frame_damage(kept_, now, take_changed_textures());
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target_->colour.framebuffer);
  render(data, damage, width, height, clear);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(window));
  kept_ = std::move(now);
  return damage;
}

void KeptFrameRenderer::present() {
  if (!target_ || target_->refused || target_->colour.framebuffer == 0) return;
  const auto window = static_cast<GLuint>(window_framebuffer_);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target_->colour.framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, window);
  const int width = target_->colour.width, height = target_->colour.height;
  glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, window);
}

void KeptFrameRenderer::render(ImDrawData& data, const FrameDamage& damage, int width, int height,
                               std::array<float, 4> clear) {
  glViewport(0, 0, width, height);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
  if (damage.full) {
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(&data);
    return;
  }
  // Every command cut to each rectangle: the renderer turns these whole-pixel clip
  // rectangles into exactly these scissor boxes. Each pass hands the renderer only the
  // lists with something inside its rectangle, so the others' buffers are not uploaded.
  std::vector<std::pair<ImDrawCmd*, ImVec4>> cut;
  std::vector<ImDrawList*> inside_lists;
  for (const PixelRect& rect : damage.rects) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(rect.x0, height - rect.y1, rect.x1 - rect.x0, rect.y1 - rect.y0);
    glClear(GL_COLOR_BUFFER_BIT);
    cut.clear();
    inside_lists.clear();
    for (int n = 0; n < data.CmdListsCount; ++n) {
      bool drawn = false;
      for (ImDrawCmd& command : data.CmdLists[n]->CmdBuffer) {
        if (command.UserCallback != nullptr) continue;
        const PixelRect inside = intersect(scissor_box(command, height), rect);
        cut.emplace_back(&command, command.ClipRect);
        drawn = drawn || !inside.empty();
        command.ClipRect = inside.empty() ? ImVec4(0, 0, 0, 0)
                                          : ImVec4(static_cast<float>(inside.x0), static_cast<float>(inside.y0),
                                                   static_cast<float>(inside.x1), static_cast<float>(inside.y1));
      }
      if (drawn) inside_lists.push_back(data.CmdLists[n]);
    }
    ImDrawData pass = data;
    pass.CmdLists = inside_lists.data();
    pass.CmdListsCount = static_cast<int>(inside_lists.size());
    ImGui_ImplOpenGL3_RenderDrawData(&pass);
    for (auto& [command, clip] : cut) command->ClipRect = clip;
  }
  glDisable(GL_SCISSOR_TEST);
}

KeptFrameRenderer::KeptFrameRenderer() { ++changed_textures().renderers; }

KeptFrameRenderer::~KeptFrameRenderer() {
  if (--changed_textures().renderers == 0) changed_textures().textures.clear();
}

void note_texture_changed(ImTextureID texture) {
  ChangedTextures& changed = changed_textures();
  if (texture != nullptr && changed.renderers > 0) changed.textures.push_back(texture);
}

}  // namespace quillmar::widgets
