#pragma once
// The owner's side of one selection request, shared by the drag source and the clipboard.
// Include after X11/Xlib.h.

namespace quillmar::platform {

// The SelectionNotify answering `request`; its property stays None (a refusal) until the
// owner has stored the data and sets it.
inline XEvent x11_selection_reply(const XSelectionRequestEvent& request) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = request.display;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  reply.xselection.property = None;
  return reply;
}

// Where the data goes: obsolete requestors name no property, and the target's name is the
// property then.
inline Atom x11_reply_property(const XSelectionRequestEvent& request) {
  return request.property != None ? request.property : request.target;
}

}  // namespace quillmar::platform
