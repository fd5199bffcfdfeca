#pragma once
// The library session document on its way to the library or from it, when it is large
// enough to be written or read on a worker (session_io.h).
#include <optional>

#include "gui/backend/backend_session_io.h"
#include "gui/backend/channel.h"

namespace quillmar::app {

struct SessionIoState {
  // A write on its way; a second one waits until it has answered, so texts never land out
  // of order.
  std::optional<backend::Rx<backend::SessionWriteDone>> write_rx{};
  // A read on its way; while it runs the session on screen is not the library's and is
  // not stored. A newer read replaces it.
  std::optional<backend::Rx<backend::SessionReadDone>> read_rx{};
};

}  // namespace quillmar::app
