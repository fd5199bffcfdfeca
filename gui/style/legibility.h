#pragma once
// Readable colour pairs. Contrast is WCAG 2's ratio of relative luminances, measured on what
// the eye gets: a translucent colour is first laid over the surface it is drawn on. Where a
// view puts two colours together itself (a label on a fill that is not its style's own, a
// mark over a surface), it asks here for the one that reads; a style's own pair is left as
// the theme gives it.
#include <optional>

#include "gui/style/theme_color.h"

namespace quillmar::style::legible {

using theme::Color32;

inline constexpr float kBodyText = 4.5f;  // text up to 18 pt (14 pt bold)
inline constexpr float kLargeText = 3.0f;  // larger text, icons and other marks

// `colour` (premultiplied) laid over an opaque `surface`; opaque.
Color32 over(Color32 colour, Color32 surface);
// The contrast of `colour` drawn over the opaque `surface`.
float contrast_over(Color32 colour, Color32 surface);

// A label on `fill` (opaque): `preferred` when it reaches `minimum` there, else the
// registry's on-colour of the fill when that does, else black or white, whichever
// contrasts more (one of them always reaches 4.5).
Color32 text_on(Color32 preferred, Color32 fill, float minimum = kBodyText);

// A mark (waveform bars, a box's edge) over `surface` (opaque): `mark` itself when it
// reaches `minimum` there, else the mark moved toward black or white (the one farther from
// the surface) only as far as it takes; opaque then.
Color32 mark_on(Color32 mark, Color32 surface, float minimum = kLargeText);

// A placeholder square (a cover still loading) on `surface`: on a light surface the surface's
// own tone deepened until it shows as a box (3:1), rather than a near-black hole in a light
// list; on a dark one `dark_placeholder` as it is.
Color32 placeholder_on(Color32 surface, Color32 dark_placeholder);

// What a selected list row wears, from its style's selected colours, the strip's colours
// and the list's own fill under the rows: the selection as it shows there, the text (the
// style's selected text where it reads, as rows of texts are body text) and the waveform's
// bars and played part (3:1 over the selection).
struct SelectedRowLook {
  Color32 fill;
  Color32 text;
  Color32 waveform;
  Color32 played;
};
SelectedRowLook selected_row_look(Color32 selected_fill, Color32 selected_text, Color32 waveform, Color32 played,
                                  Color32 list_fill);

// The label of the active library tab on its tab colour: white where white reads, else the
// dark on-colour (a yellow or mint tab).
Color32 active_tab_label(Color32 tab_colour);

// The edge a small box (a row's Tag box) gets when its fill alone does not stand out from
// the surface (3:1); none when it does.
std::optional<Color32> box_edge(Color32 box_fill, Color32 surface);

}  // namespace quillmar::style::legible
