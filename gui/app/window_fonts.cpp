#include "gui/app/window_fonts.h"

#include <imgui.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "core/base/log.h"

namespace quillmar::app {

WindowFonts::WindowFonts(Definitions definitions) : definitions_(std::move(definitions)) {}

const fonts::FontDefinitions& WindowFonts::default_definitions() { return fonts::cjk_font_definitions(); }

void WindowFonts::build(float offset) {
  const auto started = std::chrono::steady_clock::now();
  const fonts::FontDefinitions& definitions = definitions_();
  const double lookup_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // The library logs a failed build; the fonts in use stay.
  auto built = library_.build(definitions, offset);
  if (!built) return;
  library_.text_styles.apply_offset(offset);
  library_.attach(ImGui::GetCurrentContext());
  if (std::getenv("QUILLMAR_PERF") != nullptr) {
    log::write_stderr(fmt::format("[PERF] fonts: face lookup {:.0f} ms, atlas {}x{} with {} glyphs baked in {:.0f} ms",
                                  lookup_ms, built->texture_width, built->texture_height, built->glyphs,
                                  built->build_ms));
  }
}

void WindowFonts::install() {
  if (installed_) return;
  installed_ = true;
  build(wanted_offset_);
}

void WindowFonts::enlarge(float points) {
  wanted_offset_ += points;
  pending_offset_ = wanted_offset_;
}

void WindowFonts::before_frame() {
  if (!pending_offset_) return;
  const float offset = *pending_offset_;
  pending_offset_.reset();
  // Before the first install the size is simply the one the install bakes.
  if (!installed_) return;
  if (std::fabs(offset - library_.text_styles.applied_offset) < 0.001f && library_.generation() > 0) return;
  build(offset);
}

ToolkitHooks WindowFonts::hooks() {
  ToolkitHooks hooks;
  hooks.install_fonts = [this] { install(); };
  hooks.applied_font_size_offset = [this] { return stored_offset_; };
  hooks.store_font_size_offset = [this](float offset) { stored_offset_ = offset; };
  hooks.enlarge_text_styles = [this](float points) { enlarge(points); };
  return hooks;
}

}  // namespace quillmar::app
