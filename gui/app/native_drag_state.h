#pragma once
// The slot of the one file drag out of the window and how drags are started (a function
// value: the window passes the real drag source, tests a fake one).
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_drag.h"

namespace quillmar::app {

// Starts a drag of the (already checked) files; null: a drag runs, the request is ignored.
using FileDragStarter = std::function<std::expected<std::shared_ptr<const platform::FileDragSession>,
                                                    platform::FileDragError>(const std::vector<std::string>& paths)>;

struct NativeDragArea {
  FileDragStarter starter{};  // none: no window to drag from
  std::shared_ptr<const platform::FileDragSession> session{};
  std::vector<std::string> paths{};  // what the session offers
  bool finished = false;             // its end was seen
  // A drag whose files came back onto the window before it told how it ended (the window's
  // own drop can arrive first): its end is logged once known.
  std::shared_ptr<const platform::FileDragSession> returned{};
  std::size_t returned_files = 0;
};

}  // namespace quillmar::app
