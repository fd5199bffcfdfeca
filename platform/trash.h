#pragma once
// Moving a file to the desktop's trash, so a deletion the user regrets can be undone from
// the file manager. Linux: the freedesktop trash through GIO (a file on another mount goes
// to that mount's trash folder). A file that cannot be trashed is reported, never deleted
// outright. Tests register a fake or give GIO a temporary home (XDG_DATA_HOME); GLib reads
// the home and data folders once per process, so a test process trashes under one home.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace quillmar::platform {

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the file or folder at `path` into the trash; the system's reason on failure.
  virtual Result<void> move_to_trash(const std::filesystem::path& path) const = 0;
};

// The freedesktop trash of the user running the program.
std::shared_ptr<const Trash> desktop_trash();

// The failure of a move, said by GIO's error code (a GIOErrorEnum value) in our sentence;
// GIO's own message only where we have none for its code, as that sentence's detail.
std::string trash_failure_text(int gio_error_code, std::string_view detail);

// Replaces the trash that current_trash() answers (tests, headless runs); null restores
// the desktop trash.
void register_trash(std::shared_ptr<const Trash> trash);
// The registered trash, else the desktop trash.
std::shared_ptr<const Trash> current_trash();

// For tests: moves files into a folder of its own (by name, numbered when taken), fails
// the paths it was told to with their reason, and remembers every path it was asked for.
class FakeTrash final : public Trash {
 public:
  explicit FakeTrash(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void fail(const std::filesystem::path& path, std::string reason);
  Result<void> move_to_trash(const std::filesystem::path& path) const override;
  std::vector<std::filesystem::path> asked() const;

 private:
  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::string> failures_;
  mutable std::vector<std::filesystem::path> asked_;
};

}  // namespace quillmar::platform
