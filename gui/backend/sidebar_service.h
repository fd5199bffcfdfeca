#pragma once
// The sidebar's service: its lists recomputed in the background from snapshot rows by
// one refresh thread (backend_sidebar.h), the newest snapshot kept until the window takes
// it. Implemented in backend_sidebar.cpp.
#include <optional>

#include "gui/backend/backend_sidebar.h"
#include "gui/backend/backend_sidebar_types.h"
#include "gui/backend/core_handles.h"

namespace quillmar::backend {

class SidebarService {
 public:
  explicit SidebarService(CoreHandles core);
  SidebarService(const SidebarService&) = delete;
  SidebarService& operator=(const SidebarService&) = delete;

  // Recomputes the sidebar's lists in the background (requests within 800 ms make one
  // pass, at most one refresh thread runs) and drops a snapshot not yet taken; the result
  // is taken with take_sidebar_snapshot after the repaint that follows it.
  void spawn_sidebar_snapshot_refresh();
  std::optional<SidebarSnapshotData> take_sidebar_snapshot();
  void clear_sidebar_snapshot();
  // The cells the refresh thread hands over through.
  const SidebarRefreshCells& cells() const { return cells_; }

 private:
  CoreHandles core_;
  SidebarRefreshCells cells_;
};

}  // namespace quillmar::backend
