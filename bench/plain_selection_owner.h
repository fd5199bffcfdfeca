/*
 * A never-mapped 1×1 window claims the selection, and a background thread answers conversion
 * requests until the destructor stops it. The constructor finishes its Xlib calls before starting
 * that thread, and the destructor joins it before closing the connection, so the two threads never
 * use the display at once. A separate helper reduces timing samples to a median and a 95th
 * percentile.
 */
#pragma once
// The floor of the drag-out benchmarks: a plain selection owner on an X connection of its
// own that hands `text/uri-list` to whoever converts its selection, at once. What a drag
// costs beyond it is the drag's own. Include it after the other headers: X11's macros
// (None, Bool…) clash with them.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quillmar::bench {

class PlainSelectionOwner {
 public:
  PlainSelectionOwner(const std::string& display_name, const char* selection, std::string data)
      : data_(std::move(data)) {
    display_ = XOpenDisplay(display_name.c_str());
    if (display_ == nullptr) throw std::runtime_error("no display " + display_name);
    selection_ = XInternAtom(display_, selection, False);
    uri_list_ = XInternAtom(display_, "text/uri-list", False);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, selection_, window_, CurrentTime);
    // Waits until the server has processed the claim, so a conversion requested after construction
    // finds it already handled.
    XSync(display_, False);
    thread_ = std::thread([this] { serve(); });
  }
  ~PlainSelectionOwner() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(display_);
  }
  PlainSelectionOwner(const PlainSelectionOwner&) = delete;
  PlainSelectionOwner& operator=(const PlainSelectionOwner&) = delete;

 private:
  void serve() {
    while (!stop_) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != SelectionRequest) continue;
        const auto& request = event.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // None tells the requestor the conversion was refused; every target but text/uri-list,
        // TARGETS included, gets that answer.
        reply.xselection.property = None;
        if (request.target == uri_list_) {
          XChangeProperty(display_, request.requestor, request.property, uri_list_, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(data_.data()), static_cast<int>(data_.size()));
          reply.xselection.property = request.property;
        }
        // Sent after the property is written, since the requestor reads it on this event.
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        XFlush(display_);
      }
      // The 20 ms timeout bounds how long the destructor waits for an idle loop to see stop_; a
      // request wakes it sooner.
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
  }
  std::string data_;
  Display* display_ = nullptr;
  Atom selection_ = None, uri_list_ = None;
  Window window_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Spread {
  double p50, p95;
};
// Needs at least one value. Picks the nearest rank without interpolating: with 20 values, p50 is
// index 10 and p95 index 18 (18.55 truncated).
inline Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)]; };
  return {at(0.50), at(0.95)};
}

}  // namespace quillmar::bench
