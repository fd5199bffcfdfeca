#pragma once
// The handle a view carries while it draws: the style of each element it paints, by
// component class on the view's page, and the report of where it painted it while the
// theme editor picks elements. It holds no style itself, only the two shared handles.
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "gui/style/style_class.h"
#include "gui/style/style_def.h"
#include "gui/style/style_registry.h"

namespace quillmar::style {

// A painted rectangle in screen points.
struct HitRect {
  float min_x = 0;
  float min_y = 0;
  float max_x = 0;
  float max_y = 0;
  bool operator==(const HitRect&) const = default;
};

struct HitEntry {
  HitRect rect;
  ComponentClass component = ComponentClass::ToolbarBackground;
  bool operator==(const HitEntry&) const = default;
};

// What was painted where, in paint order; shared by the application, every style context
// and the theme editor, which empties it each frame.
class HitList {
 public:
  void push(const HitEntry& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
  }
  std::vector<HitEntry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<HitEntry> entries_;
};
using SharedHitList = std::shared_ptr<HitList>;

struct StyleCtx {
  SharedStyleRegistry registry;
  SharedHitList hits;
  Page page = Page::Main;
  bool recording = false;  // the theme editor is picking elements

  // The element's style on this page: in the state the theme editor previews when it
  // previews this page and class, else at rest. One registry lock, no allocation.
  ResolvedStyle resolve(ComponentClass component) const;
  // Reports the element's painted rectangle; nothing (not even a lock) unless recording.
  void record(const HitRect& rect, ComponentClass component) const;
};

}  // namespace quillmar::style
