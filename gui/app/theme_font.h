#pragma once
// The interface font of the theme page: the chosen family (a system family, or one of the
// generic choices) put in front of the built-in fonts, which stay behind it for every
// character it lacks (CJK included). The window rebuilds its fonts between frames; when
// the family is not installed, or its file does not load, the built-in fonts stay and the
// theme page's notice says so.
#include <string_view>

namespace quillmar::app {

struct QuillmarApp;

// The theme page's font choice: stores it, marks "app-settings" changed and applies it (the
// installed-font catalogue is asked for first when it has not been loaded; the choice then
// takes effect when it arrives).
void choose_theme_font(QuillmarApp& app, std::string_view choice);
// Hands the window the definitions for the stored choice (the built-in ones while the
// catalogue is absent or for "MiSans（内置）").
void apply_theme_font_setting(QuillmarApp& app);
// Takes the window's answer for the definitions handed over; every frame.
void poll_theme_font_install(QuillmarApp& app);

}  // namespace quillmar::app
