// A small X11 client for the clipboard spot's tests and benchmark, in one of two roles.
//
//   paste_target --display :N [--title TEXT] [--ignore]
//     One mapped window with _NET_WM_PID set, as an editing application shows; on Ctrl+V
//     it reads CLIPBOARD as `text/uri-list` and as `x-special/gnome-copied-files` and tells:
//     "paste NANOSECONDS URI_HEX GNOME_HEX" (the monotonic clock when the list arrived).
//     --ignore takes the keys and reads nothing ("ignored"). --helper-reads reads from a
//     hidden window of its own without _NET_WM_PID, as toolkits do.
//   paste_target --display :N --watch
//     A clipboard history manager: reads `text/uri-list` of every new CLIPBOARD owner at once
//     from a hidden window with its own _NET_WM_PID ("watched URI_HEX").
//   paste_target --display :N --own TARGET=HEX [--own TARGET=HEX …]
//     Owns CLIPBOARD with those targets (served with their own name as type) until another
//     client takes it ("lost").
// Both: "ready WINDOW" once up; standard input "read TARGET" fetches CLIPBOARD's TARGET
// from its owner ("clip TARGET NANOSECONDS HEX", or "clip TARGET none"), "size TARGET" the
// same with the byte count in place of the bytes ("size TARGET NANOSECONDS COUNT"), "targets" lists the
// owner's targets ("targets A B …"), "quit" (or the end of input) ends the program.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "-" : out;
}

std::string unhex(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

struct Options {
  std::string display_name;
  std::string title = "Paste Target";
  bool ignore = false;
  bool helper_reads = false;
  bool watch = false;
  std::vector<std::pair<std::string, std::string>> owned;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--display" && i + 1 < argc) {
      o.display_name = argv[++i];
    } else if (arg == "--title" && i + 1 < argc) {
      o.title = argv[++i];
    } else if (arg == "--ignore") {
      o.ignore = true;
    } else if (arg == "--helper-reads") {
      o.helper_reads = true;
    } else if (arg == "--watch") {
      o.watch = true;
    } else if (arg == "--own" && i + 1 < argc) {
      const std::string spec = argv[++i];
      const auto eq = spec.find('=');
      if (eq == std::string::npos) return false;
      o.owned.emplace_back(spec.substr(0, eq), unhex(spec.substr(eq + 1)));
    } else {
      std::fprintf(stderr,
                   "usage: paste_target --display :N [--title T] [--ignore] [--helper-reads] [--watch] "
                   "[--own TARGET=HEX]\n");
      return false;
    }
  }
  return true;
}

class Client {
 public:
  Client(Display* d, Options options) : d_(d), o_(std::move(options)) {}

  void start() {
    const Window root = DefaultRootWindow(d_);
    window_ = XCreateSimpleWindow(d_, root, 10, 10, 200, 150, 0, 0, 0xffffff);
    XSelectInput(d_, window_, KeyPressMask | PropertyChangeMask | StructureNotifyMask);
    const long pid = static_cast<long>(getpid());
    XChangeProperty(d_, window_, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XChangeProperty(d_, window_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(o_.title.data()), static_cast<int>(o_.title.size()));
    XStoreName(d_, window_, o_.title.c_str());
    requestor_ = window_;
    if (o_.helper_reads) {
      XSetWindowAttributes attributes{};
      attributes.event_mask = PropertyChangeMask;
      requestor_ = XCreateWindow(d_, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, CWEventMask,
                                 &attributes);
    }
    int error_base = 0;
    if (o_.watch && XFixesQueryExtension(d_, &fixes_event_base_, &error_base)) {
      XFixesSelectSelectionInput(d_, window_, atom("CLIPBOARD"), XFixesSetSelectionOwnerNotifyMask);
    } else if (o_.watch) {
      std::fprintf(stderr, "paste_target: no XFIXES\n");
    }
    if (o_.watch) {
    } else if (o_.owned.empty()) {
      XMapWindow(d_, window_);
      XEvent event;
      do XNextEvent(d_, &event);
      while (event.type != MapNotify);
    } else {
      XSetSelectionOwner(d_, atom("CLIPBOARD"), window_, CurrentTime);
    }
    XSync(d_, False);
    say("ready " + std::to_string(window_));
  }

  // Runs until "quit" or the end of input.
  void run() {
    std::string input;
    for (;;) {
      while (XPending(d_) > 0) {
        XEvent event;
        XNextEvent(d_, &event);
        on_event(event);
      }
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents != 0) {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) return;
        input.append(buffer, static_cast<std::size_t>(n));
        for (auto at = input.find('\n'); at != std::string::npos; at = input.find('\n')) {
          const std::string line = input.substr(0, at);
          input.erase(0, at + 1);
          if (line == "quit") return;
          command(line);
        }
      }
    }
  }

 private:
  Atom atom(const char* name) { return XInternAtom(d_, name, False); }

  void command(const std::string& line) {
    if (line.rfind("read ", 0) == 0) {
      const std::string target = line.substr(5);
      auto data = fetch(atom(target.c_str()));
      const long long when = monotonic_ns();
      say("clip " + target + " " + (data ? std::to_string(when) + " " + hex(*data) : "none"));
    } else if (line.rfind("size ", 0) == 0) {
      const std::string target = line.substr(5);
      auto data = fetch(atom(target.c_str()));
      const long long when = monotonic_ns();
      say("size " + target + " " + (data ? std::to_string(when) + " " + std::to_string(data->size()) : "none"));
    } else if (line == "targets") {
      auto data = fetch(atom("TARGETS"));
      std::string out = "targets";
      if (data) {
        for (std::size_t i = 0; i + sizeof(long) <= data->size(); i += sizeof(long)) {
          long value = 0;
          std::memcpy(&value, data->data() + i, sizeof(long));
          char* name = XGetAtomName(d_, static_cast<Atom>(value));
          out += " ";
          out += name != nullptr ? name : "?";
          if (name != nullptr) XFree(name);
        }
      }
      say(out);
    }
  }

  void on_event(const XEvent& event) {
    if (o_.watch && event.type == fixes_event_base_ + XFixesSelectionNotify) {
      const auto& change = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      if (change.owner != None && change.owner != window_) {
        auto uris = fetch(atom("text/uri-list"));
        say("watched " + hex(uris.value_or("")));
      }
    } else if (event.type == KeyPress) {
      const KeySym sym = XLookupKeysym(const_cast<XKeyEvent*>(&event.xkey), 0);
      if (sym == XK_v && (event.xkey.state & ControlMask) != 0) paste();
    } else if (event.type == SelectionRequest) {
      serve(event.xselectionrequest);
    } else if (event.type == SelectionClear) {
      say("lost");
    }
  }

  void paste() {
    if (o_.ignore) {
      say("ignored");
      return;
    }
    auto uris = fetch(atom("text/uri-list"));
    const long long when = monotonic_ns();
    auto gnome = fetch(atom("x-special/gnome-copied-files"));
    say("paste " + std::to_string(when) + " " + hex(uris.value_or("")) + " " + hex(gnome.value_or("")));
  }

  // One conversion of CLIPBOARD; 32-bit items come as longs. INCR transfers are followed.
  std::optional<std::string> fetch(Atom target) {
    const Atom property = atom("_PASTE_TARGET_DATA");
    XConvertSelection(d_, atom("CLIPBOARD"), target, property, requestor_, CurrentTime);
    XFlush(d_);
    XEvent event;
    for (;;) {
      XNextEvent(d_, &event);
      if (event.type == SelectionNotify && event.xselection.requestor == requestor_) break;
      if (event.type == SelectionRequest) serve(event.xselectionrequest);
    }
    if (event.xselection.property == None) return std::nullopt;
    Atom type = None;
    std::string first = take(property, type);
    if (type != atom("INCR")) return first;
    std::string whole;
    for (;;) {
      XNextEvent(d_, &event);
      if (event.type != PropertyNotify || event.xproperty.atom != property || event.xproperty.state != PropertyNewValue) {
        continue;
      }
      std::string piece = take(property, type);
      if (piece.empty()) return whole;
      whole += piece;
    }
  }

  std::string take(Atom property, Atom& type) {
    std::string out;
    long offset = 0;
    for (;;) {
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(d_, requestor_, property, offset, 1 << 20, False, AnyPropertyType, &type, &format, &count,
                         &after, &data);
      const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      if (data != nullptr) {
        out.append(reinterpret_cast<char*>(data), count * unit);
        XFree(data);
      }
      offset += static_cast<long>(count * static_cast<unsigned long>(format / 8) / 4);
      if (after == 0) break;
    }
    XDeleteProperty(d_, requestor_, property);
    XFlush(d_);
    return out;
  }

  void serve(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    if (request.target == atom("TARGETS")) {
      std::vector<Atom> offered{atom("TARGETS")};
      for (const auto& [name, bytes] : o_.owned) offered.push_back(atom(name.c_str()));
      XChangeProperty(d_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(offered.data()), static_cast<int>(offered.size()));
      reply.xselection.property = request.property;
    } else {
      for (const auto& [name, bytes] : o_.owned) {
        if (atom(name.c_str()) != request.target) continue;
        XChangeProperty(d_, request.requestor, request.property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        reply.xselection.property = request.property;
      }
    }
    XSendEvent(d_, request.requestor, False, NoEventMask, &reply);
    XFlush(d_);
  }

  Display* d_;
  Options o_;
  Window window_ = 0;
  Window requestor_ = 0;  // the window that asks for CLIPBOARD's content
  int fixes_event_base_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) return 2;
  Display* d = XOpenDisplay(options.display_name.empty() ? nullptr : options.display_name.c_str());
  if (d == nullptr) {
    std::fprintf(stderr, "paste_target: no display\n");
    return 1;
  }
  Client client(d, std::move(options));
  client.start();
  client.run();
  XCloseDisplay(d);
  return 0;
}
