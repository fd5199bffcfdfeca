/*
 * Puts file lists and saved contents on the X11 CLIPBOARD selection, and copies what another
 * client holds there. A snapshot runs on the caller's thread over a connection opened just for it,
 * asking the owner for one target after another. Writing and restoring go through one `Owner` per
 * display: callers leave content under its mutex, wake its thread through a pipe and wait for a
 * numbered answer, while that thread alone talks to the X server and serves requests. To learn
 * whether a process has read a file list, write the list first, then name the process, then wait;
 * a new write forgets the process named before.
 */
#include "platform/clipboard_files.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/user_text.h"
#include "platform/file_drag.h"
#include "platform/x11_errors.h"
#include "platform/x11_selection.h"

namespace quillmar::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long one owner may take to answer a request of the snapshot.
constexpr auto kOwnerPatience = 1s;
// Pieces of an INCR transfer, and the size above which one is used.
constexpr std::size_t kIncrChunk = 256 * 1024;

// Each call may be a round trip to the server, so `Owner::start` keeps the atoms it compares on
// every request.
Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// An atom the server cannot name gives an empty string, which `read_snapshot` skips.
std::string atom_name(Display* d, Atom a) {
  char* name = XGetAtomName(d, a);
  std::string text = name != nullptr ? name : "";
  if (name != nullptr) XFree(name);
  return text;
}

// A fresh server time: an empty append to a property of our own window reports it.
Time server_time(Display* d, Window w) {
  // `XWindowEvent` below blocks until the event comes, so `w` must have been created with
  // `PropertyChangeMask`, as `helper_window` does.
  const Atom probe = atom(d, "_QUILLMAR_CLIPBOARD_TIME");
  XChangeProperty(d, w, probe, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  XWindowEvent(d, w, PropertyChangeMask, &event);
  return event.xproperty.time;
}

// An input-only window that is not mapped: it serves as requestor or owner of the selection. The
// property mask is what lets `server_time` and the piecewise part of `convert` see changes on it.
Window helper_window(Display* d) {
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  return XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                       CWEventMask, &attributes);
}

// The bits of a window id that a client numbers its own resources with (the rest, its
// resource base, is the same for all windows of one client); 0 when unknown, so that
// only the window itself counts as its client's.
XID server_resource_mask(const std::string& display_name) {
  // Xlib does not hand out the mask in its public interface, so a brief XCB connection reads it
  // from the setup data. `xcb_connect` returns an object even when it fails, hence the error check
  // and the disconnect in either case.
  xcb_connection_t* connection = xcb_connect(display_name.c_str(), nullptr);
  XID mask = 0;
  if (xcb_connection_has_error(connection) == 0) mask = xcb_get_setup(connection)->resource_id_mask;
  xcb_disconnect(connection);
  return mask;
}

// Bytes of a property as Xlib hands them (32-bit items come as longs) in items of
// format / 8 bytes.
std::string packed_bytes(const unsigned char* data, unsigned long count, int format) {
  // Xlib gives each 32-bit item as a `long`, 8 bytes wide on 64-bit Linux. Copying `count * 4`
  // bytes straight from `data` would take the padding for items, so each value is narrowed first:
  // 3 items become 12 bytes.
  if (format == 32) {
    std::string out(count * 4, '\0');
    for (unsigned long i = 0; i < count; ++i) {
      const auto value = static_cast<std::uint32_t>(reinterpret_cast<const long*>(data)[i]);
      std::memcpy(out.data() + i * 4, &value, 4);
    }
    return out;
  }
  return std::string(reinterpret_cast<const char*>(data), count * static_cast<unsigned long>(format / 8));
}

// The way back from `packed_bytes`, for calls that want format 32 as an array of `long`. Bytes
// beyond the last whole item are dropped: 10 bytes give 2 values.
std::vector<long> longs_of(const std::string& bytes) {
  std::vector<long> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + i * 4, 4);
    out[i] = static_cast<long>(value);
  }
  return out;
}

// A property as it was read, its items packed as in `ClipboardTarget::bytes`, so that it can be
// stored there without conversion.
struct PropertyValue {
  Atom type = None;
  int format = 8;
  std::string bytes;
};

// Reads and deletes the whole property.
std::optional<PropertyValue> take_property(Display* d, Window w, Atom property) {
  PropertyValue value;
  // Counted in 32-bit units whatever the format is, as the protocol wants it. One read takes up to
  // 1 << 20 units (4 MiB), so a property of 5 MiB takes two: the second starts at offset 1048576
  // and finds 1 MiB.
  long offset = 0;
  for (;;) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, offset, 1 << 20, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success) {
      return std::nullopt;
    }
    // No type means that the property does not exist. One that exists with no items passes on and
    // gives empty bytes, which `convert` needs to tell the end of a transfer in pieces from a
    // failure.
    if (type == None) {
      if (data != nullptr) XFree(data);
      return std::nullopt;
    }
    value.type = type;
    value.format = format;
    if (data != nullptr) {
      const std::string piece = packed_bytes(data, count, format);
      value.bytes += piece;
      offset += static_cast<long>(piece.size() / 4);
      XFree(data);
    }
    if (after == 0) break;
  }
  // The deletion is part of the protocol: in an INCR transfer it tells the owner to write the next
  // piece. The flush sends it before the caller starts to wait for that piece.
  XDeleteProperty(d, w, property);
  XFlush(d);
  return value;
}

// Takes events until one satisfies `wanted` or the time is up; the others are thrown away, so
// nothing else may rely on this connection's events meanwhile.
bool wait_event(Display* d, Clock::time_point until, const std::function<bool(const XEvent&)>& wanted, XEvent& out) {
  for (;;) {
    // The queue is emptied before polling because Xlib may have read events already, and `poll`
    // would not report those on the socket.
    while (XPending(d) > 0) {
      XNextEvent(d, &out);
      if (wanted(out)) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left));
  }
}

// One conversion of CLIPBOARD to `target` from its owner, INCR transfers included.
std::optional<PropertyValue> convert(Display* d, Window w, Atom target) {
  const Atom clipboard = atom(d, "CLIPBOARD");
  const Atom property = atom(d, "_QUILLMAR_CLIPBOARD_SNAPSHOT");
  const Atom incr = atom(d, "INCR");
  XConvertSelection(d, clipboard, target, property, w, CurrentTime);
  XFlush(d);
  XEvent event;
  const auto until = Clock::now() + kOwnerPatience;
  // The target is compared too, so that a late answer to an earlier request that ran out of time
  // is not taken for this one.
  const bool answered = wait_event(d, until, [&](const XEvent& e) {
    return e.type == SelectionNotify && e.xselection.requestor == w && e.xselection.target == target;
  }, event);
  if (!answered || event.xselection.property == None) return std::nullopt;
  auto first = take_property(d, w, property);
  // `take_property` has just deleted the INCR announcement, which is the owner's sign to begin.
  // The property's earlier change event came before the SelectionNotify and was discarded by the
  // wait above, so it cannot pass for the first piece.
  if (!first || first->type != incr) return first;
  // In pieces: each new value of the property is the next piece, an empty one the end.
  PropertyValue whole;
  for (;;) {
    XEvent piece_event;
    // The patience starts afresh for each piece, so a large transfer may last longer than
    // `kOwnerPatience` as long as it moves. When a piece fails to come, what was gathered is
    // dropped rather than returned cut short.
    const bool more = wait_event(d, Clock::now() + kOwnerPatience, [&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == w && e.xproperty.atom == property &&
             e.xproperty.state == PropertyNewValue;
    }, piece_event);
    if (!more) return std::nullopt;
    auto piece = take_property(d, w, property);
    if (!piece) return std::nullopt;
    if (piece->bytes.empty()) break;
    whole.type = piece->type;
    whole.format = piece->format;
    whole.bytes += piece->bytes;
  }
  return whole;
}

// Targets that are requests of the protocol rather than content. Asking for DELETE, for one, would
// have the owner remove its selection, and MULTIPLE needs parameters that `convert` does not pass.
// `Owner` answers TARGETS and TIMESTAMP itself when a snapshot is restored.
bool skipped_target(const std::string& name) {
  static const char* const kSkipped[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "DELETE", "SAVE_TARGETS",
                                          "INSERT_PROPERTY", "INSERT_SELECTION", "_QUILLMAR_CLIPBOARD_SNAPSHOT"};
  return std::ranges::any_of(kSkipped, [&](const char* s) { return name == s; });
}

ClipboardSnapshot read_snapshot(const std::string& display_name) {
  ClipboardSnapshot snapshot;
  Display* d = XOpenDisplay(display_name.c_str());
  if (d == nullptr) return snapshot;
  x11_trap_errors(d);
  // When this program holds CLIPBOARD itself, the requests below are answered by the thread of
  // `Owner`, which must be free to serve them while this function waits.
  if (XGetSelectionOwner(d, atom(d, "CLIPBOARD")) != None) {
    const Window w = helper_window(d);
    ClipboardItem item;
    if (auto targets = convert(d, w, atom(d, "TARGETS")); targets && targets->format == 32) {
      for (const long value : longs_of(targets->bytes)) {
        const auto target = static_cast<Atom>(value);
        const std::string name = atom_name(d, target);
        if (name.empty() || skipped_target(name)) continue;
        // A target listed twice is fetched once. One the owner does not deliver is left out and
        // the rest are kept.
        if (std::ranges::any_of(item.targets, [&](const ClipboardTarget& t) { return t.target == name; })) continue;
        auto data = convert(d, w, target);
        if (!data) continue;
        item.targets.push_back({name, atom_name(d, data->type), data->format, std::move(data->bytes)});
      }
    }
    if (!item.targets.empty()) snapshot.items.push_back(std::move(item));
    XDestroyWindow(d, w);
  }
  XCloseDisplay(d);
  return snapshot;
}

// A transfer in pieces to one requestor.
struct IncrTransfer {
  // Window and property together identify a transfer in `continue_incr`.
  Window requestor = 0;
  Atom property = None;
  Atom type = None;
  int format = 8;
  // A copy of the content, so the transfer can finish after the clipboard has been given other
  // content or been lost.
  std::string bytes;
  std::size_t sent = 0;
};

// The owner of CLIPBOARD on one display: its thread serves the current content.
class Owner {
 public:
  explicit Owner(std::string display_name) : display_name_(std::move(display_name)) {}
  ~Owner() { stop(); }

  // Everything the thread uses is set up before it starts, so it needs no lock for these members.
  // From then on the connection belongs to the thread until `stop` has joined it.
  bool start() {
    display_ = XOpenDisplay(display_name_.c_str());
    if (display_ == nullptr) return false;
    x11_trap_errors(display_);
    // Runs on the serving thread, inside the Xlib call that found the connection broken. It stands
    // in for Xlib's default of ending the process.
    XSetIOErrorExitHandler(display_, [](Display*, void* self) { static_cast<Owner*>(self)->lost_ = true; }, this);
    x11_survive_io_errors(display_);
    window_ = helper_window(display_);
    clipboard_ = atom(display_, "CLIPBOARD");
    targets_ = atom(display_, "TARGETS");
    timestamp_ = atom(display_, "TIMESTAMP");
    incr_ = atom(display_, "INCR");
    uri_list_ = atom(display_, "text/uri-list");
    gnome_files_ = atom(display_, "x-special/gnome-copied-files");
    net_wm_pid_ = atom(display_, "_NET_WM_PID");
    resource_mask_ = server_resource_mask(display_name_);
    // The limit comes in units of 4 bytes. Half of it is kept as the largest value sent in one
    // request, capped at 4 MiB: 65535 units are 262140 bytes, so values above 131070 bytes go in
    // pieces.
    const long max_request = XExtendedMaxRequestSize(display_) > 0 ? XExtendedMaxRequestSize(display_)
                                                                   : XMaxRequestSize(display_);
    incr_above_ = std::min<std::size_t>(static_cast<std::size_t>(max_request) * 4 / 2, 4 * 1024 * 1024);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }

  const std::string& display_name() const { return display_name_; }
  // Once false it stays false; `owner_for_display` then makes a new owner.
  bool alive() const { return !lost_; }

  // Owns CLIPBOARD with `content` (empty: gives it up when it is ours); the outcome.
  bool own(std::vector<ClipboardTarget> content, bool file_list) {
    std::unique_lock lock(mutex_);
    pending_ = std::move(content);
    pending_file_list_ = file_list;
    // Tickets tie an answer to a question. If two callers get tickets 5 and 6 before the thread
    // looks, it applies the later content alone and answers 6, which ends both waits. After two
    // seconds without an answer the result is false, but the content stays pending and may still
    // be applied.
    const auto ticket = ++asked_;
    wake();
    done_.wait_for(lock, 2s, [&] { return answered_ >= ticket || lost_; });
    return answered_ >= ticket && last_own_ok_;
  }

  // The count only grows and is not reset by new content, so callers compare it with a value they
  // took earlier.
  std::uint64_t file_list_reads() const {
    std::lock_guard lock(mutex_);
    return file_list_reads_;
  }
  // Reads of the file list count from now on, and only those by `pid`'s windows.
  void count_reads_by(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    counted_reader_ = pid;
  }
  // Returns at once when the count is above `count` already. A lost connection ends the wait
  // early, and the count decides the result.
  bool wait_reads_above(std::uint64_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, limit, [&] { return file_list_reads_ > count || lost_; }) && file_list_reads_ > count;
  }

  // Does nothing when the thread never started or was joined before. The pipe and the connection
  // are closed after the join because the thread uses both until it ends.
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    if (!lost_) XCloseDisplay(display_);
  }

 private:
  void wake() {
    const char byte = 1;
    // The result may be ignored: the write fails without blocking when the pipe is full, and then
    // bytes that will wake the thread are waiting in it already.
    [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
  }

  void run() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_ || lost_) return;
      }
      // Looked at on each turn after the pipe was drained. `own` stores its content before it
      // writes the byte, so a request that arrives during the drain is found here.
      apply_pending();
      while (!lost_ && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        on_event(event);
      }
      if (lost_) break;
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      ::poll(fds, 2, 1000);
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    // Reached when the connection is lost: callers waiting on `done_` wake and see `lost_` instead
    // of waiting out their limit.
    std::lock_guard lock(mutex_);
    done_.notify_all();
  }

  // Moves the pending content out under the mutex and talks to the server without it, so other
  // callers are not held up by round trips. `content_` needs no lock, as this thread alone touches
  // it.
  void apply_pending() {
    std::optional<std::vector<ClipboardTarget>> content;
    bool file_list = false;
    std::uint64_t ticket = 0;
    {
      std::lock_guard lock(mutex_);
      if (answered_ == asked_) return;
      content = std::move(pending_);
      pending_.reset();
      file_list = pending_file_list_;
      ticket = asked_;
    }
    bool ok = true;
    if (content && content->empty()) {
      // Gives the selection up only if it is still ours; otherwise another client's clipboard
      // would be at stake.
      if (XGetSelectionOwner(display_, clipboard_) == window_) XSetSelectionOwner(display_, clipboard_, None, time_);
      content_.clear();
    } else if (content) {
      content_ = std::move(*content);
      // A real server time instead of CurrentTime, so that the TIMESTAMP target can report when
      // the selection was taken and giving it up can name the same time.
      time_ = server_time(display_, window_);
      XSetSelectionOwner(display_, clipboard_, window_, time_);
      // `XSetSelectionOwner` reports no refusal, for instance when another client took the
      // selection with a later time, so the owner is asked for.
      ok = XGetSelectionOwner(display_, clipboard_) == window_;
      if (!ok) content_.clear();
    }
    XFlush(display_);
    std::lock_guard lock(mutex_);
    serving_file_list_ = ok && file_list;
    // New content starts with no awaited reader, so a clipboard manager that fetches it at once is
    // not counted. `count_reads_by` must therefore come after `own`.
    counted_reader_.reset();
    last_own_ok_ = ok;
    answered_ = ticket;
    done_.notify_all();
  }

  void on_event(const XEvent& event) {
    switch (event.type) {
      case SelectionRequest:
        serve(event.xselectionrequest);
        break;
      case SelectionClear:
        // Another client's copy ends our content. Transfers under way continue from their own
        // copies.
        if (event.xselectionclear.selection == clipboard_) content_.clear();
        break;
      case PropertyNotify:
        if (event.xproperty.state == PropertyDelete) continue_incr(event.xproperty.window, event.xproperty.atom);
        break;
      default:
        break;
    }
  }

  // Compares names because content is kept by name: atom numbers from a snapshot need not mean the
  // same on another server. The pointer holds until `content_` changes.
  const ClipboardTarget* find(Atom target) {
    const std::string name = atom_name(display_, target);
    const auto found = std::ranges::find(content_, name, &ClipboardTarget::target);
    return found == content_.end() ? nullptr : &*found;
  }

  // Answers one request: TARGETS, TIMESTAMP or one of the content's targets.
  void serve(const XSelectionRequestEvent& request) {
    XEvent reply = x11_selection_reply(request);
    const Atom property = x11_reply_property(request);
    x11_clear_error();
    if (request.selection == clipboard_ && request.owner == window_ && !content_.empty()) {
      if (request.target == targets_) {
        // For a written file list the reply holds four atoms: TARGETS, TIMESTAMP and the two list
        // forms. `Atom` is as wide as `long`, the layout Xlib expects for format 32.
        std::vector<Atom> offered{targets_, timestamp_};
        for (const auto& t : content_) offered.push_back(atom(display_, t.target.c_str()));
        XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered.data()), static_cast<int>(offered.size()));
        reply.xselection.property = property;
      } else if (request.target == timestamp_) {
        long when = static_cast<long>(time_);
        XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&when), 1);
        reply.xselection.property = property;
      } else if (const ClipboardTarget* t = find(request.target)) {
        if (put_value(request.requestor, property, *t)) reply.xselection.property = property;
      }
    }
    // Errors from writing to the requestor's window, which may be gone, arrive late. The sync
    // brings them in before the check, and a failed write is then answered as refused. The reply
    // goes out last because the requestor reads the property as soon as it sees it.
    XSync(display_, False);
    if (x11_last_error() != 0) reply.xselection.property = None;
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
    // Either form of the list counts, a TARGETS query does not. A list sent in pieces counts when
    // the transfer begins.
    const bool list = request.target == uri_list_ || request.target == gnome_files_;
    if (list && reply.xselection.property != None) count_read(request.requestor);
  }

  // A served file list counts when its requestor is the awaited process's (asked after the
  // reply went out, so the requestor never waits for the look-up).
  void count_read(Window requestor) {
    // The reader is copied under the lock and the lock released, since the look-up below may walk
    // many windows with a round trip for each. A restored snapshot may hold a file list too, but
    // `serving_file_list_` is false for it.
    std::optional<std::int32_t> reader;
    {
      std::lock_guard lock(mutex_);
      if (serving_file_list_) reader = counted_reader_;
    }
    if (!reader || !window_of_process(requestor, *reader)) return;
    std::lock_guard lock(mutex_);
    ++file_list_reads_;
    done_.notify_all();
  }

  // Accepts just a single 32-bit CARDINAL; a missing property or another shape gives nothing.
  std::optional<std::int32_t> window_pid(Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::int32_t> pid;
    if (XGetWindowProperty(display_, w, net_wm_pid_, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && type == XA_CARDINAL && format == 32 && count == 1) {
      pid = static_cast<std::int32_t>(*reinterpret_cast<const long*>(data));
    }
    if (data != nullptr) XFree(data);
    return pid;
  }

  // Windows of the client that created `w`: every client's window ids share its resource
  // base, the bits outside the server's resource mask.
  void same_client_windows(Window under, XID base, int depth, std::vector<Window>& out) {
    // The root is depth 0, so windows down to five levels below it are found. The walk enters
    // windows of other clients as well, because window managers put a client's windows inside
    // frames of their own.
    if (depth > 4) return;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // A window that vanished during the walk is passed over.
    if (XQueryTree(display_, under, &root, &parent, &children, &count) == 0) return;
    const std::vector<Window> list(children, children + count);
    if (children != nullptr) XFree(children);
    for (const Window child : list) {
      if ((child & ~resource_mask_) == base) out.push_back(child);
      same_client_windows(child, base, depth + 1, out);
    }
  }

  // Whether the requestor is a window of process `pid`: its own _NET_WM_PID, else that of
  // another window of its client (toolkits ask from hidden windows that carry none).
  bool window_of_process(Window requestor, std::int32_t pid) {
    // The window's own pid decides, even when it differs from `pid`. Without one the client's
    // windows are searched: with a mask of 0x1fffff, requestor 0x4600007 has base 0x4600000,
    // shared by its siblings. With mask 0 the base is the whole id and matches that window alone.
    if (auto own = window_pid(requestor)) return *own == pid;
    std::vector<Window> windows;
    same_client_windows(DefaultRootWindow(display_), requestor & ~resource_mask_, 0, windows);
    return std::ranges::any_of(windows, [&](Window w) { return window_pid(w) == pid; });
  }

  bool put_value(Window requestor, Atom property, const ClipboardTarget& t) {
    // Content without a type is sent with its target's name as the type.
    const Atom type = atom(display_, t.type.empty() ? t.target.c_str() : t.type.c_str());
    if (t.bytes.size() > incr_above_) {
      // Too large for one request: the size first, the pieces as the requestor takes them.
      long size = static_cast<long>(t.bytes.size());
      // Must come before the announcement is written: the requestor's deletion of it starts the
      // transfer, and without the event mask that deletion would go unseen.
      XSelectInput(display_, requestor, PropertyChangeMask);
      XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&size), 1);
      incr_transfers_.push_back({requestor, property, type, t.format, t.bytes, 0});
      return true;
    }
    write_items(requestor, property, type, t.format, t.bytes);
    return true;
  }

  // Replaces the property in one request. Xlib counts items, not bytes: 10 bytes at format 16 are
  // 5 items.
  void write_items(Window w, Atom property, Atom type, int format, const std::string& bytes) {
    if (format == 32) {
      auto values = longs_of(bytes);
      XChangeProperty(display_, w, property, type, 32, PropModeReplace, reinterpret_cast<unsigned char*>(values.data()),
                      static_cast<int>(values.size()));
    } else {
      const int count = static_cast<int>(bytes.size() / static_cast<std::size_t>(format / 8));
      XChangeProperty(display_, w, property, type, format, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data()), count);
    }
  }

  // Called for each deletion of a property, which says that the requestor took the last piece.
  // 600000 bytes go as 262144, 262144 and 75712, then an empty value that marks the end. Deletions
  // that belong to no transfer are ignored.
  void continue_incr(Window requestor, Atom property) {
    const auto found = std::ranges::find_if(incr_transfers_, [&](const IncrTransfer& t) {
      return t.requestor == requestor && t.property == property;
    });
    if (found == incr_transfers_.end()) return;
    const std::size_t unit = static_cast<std::size_t>(found->format / 8);
    std::size_t piece = std::min(kIncrChunk, found->bytes.size() - found->sent);
    // Keeps a piece to whole items, so none is split between two writes.
    piece -= piece % unit;
    write_items(requestor, property, found->type, found->format, found->bytes.substr(found->sent, piece));
    found->sent += piece;
    // Forgotten once the empty value is written; before that the transfer must stay, since the
    // next deletion asks for it.
    if (piece == 0) incr_transfers_.erase(found);
    XFlush(display_);
  }

  std::string display_name_;
  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = None, targets_ = None, timestamp_ = None, incr_ = None, uri_list_ = None, gnome_files_ = None,
       net_wm_pid_ = None;
  XID resource_mask_ = 0;
  std::size_t incr_above_ = 0;
  Time time_ = CurrentTime;
  std::vector<ClipboardTarget> content_;  // the thread's own
  std::vector<IncrTransfer> incr_transfers_;
  // Read end first, write end second, both non-blocking: `run` drains until nothing is left, and
  // `wake` must not stall while its caller holds the mutex.
  int wake_[2] = {-1, -1};
  std::thread thread_;
  // Atomic because `alive` and the serving loop read it without the mutex.
  std::atomic<bool> lost_ = false;

  // Guards the members below it, which callers and the thread share; the members above belong to
  // the thread once it runs.
  mutable std::mutex mutex_;
  std::condition_variable done_;
  // No value means nothing is waiting; an empty list is a request to give the selection up.
  std::optional<std::vector<ClipboardTarget>> pending_;
  bool pending_file_list_ = false;
  bool serving_file_list_ = false;
  std::optional<std::int32_t> counted_reader_;
  bool last_own_ok_ = false;
  bool stopping_ = false;
  std::uint64_t asked_ = 0, answered_ = 0, file_list_reads_ = 0;
};

// Read again on each use, so a changed DISPLAY takes effect at the next call. Empty stands for no
// display.
std::string current_display_name() {
  const char* name = std::getenv("DISPLAY");
  return name != nullptr ? name : "";
}

class X11ClipboardFiles final : public ClipboardFiles {
 public:
  ClipboardSnapshot snapshot() override {
    const std::string name = current_display_name();
    if (name.empty()) return {};
    return read_snapshot(name);
  }

  Result<void> write_file_list(const std::vector<std::string>& paths) override {
    auto owner = owner_for_display();
    if (!owner) return err(user_text::say(CLIPBOARD_NO_DISPLAY));
    const std::string uris = file_uri_list(paths);
    // Both forms are offered because file managers differ in which one they ask for when pasting.
    std::vector<ClipboardTarget> content{{"text/uri-list", "text/uri-list", 8, uris},
                                         {"x-special/gnome-copied-files", "x-special/gnome-copied-files", 8,
                                          gnome_copied_files(paths)}};
    if (!owner->own(std::move(content), true)) return err(user_text::say(CLIPBOARD_WRITE_FAILED));
    return {};
  }

  void expect_file_list_read_by(std::int32_t pid) override {
    auto owner = owner_for_display();
    if (!owner) return;
    // The baseline is taken before the reader is named. In the other order, a quick read between
    // the two calls would already be in the baseline and never be noticed.
    reads_before_ = owner->file_list_reads();
    owner->count_reads_by(pid);
  }

  bool wait_file_list_read(std::chrono::milliseconds limit) override {
    auto owner = owner_for_display();
    return owner && owner->wait_reads_above(reads_before_, limit);
  }

  Result<void> restore(const ClipboardSnapshot& snapshot) override {
    auto owner = owner_for_display();
    if (!owner) return err(user_text::say(CLIPBOARD_NO_DISPLAY));
    std::vector<ClipboardTarget> content;
    for (const auto& item : snapshot.items) {
      for (const auto& t : item.targets) {
        // Items are merged into one list, since a selection offers each target once; the first of
        // a name wins. An empty snapshot gives an empty list, which makes `own` give the selection
        // up.
        if (std::ranges::none_of(content, [&](const ClipboardTarget& c) { return c.target == t.target; })) {
          content.push_back(t);
        }
      }
    }
    if (!owner->own(std::move(content), false)) return err(user_text::say(CLIPBOARD_WRITE_FAILED));
    return {};
  }

 private:
  std::shared_ptr<Owner> owner_for_display() {
    const std::string name = current_display_name();
    if (name.empty()) return nullptr;
    std::lock_guard lock(mutex_);
    // Callers hold a shared pointer, so an owner replaced here lives until the last call using it
    // returns. If the new one cannot start, none is kept and the next call tries again.
    if (owner_ && owner_->display_name() == name && owner_->alive()) return owner_;
    owner_.reset();
    auto fresh = std::make_shared<Owner>(name);
    if (!fresh->start()) return nullptr;
    owner_ = fresh;
    return owner_;
  }

  std::mutex mutex_;
  std::shared_ptr<Owner> owner_;
  std::uint64_t reads_before_ = 0;
};

}  // namespace

std::string gnome_copied_files(const std::vector<std::string>& paths) {
  std::string out = "copy";
  const std::string uris = file_uri_list(paths);
  std::size_t at = 0;
  while (at < uris.size()) {
    const std::size_t end = uris.find("\r\n", at);
    out += '\n';
    out += uris.substr(at, end - at);
    at = end == std::string::npos ? uris.size() : end + 2;
  }
  return out;
}

// Callers share one object, and with it the baseline that `expect_file_list_read_by` sets for
// `wait_file_list_read`.
std::shared_ptr<ClipboardFiles> x11_clipboard_files() {
  // Never destroyed: its thread may still serve the user's clipboard while the program ends.
  static const auto* clipboard = new std::shared_ptr<X11ClipboardFiles>(std::make_shared<X11ClipboardFiles>());
  return *clipboard;
}

}  // namespace quillmar::platform
