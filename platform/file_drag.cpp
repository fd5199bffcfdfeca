#include "platform/file_drag.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/base/log.h"
#include "platform/reveal.h"
#include "platform/x11_selection.h"

// Xlib's hook for an error arriving on one connection (declared in Xlibint.h, whose min
// and max macros would break the standard headers); the last argument is the wire error.
extern "C" {
using QuillmarWireToError = Bool (*)(Display*, XErrorEvent*, void*);
QuillmarWireToError XESetWireToError(Display* display, int error_number, QuillmarWireToError handler);
}

namespace quillmar::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr long kXdndVersion = 5;
constexpr unsigned kPointerEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
constexpr long kOldestXdndVersion = 3;
// A target that answers no position within this time is taken as refusing.
constexpr auto kStatusPatience = 1s;

std::string fill(std::string_view pattern, std::string_view value) {
  std::string text(pattern);
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

class Session final : public FileDragSession {
 public:
  explicit Session(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  const std::vector<std::string>& paths() const override { return paths_; }
  bool running() const override {
    std::lock_guard lock(mutex_);
    return !end_;
  }
  std::optional<FileDragEnd> end() const override {
    std::lock_guard lock(mutex_);
    return end_;
  }
  std::optional<FileDragEnd> wait_for_end(std::chrono::milliseconds limit) const override {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, limit, [&] { return end_.has_value(); });
    return end_;
  }
  void finish(const FileDragEnd& end) {
    {
      std::lock_guard lock(mutex_);
      end_ = end;
    }
    ended_.notify_all();
  }

 private:
  std::vector<std::string> paths_;
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  std::optional<FileDragEnd> end_;
};

// The process's one drag.
std::mutex g_current_mutex;
std::shared_ptr<Session> g_current;

// Errors on the drag's connection (a window that went away under the pointer, a target
// that vanished) are recorded here and kept from Xlib's process-wide handler, which would
// end the program. The connection is used on the drag's thread only.
thread_local int t_last_error = 0;
extern "C" Bool trap_error(Display*, XErrorEvent* event, void*) {
  t_last_error = event->error_code;
  return False;
}
void trap_errors(Display* display) {
  for (int code = 1; code < 256; ++code) XESetWireToError(display, code, trap_error);
}
thread_local bool t_connection_lost = false;
void connection_lost(Display*, void*) { t_connection_lost = true; }

struct Atoms {
  Atom aware, proxy, enter, position, status, leave, drop, finished, selection, type_list, action_copy, uri_list,
      targets, timestamp_probe;
  explicit Atoms(Display* d) {
    const char* names[] = {"XdndAware",     "XdndProxy",      "XdndEnter",     "XdndPosition",
                           "XdndStatus",    "XdndLeave",      "XdndDrop",      "XdndFinished",
                           "XdndSelection", "XdndTypeList",   "XdndActionCopy", "text/uri-list",
                           "TARGETS",       "_QUILLMAR_DRAG_TIME"};
    Atom atoms[14];
    XInternAtoms(d, const_cast<char**>(names), 14, False, atoms);
    aware = atoms[0], proxy = atoms[1], enter = atoms[2], position = atoms[3], status = atoms[4];
    leave = atoms[5], drop = atoms[6], finished = atoms[7], selection = atoms[8], type_list = atoms[9];
    action_copy = atoms[10], uri_list = atoms[11], targets = atoms[12], timestamp_probe = atoms[13];
  }
};

std::optional<long> window_atom_property(Display* d, Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
      Success) {
    return std::nullopt;
  }
  std::optional<long> value;
  if (data != nullptr && format == 32 && count == 1) value = reinterpret_cast<long*>(data)[0];
  if (data != nullptr) XFree(data);
  return value;
}

// The window under the pointer that takes drops, and its protocol version.
struct DropWindow {
  Window window = 0;  // the window that said it takes drops (messages name it)
  Window deliver = 0;  // where messages go (its proxy, else itself)
  long version = 0;
};

class Drag {
 public:
  Drag(std::shared_ptr<Session> session, FileDragOptions options, Window source_window)
      : session_(std::move(session)), options_(std::move(options)), main_window_(source_window),
        data_(file_uri_list(session_->paths())) {}

  // Opens the connection, takes the selection and the pointer; the failure's text.
  std::optional<std::string> start(const std::string& display_name) {
    display_ = XOpenDisplay(display_name.c_str());
    if (display_ == nullptr) return fill(FILE_DRAG_NO_DISPLAY, display_name);
    trap_errors(display_);
    XSetIOErrorExitHandler(display_, connection_lost, nullptr);
    atoms_.emplace(display_);
    root_ = DefaultRootWindow(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(display_, root_, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                            CWOverrideRedirect | CWEventMask, &attributes);
    Atom types[] = {atoms_->uri_list};
    XChangeProperty(display_, window_, atoms_->type_list, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(types), 1);

    // A server time for the selection: an empty append to our own property tells it.
    XChangeProperty(display_, window_, atoms_->timestamp_probe, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(display_, window_, PropertyChangeMask, &event);
    const Time now = event.xproperty.time;
    XSetSelectionOwner(display_, atoms_->selection, window_, now);
    if (XGetSelectionOwner(display_, atoms_->selection) != window_) return std::string(FILE_DRAG_NOT_OWNER);

    const auto give_up = Clock::now() + options_.grab_patience;
    for (;;) {
      const int grabbed = XGrabPointer(display_, root_, False, kPointerEvents, GrabModeAsync, GrabModeAsync, None,
                                       None, CurrentTime);
      if (grabbed == GrabSuccess) break;
      if (Clock::now() >= give_up || t_connection_lost) return std::string(FILE_DRAG_POINTER_TAKEN);
      std::this_thread::sleep_for(5ms);
    }
    pointer_grabbed_ = true;
    // Asked once the pointer is ours, so that a release from now on comes to us as an event.
    Window root = 0, child = 0;
    int win_x = 0, win_y = 0;
    unsigned mask = 0;
    XQueryPointer(display_, root_, &root, &child, &x_, &y_, &win_x, &win_y, &mask);
    constexpr unsigned kButtons = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;
    button_held_ = (mask & kButtons) != 0;
    // Without the keyboard Escape cannot cancel, but the drag still works.
    keyboard_grabbed_ =
        XGrabKeyboard(display_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    escape_ = XKeysymToKeycode(display_, XK_Escape);
    return std::nullopt;
  }

  // Runs the drag to its end; the end is recorded and reported.
  void run() {
    // The cursors come after the caller has its answer: loading them (the cursor theme)
    // costs about as much as the rest of the start.
    copy_cursor_ = XCreateFontCursor(display_, XC_plus);
    no_drop_cursor_ = XCreateFontCursor(display_, XC_circle);
    XChangeActivePointerGrab(display_, kPointerEvents, no_drop_cursor_, CurrentTime);
    FileDragEnd end = follow_pointer();
    if (t_connection_lost) end.outcome = FileDragOutcome::lost;
    end.data_sent = data_sent_;
    close();
    session_->finish(end);
    if (options_.on_end) options_.on_end(end);
  }

  void close() {
    if (display_ == nullptr) return;
    if (!t_connection_lost) {
      release_grabs();
      if (window_ != 0) XDestroyWindow(display_, window_);
      if (copy_cursor_ != 0) XFreeCursor(display_, copy_cursor_);
      if (no_drop_cursor_ != 0) XFreeCursor(display_, no_drop_cursor_);
      XSync(display_, False);
    }
    XCloseDisplay(display_);
    display_ = nullptr;
  }

 private:
  void release_grabs() {
    if (pointer_grabbed_) XUngrabPointer(display_, CurrentTime);
    if (keyboard_grabbed_) XUngrabKeyboard(display_, CurrentTime);
    pointer_grabbed_ = keyboard_grabbed_ = false;
    XFlush(display_);
  }

  bool owned_by_main_window(Window w) const {
    if (main_window_ == 0) return false;
    for (int depth = 0; w != 0 && depth < 64; ++depth) {
      if (w == main_window_) return true;
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return false;
      if (children != nullptr) XFree(children);
      if (parent == root) return false;
      w = parent;
    }
    return false;
  }

  // Walks down from the root to the first window under (x, y) that takes drops; a window
  // manager's frame does not, the client window inside it does.
  DropWindow drop_window_at(int x, int y) {
    Window w = root_;
    for (int depth = 0; w != 0 && depth < 64; ++depth) {
      if (auto version = window_atom_property(display_, w, atoms_->aware);
          version && *version >= kOldestXdndVersion) {
        DropWindow found{w, w, std::min(*version, kXdndVersion)};
        // A proxy counts only when it names itself as its own proxy.
        if (auto proxy = window_atom_property(display_, w, atoms_->proxy); proxy && *proxy != 0) {
          auto self = window_atom_property(display_, static_cast<Window>(*proxy), atoms_->proxy);
          if (self && *self == *proxy) found.deliver = static_cast<Window>(*proxy);
        }
        return found;
      }
      int child_x = 0, child_y = 0;
      Window child = 0;
      if (!XTranslateCoordinates(display_, root_, w, x, y, &child_x, &child_y, &child)) break;
      w = child;
    }
    return {};
  }

  void send(Window to, Atom type, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display_;
    event.xclient.window = target_.window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(window_);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display_, to, False, NoEventMask, &event);
    XFlush(display_);
  }

  void leave_target() {
    if (target_.window == 0) return;
    send(target_.deliver, atoms_->leave, 0, 0, 0, 0);
    target_ = {};
    accepted_ = false;
    awaiting_status_ = false;
    show_cursor(false);
  }

  void show_cursor(bool copy) {
    if (!pointer_grabbed_ || copy == cursor_copy_) return;
    cursor_copy_ = copy;
    XChangeActivePointerGrab(display_, kPointerEvents, copy ? copy_cursor_ : no_drop_cursor_, CurrentTime);
  }

  void send_position() {
    send(target_.deliver, atoms_->position, 0, (static_cast<long>(x_) << 16) | (y_ & 0xffff),
         static_cast<long>(time_), static_cast<long>(atoms_->action_copy));
    awaiting_status_ = true;
    status_asked_at_ = Clock::now();
    position_pending_ = false;
  }

  void pointer_at(int x, int y, Time time) {
    x_ = x;
    y_ = y;
    time_ = time;
    const DropWindow under = drop_window_at(x, y);
    if (under.window != target_.window) {
      leave_target();
      target_ = under;
      if (target_.window == 0) return;
      send(target_.deliver, atoms_->enter, target_.version << 24, static_cast<long>(atoms_->uri_list), 0, 0);
    }
    if (target_.window == 0) return;
    // One position at a time: the next waits for the target's answer to this one.
    if (awaiting_status_) {
      position_pending_ = true;
    } else {
      send_position();
    }
  }

  void on_status(const XClientMessageEvent& message) {
    if (static_cast<Window>(message.data.l[0]) != target_.window) return;
    awaiting_status_ = false;
    accepted_ = (message.data.l[1] & 1) != 0;
    show_cursor(accepted_);
    if (position_pending_) send_position();
  }

  void serve(const XSelectionRequestEvent& request) {
    XEvent reply = x11_selection_reply(request);
    const Atom property = x11_reply_property(request);
    if (request.selection == atoms_->selection && request.owner == window_) {
      t_last_error = 0;
      if (request.target == atoms_->targets) {
        Atom offered[] = {atoms_->targets, atoms_->uri_list};
        XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered), 2);
        reply.xselection.property = property;
      } else if (request.target == atoms_->uri_list) {
        XChangeProperty(display_, request.requestor, property, atoms_->uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data_.data()), static_cast<int>(data_.size()));
        reply.xselection.property = property;
        XSync(display_, False);
        if (t_last_error == 0) {
          data_sent_ = true;
        } else {
          reply.xselection.property = None;
        }
      }
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
  }

  enum class Step : std::uint8_t { dragging, dropped };

  // Waits for the next event up to `until`; false when the time passed first.
  bool next_event(XEvent& event, Clock::time_point until) {
    while (XPending(display_) == 0) {
      if (t_connection_lost) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000)));
    }
    XNextEvent(display_, &event);
    return true;
  }

  FileDragEnd follow_pointer() {
    FileDragEnd end;
    // The press may have ended before the drag took the pointer: nothing is dropped then.
    if (!button_held_) {
      end.outcome = FileDragOutcome::cancelled;
      return end;
    }
    pointer_at(x_, y_, CurrentTime);

    Step step = Step::dragging;
    Clock::time_point finish_by{};
    std::optional<Time> release_time;
    for (;;) {
      Clock::time_point until = Clock::now() + 1h;
      if (step == Step::dropped) until = finish_by;
      if (release_time && awaiting_status_) until = std::min(until, status_asked_at_ + kStatusPatience);
      XEvent event;
      const bool got = next_event(event, until);
      if (t_connection_lost) return end;
      if (!got) {
        if (step == Step::dropped) {
          end.outcome = FileDragOutcome::timed_out;
          return end;
        }
        // Released, and the target never answered the last position: it refused.
        awaiting_status_ = false;
        accepted_ = false;
      } else if (const auto ended = on_event(event, step, release_time)) {
        end.outcome = *ended;
        return end;
      }
      // After the release: drop once the target has answered the last position.
      if (step == Step::dragging && release_time && !awaiting_status_) {
        if (const auto ended = drop(end, *release_time)) {
          end.outcome = *ended;
          return end;
        }
        step = Step::dropped;
        finish_by = Clock::now() + options_.finish_patience;
      }
    }
  }

  // One event of the drag; the drag's outcome when the event ends it.
  std::optional<FileDragOutcome> on_event(XEvent& event, Step step, std::optional<Time>& release_time) {
    switch (event.type) {
      case MotionNotify:
        if (step == Step::dragging && !release_time) {
          // Only the newest position matters.
          while (XCheckTypedEvent(display_, MotionNotify, &event)) {
          }
          pointer_at(event.xmotion.x_root, event.xmotion.y_root, event.xmotion.time);
        }
        break;
      case ButtonRelease:
        if (step == Step::dragging && !release_time) {
          pointer_at(event.xbutton.x_root, event.xbutton.y_root, event.xbutton.time);
          release_time = event.xbutton.time;
        }
        break;
      case KeyPress:
        if (step == Step::dragging && event.xkey.keycode == escape_) {
          leave_target();
          return FileDragOutcome::cancelled;
        }
        break;
      case ClientMessage:
        if (event.xclient.message_type == atoms_->status && step == Step::dragging) {
          on_status(event.xclient);
        } else if (event.xclient.message_type == atoms_->finished && step == Step::dropped &&
                   static_cast<Window>(event.xclient.data.l[0]) == target_.window) {
          // Before version 5 a target that finished took the drop.
          const bool took = target_.version < 5 || (event.xclient.data.l[1] & 1) != 0;
          return took ? FileDragOutcome::dropped : FileDragOutcome::refused;
        }
        break;
      case SelectionRequest:
        serve(event.xselectionrequest);
        break;
      case DestroyNotify:
        if (step == Step::dropped && event.xdestroywindow.window == target_.window) return FileDragOutcome::timed_out;
        break;
      case SelectionClear:
        // Another client took the selection: the list can no longer be handed over.
        if (event.xselectionclear.selection == atoms_->selection) {
          leave_target();
          return step == Step::dropped ? FileDragOutcome::timed_out : FileDragOutcome::cancelled;
        }
        break;
      default:
        break;
    }
    return std::nullopt;
  }

  // Released over the target that answered the last position: sends the drop (none when the
  // drop was sent), or the outcome of a drag that drops nothing.
  std::optional<FileDragOutcome> drop(FileDragEnd& end, Time release_time) {
    end.target = target_.window;
    end.on_source_window = owned_by_main_window(target_.window);
    if (target_.window == 0) return FileDragOutcome::no_target;
    if (!accepted_) {
      leave_target();
      return FileDragOutcome::refused;
    }
    // A target that goes away after the drop never says it finished: its window is
    // watched, so the drag ends then rather than after its patience. (Gone already:
    // nothing takes the drop.)
    t_last_error = 0;
    XSelectInput(display_, target_.window, StructureNotifyMask);
    XSync(display_, False);
    if (t_last_error != 0) {
      end.target = 0;
      end.on_source_window = false;
      return FileDragOutcome::no_target;
    }
    send(target_.deliver, atoms_->drop, 0, static_cast<long>(release_time), 0, 0);
    // The target fetches the list after the drop; the user has the pointer back now.
    release_grabs();
    return std::nullopt;
  }

  std::shared_ptr<Session> session_;
  FileDragOptions options_;
  Window main_window_ = 0;
  std::string data_;
  Display* display_ = nullptr;
  std::optional<Atoms> atoms_;
  Window root_ = 0, window_ = 0;
  Cursor copy_cursor_ = 0, no_drop_cursor_ = 0;
  bool cursor_copy_ = false;
  bool pointer_grabbed_ = false, keyboard_grabbed_ = false, button_held_ = false;
  KeyCode escape_ = 0;
  DropWindow target_;
  bool accepted_ = false, awaiting_status_ = false, position_pending_ = false;
  Clock::time_point status_asked_at_{};
  int x_ = 0, y_ = 0;
  Time time_ = CurrentTime;
  bool data_sent_ = false;
};

}  // namespace

std::vector<std::string> normalise_drag_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& text : paths) {
    if (text.empty()) continue;
    std::error_code error;
    const auto resolved = std::filesystem::canonical(std::filesystem::path(text), error);
    if (error) continue;
    if (!std::filesystem::is_regular_file(resolved, error) || error) continue;
    out.push_back(resolved.string());
  }
  return out;
}

std::string file_uri_list(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& path : paths) out += file_uri(path) + "\r\n";
  return out;
}

bool file_drag_running() {
  std::lock_guard lock(g_current_mutex);
  return g_current && g_current->running();
}

std::expected<std::shared_ptr<const FileDragSession>, FileDragError> drag_files(
    const std::optional<DragSourceWindow>& window, const std::vector<std::string>& paths,
    FileDragOptions options) {
  std::lock_guard lock(g_current_mutex);
  if (g_current && g_current->running()) return std::shared_ptr<const FileDragSession>();
  auto normalised = normalise_drag_paths(paths);
  if (normalised.empty()) return std::unexpected(FileDragError{FileDragErrorKind::no_files, std::string(FILE_DRAG_NO_FILES)});
  if (!window) return std::unexpected(FileDragError{FileDragErrorKind::failed, std::string(FILE_DRAG_NO_WINDOW)});
  if (window->system != DragSourceWindow::System::x11) {
    return std::unexpected(FileDragError{FileDragErrorKind::unsupported, std::string(FILE_DRAG_UNSUPPORTED)});
  }
  std::string display_name = window->x11_display_name;
  if (window->x11_display != nullptr) {
    auto* own = static_cast<Display*>(window->x11_display);
    if (display_name.empty()) display_name = DisplayString(own);
    // The press that began the drag left the pointer grabbed by the window's connection.
    XUngrabPointer(own, CurrentTime);
    XFlush(own);
  }

  auto session = std::make_shared<Session>(std::move(normalised));
  std::promise<std::optional<std::string>> started;
  auto started_answer = started.get_future();
  std::thread([session, options = std::move(options), display_name, main_window = window->x11_window,
               started = std::move(started)]() mutable {
    Drag drag(session, std::move(options), static_cast<Window>(main_window));
    auto failure = drag.start(display_name);
    if (failure) {
      drag.close();
      session->finish(FileDragEnd{});
      started.set_value(std::move(failure));
      return;
    }
    started.set_value(std::nullopt);
    drag.run();
  }).detach();
  if (auto failure = started_answer.get()) {
    log::write_stderr("file drag: " + *failure);
    return std::unexpected(FileDragError{FileDragErrorKind::failed, std::move(*failure)});
  }
  g_current = session;
  return std::shared_ptr<const FileDragSession>(session);
}

}  // namespace quillmar::platform
