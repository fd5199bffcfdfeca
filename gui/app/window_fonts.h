#pragma once
// The window's interface fonts: one font library for the window's toolkit context, built
// from the installed faces before anything is drawn (the upgrade overlay included), rebuilt
// when the text-size step changes, and uploaded again to the renderer whenever a build
// gave it a new atlas. Builds happen only between frames: a frame holds pointers into the
// atlas it began with.
#include <cstdint>
#include <functional>
#include <optional>

#include "gui/app/startup.h"
#include "gui/style/font_atlas.h"

namespace quillmar::app {

class WindowFonts {
 public:
  // Where the built-in faces come from (tests pass their own).
  using Definitions = std::function<const fonts::FontDefinitions&()>;
  explicit WindowFonts(Definitions definitions = default_definitions);

  // Builds the fonts at the current offset once and makes the current toolkit context draw
  // with them. When no face loads the toolkit's own font stays (said on stderr).
  void install();
  // Asks for the fonts at `points` more than the offset last asked for; built at the next
  // `before_frame`.
  void enlarge(float points);
  // Rebuilds a pending size change; call before the toolkit's new frame.
  void before_frame();
  // Whether the renderer's font texture is older than the atlas; `note_uploaded` after
  // recreating it.
  bool texture_stale() const { return library_.generation() != uploaded_; }
  void note_uploaded() { uploaded_ = library_.generation(); }

  // The start-up hooks for fonts and text sizes, bound to this object (it must outlive them).
  ToolkitHooks hooks();

  const fonts::FontLibrary& library() const { return library_; }

 private:
  static const fonts::FontDefinitions& default_definitions();
  void build(float offset);

  Definitions definitions_;
  fonts::FontLibrary library_;
  bool installed_ = false;
  float wanted_offset_ = 0;
  std::optional<float> pending_offset_;
  std::optional<float> stored_offset_;
  std::uint64_t uploaded_ = 0;
};

}  // namespace quillmar::app
