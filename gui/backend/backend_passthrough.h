#pragma once
// The opener of links and files. Its .cpp also holds the quick requests the services
// answer on the GUI thread (the preview's transport and effect chain, the library's
// marks, tags and projects, the language packs and the diagnostic export).
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "gui/backend/channel.h"
#include "gui/backend/repaint.h"
#include "platform/reveal.h"

namespace quillmar::backend {

// An opener that started and then failed: its program, how it ended and the end of what it
// wrote to its error stream (empty when nothing).
struct OpenerFailure {
  std::string program;
  bool signaled = false;
  int code = 0;  // the exit code, or the signal's number
  std::string said;
};

// Where the openers started with it say that they failed, once they have ended; a repaint
// follows each (none when empty). An opener that did its work says nothing.
struct OpenerWatch {
  Tx<OpenerFailure> failures;
  Repaint repaint{};
};

// A launcher that starts the opener as the others do and watches it (process_utils
// spawn_detached_watched).
platform::Launcher watched_opener(OpenerWatch watch);

// Starts the desktop's opener for a web or mail link or an existing file or folder and
// does not wait for it. An empty text starts nothing. Anything else is refused with a
// text the window shows (platform/opener.h); the launcher's failure comes back too.
Result<void> open_url_external(std::string_view target);
// The same with the process launcher given (tests record the command instead).
Result<void> open_url_external(std::string_view target, const platform::Launcher& launch);

// Selects a file (or opens a folder) in the desktop's file manager without waiting; the
// launcher's failure comes back. Needs no library, so a window without one may ask.
Result<void> reveal_in_file_manager(const std::filesystem::path& target, bool select_file);
// The same, the opener watched: its failure after it started comes through `watch`.
Result<void> reveal_in_file_manager(const std::filesystem::path& target, bool select_file, const OpenerWatch& watch);

}  // namespace quillmar::backend
