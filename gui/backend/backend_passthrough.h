#pragma once
// The opener of links and files. Its .cpp also holds the quick requests the services
// answer on the GUI thread (the preview's transport and effect chain, the library's
// marks, tags and projects, the language packs and the diagnostic export).
#include <filesystem>
#include <string_view>

#include "core/base/result.h"
#include "platform/reveal.h"

namespace quillmar::backend {

// Starts the desktop's opener for a web or mail link or an existing file or folder and
// does not wait for it. An empty text starts nothing. Anything else is refused with a
// text the window shows (platform/opener.h); the launcher's failure comes back too.
Result<void> open_url_external(std::string_view target);
// The same with the process launcher given (tests record the command instead).
Result<void> open_url_external(std::string_view target, const platform::Launcher& launch);

// Selects a file (or opens a folder) in the desktop's file manager without waiting; the
// launcher's failure comes back. Needs no library, so a window without one may ask.
Result<void> reveal_in_file_manager(const std::filesystem::path& target, bool select_file);

}  // namespace quillmar::backend
