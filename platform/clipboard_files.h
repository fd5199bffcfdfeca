#pragma once
// The desktop clipboard as a paste into another application uses it: a snapshot of what
// CLIPBOARD holds (every target its owner offers, with the bytes), a list of files put on
// it (`text/uri-list` and `x-special/gnome-copied-files`), and a snapshot put back. On X11
// the program owns CLIPBOARD from a thread of its own with its own connection, and keeps
// serving what it last put there until another client takes the selection (quitting then
// loses it unless a clipboard manager keeps it). Large contents go in pieces (INCR).
// A read of the file list counts as the target's only when it comes after
// `expect_file_list_read_by` and its requestor window belongs to the target's process
// (the window's _NET_WM_PID, or that of another window of the same X client): clipboard
// history managers read every new clipboard at once and must not pass for the target.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::platform {

// One target of the clipboard: its name, the type and format of the property it came in,
// and the bytes (items of format / 8 bytes each, in the host's order).
struct ClipboardTarget {
  std::string target{};
  std::string type{};
  int format = 8;
  std::string bytes{};
  bool operator==(const ClipboardTarget&) const = default;
};
// What the clipboard held: on X11 one item with every target its owner offered; an empty
// list when nothing was held (restoring it leaves the clipboard without an owner of ours).
struct ClipboardItem {
  std::vector<ClipboardTarget> targets{};
  bool operator==(const ClipboardItem&) const = default;
};
struct ClipboardSnapshot {
  std::vector<ClipboardItem> items{};
  bool operator==(const ClipboardSnapshot&) const = default;
};

inline constexpr std::string_view CLIPBOARD_NO_DISPLAY = "无法获取剪贴板。";
inline constexpr std::string_view CLIPBOARD_WRITE_FAILED = "写入剪贴板失败。";

class ClipboardFiles {
 public:
  virtual ~ClipboardFiles() = default;
  // Never fails: an unreachable clipboard or owner gives what could be read (maybe nothing).
  virtual ClipboardSnapshot snapshot() = 0;
  // Puts the files on the clipboard; CLIPBOARD_NO_DISPLAY or CLIPBOARD_WRITE_FAILED.
  virtual Result<void> write_file_list(const std::vector<std::string>& paths) = 0;
  // From now on, reads of the file list last written by a window of process `pid` count;
  // reads before this call, or by any other process, never do.
  virtual void expect_file_list_read_by(std::int32_t pid) = 0;
  // True once a counted read has happened (within `limit`).
  virtual bool wait_file_list_read(std::chrono::milliseconds limit) = 0;
  virtual Result<void> restore(const ClipboardSnapshot& snapshot) = 0;
};

// The `x-special/gnome-copied-files` form: "copy", then one file URI a line.
std::string gnome_copied_files(const std::vector<std::string>& paths);

// The process's clipboard on the X server named by DISPLAY at each call.
std::shared_ptr<ClipboardFiles> x11_clipboard_files();

// For tests: holds a snapshot, records the file lists written and the process whose read
// is awaited, and says a list was read when `reads` is set.
class FakeClipboardFiles final : public ClipboardFiles {
 public:
  ClipboardSnapshot held{};
  std::vector<std::vector<std::string>> written{};
  std::vector<ClipboardSnapshot> restored{};
  bool reads = true;
  bool fail_write = false;
  std::optional<std::int32_t> expected_reader{};
  ClipboardSnapshot snapshot() override { return held; }
  Result<void> write_file_list(const std::vector<std::string>& paths) override {
    if (fail_write) return err(std::string(CLIPBOARD_WRITE_FAILED));
    written.push_back(paths);
    expected_reader.reset();
    return {};
  }
  void expect_file_list_read_by(std::int32_t pid) override { expected_reader = pid; }
  bool wait_file_list_read(std::chrono::milliseconds) override { return reads && expected_reader.has_value(); }
  Result<void> restore(const ClipboardSnapshot& snapshot) override {
    restored.push_back(snapshot);
    held = snapshot;
    return {};
  }
};

}  // namespace quillmar::platform
