/*
 * Reads the previewed state and the style under one registry lock, and adds painted rectangles to
 * the hit list while recording.
 */
#include "gui/style/style_ctx.h"

namespace quillmar::style {

ResolvedStyle StyleCtx::resolve(ComponentClass component) const {
  const auto guard = registry->lock();
  return guard->resolve_for_state(page, component, guard->previewed_state(page, component));
}

void StyleCtx::record(const HitRect& rect, ComponentClass component) const {
  if (!recording || !hits) return;
  hits->push({rect, component});
}

}  // namespace quillmar::style
