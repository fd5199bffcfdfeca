#pragma once
// Dragging files out of the main window into other applications (file managers, editors)
// through the X11 drag-and-drop protocol (XDND version 5), the files offered as a
// `text/uri-list` with the copy action. A drag runs on a thread of its own with its own
// connection to the X server and an unmapped window of its own that owns the drag's
// selection: it grabs the pointer on the root window, follows it to the window under it
// that takes drops (inside a window manager's frame too), showing a copy cursor where the
// files are taken and a no-drop cursor elsewhere, drops there when the button is
// released (Escape cancels), and then hands the list to the target whenever it asks,
// until the target says it has finished, its window goes away or a time limit passes. At
// most one drag runs in the process. Without an X11 window (Wayland without XWayland)
// there is no file drag.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::platform {

// The main window as its window system knows it (what SDL_GetWindowWMInfo gives).
struct DragSourceWindow {
  enum class System : std::uint8_t { x11, other };
  System system = System::other;
  // X11 only. `x11_display` is the window's own connection (SDL's `Display*`): the press
  // that started the drag gave that connection the pointer (the implicit grab of a press,
  // or SDL's mouse capture), and while it holds it no other client can grab it, so
  // drag_files ends that grab on it (XUngrabPointer) before the drag grabs the pointer.
  // The window's input then never sees the button's release, which goes to the drag: the
  // caller tells its own input the button went up (for SDL and ImGui, a button-up event).
  // Null: the caller ended its grab itself. The server's name for opening the drag's own
  // connection is taken from it; without it, from `x11_display_name`.
  void* x11_display = nullptr;
  std::string x11_display_name;
  unsigned long x11_window = 0;
};

enum class FileDragErrorKind : std::uint8_t { unsupported, no_files, failed };

struct FileDragError {
  FileDragErrorKind kind = FileDragErrorKind::failed;
  std::string text;  // the sentence the window shows
};

inline constexpr std::string_view FILE_DRAG_UNSUPPORTED = "当前平台暂不支持将文件拖出到其他应用。";
inline constexpr std::string_view FILE_DRAG_NO_FILES = "没有可拖出的有效文件。";
inline constexpr std::string_view FILE_DRAG_NO_WINDOW = "当前窗口还不能把文件拖出到其他应用。";
// The drag's own failures (kind failed); "{}" is the display's name.
inline constexpr std::string_view FILE_DRAG_NO_DISPLAY = "无法连接到显示服务器 {}，不能拖出文件。";
inline constexpr std::string_view FILE_DRAG_POINTER_TAKEN = "鼠标指针正被其他程序占用，不能拖出文件。";
inline constexpr std::string_view FILE_DRAG_NOT_OWNER = "无法接管拖放数据，不能拖出文件。";

enum class FileDragOutcome : std::uint8_t {
  dropped,    // the target took the drop and said it finished
  refused,    // released over a window that takes drops but not these (or it finished refusing)
  no_target,  // released where no window takes drops
  cancelled,  // Escape, or no button was held any more when the drag began
  timed_out,  // dropped, but the target never said it finished (in time, or before its window went)
  lost,       // the connection to the X server broke
};

// How a drag ended and where it went.
struct FileDragEnd {
  FileDragOutcome outcome = FileDragOutcome::lost;
  // The list was handed to a window that asked for it (a target may ask before the drop).
  bool data_sent = false;
  // The window that takes drops under the pointer at the release (0: none).
  unsigned long target = 0;
  // That window is the main window given to drag_files or a window inside it: the files
  // came back to the program itself, which then should not import them.
  bool on_source_window = false;
};

// One started drag. Shared by the caller and the drag's thread; its answers never wait.
class FileDragSession {
 public:
  virtual ~FileDragSession() = default;
  // The files offered, after normalise_drag_paths.
  virtual const std::vector<std::string>& paths() const = 0;
  // True until the drag has ended (after a drop: until the target finished or timed out).
  virtual bool running() const = 0;
  // How it ended; none while it runs.
  virtual std::optional<FileDragEnd> end() const = 0;
  // Waits up to `limit` for the end (tests, shutting down); none when it still runs.
  virtual std::optional<FileDragEnd> wait_for_end(std::chrono::milliseconds limit) const = 0;
};

struct FileDragOptions {
  // Called once on the drag's thread when the drag has ended (end() already answers); it
  // must not block: send on a channel, ask for a repaint.
  std::function<void(const FileDragEnd&)> on_end;
  // How long the pointer grab is retried while another client holds the pointer.
  std::chrono::milliseconds grab_patience{250};
  // How long after the drop the target may take to say it finished.
  std::chrono::milliseconds finish_patience{10'000};
};

// The files to drag, in their order: each made absolute with its symbolic links resolved;
// one that does not resolve or is not a regular file (a folder) is left out.
std::vector<std::string> normalise_drag_paths(const std::vector<std::string>& paths);

// The `text/uri-list` of absolute paths: one "file://" URI per path with every byte but
// the unreserved ones and "/" percent-encoded, each line ended by CR LF.
std::string file_uri_list(const std::vector<std::string>& paths);

// Starts a drag of `paths` (normalised first) from `window`. Returns the session, or null
// when a drag is already running (the request is ignored); errors in this order:
// no_files (nothing left to drag), failed with FILE_DRAG_NO_WINDOW (no window yet),
// unsupported (a window system other than X11), failed with the drag's own reason (no
// connection, the pointer held by another client for longer than grab_patience, the
// selection not taken). Waits until the drag holds the pointer or failed, so the caller
// learns of a failure here; a session that is returned is running or has ended. Call it
// on the thread that runs the window's connection (the GUI thread).
std::expected<std::shared_ptr<const FileDragSession>, FileDragError> drag_files(
    const std::optional<DragSourceWindow>& window, const std::vector<std::string>& paths,
    FileDragOptions options = {});

// True while a drag started by drag_files runs.
bool file_drag_running();

}  // namespace quillmar::platform
