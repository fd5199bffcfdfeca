#pragma once
// The settings window's folder-watch and artwork-scan part of the application state: the
// watcher status last read, the one running action with the line it reports on success, the
// running clean-up, the status line, the dialog and its pending removal, the folder question
// of "添加监听目录…"; the artwork count and extraction jobs and their line. The database page
// reads the status and starts a count the first time it is drawn for a library.
#include <cstdint>
#include <optional>
#include <string>

#include "core/base/channel.h"
#include "core/base/result.h"
#include "core/folder_watch/watch_commands.h"
#include "platform/folder_chooser.h"

namespace quillmar::app {

struct FolderWatchAction {
  std::string success_text{};  // empty: the answer sets no line
  Receiver<Result<folder_watch::FolderWatchStatus>> answer;
};

struct SettingsFolderWatchArea {
  std::optional<folder_watch::FolderWatchStatus> status{};
  std::optional<FolderWatchAction> action{};
  std::optional<Receiver<Result<folder_watch::FolderWatchCleanupResult>>> cleanup_job{};
  std::optional<std::string> message{};
  bool dialog_open = false;
  std::optional<std::string> pending_removal{};
  std::optional<Receiver<platform::FolderChoice>> add_question{};
  // The database page read the status for the open library (cleared on a library switch).
  bool page_read = false;
};

struct SettingsArtworkScanArea {
  std::optional<std::uint64_t> missing_count{};
  std::optional<Receiver<Result<std::uint64_t>>> count_job{};
  std::optional<Receiver<Result<std::uint64_t>>> extract_job{};
  std::optional<std::string> message{};
  // The database page started its count for the open library (cleared on a library switch).
  bool page_counted = false;
};

}  // namespace quillmar::app
