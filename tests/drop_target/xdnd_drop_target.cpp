// A small X11 drop target for the file drag's tests and benchmark: one mapped window that
// takes XDND drops of `text/uri-list` and tells on standard output what happened, one line
// per event; standard input asks it for a plain selection transfer.
//
//   xdnd_drop_target --display :N --geometry X,Y,W,H [--refuse] [--no-finish] [--framed]
//
// Output lines: "ready WINDOW", "enter TYPE,TYPE…", "position X Y", "leave", "drop",
// "data NANOSECONDS HEX" (the bytes received, with the monotonic clock when they arrived),
// "nodata" (the owner refused); after a drop either comes once the source has been told
// the drop finished, so a test may end this program as soon as it reads it. Input lines:
// "convert SELECTION" fetches SELECTION's `text/uri-list` from its owner; "quit" (or the
// end of input) ends the program.
// --refuse answers every position with a refusal; --no-finish never says it finished;
// --framed puts the window inside a frame window that does not take drops, as a
// reparenting window manager does (the "ready" line names the inner window).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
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

std::string atom_name(Display* d, Atom a) {
  if (a == None) return "None";
  char* name = XGetAtomName(d, a);
  std::string text = name != nullptr ? name : "?";
  if (name != nullptr) XFree(name);
  return text;
}

struct Options {
  std::string display_name;
  int x = 0, y = 0, w = 200, h = 200;
  bool refuse = false, finish = true, framed = false;
};

// The command line, or nothing after a usage line on a word it does not know.
bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--display" && i + 1 < argc) {
      o.display_name = argv[++i];
    } else if (arg == "--geometry" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%d,%d,%d,%d", &o.x, &o.y, &o.w, &o.h) != 4) return false;
    } else if (arg == "--refuse") {
      o.refuse = true;
    } else if (arg == "--no-finish") {
      o.finish = false;
    } else if (arg == "--framed") {
      o.framed = true;
    } else {
      std::fprintf(stderr, "usage: xdnd_drop_target --display :N --geometry X,Y,W,H [--refuse] [--no-finish] [--framed]\n");
      return false;
    }
  }
  return true;
}

class DropTarget {
 public:
  DropTarget(Display* d, const Options& o)
      : d_(d),
        options_(o),
        aware_(XInternAtom(d, "XdndAware", False)),
        enter_(XInternAtom(d, "XdndEnter", False)),
        position_(XInternAtom(d, "XdndPosition", False)),
        status_(XInternAtom(d, "XdndStatus", False)),
        leave_(XInternAtom(d, "XdndLeave", False)),
        drop_(XInternAtom(d, "XdndDrop", False)),
        finished_(XInternAtom(d, "XdndFinished", False)),
        selection_(XInternAtom(d, "XdndSelection", False)),
        type_list_(XInternAtom(d, "XdndTypeList", False)),
        copy_(XInternAtom(d, "XdndActionCopy", False)),
        uri_list_(XInternAtom(d, "text/uri-list", False)),
        landing_(XInternAtom(d, "_DROP_TARGET_DATA", False)) {}

  // The window, mapped and XdndAware (inside its frame with --framed).
  void show() {
    int x = options_.x, y = options_.y, w = options_.w, h = options_.h;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = StructureNotifyMask;
    attributes.background_pixel = 0x808080;
    Window parent = DefaultRootWindow(d_);
    if (options_.framed) {
      // The frame: a border of 20 pixels around the window, with no XdndAware of its own.
      parent = XCreateWindow(d_, parent, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
      XMapRaised(d_, parent);
      x = y = 20;
      w -= 40;
      h -= 40;
    }
    window_ = XCreateWindow(d_, parent, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask | CWBackPixel, &attributes);
    long version = 5;
    XChangeProperty(d_, window_, aware_, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&version), 1);
    XMapRaised(d_, window_);
    for (XEvent event;;) {
      XNextEvent(d_, &event);
      if (event.type == MapNotify) break;
    }
    say("ready " + std::to_string(window_));
  }

  // Serves drops and the commands of standard input until "quit" or its end.
  void run() {
    std::string line;
    for (;;) {
      drain();
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if ((fds[1].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[256];
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) return;
      line.append(buffer, static_cast<std::size_t>(got));
      for (auto end = line.find('\n'); end != std::string::npos; end = line.find('\n')) {
        const std::string command = line.substr(0, end);
        line.erase(0, end + 1);
        if (command == "quit") {
          // What the server holds for us (sent before the quit was asked) is told first.
          XSync(d_, False);
          drain();
          return;
        }
        if (command.rfind("convert ", 0) == 0) {
          from_drop_ = false;
          XConvertSelection(d_, XInternAtom(d_, command.substr(8).c_str(), False), uri_list_, landing_, window_,
                            CurrentTime);
          XFlush(d_);
        }
      }
    }
  }

 private:
  void reply(Atom type, long l1, long l4) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = source_;
    message.xclient.message_type = type;
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(window_);
    message.xclient.data.l[1] = l1;
    message.xclient.data.l[4] = l4;
    if (type == finished_) message.xclient.data.l[2] = l4, message.xclient.data.l[4] = 0;
    XSendEvent(d_, source_, False, NoEventMask, &message);
    XFlush(d_);
  }

  void drain() {
    while (XPending(d_) > 0) {
      XEvent event;
      XNextEvent(d_, &event);
      if (event.type == ClientMessage) on_message(event.xclient);
      else if (event.type == SelectionNotify) on_selection(event.xselection);
    }
  }

  // The types an XdndEnter offers: in the message, or in the source's list.
  std::vector<Atom> offered_types(const XClientMessageEvent& m) const {
    std::vector<Atom> types;
    if ((m.data.l[1] & 1) != 0) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d_, source_, type_list_, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
              Success &&
          data != nullptr) {
        for (unsigned long i = 0; i < count; ++i) types.push_back(reinterpret_cast<Atom*>(data)[i]);
        XFree(data);
      }
    } else {
      for (int i = 2; i < 5; ++i)
        if (m.data.l[i] != 0) types.push_back(static_cast<Atom>(m.data.l[i]));
    }
    return types;
  }

  void on_message(const XClientMessageEvent& m) {
    if (m.message_type == enter_) {
      source_ = static_cast<Window>(m.data.l[0]);
      offered_ = false;
      std::string names;
      for (Atom a : offered_types(m)) {
        offered_ = offered_ || a == uri_list_;
        names += (names.empty() ? "" : ",") + atom_name(d_, a);
      }
      say("enter " + names);
    } else if (m.message_type == position_) {
      say("position " + std::to_string((m.data.l[2] >> 16) & 0xffff) + " " + std::to_string(m.data.l[2] & 0xffff));
      const bool accept = offered_ && !options_.refuse;
      reply(status_, accept ? 1 : 0, accept ? static_cast<long>(copy_) : 0);
    } else if (m.message_type == leave_) {
      say("leave");
    } else if (m.message_type == drop_) {
      say("drop");
      if (offered_ && !options_.refuse) {
        from_drop_ = true;
        XConvertSelection(d_, selection_, uri_list_, landing_, window_, static_cast<Time>(m.data.l[2]));
        XFlush(d_);
      } else if (options_.finish) {
        reply(finished_, 0, 0);
      }
    }
  }

  void on_selection(const XSelectionEvent& e) {
    const long long arrived = monotonic_ns();
    std::string line = "nodata";
    if (e.property != None) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      std::string hex;
      if (XGetWindowProperty(d_, window_, landing_, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                             &data) == Success &&
          data != nullptr) {
        static constexpr char kHex[] = "0123456789abcdef";
        for (unsigned long i = 0; i < count; ++i) {
          hex += kHex[data[i] >> 4];
          hex += kHex[data[i] & 15];
        }
        XFree(data);
      }
      line = "data " + std::to_string(arrived) + " " + hex;
    }
    // The source is told the drop finished before anyone hears of the data, and the server
    // has taken the message in (the round trip) by then: a test that ends this program on
    // the data line would otherwise take the message with it, unsent, or sent but unread
    // (the server drops what a client that hung up left unread).
    if (from_drop_ && options_.finish) {
      reply(finished_, e.property != None ? 1 : 0, static_cast<long>(copy_));
      XSync(d_, False);
    }
    from_drop_ = false;
    say(line);
  }

  Display* d_;
  Options options_;
  const Atom aware_, enter_, position_, status_, leave_, drop_, finished_, selection_, type_list_, copy_, uri_list_,
      landing_;
  Window window_ = 0;
  Window source_ = 0;
  bool offered_ = false;
  bool from_drop_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) return 2;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* d = XOpenDisplay(options.display_name.c_str());
  if (d == nullptr) return 1;
  {
    DropTarget target(d, options);
    target.show();
    target.run();
  }
  XCloseDisplay(d);
  return 0;
}
