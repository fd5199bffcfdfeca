#include "gui/app/native_drag.h"

#include <filesystem>
#include <set>
#include <utility>

namespace quillmar::app::native_drag {
namespace {

bool session_finished(NativeDragArea& area) {
  if (!area.finished && !area.session->running()) area.finished = true;
  return area.finished;
}

void end_session(NativeDragArea& area) {
  area.session.reset();
  area.paths.clear();
  area.finished = false;
}

}  // namespace

bool drag_session_running(NativeDragArea& area) { return area.session && !session_finished(area); }

std::optional<platform::FileDragError> drag_files(NativeDragArea& area, const std::vector<std::string>& paths) {
  if (drag_session_running(area)) return std::nullopt;
  std::vector<std::string> files = platform::normalise_drag_paths(paths);
  if (files.empty()) {
    return platform::FileDragError{platform::FileDragErrorKind::no_files, std::string(platform::FILE_DRAG_NO_FILES)};
  }
  if (!area.starter) {
    return platform::FileDragError{platform::FileDragErrorKind::failed, std::string(platform::FILE_DRAG_NO_WINDOW)};
  }
  auto started = area.starter(files);
  if (!started) return std::move(started.error());
  if (!*started) return std::nullopt;  // another drag of the process runs
  area.session = std::move(*started);
  area.paths = area.session->paths().empty() ? std::move(files) : area.session->paths();
  area.finished = false;
  return std::nullopt;
}

int returned_drop_action(const std::vector<std::string>& dragged, const std::vector<std::string>& dropped,
                         bool finished) {
  // Paths compare component by component ("a//b" is "a/b").
  auto as_set = [](const std::vector<std::string>& paths) {
    std::set<std::filesystem::path> set;
    for (const std::string& p : paths) set.insert(std::filesystem::path(p).lexically_normal());
    return set;
  };
  const auto ours = as_set(dragged);
  if (!ours.empty() && ours == as_set(dropped)) return 2;
  return finished ? 1 : 0;
}

bool poll_drag_session(NativeDragArea& area, const std::vector<std::string>& dropped) {
  if (!area.session) return false;
  const bool finished = session_finished(area);
  switch (returned_drop_action(area.paths, dropped, finished)) {
    case 0:
      return false;
    case 2:
      end_session(area);
      return true;
    default:
      end_session(area);
      return false;
  }
}

}  // namespace quillmar::app::native_drag
