#pragma once
// The sidebar's lists as the last refresh published them.
namespace quillmar::backend {

struct SidebarSnapshotData {};

}  // namespace quillmar::backend
