/*
 * Keeps at most one outgoing file drag in a NativeDragArea: drag_files starts it, and
 * poll_drag_session, called per frame with that frame's drops, ends it. When the dropped files are
 * the dragged ones, the session moves to a second slot, where it waits for its outcome to be
 * logged while a new drag may already start.
 */
#include "gui/app/native_drag.h"

#include <filesystem>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/diagnostics/diagnostic_log_commands.h"

namespace quillmar::app::native_drag {
namespace {

// Needs a session. The end is latched, so once seen it holds until end_session.
bool session_finished(NativeDragArea& area) {
  if (!area.finished && !area.session->running()) area.finished = true;
  return area.finished;
}

std::string_view outcome_name(platform::FileDragOutcome outcome) {
  switch (outcome) {
    case platform::FileDragOutcome::dropped: return "dropped";
    case platform::FileDragOutcome::refused: return "refused";
    case platform::FileDragOutcome::no_target: return "no_target";
    case platform::FileDragOutcome::cancelled: return "cancelled";
    case platform::FileDragOutcome::timed_out: return "timed_out";
    case platform::FileDragOutcome::lost: return "lost";
  }
  return "unknown";
}

// One line per drag: how it ended, for a report of a drag that went nowhere.
void log_end(const platform::FileDragEnd& end, std::size_t files, bool came_back) {
  diagnostic_log_commands::write_stderr(fmt::format(
      "[Quillmar][drag] ended files={} outcome={} data_sent={} own_window={} discarded={}", files,
      outcome_name(end.outcome), end.data_sent, end.on_source_window, came_back));
}

// The line of a drag whose files came back, once its end is known (never waited for).
void log_returned_once_ended(NativeDragArea& area) {
  // The outcome may come some frames after the files did; until then the slot is kept and asked
  // again.
  if (!area.returned) return;
  const auto end = area.returned->end();
  if (!end) return;
  log_end(*end, area.returned_files, true);
  area.returned.reset();
  area.returned_files = 0;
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
  // Three results: an error, an empty handle when another drag runs, or the session.
  if (!started) return std::move(started.error());
  if (!*started) return std::nullopt;  // another drag of the process runs
  area.session = std::move(*started);
  // The session's own list is preferred, since returning files are compared with it.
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
  // Checked before `finished`, so files that come back in the frame the drag ends are still
  // recognised. Order and repeats do not matter, but a subset is no match. An empty dragged list
  // never matches; otherwise a frame without drops would equal it.
  if (!ours.empty() && ours == as_set(dropped)) return 2;
  return finished ? 1 : 0;
}

bool poll_drag_session(NativeDragArea& area, const std::vector<std::string>& dropped) {
  // Runs before the session check, because a returned drag is logged after its session slot was
  // emptied.
  log_returned_once_ended(area);
  if (!area.session) return false;
  const bool finished = session_finished(area);
  switch (returned_drop_action(area.paths, dropped, finished)) {
    case 0:
      return false;
    case 2:
      // Handle and count are saved first, as end_session clears both.
      area.returned = area.session;
      area.returned_files = area.paths.size();
      log_returned_once_ended(area);
      end_session(area);
      return true;
    default:
      if (const auto end = area.session->end()) log_end(*end, area.paths.size(), false);
      end_session(area);
      return false;
  }
}

}  // namespace quillmar::app::native_drag
