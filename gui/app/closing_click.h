#pragma once
// A click that closes a popup ends there. A double click on a popup's entry chooses it with
// its first click, which closes the popup; its second press would otherwise land on whatever
// the popup covered (the rack's Bypass All under the plug-in picker). So, once a popup
// closes on a click, the next left press, when it makes a double click with that one, is
// held by no control until its release (every control and window then stays unhovered); a
// press of its own passes.
namespace quillmar::app {

struct ClosingClick {
  bool armed = false;    // a popup closed on a click; its double has not come
  bool holding = false;  // the press that doubled it is down and hidden
};

// The frame's click closed a popup.
void note_closing_click(ClosingClick& guard);

// Before anything of the frame is drawn: holds the press that doubles the closing click,
// and lets go of it the frame after its release.
void hold_back_closing_click(ClosingClick& guard);

}  // namespace quillmar::app
