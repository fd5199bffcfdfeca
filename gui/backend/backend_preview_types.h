#pragma once
// What the preview requests answer, as the window receives it.
#include <cstdint>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace quillmar::backend {

// The result of one queued load that was still the newest when it finished.
struct AudioLoadOutcome {
  std::uint64_t request_id = 0;
  std::string path;                        // as queued, not as resolved
  std::optional<double> start_seconds;     // absent: from the beginning
  std::optional<double> duration_seconds;  // present exactly on success
  std::optional<std::string> error;        // present exactly on failure
  // The play already sounds: the window still wanted it to play as it became audible, so
  // it started there (the window counts it and writes its state as for any other start).
  bool playing = false;
  bool operator==(const AudioLoadOutcome&) const = default;
};

// A derived preview file: the written file's absolute path, or the failing step's text.
using PreviewFileResult = Result<std::string>;

// The shared members the preview requests hand their workers (backend_preview.h).
struct PreviewHandles;

}  // namespace quillmar::backend
