/*
 * Finds known applications through /proc and reads or changes their windows through X11. The
 * listing matches each process's comm against a fixed table and yields the pids that the other
 * methods take. The window methods each open their own X connection, collect the process's windows
 * with windows_of and then query or activate them. Whether a window manager is present decides
 * between its root window properties and messages and plain X requests. No state is kept between
 * calls, so a pid or window may be gone by the next one.
 */
#include "platform/running_apps.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/x11_errors.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;

struct KnownApp {
  std::string_view bundle_id;
  std::string_view process;
};
// The process names are compared with comm for equality. The kernel cuts comm at 15 bytes, so a
// longer name here would never match.
constexpr KnownApp kKnownApps[] = {{"com.cockos.reaper", "reaper"},
                                   {"com.blackmagic-design.DaVinciResolve", "resolve"}};

// A process can exit while it is being looked at; the unreadable file then gives an empty name,
// which matches no table entry.
std::string read_comm(const fs::path& folder) {
  std::ifstream in(folder / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// A connection to the server named by DISPLAY, closed when it goes.
class Connection {
 public:
  // An unset or empty DISPLAY, or a server that cannot be reached, leaves the pointer null, so
  // callers check get() before use. Errors are trapped before any other request because Xlib's
  // default handler exits the process, and another program's window can vanish between two
  // requests.
  Connection() {
    const char* name = std::getenv("DISPLAY");
    if (name != nullptr && *name != '\0') display_ = XOpenDisplay(name);
    if (display_ != nullptr) x11_trap_errors(display_);
  }
  ~Connection() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  // A copy would close the same display twice.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* get() const { return display_; }

 private:
  Display* display_ = nullptr;
};

// Returns an empty vector when the property is absent, has another type or is not in 32-bit
// format. The length limit counts 4-byte units, so at most 65536 values are read.
std::vector<unsigned long> property_values(Display* d, Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1 << 16, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      // Xlib hands over 32-bit items as C longs, 8 bytes each on 64-bit Linux, so reading them as
      // 32-bit integers would give wrong values.
      for (unsigned long i = 0; i < count; ++i) out.push_back(reinterpret_cast<unsigned long*>(data)[i]);
    }
    XFree(data);
  }
  return out;
}

// Empty optional and empty string differ: the first means the property is absent or not 8-bit
// data, the second that it exists without text. window_titles tries its fallback only on the
// first.
std::optional<std::string> property_text(Display* d, Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1 << 16, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (format == 8 && actual != None) out = std::string(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return out;
}

bool has_window_manager(Display* d) {
  return !property_values(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
}

bool viewable(Display* d, Window w) {
  XWindowAttributes attributes{};
  // The call returns 0 for a window that has just been destroyed, which then counts as not
  // viewable.
  return XGetWindowAttributes(d, w, &attributes) != 0 && attributes.map_state == IsViewable;
}

// The process's windows: the window manager's client list, else the root's mapped children.
std::vector<Window> windows_of(Display* d, std::int32_t pid) {
  const Window root = DefaultRootWindow(d);
  std::vector<Window> candidates;
  for (const auto w : property_values(d, root, "_NET_CLIENT_LIST", XA_WINDOW)) candidates.push_back(w);
  // Also taken when a window manager runs but lists no clients.
  if (candidates.empty()) {
    Window root_back = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, root, &root_back, &parent, &children, &count) != 0 && children != nullptr) {
      for (unsigned i = 0; i < count; ++i) {
        if (viewable(d, children[i])) candidates.push_back(children[i]);
      }
      XFree(children);
    }
  }
  std::vector<Window> out;
  for (const auto w : candidates) {
    // Ownership rests on the pid the program itself put on its window; a window without that
    // property belongs to no process here.
    const auto owner = property_values(d, w, "_NET_WM_PID", XA_CARDINAL);
    if (!owner.empty() && static_cast<std::int32_t>(owner.front()) == pid) out.push_back(w);
  }
  return out;
}

// Climbs from w through its parents, because the input focus may sit on a child deep inside an
// application's window. With focus on 30, inside 20, inside 10, the ancestor 10 is found on the
// third pass. Reaching a child of the root without a match ends the search, and 64 steps bound it
// if the tree changes meanwhile.
bool inside(Display* d, Window w, Window ancestor) {
  for (int depth = 0; w != 0 && depth < 64; ++depth) {
    if (w == ancestor) return true;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count) == 0) return false;
    // XQueryTree allocates the child list even though only the parent is wanted.
    if (children != nullptr) XFree(children);
    if (parent == root) return false;
    w = parent;
  }
  return false;
}

class LinuxRunningApps final : public RunningApps {
 public:
  std::vector<RunningApp> running_applications() override {
    std::vector<std::pair<std::int32_t, RunningApp>> found;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      // Only all-digit entries are processes; names such as "self" and "meminfo" are skipped.
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string comm = read_comm(it->path());
      for (const auto& known : kKnownApps) {
        if (comm != known.process) continue;
        RunningApp app;
        app.bundle_id = std::string(known.bundle_id);
        app.pid = static_cast<std::int32_t>(std::strtol(name.c_str(), nullptr, 10));
        std::error_code link_error;
        // Reading this link can be refused, for example for another user's process; the
        // application is still listed, without a path.
        const auto exe = fs::read_symlink(it->path() / "exe", link_error);
        if (!link_error) app.bundle_path = exe.string();
        found.emplace_back(app.pid, std::move(app));
      }
    }
    // Directory order is not guaranteed, so the order by pid is made here.
    std::ranges::sort(found, {}, &std::pair<std::int32_t, RunningApp>::first);
    std::vector<RunningApp> out;
    for (auto& [pid, app] : found) out.push_back(std::move(app));
    return out;
  }

  Result<bool> activate(std::int32_t pid) override {
    Connection c;
    Display* d = c.get();
    if (d == nullptr) return false;
    const auto windows = windows_of(d, pid);
    if (windows.empty()) return false;
    const Window w = windows.front();
    // Errors left by the window search, such as from a window that vanished, must not count
    // against the activation checked at the end.
    x11_clear_error();
    if (has_window_manager(d)) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = w;
      event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;  // asked for by the user's tool, as a pager does
      event.xclient.data.l[1] = CurrentTime;
      // The message goes to the root with these masks so that the window manager receives it, not
      // the window itself.
      XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
      XRaiseWindow(d, w);
      XSetInputFocus(d, w, RevertToParent, CurrentTime);
    }
    // Requests are buffered and their errors arrive later, so the error is read only after the
    // server has handled everything. True means no X error was recorded; a window manager may
    // still decline to switch.
    XSync(d, False);
    return x11_last_error() == 0;
  }

  bool is_active(std::int32_t pid) override {
    Connection c;
    Display* d = c.get();
    if (d == nullptr) return false;
    const auto windows = windows_of(d, pid);
    if (windows.empty()) return false;
    if (has_window_manager(d)) {
      // The root property names a top-level client window, so comparing it with the process's
      // windows is enough; the raw input focus below can be a descendant and needs the climb in
      // inside().
      const auto active = property_values(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
      return !active.empty() && std::ranges::find(windows, static_cast<Window>(active.front())) != windows.end();
    }
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    return std::ranges::any_of(windows, [&](Window w) { return inside(d, focus, w); });
  }

  std::vector<std::string> window_titles(std::int32_t pid) override {
    Connection c;
    Display* d = c.get();
    std::vector<std::string> out;
    if (d == nullptr) return out;
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    for (const auto w : windows_of(d, pid)) {
      // The UTF-8 title is preferred, with the older WM_NAME as fallback. A window with neither
      // adds nothing, so the list can be shorter than the number of windows.
      auto title = property_text(d, w, "_NET_WM_NAME", utf8);
      if (!title) title = property_text(d, w, "WM_NAME", AnyPropertyType);
      if (title) out.push_back(std::move(*title));
    }
    return out;
  }

  std::optional<std::string> open_files_listing(std::int32_t pid) override {
    const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
    std::error_code error;
    fs::directory_iterator it(fds, error);
    // No such process and no permission both end here; a readable process without files still
    // returns its "p" line.
    if (error) return std::nullopt;
    std::string out = "p" + std::to_string(pid) + "\n";
    for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
      std::error_code link_error;
      const auto target = fs::read_symlink(it->path(), link_error);
      // Sockets and pipes have targets like "socket:[123]", which are not absolute paths. For pid
      // 42 with descriptor 7 on /a/b.wav the lines are "p42", "f7" and "n/a/b.wav".
      if (link_error || !target.is_absolute()) continue;
      out += "f" + it->path().filename().string() + "\nn" + target.string() + "\n";
    }
    return out;
  }
};

}  // namespace

// The table entry is the prefix, so "com.cockos.reaper.beta" also gives "reaper". The returned
// view points at a literal and stays valid for the whole run.
std::optional<std::string_view> linux_process_name(std::string_view bundle_id) {
  for (const auto& known : kKnownApps) {
    if (bundle_id.starts_with(known.bundle_id)) return known.process;
  }
  return std::nullopt;
}

std::shared_ptr<RunningApps> linux_running_apps() {
  static const auto apps = std::make_shared<LinuxRunningApps>();
  return apps;
}

}  // namespace quillmar::platform
