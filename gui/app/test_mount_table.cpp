/*
 * Replaces the mount table with one parsed from a file and loads it again whenever the watcher
 * reports that file. The first load comes before the watch, so a readable file takes effect even
 * when following it fails.
 */
#include "gui/app/test_mount_table.h"

#ifdef QUILLMAR_TEST_HOOKS

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "platform/fs_events.h"
#include "platform/volumes.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;

// The file's mounts as the injected table; a file that cannot be read leaves the last one.
void load(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  platform::set_volume_table_override(
      platform::VolumeTable{platform::parse_mountinfo(text), platform::volume_mount_parents()});
}

}  // namespace

bool install_test_mount_table(const fs::path& given) {
  // Made absolute because the callback compares it with the event paths by plain equality, and so
  // that it has a parent folder to watch.
  const fs::path file = fs::absolute(given);
  load(file);
  // Kept for the program's life; its delivery thread ends with the process.
  static std::unique_ptr<platform::FsEventStream> watch;
  auto made = platform::make_inotify_event_stream([file](const std::expected<platform::FsEvent, std::string>& event) {
    if (!event) return;
    for (const auto& path : event->paths) {
      if (path == file) return load(file);
    }
  });
  if (made) {
    // The folder is watched and not the file, since a rename over the file puts a new file in its
    // place.
    if (auto watched = (*made)->watch_recursive(file.parent_path()); watched) {
      watch = std::move(*made);
      diagnostic_log_commands::write_stderr(
          fmt::format("[Quillmar][test-hooks] mount table read from {}", file.string()));
      return true;
    } else {
      // `made` takes over the watch's error, so both failures reach the same log line.
      made = std::unexpected(watched.error());
    }
  }
  diagnostic_log_commands::write_stderr(
      fmt::format("[Quillmar][test-hooks] mount table file {} cannot be followed: {}", file.string(), made.error()));
  return false;
}

}  // namespace quillmar::app

#endif
