// A small X11 drop target for the file drag's tests and benchmark: one mapped window that
// takes XDND drops of `text/uri-list` and tells on standard output what happened, one line
// per event; standard input asks it for a plain selection transfer.
//
//   xdnd_drop_target --display :N --geometry X,Y,W,H [--refuse] [--no-finish] [--framed]
//
// Output lines: "ready WINDOW", "enter TYPE,TYPE…", "position X Y", "leave", "drop",
// "data NANOSECONDS HEX" (the bytes received, with the monotonic clock when they arrived),
// "nodata" (the owner refused). Input lines: "convert SELECTION" fetches SELECTION's
// `text/uri-list` from its owner; "quit" (or the end of input) ends the program.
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

}  // namespace

int main(int argc, char** argv) {
  std::string display_name;
  int x = 0, y = 0, w = 200, h = 200;
  bool refuse = false, finish = true, framed = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--display" && i + 1 < argc) {
      display_name = argv[++i];
    } else if (arg == "--geometry" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%d,%d,%d,%d", &x, &y, &w, &h) != 4) return 2;
    } else if (arg == "--refuse") {
      refuse = true;
    } else if (arg == "--no-finish") {
      finish = false;
    } else if (arg == "--framed") {
      framed = true;
    } else {
      std::fprintf(stderr, "usage: xdnd_drop_target --display :N --geometry X,Y,W,H [--refuse] [--no-finish] [--framed]\n");
      return 2;
    }
  }
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* d = XOpenDisplay(display_name.c_str());
  if (d == nullptr) return 1;
  const Atom aware = XInternAtom(d, "XdndAware", False), enter = XInternAtom(d, "XdndEnter", False),
             position = XInternAtom(d, "XdndPosition", False), status = XInternAtom(d, "XdndStatus", False),
             leave = XInternAtom(d, "XdndLeave", False), drop = XInternAtom(d, "XdndDrop", False),
             finished = XInternAtom(d, "XdndFinished", False), selection = XInternAtom(d, "XdndSelection", False),
             type_list = XInternAtom(d, "XdndTypeList", False), copy = XInternAtom(d, "XdndActionCopy", False),
             uri_list = XInternAtom(d, "text/uri-list", False), landing = XInternAtom(d, "_DROP_TARGET_DATA", False);

  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = StructureNotifyMask;
  attributes.background_pixel = 0x808080;
  Window parent = DefaultRootWindow(d);
  if (framed) {
    // The frame: a border of 20 pixels around the window, with no XdndAware of its own.
    parent = XCreateWindow(d, parent, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(d, parent);
    x = y = 20;
    w -= 40;
    h -= 40;
  }
  const Window window = XCreateWindow(d, parent, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                      CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWEventMask | CWBackPixel, &attributes);
  long version = 5;
  XChangeProperty(d, window, aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&version), 1);
  XMapRaised(d, window);
  for (XEvent event;;) {
    XNextEvent(d, &event);
    if (event.type == MapNotify) break;
  }
  say("ready " + std::to_string(window));

  Window source = 0;
  bool offered = false;
  bool from_drop = false;
  auto reply = [&](Atom type, long l1, long l4) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = source;
    message.xclient.message_type = type;
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(window);
    message.xclient.data.l[1] = l1;
    message.xclient.data.l[4] = l4;
    if (type == finished) message.xclient.data.l[2] = l4, message.xclient.data.l[4] = 0;
    XSendEvent(d, source, False, NoEventMask, &message);
    XFlush(d);
  };

  auto drain = [&] {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == ClientMessage) {
        const auto& m = event.xclient;
        if (m.message_type == enter) {
          source = static_cast<Window>(m.data.l[0]);
          std::vector<Atom> types;
          if ((m.data.l[1] & 1) != 0) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, source, type_list, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                                   &data) == Success && data != nullptr) {
              for (unsigned long i = 0; i < count; ++i) types.push_back(reinterpret_cast<Atom*>(data)[i]);
              XFree(data);
            }
          } else {
            for (int i = 2; i < 5; ++i)
              if (m.data.l[i] != 0) types.push_back(static_cast<Atom>(m.data.l[i]));
          }
          offered = false;
          std::string names;
          for (Atom a : types) {
            offered = offered || a == uri_list;
            names += (names.empty() ? "" : ",") + atom_name(d, a);
          }
          say("enter " + names);
        } else if (m.message_type == position) {
          say("position " + std::to_string((m.data.l[2] >> 16) & 0xffff) + " " + std::to_string(m.data.l[2] & 0xffff));
          const bool accept = offered && !refuse;
          reply(status, accept ? 1 : 0, accept ? static_cast<long>(copy) : 0);
        } else if (m.message_type == leave) {
          say("leave");
        } else if (m.message_type == drop) {
          say("drop");
          if (offered && !refuse) {
            from_drop = true;
            XConvertSelection(d, selection, uri_list, landing, window, static_cast<Time>(m.data.l[2]));
            XFlush(d);
          } else if (finish) {
            reply(finished, 0, 0);
          }
        }
      } else if (event.type == SelectionNotify) {
        const long long arrived = monotonic_ns();
        if (event.xselection.property == None) {
          say("nodata");
        } else {
          Atom type = None;
          int format = 0;
          unsigned long count = 0, after = 0;
          unsigned char* data = nullptr;
          std::string hex;
          if (XGetWindowProperty(d, window, landing, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                                 &data) == Success && data != nullptr) {
            static constexpr char kHex[] = "0123456789abcdef";
            for (unsigned long i = 0; i < count; ++i) {
              hex += kHex[data[i] >> 4];
              hex += kHex[data[i] & 15];
            }
            XFree(data);
          }
          say("data " + std::to_string(arrived) + " " + hex);
        }
        if (from_drop && finish) reply(finished, event.xselection.property != None ? 1 : 0, static_cast<long>(copy));
        from_drop = false;
      }
    }
  };

  std::string line;
  for (;;) {
    drain();
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[256];
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) break;
      line.append(buffer, static_cast<std::size_t>(got));
      for (auto end = line.find('\n'); end != std::string::npos; end = line.find('\n')) {
        const std::string command = line.substr(0, end);
        line.erase(0, end + 1);
        if (command == "quit") {
          // What the server holds for us (sent before the quit was asked) is told first.
          XSync(d, False);
          drain();
          XCloseDisplay(d);
          return 0;
        }
        if (command.rfind("convert ", 0) == 0) {
          from_drop = false;
          XConvertSelection(d, XInternAtom(d, command.substr(8).c_str(), False), uri_list, landing, window, CurrentTime);
          XFlush(d);
        }
      }
    }
  }
  XCloseDisplay(d);
  return 0;
}
