#include "tests/journey/support/journey.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/annotations/ui_tree_state.h"
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/base/channel.h"
#include "core/folder_watch/watched_folders.h"
#include "core/import/import_commands.h"
#include "core/import/import_run.h"
#include "core/roots/portable_path_resolver.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/process_utils.h"
#include "core/sqlite/sqlite.h"
#include "tests/support/query_fixture.h"

#include "core/base/png_deflate.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_ZLIB_COMPRESS quillmar::png_deflate::compress_for_stb
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

// Xlib's macros (None, Bool, Status, ...) reach nothing after this file's own code.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace quillmar::testing::journey {
namespace {

using process_utils::ChildProcess;
using process_utils::Command;
using Clock = std::chrono::steady_clock;

const fs::path kProgram = QUILLMAR_JOURNEY_PROGRAM;
const fs::path kBuild = QUILLMAR_JOURNEY_BUILD_DIR;
constexpr auto kPoll = 5ms;

// Where the harness writes (the homes, the pictures, the shader cache): the build folder, or
// QUILLMAR_JOURNEY_WRITE_DIR for a runner that may not write there (a run as another user).
fs::path written_folder() {
  const char* named = std::getenv("QUILLMAR_JOURNEY_WRITE_DIR");
  return named != nullptr && *named != '\0' ? fs::path(named) : kBuild;
}

// Whether the test's environment puts the journeys under a window manager.
bool environment_window_manager() {
  const char* wanted = std::getenv("QUILLMAR_JOURNEY_WINDOW_MANAGER");
  return wanted != nullptr && std::string_view(wanted) == "openbox";
}

// A journey's name for its home and pictures: under the environment's window manager a name
// of its own, so it runs beside the same journey without one.
std::string run_name(std::string_view name) {
  return std::string(name) + (environment_window_manager() ? "-openbox" : "");
}

std::string describe_point(ImVec2 p) {
  std::ostringstream out;
  out << "(" << p.x << ", " << p.y << ")";
  return out.str();
}

// The texts of a frame, shortened for a failure message.
std::string texts_of(const FrameDump& frame) {
  std::string all;
  for (const DrawnText& t : frame.texts) {
    if (all.size() > 1500) {
      all += " | ...";
      break;
    }
    if (!all.empty()) all += " | ";
    all += t.text;
  }
  return all;
}

// Reads a child's output pipes until both end, so it never blocks on a full pipe. It
// reads its own copies of the pipes (the child's handle may close its ends first), and
// stops within a few seconds of finish() even if a process the window started still
// holds them open.
class OutputDrain {
 public:
  OutputDrain(int out_fd, int err_fd)
      : out_fd_(::fcntl(out_fd, F_DUPFD_CLOEXEC, 0)), err_fd_(::fcntl(err_fd, F_DUPFD_CLOEXEC, 0)),
        thread_([this] { drain(); }) {}
  ~OutputDrain() { finish(); }
  void finish() {
    finishing_since_.store(Clock::now().time_since_epoch().count());
    if (thread_.joinable()) thread_.join();
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  void drain() {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int open = (out_fd_ >= 0 ? 1 : 0) + (err_fd_ >= 0 ? 1 : 0);
    char buffer[4096];
    while (open > 0) {
      const auto since = finishing_since_.load();
      if (since != 0 && Clock::now().time_since_epoch().count() - since > std::chrono::nanoseconds(5s).count()) break;
      const int ready = ::poll(fds, 2, 100);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      for (pollfd& fd : fds) {
        if (fd.fd < 0 || fd.revents == 0) continue;
        const ssize_t got = (fd.revents & POLLNVAL) != 0 ? 0 : ::read(fd.fd, buffer, sizeof buffer);
        if (got <= 0) {
          fd.fd = -1;
          --open;
          continue;
        }
        std::lock_guard lock(mutex_);
        text_.append(buffer, static_cast<std::size_t>(got));
      }
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }

  int out_fd_;
  int err_fd_;
  std::atomic<Clock::rep> finishing_since_{0};
  mutable std::mutex mutex_;
  std::string text_;
  std::thread thread_;
};

// Whether the child has ended, without reaping it (ChildProcess::wait does that).
bool has_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid;
}

// The processes whose parent is `pid` (from /proc).
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses, the last ")" ends it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    if (rest >> state >> parent && parent == pid) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// Ends the child if it still runs (SIGTERM, then SIGKILL after the grace, to its own children
// too: a window under `timeout` would otherwise outlive it and hold the output pipes open)
// and reaps it.
int end_child(ChildProcess& child, std::chrono::milliseconds grace) {
  if (!has_ended(child.pid())) {
    ::kill(child.pid(), SIGTERM);
    const auto until = Clock::now() + grace;
    while (!has_ended(child.pid()) && Clock::now() < until) std::this_thread::sleep_for(kPoll);
    if (!has_ended(child.pid())) {
      for (const pid_t grandchild : children_of(child.pid())) ::kill(grandchild, SIGKILL);
      ::kill(child.pid(), SIGKILL);
    }
  }
  auto code = child.wait();
  return code ? *code : -1;
}

// The library of a journey: a query fixture's catalogue copied into the home folder.
void write_library(const fs::path& target, int assets) {
  auto fixture = QueryFixture::create({.asset_count = assets});
  if (!fixture) throw JourneyError("the journey's library could not be made: " + fixture.error());
  auto reader = db::Connection::open((*fixture)->db_path().string(), SQLITE_OPEN_READONLY);
  if (!reader) throw JourneyError("the journey's library could not be read: " + reader.error());
  // A copy through SQLite takes the rows still in the fixture's write-ahead log too. The
  // target is our own build path, quoted as an SQL string.
  std::string quoted = "'";
  for (const char c : target.string()) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  quoted += "'";
  if (auto copied = reader->exec("VACUUM INTO " + quoted); !copied) {
    throw JourneyError("the journey's library could not be written: " + copied.error());
  }
}

// A library file copied with what its write-ahead log still holds.
void copy_library(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) throw JourneyError("the library " + source.string() + " could not be copied: " + ec.message());
  fs::path wal = source;
  wal += "-wal";
  fs::path wal_target = target;
  wal_target += "-wal";
  if (fs::exists(wal, ec)) fs::copy_file(wal, wal_target, fs::copy_options::overwrite_existing, ec);
  if (ec) throw JourneyError("the library's log " + wal.string() + " could not be copied: " + ec.message());
}

}  // namespace

// A tone as 16-bit PCM WAV, every channel the same.
void place_test_bundles(const fs::path& home, std::initializer_list<const char*> names) {
  const fs::path to = home / ".vst3" / "Quillmar Tests";
  fs::create_directories(to);
  for (const char* name : names) {
    fs::copy(kBuild / "test-plugins" / (std::string(name) + ".vst3"), to / (std::string(name) + ".vst3"),
             fs::copy_options::recursive);
  }
}

void write_tone_file(const fs::path& target, const ToneFile& tone) {
  if (tone.sample_rate <= 0 || tone.channels <= 0 || tone.seconds <= 0) {
    throw JourneyError("a journey's tone needs a rate, channels and a length: " + target.string());
  }
  const auto frames = static_cast<std::uint32_t>(std::lround(tone.seconds * tone.sample_rate));
  const auto channels = static_cast<std::uint16_t>(tone.channels);
  const auto rate = static_cast<std::uint32_t>(tone.sample_rate);
  const std::uint32_t data_bytes = frames * channels * 2;
  std::string bytes;
  auto u32 = [&bytes](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&bytes](std::uint16_t v) {
    bytes += static_cast<char>(v & 0xFF);
    bytes += static_cast<char>(v >> 8);
  };
  bytes += "RIFF";
  u32(36 + data_bytes);
  bytes += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  bytes += "data";
  u32(data_bytes);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double value = tone.amplitude * std::sin(2 * M_PI * tone.frequency * i / tone.sample_rate);
    const auto sample = static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767));
    for (int c = 0; c < channels; ++c) u16(static_cast<std::uint16_t>(sample));
  }
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw JourneyError("could not write the journey's sound " + target.string());
}

namespace {

// Imports the folder into the library through the core's import command, with the roots
// kept where the window keeps them (its support folder under the journey's home).
void import_folder(const fs::path& library, const fs::path& home, const fs::path& folder, bool watch, std::size_t expected) {
  auto db = db::AppDb::open_at(library);
  if (!db) throw JourneyError("the journey's library could not be opened for the import: " + db.error());
  if (auto enabled = db::set_folder_watch_enabled(**db, watch); !enabled) {
    throw JourneyError("the journey's library could not switch folder watching: " + enabled.error());
  }
  auto resolver = portable_paths::PortablePathResolver::open_at(home / ".local/share/quillmar" /
                                                                portable_paths::ROOT_BINDINGS_DIR_NAME /
                                                                portable_paths::ROOT_BINDINGS_FILE_NAME);
  if (!resolver) throw JourneyError("the journey's root bindings could not be opened: " + resolver.error());
  auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
  const app_runtime::AppHandle app = app_runtime::AppHandle::builder()
                                         .event_sink(std::move(sender))
                                         .manage(*db)
                                         .manage(std::make_shared<ImportControl>())
                                         .manage(std::move(*resolver))
                                         .build();
  const ImportCommandResultDto result = import_commands::import_audio_paths({folder.string()}, app);
  if (!result.started || result.summary.imported != expected) {
    throw JourneyError("the journey's import of " + folder.string() + " took " + std::to_string(result.summary.imported) +
                       " of " + std::to_string(expected) + " sounds (" + std::to_string(result.summary.failed) +
                       " failed)");
  }
}

}  // namespace

// ---- targets ----

Target Target::label(std::string text) {
  Target t;
  t.kind_ = Kind::label;
  t.text_ = std::move(text);
  return t;
}

Target Target::icon(std::string name) {
  Target t;
  t.kind_ = Kind::icon;
  t.text_ = std::move(name);
  return t;
}

Target Target::id(ImGuiID id) {
  Target t;
  t.kind_ = Kind::id;
  t.id_ = id;
  return t;
}

Target Target::in_window(std::string name_prefix) && {
  window_prefix_ = std::move(name_prefix);
  return std::move(*this);
}

Target Target::aim(float x_fraction, float y_fraction) && {
  aim_ = ImVec2(x_fraction, y_fraction);
  return std::move(*this);
}

std::string Target::describe() const {
  std::string what;
  switch (kind_) {
    case Kind::label: what = "\"" + text_ + "\""; break;
    case Kind::icon: what = "the icon \"" + text_ + "\""; break;
    case Kind::id: what = "the item " + std::to_string(id_); break;
  }
  if (!window_prefix_.empty()) what += " in the window \"" + window_prefix_ + "\"";
  return what;
}

const DrawnItem* Target::item_on(const FrameDump& frame) const {
  const DrawnItem* best = nullptr;
  int best_depth = -1;
  float best_area = 0;
  for (const DrawnItem& item : frame.items) {
    if (!item.window.starts_with(window_prefix_)) continue;
    const bool match =
        kind_ == Kind::label ? item.label == text_
        : kind_ == Kind::icon ? std::find(item.icons.begin(), item.icons.end(), text_) != item.icons.end()
                              : item.id == id_;
    if (!match) continue;
    const int depth = frame.depth_of(item.window);
    const float area = item.rect.width() * item.rect.height();
    if (best == nullptr || depth > best_depth || (depth == best_depth && area < best_area)) {
      best = &item;
      best_depth = depth;
      best_area = area;
    }
  }
  return best;
}

std::optional<ImVec2> Target::point_on(const FrameDump& frame) const {
  auto aimed = [this](const Rect& r) { return ImVec2(r.min.x + r.width() * aim_.x, r.min.y + r.height() * aim_.y); };
  if (const DrawnItem* item = item_on(frame)) return aimed(item->visible.empty() ? item->rect : item->visible);
  // A text or an icon outside any item, in the frontmost window under it; they are in
  // drawing order, so the last one is on top.
  // A text of a window that another covers there is not one the pointer can reach.
  auto in_window = [&](const Rect& r, std::string_view own = {}) {
    for (auto w = frame.windows.rbegin(); w != frame.windows.rend(); ++w) {
      if (w->rect.contains(r.centre())) return (own.empty() || w->name == own) && w->name.starts_with(window_prefix_);
    }
    return window_prefix_.empty();
  };
  if (kind_ == Kind::label) {
    for (auto it = frame.texts.rbegin(); it != frame.texts.rend(); ++it) {
      if (it->text == text_ && in_window(it->bounds, it->window)) return aimed(it->bounds);
    }
  }
  if (kind_ == Kind::icon) {
    for (auto it = frame.images.rbegin(); it != frame.images.rend(); ++it) {
      if (it->name == text_ && in_window(it->rect)) return aimed(it->rect);
    }
  }
  return std::nullopt;
}

// ---- the processes ----

struct Journey::Processes {
  std::optional<ChildProcess> xvfb;
  std::string display_name;
  Display* display = nullptr;
  std::optional<ChildProcess> window;
  std::unique_ptr<OutputDrain> output;
  std::optional<ChildProcess> window_manager;
  Window x_window = 0;
  std::vector<int> spare_keycodes;  // key codes without symbols, bound to characters for a burst

  ~Processes() {
    if (window) end_child(*window, 5s);
    if (output) output->finish();
    if (window_manager) end_child(*window_manager, 5s);
    if (display != nullptr) XCloseDisplay(display);
    if (xvfb) end_child(*xvfb, 5s);
  }

  void start_x_server() {
    Command command("Xvfb");
    // The server takes the first free display number and writes it to standard output.
    // -terminate: it ends once its last client has gone, so a test process that is killed
    // leaves no server behind (the window's own time limit ends the window).
    command.args({"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-terminate"});
    auto started = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Pipe,
                                        process_utils::Stdio::Null);
    if (!started) throw JourneyError("Xvfb did not start: " + started.error());
    xvfb.emplace(std::move(*started));
    std::string number;
    const auto until = Clock::now() + 30s;
    while (number.find('\n') == std::string::npos) {
      pollfd fd{xvfb->stdout_fd(), POLLIN, 0};
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
      if (left <= 0 || ::poll(&fd, 1, left) <= 0) throw JourneyError("Xvfb did not tell its display number within 30 s");
      char buffer[32];
      const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
      if (got <= 0) throw JourneyError("Xvfb ended before it told its display number (run `Xvfb -displayfd 1` to see why)");
      number.append(buffer, static_cast<std::size_t>(got));
    }
    display_name = ":" + number.substr(0, number.find('\n'));
    // A request about a window that has just gone is answered with an error, which Xlib's
    // own handler would answer by ending the test process; the calls check their results.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) throw JourneyError("could not connect to Xvfb at " + display_name);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
      throw JourneyError("Xvfb at " + display_name + " has no XTest extension");
    }
  }

  // The window's top-level X window: the largest viewable window that carries a process id
  // (the server is the journey's own, so every client window is the program's), a child of
  // the root or, under a window manager, of the frame it put around the window.
  Window find_window() const {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Window found = 0;
    long found_area = 0;
    std::vector<Window> below_root = child_windows(DefaultRootWindow(display));
    for (const Window frame : std::vector<Window>(below_root)) {
      for (const Window inner : child_windows(frame)) {
        below_root.push_back(inner);
        for (const Window client : child_windows(inner)) below_root.push_back(client);
      }
    }
    for (const Window candidate : below_root) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, candidate, &attributes) || attributes.map_state != IsViewable) continue;
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, candidate, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success &&
          data != nullptr) {
        const long area = static_cast<long>(attributes.width) * attributes.height;
        if (format == 32 && items == 1 && area > found_area) {
          found = candidate;
          found_area = area;
        }
        XFree(data);
      }
    }
    return found;
  }

  std::vector<Window> child_windows(Window of) const {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (!XQueryTree(display, of, &root_return, &parent, &children, &count)) return out;
    out.assign(children, children + count);
    if (children != nullptr) XFree(children);
    return out;
  }

  // Whether the window is mapped (not minimised, not hidden), and whether a window manager
  // has framed it (its parent is no longer the root).
  bool viewable() const {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, x_window, &attributes) && attributes.map_state == IsViewable;
  }
  bool framed() const {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, x_window, &root_return, &parent, &children, &count)) return false;
    if (children != nullptr) XFree(children);
    return parent != 0 && parent != DefaultRootWindow(display);
  }

  // openbox on the server, with its system configuration but for the animation of a
  // minimise and a restore (the window would be seen on its way), from a folder of the
  // journey's own; with `replace` it takes over from the one running, which ends.
  void spawn_window_manager(const fs::path& home, bool replace) {
    const fs::path config = home / ".config/openbox/rc.xml";
    if (!fs::exists(config)) {
      std::ifstream in("/etc/xdg/openbox/rc.xml");
      std::stringstream text;
      text << in.rdbuf();
      std::string rc = text.str();
      const std::string animated = "<animateIconify>yes</animateIconify>";
      if (const auto at = rc.find(animated); at != std::string::npos) {
        rc.replace(at, animated.size(), "<animateIconify>no</animateIconify>");
      }
      fs::create_directories(config.parent_path());
      std::ofstream(config) << rc;
    }
    Command command("openbox");
    command.args({"--config-file", config.string()});
    if (replace) command.args({"--replace"});
    command.env("DISPLAY", display_name);
    command.env("HOME", home.string());
    command.env("XDG_CONFIG_HOME", (home / ".config").string());
    command.env("XDG_CACHE_HOME", (home / ".cache").string());
    command.env_remove("DBUS_SESSION_BUS_ADDRESS");
    auto started = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Null,
                                        process_utils::Stdio::Null);
    if (!started) throw JourneyError("openbox did not start: " + started.error());
    window_manager.emplace(std::move(*started));
  }

  // A window manager says it runs with its check window on the root (EWMH).
  bool window_manager_ready() const {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool there = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &items, &after, &data) == Success &&
                       data != nullptr && items == 1;
    if (data != nullptr) XFree(data);
    return there;
  }

  // A request to the window manager about the window, sent to the root as EWMH and ICCCM say.
  void ask_window_manager(const char* message, std::array<long, 5> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = x_window;
    event.xclient.message_type = XInternAtom(display, message, False);
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
  }

  // The window's top left on the root window, and its size.
  // (The window found at the start may be one SDL replaced while it set up; the largest
  // window of the program is then looked up again.)
  std::pair<ImVec2, ImVec2> placement() {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, x_window, &attributes)) {
      const Window again = find_window();
      if (again == 0 || !XGetWindowAttributes(display, again, &attributes)) {
        throw JourneyError("the window is gone from the X server");
      }
      x_window = again;
    }
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, x_window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {ImVec2(static_cast<float>(x), static_cast<float>(y)),
            ImVec2(static_cast<float>(attributes.width), static_cast<float>(attributes.height))};
  }

  unsigned keycode_of(const char* name) const {
    const KeySym sym = XStringToKeysym(name);
    if (sym == NoSymbol) throw JourneyError(std::string("no X key is named \"") + name + "\"");
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) throw JourneyError(std::string("the X server's keyboard has no key \"") + name + "\"");
    return code;
  }

  // A key code that types the character, and whether Shift is needed for it.
  // The key code that types the character, and whether Shift goes with it. A character the
  // keyboard has no key for is bound to a key code without symbols of its own (on both
  // levels): each distinct character of one burst to a code of its own, so a burst never
  // rebinds a code whose press the window has not read yet; `spare_used` counts the codes
  // bound since the window last caught up, none when the spare codes are all bound.
  std::optional<std::pair<unsigned, bool>> keycode_for(char32_t character, std::size_t& spare_used) {
    const KeySym sym = character < 0x100 ? static_cast<KeySym>(character) : 0x01000000 + static_cast<KeySym>(character);
    if (const KeyCode code = XKeysymToKeycode(display, sym); code != 0) {
      if (XkbKeycodeToKeysym(display, code, 0, 0) == sym) return std::pair{static_cast<unsigned>(code), false};
      if (XkbKeycodeToKeysym(display, code, 0, 1) == sym) return std::pair{static_cast<unsigned>(code), true};
    }
    if (spare_keycodes.empty()) {
      int low = 0, high = 0;
      XDisplayKeycodes(display, &low, &high);
      int per = 0;
      KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per);
      for (int code = high; code >= low; --code) {
        bool empty = true;
        for (int k = 0; k < per; ++k) empty = empty && map[(code - low) * per + k] == NoSymbol;
        if (empty) spare_keycodes.push_back(code);
      }
      XFree(map);
      if (spare_keycodes.empty()) throw JourneyError("the X server's keyboard has no free key code to type with");
    }
    if (spare_used == spare_keycodes.size()) return std::nullopt;
    const int code = spare_keycodes[spare_used++];
    KeySym both[2] = {sym, sym};
    XChangeKeyboardMapping(display, code, 2, both, 1);
    return std::pair{static_cast<unsigned>(code), false};
  }
};

// ---- a PulseAudio server of the journey's own ----

struct PulseAudioServer::Process {
  std::optional<ChildProcess> child;
  ~Process() {
    if (child) end_child(*child, 5s);
  }
};

bool PulseAudioServer::available() {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && ::access((fs::path(folder) / "pulseaudio").c_str(), X_OK) == 0) return true;
  }
  return false;
}

PulseAudioServer::PulseAudioServer(std::string name, int sample_rate, std::chrono::seconds exit_idle)
    : folder_(Journey::home_of(name)), process_(std::make_unique<Process>()) {
  std::error_code ec;
  fs::remove_all(folder_, ec);
  for (const char* sub : {"home/.config", "run"}) fs::create_directories(folder_ / sub);
  // The runtime folder is private, as the server requires of its socket's folder.
  fs::permissions(folder_ / "run", fs::perms::owner_all, ec);
  // A client that finds no server there gives up instead of starting one of its own.
  std::ofstream(folder_ / "client.conf") << "autospawn = no\n";
  Command command("pulseaudio");
  command.args({"-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=" + std::to_string(exit_idle.count()),
                "--disallow-module-loading=no", "--log-level=debug", "--log-time=1",
                "--log-target=file:" + log().string(),
                "--load=module-null-sink sink_name=quillmar_null rate=" + std::to_string(sample_rate) +
                    " channels=2 format=float32le",
                "--load=module-native-protocol-unix auth-anonymous=1 socket=" + (folder_ / "run/native").string()});
  command.env("HOME", (folder_ / "home").string());
  command.env("XDG_CONFIG_HOME", (folder_ / "home/.config").string());
  command.env("XDG_RUNTIME_DIR", (folder_ / "run").string());
  command.env_remove("PULSE_SERVER");
  command.env_remove("DBUS_SESSION_BUS_ADDRESS");
  auto started = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Null,
                                      process_utils::Stdio::Null);
  if (!started) throw JourneyError("pulseaudio did not start: " + started.error());
  process_->child.emplace(std::move(*started));
  const auto until = Clock::now() + 10s;
  while (!fs::exists(folder_ / "run/native", ec)) {
    if (has_ended(process_->child->pid())) throw JourneyError("pulseaudio ended at its start; its log: " + log().string());
    if (Clock::now() > until) throw JourneyError("pulseaudio made no socket within 10 s; its log: " + log().string());
    std::this_thread::sleep_for(kPoll);
  }
}

PulseAudioServer::~PulseAudioServer() = default;

std::vector<std::pair<std::string, std::string>> PulseAudioServer::client_env() const {
  return {{"PULSE_SERVER", "unix:" + (folder_ / "run/native").string()},
          {"PULSE_CLIENTCONFIG", (folder_ / "client.conf").string()}};
}

std::size_t PulseAudioServer::underruns() const {
  std::ifstream in(log());
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.find("Implicit underrun") != std::string::npos ? 1 : 0;
  return count;
}

// ---- the journey ----

// Says on stderr, once, which step a journey has been in for more than three minutes (ctest
// ends a journey after five without a word of where it was).
struct Journey::Watchdog {
  explicit Watchdog(std::string name) : name_(std::move(name)), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void doing(std::string step) {
    std::lock_guard lock(mutex_);
    step_ = std::move(step);
    since_ = Clock::now();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    bool said = false;
    while (!wake_.wait_for(lock, 1s, [this] { return stop_; })) {
      if (!said && Clock::now() - since_ > 180s) {
        std::fprintf(stderr, "[journey] %s: still in \"%s\" after 180 s\n", name_.c_str(), step_.c_str());
        said = true;
      }
    }
  }
  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string step_ = "making the home";
  Clock::time_point since_ = Clock::now();
  bool stop_ = false;
  std::thread thread_;
};

void Journey::doing(std::string step) { watchdog_->doing(std::move(step)); }

Journey::Journey(JourneyOptions options)
    : options_(std::move(options)), watchdog_(std::make_unique<Watchdog>(options_.name)) {
  if (options_.name.empty()) throw JourneyError("a journey needs a name");
  if (options_.shared_home) {
    if (options_.library_assets != 0 || options_.library_file || options_.import_sounds || !options_.sounds.empty()) {
      throw JourneyError("a journey on another's home makes no library or sounds of its own");
    }
    home_ = *options_.shared_home;
    dump_path_ = options_.frame_dump_file.value_or(home_ / ("frame-" + options_.name + ".json"));
    if (options_.prepare) options_.prepare(home_);
    return;
  }
  home_ = home_of(options_.name);
  std::error_code ec;
  fs::remove_all(home_, ec);
  for (const char* folder : {".local/share", ".config", ".local/state", ".cache"}) fs::create_directories(home_ / folder);
  dump_path_ = options_.frame_dump_file.value_or(home_ / "frame.json");
  if (options_.library_file) {
    library_ = home_ / "library.db";
    copy_library(*options_.library_file, library_);
  } else if (options_.library_assets > 0) {
    library_ = home_ / "library.db";
    write_library(library_, options_.library_assets);
  }
  for (const ToneFile& tone : options_.sounds) write_tone_file(sounds_folder() / tone.path, tone);
  if (options_.prepare) options_.prepare(home_);
  if (options_.import_sounds) {
    if (options_.sounds.empty()) throw JourneyError("a journey that imports its sounds needs sounds");
    if (library_.empty()) library_ = home_ / "library.db";
    // Every file below the folder is a sound: the options' and those `prepare` added.
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(sounds_folder())) files += entry.is_regular_file() ? 1 : 0;
    import_folder(library_, home_, sounds_folder(), options_.watch_sounds, files);
  }
}

Journey::~Journey() {
  doing("ending the window and the X server");
  processes_.reset();
}

fs::path Journey::home_of(std::string_view name) { return written_folder() / "journey-homes" / run_name(name); }

fs::path Journey::beside_home(std::string_view name, std::string_view suffix) {
  return home_of(name).string() + "-" + std::string(suffix);
}

void Journey::remember(std::string_view key, std::string_view json) {
  if (library_.empty()) throw JourneyError("this journey has no library to remember values in");
  auto db = db::AppDb::open_at(library_);
  if (!db) throw JourneyError("the library could not be opened: " + db.error());
  if (auto saved = db::set_ui_tree_state(**db, key, json); !saved) {
    throw JourneyError("the library could not keep " + std::string(key) + ": " + saved.error());
  }
}

std::optional<std::string> Journey::remembered(std::string_view key) const {
  if (library_.empty()) throw JourneyError("this journey has no library");
  auto db = db::AppDb::open_at(library_);
  if (!db) throw JourneyError("the library could not be opened: " + db.error());
  auto value = db::get_ui_tree_state(**db, key);
  if (!value) throw JourneyError("the library could not read " + std::string(key) + ": " + value.error());
  return *value;
}

void Journey::start() {
  start_display();
  launch_window();
  wait_for_first_frame();
}

void Journey::start_display() {
  if (processes_) throw JourneyError("the journey has started already");
  // A window started again counts its frames from 1: the last one's frames are no guide.
  frame_.reset();
  std::error_code ec;
  fs::remove(dump_path_, ec);
  if (starts_++ == 0 && !options_.language.empty() && !options_.shared_home) {
    // The interface language follows the user, not the library: the window reads it from
    // the user's configuration before the library's copy, so the library stays untouched.
    const fs::path file = home_ / ".config/quillmar/user_settings.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << nlohmann::json{{"language", options_.language}}.dump(2) << "\n";
  }
  processes_ = std::make_unique<Processes>();
  Processes& p = *processes_;
  // Each phase of the start said on stderr, so that a start stuck in one is found in the log.
  std::fprintf(stderr, "[journey] %s: starting Xvfb\n", options_.name.c_str());
  doing("starting Xvfb");
  p.start_x_server();
  doing("starting the window");
  std::fprintf(stderr, "[journey] %s: Xvfb %s is up\n", options_.name.c_str(), p.display_name.c_str());
  if (options_.window_manager.value_or(environment_window_manager())) {
    doing("starting the window manager");
    p.spawn_window_manager(home_, false);
    const auto until = Clock::now() + 30s;
    while (!p.window_manager_ready()) {
      if (has_ended(p.window_manager->pid())) throw JourneyError("openbox ended at its start on " + p.display_name);
      if (Clock::now() > until) throw JourneyError("openbox did not come up within 30 s on " + p.display_name);
      std::this_thread::sleep_for(kPoll);
    }
    doing("starting the window");
  }
}

void Journey::launch_window() {
  if (!processes_ || processes_->window) throw JourneyError("launch_window() comes once after start_display()");
  Processes& p = *processes_;
  // Under a time limit, so that a window whose test was killed does not stay for ever.
  Command command("timeout");
  command.args({"--kill-after=5", std::to_string(options_.lifetime.count()),
                options_.program.value_or(kProgram).string()});
  command.args(options_.args);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"DISPLAY", p.display_name},
      {"HOME", home_.string()},
      {"XDG_DATA_HOME", (home_ / ".local/share").string()},
      {"XDG_CONFIG_HOME", (home_ / ".config").string()},
      {"XDG_STATE_HOME", (home_ / ".local/state").string()},
      {"XDG_CACHE_HOME", (home_ / ".cache").string()},
      {"LANG", "en_US.UTF-8"},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
      // The software renderer's compiled shaders kept for the next window (each journey has a
      // fresh home): compiling them again was a sixth of each start.
      {"MESA_SHADER_CACHE_DIR", (written_folder() / "mesa-shader-cache").string()},
      {"SDL_AUDIODRIVER", options_.audio_driver},
      {"QUILLMAR_TEST_FRAME_DUMP", dump_path_.string()},
      // The scan finds the bundles place_test_bundles put in the home, and none of the
      // machine's own plug-ins (a picker that lists those opens on their group).
      {"QUILLMAR_VST3_PATH", (home_ / ".vst3").string()},
  };
  for (const auto& [name, value] : env) command.env(name, value);
  command.env_remove("WAYLAND_DISPLAY");
  // Nothing of the runner's desktop session: its bus would reach the user's file manager,
  // its sound server the user's speakers (a journey names its own in its env).
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "PULSE_CLIENTCONFIG", "XDG_RUNTIME_DIR"}) {
    command.env_remove(name);
  }
  // The window takes its first language from these before LANG: the runner's own must not
  // choose it (a journey sets them in its env when it means to).
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) command.env_remove(name);
  if (!library_.empty()) command.env("QUILLMAR_DB_PATH", library_.string());
  if (options_.disk_audio_file) command.env("SDL_DISKAUDIOFILE", options_.disk_audio_file->string());
  for (const auto& [name, value] : options_.env) command.env(name, value);
  auto started = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Pipe,
                                      process_utils::Stdio::Pipe);
  if (!started) throw JourneyError("Quillmar did not start: " + started.error());
  p.window.emplace(std::move(*started));
  p.output = std::make_unique<OutputDrain>(p.window->stdout_fd(), p.window->stderr_fd());
  std::fprintf(stderr, "[journey] %s: the window started (process %d)\n", options_.name.c_str(), p.window->pid());
}

void Journey::wait_for_first_frame() {
  if (!processes_ || !processes_->window) throw JourneyError("wait_for_first_frame() comes after launch_window()");
  Processes& p = *processes_;
  if (read_newer(options_.start_timeout) == nullptr) {
    fail("the window drew no frame within " + std::to_string(options_.start_timeout.count() / 1000) + " s");
  }
  const auto until = Clock::now() + options_.start_timeout;
  while ((p.x_window = p.find_window()) == 0) {
    if (Clock::now() > until) fail("the window drew a frame but is not on the X server");
    std::this_thread::sleep_for(kPoll);
  }
  // Keys go to the window, as they would once the user clicks into it.
  XSetInputFocus(p.display, p.x_window, RevertToParent, CurrentTime);
  XSync(p.display, False);
}

const FrameDump& Journey::frame() const {
  if (!frame_) throw JourneyError("the journey has no frame yet: start() it first");
  return *frame_;
}

void Journey::fail(const std::string& what) {
  std::string message = "journey \"" + options_.name + "\": " + what;
  if (frame_) message += "\n  the last frame (" + std::to_string(frame_->frame) + ") showed: " + texts_of(*frame_);
  if (processes_ && processes_->x_window != 0) {
    try {
      message += "\n  screenshot: " + screenshot("failed").string();
    } catch (const JourneyError&) {
    }
  }
  if (processes_ && processes_->output) {
    std::string out = processes_->output->text();
    if (out.size() > 3000) out = "..." + out.substr(out.size() - 3000);
    message += "\n  the window's output:\n" + out;
  }
  throw JourneyError(message);
}

namespace {

// The whole dump in one read: the window replaces the file by a rename, so the one opened
// is whole; `size` is what stat saw, a guess for the buffer, not a limit.
std::string read_dump(const fs::path& path, std::size_t size) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  text.resize(size + 1);
  std::size_t have = 0;
  while (true) {
    if (have == text.size()) text.resize(text.size() * 2);
    const ssize_t got = ::read(fd, text.data() + have, text.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  ::close(fd);
  text.resize(have);
  return text;
}

}  // namespace

// Waits for a dump newer than the last one read (the file is replaced whole each frame);
// null when none came within the timeout.
const FrameDump* Journey::read_newer(std::chrono::milliseconds timeout) {
  if (!processes_ || !processes_->window) throw JourneyError("the journey has not started");
  const auto until = Clock::now() + timeout;
  struct stat last{};
  bool seen = false;
  while (true) {
    struct stat now{};
    if (::stat(dump_path_.c_str(), &now) == 0 &&
        (!seen || now.st_ino != last.st_ino || now.st_mtim.tv_nsec != last.st_mtim.tv_nsec ||
         now.st_mtim.tv_sec != last.st_mtim.tv_sec || now.st_size != last.st_size)) {
      last = now;
      seen = true;
      auto parsed = parse_frame_dump(read_dump(dump_path_, static_cast<std::size_t>(now.st_size)));
      if (!parsed) fail("the frame dump could not be read: " + parsed.error());
      if (!frame_ || parsed->frame > frame_->frame) {
        frame_ = std::move(*parsed);
        if (options_.on_frame) options_.on_frame(*frame_);
        return &*frame_;
      }
    }
    if (has_ended(processes_->window->pid())) fail("the window ended");
    if (Clock::now() > until) return nullptr;
    std::this_thread::sleep_for(options_.poll);
  }
}

const FrameDump* Journey::try_wait_until(const std::function<bool(const FrameDump&)>& condition,
                                         std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  if (frame_ && condition(*frame_)) return &*frame_;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    const FrameDump* newer = left.count() > 0 ? read_newer(left) : nullptr;
    if (newer == nullptr || condition(*newer)) return newer;
  }
}

const FrameDump& Journey::wait_until(std::string_view what, const std::function<bool(const FrameDump&)>& condition,
                                     std::chrono::milliseconds timeout) {
  doing("waiting for " + std::string(what));
  if (const FrameDump* met = try_wait_until(condition, timeout)) return *met;
  fail("waited " + std::to_string(timeout.count() / 1000.0).substr(0, 4) + " s for " + std::string(what));
}

const FrameDump& Journey::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_until("the text \"" + std::string(text) + "\"",
                    [&](const FrameDump& f) { return f.text(text) != nullptr; }, timeout);
}

const FrameDump& Journey::wait_for_text_gone(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_until("the text \"" + std::string(text) + "\" to go",
                    [&](const FrameDump& f) { return f.text(text) == nullptr; }, timeout);
}

const FrameDump& Journey::wait_for(const Target& target, std::chrono::milliseconds timeout) {
  return wait_until(target.describe(), [&](const FrameDump& f) { return target.point_on(f).has_value(); }, timeout);
}

// ---- input ----

ImVec2 Journey::point_of(const Target& target) {
  const FrameDump& f = wait_for(target);
  return *target.point_on(f);
}

void Journey::pointer_to(ImVec2 at) {
  Processes& p = *processes_;
  const auto [origin, size] = p.placement();
  if (at.x < 0 || at.y < 0 || at.x >= size.x || at.y >= size.y) {
    fail("the point " + describe_point(at) + " is outside the window of " + describe_point(size));
  }
  const int x = static_cast<int>(std::floor(origin.x + at.x));
  const int y = static_cast<int>(std::floor(origin.y + at.y));
  const ImVec2 seen(static_cast<float>(x) - origin.x, static_cast<float>(y) - origin.y);
  auto there = [seen](const FrameDump& f) { return std::fabs(f.mouse.x - seen.x) < 0.5f && std::fabs(f.mouse.y - seen.y) < 0.5f; };
  if (frame_ && there(*frame_)) return;
  XTestFakeMotionEvent(p.display, -1, x, y, CurrentTime);
  XSync(p.display, False);
  wait_until("the pointer at " + describe_point(seen), there);
}

void Journey::button(int button, bool down) {
  Processes& p = *processes_;
  // X numbers the buttons left, middle, right; ImGui left, right, middle.
  const int imgui = button == 1 ? 0 : button == 2 ? 2 : button == 3 ? 1 : -1;
  if (imgui < 0) throw JourneyError("only buttons 1 to 3 are pressed; the wheel is wheel()");
  const auto& counts = down ? frame().input.presses : frame().input.releases;
  const std::uint64_t before = counts[static_cast<std::size_t>(imgui)];
  XTestFakeButtonEvent(p.display, static_cast<unsigned>(button), down ? True : False, CurrentTime);
  XSync(p.display, False);
  (down ? input_sent_at_ : release_sent_at_) = Clock::now();
  const std::string what = std::string("the window to see button ") + std::to_string(button) + (down ? " go down" : " come up") +
                           " at " + describe_point(frame().mouse) +
                           (down ? " (a press the window never sees was taken before it: the window's drag strip "
                                   "over the top of the toolbar hands presses to the window system)"
                                 : "");
  wait_until(what, [&](const FrameDump& f) {
    return (down ? f.input.presses : f.input.releases)[static_cast<std::size_t>(imgui)] > before;
  }, 10s);
}

void Journey::move(const Target& target) { pointer_to(point_of(target)); }
void Journey::move(ImVec2 at) { pointer_to(at); }

void Journey::click(const Target& target, int button_number, unsigned modifiers) {
  click(point_of(target), button_number, modifiers);
}

namespace {

// The key codes of the modifiers, Ctrl, Shift, Alt, Super in this order.
template <typename KeycodeOf>
std::vector<unsigned> modifier_codes(unsigned modifiers, KeycodeOf keycode_of) {
  std::vector<unsigned> codes;
  for (const auto& [bit, name] : {std::pair{kCtrl, "Control_L"}, std::pair{kShift, "Shift_L"}, std::pair{kAlt, "Alt_L"},
                                  std::pair{kSuper, "Super_L"}}) {
    if (modifiers & bit) codes.push_back(keycode_of(name));
  }
  return codes;
}

}  // namespace

void Journey::click(ImVec2 at, int button_number, unsigned modifiers) {
  pointer_to(at);
  Processes& p = *processes_;
  const std::vector<unsigned> held = modifier_codes(modifiers, [&](const char* name) { return p.keycode_of(name); });
  for (unsigned code : held) XTestFakeKeyEvent(p.display, code, True, CurrentTime);
  button(button_number, true);
  button(button_number, false);
  for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(p.display, *it, False, CurrentTime);
  XSync(p.display, False);
}

void Journey::hold(unsigned modifiers, bool down) {
  Processes& p = *processes_;
  std::vector<unsigned> codes = modifier_codes(modifiers, [&](const char* name) { return p.keycode_of(name); });
  if (!down) std::reverse(codes.begin(), codes.end());
  for (unsigned code : codes) XTestFakeKeyEvent(p.display, code, down ? True : False, CurrentTime);
  XSync(p.display, False);
}

void Journey::quick_click(ImVec2 at, int button_number) {
  pointer_to(at);
  Processes& p = *processes_;
  const int imgui = button_number == 1 ? 0 : button_number == 2 ? 2 : button_number == 3 ? 1 : -1;
  if (imgui < 0) throw JourneyError("only buttons 1 to 3 are pressed; the wheel is wheel()");
  const std::uint64_t before = frame().input.releases[static_cast<std::size_t>(imgui)];
  XTestFakeButtonEvent(p.display, static_cast<unsigned>(button_number), True, CurrentTime);
  XTestFakeButtonEvent(p.display, static_cast<unsigned>(button_number), False, CurrentTime);
  XSync(p.display, False);
  input_sent_at_ = release_sent_at_ = Clock::now();
  wait_until("the window to see button " + std::to_string(button_number) + " click at " + describe_point(frame().mouse),
             [&](const FrameDump& f) { return f.input.releases[static_cast<std::size_t>(imgui)] > before; }, 10s);
}

void Journey::double_click(const Target& target) { double_click(point_of(target)); }

void Journey::double_click(ImVec2 at) {
  pointer_to(at);
  // Both clicks in one burst, as a hand's double click reaches a busy window: the window
  // hands them to its toolkit a frame apiece at once, so the time between them is one of its
  // frames. Sent a step at a time, each waiting for the harness to read a frame, the clicks
  // lay four reads apart, which on a loaded machine outlast the toolkit's double-click time.
  Processes& p = *processes_;
  const std::uint64_t before = frame().input.releases[0];
  for (int i = 0; i < 2; ++i) {
    XTestFakeButtonEvent(p.display, 1, True, CurrentTime);
    XTestFakeButtonEvent(p.display, 1, False, CurrentTime);
  }
  XSync(p.display, False);
  input_sent_at_ = release_sent_at_ = Clock::now();
  wait_until("the window to see both clicks of a double click at " + describe_point(frame().mouse),
             [&](const FrameDump& f) { return f.input.releases[0] >= before + 2; }, 10s);
}

void Journey::xdotool_click(ImVec2 at, int times, std::chrono::milliseconds delay) {
  pointer_to(at);
  Processes& p = *processes_;
  const std::uint64_t before = frame().input.releases[0];
  for (int i = 0; i < times; ++i) {
    if (i > 0) std::this_thread::sleep_for(delay);
    XTestFakeButtonEvent(p.display, 1, True, CurrentTime);
    XSync(p.display, False);
    input_sent_at_ = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
    XTestFakeButtonEvent(p.display, 1, False, CurrentTime);
    XSync(p.display, False);
  }
  release_sent_at_ = Clock::now();
  wait_until("the window to see " + std::to_string(times) + " clicks at " + describe_point(frame().mouse),
             [&](const FrameDump& f) { return f.input.releases[0] >= before + static_cast<std::uint64_t>(times); }, 10s);
}

void Journey::double_click_to_open(const Target& target, const Target& opened) {
  const auto shows_opened = [&](const FrameDump& f) { return opened.point_on(f).has_value(); };
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0 && (!frame_ || !target.point_on(*frame_))) break;
    double_click(target);
    if (try_wait_until(shows_opened, 5s) != nullptr) return;
  }
  wait_for(opened);
}

void Journey::press(ImVec2 at, int button_number) {
  pointer_to(at);
  button(button_number, true);
}

void Journey::release(ImVec2 at, int button_number) {
  pointer_to(at);
  button(button_number, false);
}

const std::string& Journey::display_name() const { return processes_->display_name; }

void Journey::screen_pointer_to(int x, int y) {
  XTestFakeMotionEvent(processes_->display, -1, x, y, CurrentTime);
  XSync(processes_->display, False);
}

void Journey::screen_press(int button_number) {
  XTestFakeButtonEvent(processes_->display, static_cast<unsigned>(button_number), True, CurrentTime);
  XSync(processes_->display, False);
}

void Journey::screen_release(int button_number) {
  XTestFakeButtonEvent(processes_->display, static_cast<unsigned>(button_number), False, CurrentTime);
  XSync(processes_->display, False);
}

ImVec2 Journey::window_origin() { return processes_->placement().first; }

std::optional<std::pair<ImVec2, ImVec2>> Journey::other_window(std::string_view name) {
  Display* display = processes_->display;
  for (const Window candidate : processes_->child_windows(DefaultRootWindow(display))) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, candidate, &attributes) || attributes.map_state != IsViewable) continue;
    char* named = nullptr;
    if (!XFetchName(display, candidate, &named) || named == nullptr) continue;
    const bool same = name == named;
    XFree(named);
    if (!same) continue;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, candidate, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return std::pair(ImVec2(static_cast<float>(x), static_cast<float>(y)),
                     ImVec2(static_cast<float>(attributes.width), static_cast<float>(attributes.height)));
  }
  return std::nullopt;
}

void Journey::nudge() {
  const ImVec2 at = frame().mouse;
  const auto [origin, size] = processes_->placement();
  pointer_to(ImVec2(at.x + 1 < size.x ? at.x + 1 : at.x - 1, at.y));
  pointer_to(at);
}

namespace {

// A path as a file URI: every byte but the unreserved ones and "/" percent-encoded.
std::string file_uri(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : fs::absolute(path).string()) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[b >> 4];
      uri += kHex[b & 0xF];
    }
  }
  return uri;
}

}  // namespace

void Journey::drop(const std::vector<fs::path>& files, ImVec2 at, const std::function<void()>& while_over) {
  pointer_to(at);
  Processes& p = *processes_;
  Display* d = p.display;
  auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
  const Atom enter = atom("XdndEnter"), position = atom("XdndPosition"), status = atom("XdndStatus");
  const Atom drop_atom = atom("XdndDrop"), finished = atom("XdndFinished"), selection = atom("XdndSelection");
  const Atom copy = atom("XdndActionCopy"), uri_list = atom("text/uri-list");
  std::string payload;
  for (const fs::path& file : files) payload += file_uri(file) + "\r\n";

  // The drag's source: a window of the harness that owns the drag's selection.
  const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, selection, source, CurrentTime);
  auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = p.x_window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(d, p.x_window, False, NoEventMask, &event);
    XSync(d, False);
  };
  // Waits for the target's message of `type`, answering its requests for the selection.
  auto await = [&](Atom type, const char* what) {
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == SelectionRequest && event.xselectionrequest.owner == source) {
          const XSelectionRequestEvent& request = event.xselectionrequest;
          XEvent reply{};
          reply.xselection.type = SelectionNotify;
          reply.xselection.requestor = request.requestor;
          reply.xselection.selection = request.selection;
          reply.xselection.target = request.target;
          reply.xselection.time = request.time;
          reply.xselection.property = None;
          if (request.target == uri_list) {
            XChangeProperty(d, request.requestor, request.property, uri_list, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(payload.data()), static_cast<int>(payload.size()));
            reply.xselection.property = request.property;
          }
          XSendEvent(d, request.requestor, False, NoEventMask, &reply);
          XSync(d, False);
        } else if (event.type == ClientMessage && event.xclient.window == source && event.xclient.message_type == type) {
          return event;
        }
      }
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      ::poll(&fd, 1, 5);
    }
    XDestroyWindow(d, source);
    fail(std::string("the window gave no ") + what + " for the drop of " + std::to_string(files.size()) + " files");
  };
  const auto [origin, size] = p.placement();
  const long root_at = (static_cast<long>(origin.x + at.x) << 16) | static_cast<long>(origin.y + at.y);
  // Version 5, the offered types in the message itself: only the URI list.
  send(enter, 5L << 24, static_cast<long>(uri_list), None, None);
  send(position, 0, root_at, CurrentTime, static_cast<long>(copy));
  const XEvent accepted = await(status, "answer to the drag's position");
  if ((accepted.xclient.data.l[1] & 1) == 0) {
    XDestroyWindow(d, source);
    fail("the window does not take a drop of files");
  }
  if (while_over) while_over();
  send(drop_atom, 0, CurrentTime, 0, 0);
  await(finished, "end");
  XDestroyWindow(d, source);
  XSync(d, False);
}

void Journey::wheel(int clicks) {
  if (clicks == 0) return;
  Processes& p = *processes_;
  const double before = frame().input.wheel;
  const unsigned x_button = clicks > 0 ? 4 : 5;
  for (int i = 0; i < std::abs(clicks); ++i) {
    XTestFakeButtonEvent(p.display, x_button, True, CurrentTime);
    XTestFakeButtonEvent(p.display, x_button, False, CurrentTime);
  }
  XSync(p.display, False);
  wait_until("the window to see " + std::to_string(clicks) + " wheel clicks",
             [&](const FrameDump& f) { return std::fabs(f.input.wheel - before - clicks) < 0.01; }, 10s);
}

void Journey::wheel(const Target& target, int clicks) {
  move(target);
  wheel(clicks);
}

void Journey::press_key(unsigned keycode, bool shifted, unsigned modifiers) {
  Processes& p = *processes_;
  if (shifted) modifiers |= kShift;
  std::vector<unsigned> codes;
  for (const auto& [bit, name] : {std::pair{kCtrl, "Control_L"}, std::pair{kShift, "Shift_L"}, std::pair{kAlt, "Alt_L"},
                                  std::pair{kSuper, "Super_L"}}) {
    if (modifiers & bit) codes.push_back(p.keycode_of(name));
  }
  codes.push_back(keycode);
  const std::uint64_t pressed = frame().input.keys_pressed;
  const std::uint64_t released = frame().input.keys_released;
  for (unsigned code : codes) XTestFakeKeyEvent(p.display, code, True, CurrentTime);
  XSync(p.display, False);
  input_sent_at_ = Clock::now();
  wait_until("the window to see the key go down",
             [&](const FrameDump& f) { return f.input.keys_pressed >= pressed + codes.size(); }, 10s);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(p.display, *it, False, CurrentTime);
  XSync(p.display, False);
  release_sent_at_ = Clock::now();
  wait_until("the window to see the key come up",
             [&](const FrameDump& f) { return f.input.keys_released >= released + codes.size(); }, 10s);
}

void Journey::key(std::string_view keysym, unsigned modifiers) {
  if (!processes_) throw JourneyError("the journey has not started");
  press_key(processes_->keycode_of(std::string(keysym).c_str()), false, modifiers);
}

void Journey::chord(std::string_view keysym, unsigned modifiers) {
  if (!processes_) throw JourneyError("the journey has not started");
  Processes& p = *processes_;
  const std::vector<unsigned> held = modifier_codes(modifiers, [&](const char* name) { return p.keycode_of(name); });
  const unsigned code = p.keycode_of(std::string(keysym).c_str());
  for (unsigned c : held) XTestFakeKeyEvent(p.display, c, True, CurrentTime);
  XTestFakeKeyEvent(p.display, code, True, CurrentTime);
  XTestFakeKeyEvent(p.display, code, False, CurrentTime);
  for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(p.display, *it, False, CurrentTime);
  XSync(p.display, False);
  input_sent_at_ = release_sent_at_ = Clock::now();
}

void Journey::xdotool_key(std::string_view keysym, unsigned modifiers, int times, std::chrono::milliseconds delay) {
  if (!processes_) throw JourneyError("the journey has not started");
  Processes& p = *processes_;
  std::vector<unsigned> codes = modifier_codes(modifiers, [&](const char* name) { return p.keycode_of(name); });
  codes.push_back(p.keycode_of(std::string(keysym).c_str()));
  const auto send = [&](unsigned code, bool down) {
    XTestFakeKeyEvent(p.display, code, down ? True : False, CurrentTime);
    XSync(p.display, False);
    std::this_thread::sleep_for(delay / 2);
  };
  for (int i = 0; i < times; ++i) {
    for (const unsigned code : codes) send(code, true);
    for (const unsigned code : codes) send(code, false);
  }
  input_sent_at_ = release_sent_at_ = Clock::now();
}

void Journey::type(std::string_view text) { send_text(text, nullptr, {}); }

void Journey::type_and_key(std::string_view text, std::string_view keysym, std::chrono::milliseconds hold) {
  if (!processes_) throw JourneyError("the journey has not started");
  const std::string name(keysym);
  send_text(text, name.c_str(), hold);
}

void Journey::send_text(std::string_view text, const char* then_key, std::chrono::milliseconds hold) {
  if (!processes_) throw JourneyError("the journey has not started");
  Processes& p = *processes_;
  const std::uint64_t before = frame().input.characters;
  const std::string what = "the window to see the typed \"" + std::string(text) + "\"";
  std::uint64_t count = 0;
  std::u32string characters;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded decoded = utf8::decode_at(text, i);
    characters += decoded.code_point;
    i += std::max<std::size_t>(decoded.length, 1);
  }
  std::size_t spare_used = 0;
  for (const char32_t c : characters) {
    auto key = p.keycode_for(c, spare_used);
    if (!key) {
      // Every spare code is bound to a character still on its way: the window reads those
      // first, then the codes are free again.
      XSync(p.display, False);
      wait_until(what, [&](const FrameDump& f) { return f.input.characters >= before + count; }, 10s);
      spare_used = 0;
      key = p.keycode_for(c, spare_used);
    }
    const auto [code, shifted] = *key;
    const unsigned shift = shifted ? p.keycode_of("Shift_L") : 0;
    if (shift != 0) XTestFakeKeyEvent(p.display, shift, True, CurrentTime);
    XTestFakeKeyEvent(p.display, code, True, CurrentTime);
    XTestFakeKeyEvent(p.display, code, False, CurrentTime);
    if (shift != 0) XTestFakeKeyEvent(p.display, shift, False, CurrentTime);
    ++count;
  }
  if (then_key == nullptr) {
    XSync(p.display, False);
    input_sent_at_ = release_sent_at_ = Clock::now();
    wait_until(what, [&](const FrameDump& f) { return f.input.characters >= before + count; }, 10s);
    return;
  }
  // The key goes down in the same burst and stays down until a frame saw it with the text.
  const unsigned code = p.keycode_of(then_key);
  XTestFakeKeyEvent(p.display, code, True, CurrentTime);
  XSync(p.display, False);
  input_sent_at_ = Clock::now();
  // A frame after the one that took the last character sees no character's key down any
  // more (each came up before the key went down): a key held then is this one.
  const std::uint64_t typed_in = wait_until(what, [&](const FrameDump& f) {
                                   return f.input.characters >= before + count;
                                 }, 10s).frame;
  wait_until(std::string("the window to see the key ") + then_key + " held",
             [&](const FrameDump& f) { return f.frame > typed_in && f.keys_down > 0; }, 10s);
  // Held on: the frames meanwhile are still read, so the one the key brings is not missed.
  (void)try_wait_until([](const FrameDump&) { return false; },
                       std::chrono::duration_cast<std::chrono::milliseconds>(input_sent_at_ + hold - Clock::now()));
  const std::uint64_t released = frame().input.keys_released;
  XTestFakeKeyEvent(p.display, code, False, CurrentTime);
  XSync(p.display, False);
  release_sent_at_ = Clock::now();
  wait_until(std::string("the window to see the key ") + then_key + " come up",
             [&](const FrameDump& f) { return f.keys_down == 0 && f.input.keys_released > released; }, 10s);
}

// ---- pictures and the end ----

void Journey::light_frame_dumps(bool light) {
  fs::path flag = dump_path_;
  flag += ".light";
  std::error_code ec;
  if (!light) {
    fs::remove(flag, ec);
    return;
  }
  std::ofstream touch(flag);
  if (!touch) throw JourneyError("could not write " + flag.string());
}

ScreenPicture Journey::picture(bool whole_screen) {
  if (!processes_ || processes_->x_window == 0) throw JourneyError("the journey has no window to take a picture of");
  Processes& p = *processes_;
  auto [origin, size] = p.placement();
  if (whole_screen) {
    origin = ImVec2(0, 0);
    size = ImVec2(static_cast<float>(DisplayWidth(p.display, DefaultScreen(p.display))),
                  static_cast<float>(DisplayHeight(p.display, DefaultScreen(p.display))));
  }
  // The part on the screen: a window manager may place a window partly off it.
  const float screen_width = static_cast<float>(DisplayWidth(p.display, DefaultScreen(p.display)));
  const float screen_height = static_cast<float>(DisplayHeight(p.display, DefaultScreen(p.display)));
  if (origin.x < 0) size.x += origin.x, origin.x = 0;
  if (origin.y < 0) size.y += origin.y, origin.y = 0;
  size.x = std::min(size.x, screen_width - origin.x);
  size.y = std::min(size.y, screen_height - origin.y);
  if (size.x < 1 || size.y < 1) {
    throw JourneyError("the window is not on the screen for a picture (at " + describe_point(origin) + ", " +
                       describe_point(size) + ")");
  }
  const int width = static_cast<int>(size.x);
  const int height = static_cast<int>(size.y);
  XImage* image = XGetImage(p.display, DefaultRootWindow(p.display), static_cast<int>(origin.x),
                            static_cast<int>(origin.y), static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) throw JourneyError("the X server gave no picture of the window");
  auto shift_of = [](unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++shift;
    return shift;
  };
  const int red = shift_of(image->red_mask), green = shift_of(image->green_mask), blue = shift_of(image->blue_mask);
  ScreenPicture picture{.width = width, .height = height, .rgb = {}};
  std::vector<unsigned char>& pixels = picture.rgb;
  pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      unsigned char* out = &pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
      out[0] = static_cast<unsigned char>((pixel & image->red_mask) >> red);
      out[1] = static_cast<unsigned char>((pixel & image->green_mask) >> green);
      out[2] = static_cast<unsigned char>((pixel & image->blue_mask) >> blue);
    }
  }
  XDestroyImage(image);
  return picture;
}

fs::path Journey::screenshot(std::string_view step, bool whole_screen) {
  const ScreenPicture shown = picture(whole_screen);
  const int width = shown.width, height = shown.height;
  const std::vector<unsigned char>& pixels = shown.rgb;
  const fs::path folder = written_folder() / "gui-screenshots";
  fs::create_directories(folder);
  const fs::path path = folder / ("journey-" + run_name(options_.name) + "-" + std::string(step) + ".png");
  // Unfiltered rows: the window's flat colours deflate best as they are (and soonest).
  stbi_write_force_png_filter = 0;
  if (stbi_write_png(path.c_str(), width, height, 3, pixels.data(), width * 3) == 0) {
    throw JourneyError("could not write " + path.string());
  }
  return path;
}

// ---- the window manager ----

bool Journey::window_manager_available() {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && ::access((fs::path(folder) / "openbox").c_str(), X_OK) == 0) return true;
  }
  return false;
}

void Journey::poll_until(std::string_view what, const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  doing("waiting for " + std::string(what));
  const auto until = Clock::now() + timeout;
  while (!condition()) {
    if (!window_running()) fail("the window ended while waiting for " + std::string(what));
    if (Clock::now() > until) {
      fail("waited " + std::to_string(timeout.count() / 1000.0).substr(0, 4) + " s for " + std::string(what));
    }
    std::this_thread::sleep_for(kPoll);
  }
}

void Journey::start_window_manager() {
  if (!processes_ || !processes_->window) throw JourneyError("the journey has not started");
  Processes& p = *processes_;
  if (p.window_manager) throw JourneyError("a window manager runs already; replace_window_manager() replaces it");
  p.spawn_window_manager(home_, false);
  poll_until("openbox to frame the window", [&] { return p.framed() && p.viewable(); });
}

void Journey::replace_window_manager() {
  if (!processes_ || !processes_->window) throw JourneyError("the journey has not started");
  Processes& p = *processes_;
  if (!p.window_manager) throw JourneyError("no window manager runs to be replaced");
  ChildProcess old = std::move(*p.window_manager);
  p.window_manager.reset();
  p.spawn_window_manager(home_, true);
  // The old one gives the window back to the root as it ends; the new one frames it again.
  poll_until("the old openbox to end", [&] { return has_ended(old.pid()); });
  (void)old.wait();
  poll_until("the new openbox to frame the window", [&] { return p.framed() && p.viewable(); });
}

void Journey::minimise() {
  Processes& p = *processes_;
  if (!p.window_manager) throw JourneyError("minimising needs a window manager");
  constexpr long kIconicState = 3;
  p.ask_window_manager("WM_CHANGE_STATE", {kIconicState, 0, 0, 0, 0});
  poll_until("the window to be minimised", [&] { return !p.viewable(); });
}

void Journey::restore() {
  Processes& p = *processes_;
  if (!p.window_manager) throw JourneyError("restoring needs a window manager");
  constexpr long kFromPager = 2;
  p.ask_window_manager("_NET_ACTIVE_WINDOW", {kFromPager, CurrentTime, 0, 0, 0});
  poll_until("the window to be shown again on the screen", [&] {
    if (!p.viewable()) return false;
    const auto [origin, size] = p.placement();
    return origin.x >= 0 && origin.y >= 0 &&
           origin.y < static_cast<float>(DisplayHeight(p.display, DefaultScreen(p.display)));
  });
}

void Journey::resize(int width, int height) {
  Processes& p = *processes_;
  if (!p.window_manager) throw JourneyError("a size asked for needs a window manager");
  const ImVec2 before = window_size();
  // The width and the height given, by a pager (EWMH's source 2), the gravity the window's.
  constexpr long kWidthAndHeight = (1L << 10) | (1L << 11);
  constexpr long kFromPager = 2L << 12;
  p.ask_window_manager("_NET_MOVERESIZE_WINDOW", {kWidthAndHeight | kFromPager, 0, 0, width, height});
  poll_until("the window's size to change from " + describe_point(before), [&] {
    const ImVec2 now = window_size();
    return now.x != before.x || now.y != before.y;
  });
}

void Journey::maximise() {
  Processes& p = *processes_;
  if (!p.window_manager) throw JourneyError("maximising needs a window manager");
  const ImVec2 before = window_size();
  constexpr long kAdd = 1;
  constexpr long kFromPager = 2;
  const Atom vertical = XInternAtom(p.display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  const Atom horizontal = XInternAtom(p.display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  p.ask_window_manager("_NET_WM_STATE",
                       {kAdd, static_cast<long>(vertical), static_cast<long>(horizontal), kFromPager, 0});
  poll_until("the window to be maximised from " + describe_point(before), [&] {
    const ImVec2 now = window_size();
    return now.x > before.x && now.y > before.y;
  });
}

ImVec2 Journey::window_size() {
  if (!processes_) throw JourneyError("the journey has not started");
  return processes_->placement().second;
}

bool Journey::window_running() const {
  return processes_ && processes_->window && !has_ended(processes_->window->pid());
}

pid_t Journey::window_process_id() const {
  if (!window_running()) throw JourneyError("the window is not running");
  const std::string parent = std::to_string(processes_->window->pid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid …"; the name in brackets may hold blanks and brackets itself.
    std::ifstream in(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == parent) return static_cast<pid_t>(std::stol(name));
  }
  throw JourneyError("the window's process is not among the children of its time limit's");
}

Exit Journey::quit(std::chrono::milliseconds timeout) {
  doing("quitting the window");
  if (!processes_ || !processes_->window) throw JourneyError("the journey has not started");
  Processes& p = *processes_;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = p.x_window;
  event.xclient.message_type = XInternAtom(p.display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(p.display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(p.display, p.x_window, False, NoEventMask, &event);
  XSync(p.display, False);
  const auto until = Clock::now() + timeout;
  while (!has_ended(p.window->pid()) && Clock::now() < until) std::this_thread::sleep_for(kPoll);
  const bool ended = has_ended(p.window->pid());
  Exit exit;
  exit.exit_code = end_child(*p.window, 1s);
  p.window.reset();
  p.output->finish();
  exit.output = p.output->text();
  if (!ended) exit.output += "\n[journey] the window did not end within the timeout after it was closed; it was killed";
  if (exit.output.find("[Quillmar][shutdown] background threads still running at exit") != std::string::npos) {
    const std::string note = "[journey] the window left background threads running at its exit (it ended with " +
                             std::to_string(exit.exit_code) + "); the exit counts as code " +
                             std::to_string(Exit::kThreadsLeftAtExit);
    exit.threads_left_at_exit = true;
    exit.exit_code = Exit::kThreadsLeftAtExit;
    exit.output += "\n" + note;
    // Sites that check the code alone print no output: the reason goes to the test's log.
    std::fprintf(stderr, "%s\n", note.c_str());
  }
  p.x_window = 0;
  processes_.reset();
  return exit;
}

Exit Journey::kill_window(std::chrono::milliseconds timeout) {
  doing("killing the window");
  if (!processes_ || !processes_->window) throw JourneyError("the journey has not started");
  Processes& p = *processes_;
  ::kill(window_process_id(), SIGKILL);
  const auto until = Clock::now() + timeout;
  while (!has_ended(p.window->pid()) && Clock::now() < until) std::this_thread::sleep_for(kPoll);
  Exit exit;
  exit.exit_code = end_child(*p.window, 1s);
  p.window.reset();
  p.output->finish();
  exit.output = p.output->text();
  p.x_window = 0;
  processes_.reset();
  return exit;
}

void Journey::set_window_env(std::string name, std::string value) {
  std::erase_if(options_.env, [&](const auto& entry) { return entry.first == name; });
  if (!value.empty()) options_.env.emplace_back(std::move(name), std::move(value));
}

std::string Journey::output() const { return processes_ && processes_->output ? processes_->output->text() : std::string(); }

long long library_sound_count(const fs::path& library) {
  if (!fs::exists(library)) return -1;
  auto db = db::Connection::open(library.string(), SQLITE_OPEN_READONLY);
  if (!db) return -1;
  auto count = db->query_i64("SELECT COUNT(*) FROM assets WHERE parse_status != 'placeholder'");
  return count && *count ? **count : -1;
}

}  // namespace quillmar::testing::journey
