#pragma once
// The editor's line protocol and the arithmetic of its window, apart from any window system:
// the commands the main program writes on standard input, the event lines the helper
// answers with, the edits it records, and the geometry, meter and progress looks of the
// window. Geometry here is in points with the origin at the bottom left of the parent
// (y grows upwards); the window turns it into X11's top-left coordinates.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin-host/plugin_host.h"

namespace quillmar::editor {

// ---- Commands ----------------------------------------------------------------------------

// Raise: the open window comes to the front (its Edit button pressed again).
enum class CommandKind { Close, Target, Preview, Render, Meter, Raise };

struct Command {
  CommandKind kind = CommandKind::Close;
  std::string text;     // Target: the decoded name ("未选择音频" for bytes that are not UTF-8)
  bool active = false;  // Preview: the active look; Meter: the play state is paused or playing
  float value = 0.0f;   // Render: progress held to 0..1; Meter: the level as sent
  std::string word;     // Render: the status word; Meter: the play state
};

// The command of one line (its newline already taken off), or none for a line the helper
// does not know or a malformed one.
std::optional<Command> parse_command(std::string_view line);

// ---- Events ------------------------------------------------------------------------------

inline constexpr std::string_view kOpenEvent = "{\"event\":\"open\"}\n";

// Tab, newline and carriage return as \t \n \r, the quote and the backslash escaped, other
// control bytes dropped, everything from 0x20 up (UTF-8 included) copied.
std::string json_escape(std::string_view text);
// {"event":NAME,"stateBase64":STATE,"parameterEditsBase64":EDITS} and a newline.
std::string action_line(std::string_view name, std::string_view state_base64, std::string_view edits_base64);

// ---- Edits -------------------------------------------------------------------------------

// The first entry of this id takes the value; an id not yet seen is appended.
void record_edit(std::vector<ParameterEdit>& edits, std::uint32_t id, double value);
// 12 bytes a record (id, then the value held to 0..1, both little-endian), as base64; empty
// for no edits.
std::string edits_base64(const std::vector<ParameterEdit>& edits);

// ---- Texts -------------------------------------------------------------------------------

bool is_valid_utf8(std::string_view text);
// The text after the last "/" or "\\", the whole text when it has neither.
std::string last_path_component(std::string_view path);
// `text` unless it is empty or not UTF-8.
std::string text_or_fallback(std::string_view text, std::string_view fallback);

// ---- Geometry ----------------------------------------------------------------------------

inline constexpr double kTitleStripHeight = 30;
inline constexpr double kControlBarHeight = 32;
inline constexpr double kBarHeight = kTitleStripHeight + kControlBarHeight;
inline constexpr int kMinimumAreaWidth = 240;
inline constexpr int kMinimumAreaHeight = 160;

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The frames of the window's parts for a content size w x h. Title strip and control bar
// frames are in the root view; the labels in the strip; the buttons, meter and progress
// boxes in the bar; fills and ticks in their boxes.
struct Layout {
  Rect root, plugin_area, title_strip, control_bar;
  Rect title_label, target_label;
  Rect preview_button, meter_value_label, meter_box, progress_box, render_button;
  Rect title_separator, bar_separator;
};

double split_point(double width);
Layout layout_for(double width, double height, bool standalone);
// The same rectangle with its y measured from the parent's top edge.
Rect top_down(const Rect& frame, double parent_height);
// The x of meter tick i (1..7) in a box of that width.
int tick_x(int index, double box_width);

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// The plug-in area for the size the view reports: at least 240 x 160.
Size plugin_area_for(int reported_width, int reported_height);
// The content size a user resize of the window to `proposed` settles on, after the view
// had its say (`checked` is what checkSizeConstraint left of the area asked for).
Size area_asked_by_user_resize(Size proposed, double bar);
Size content_after_user_resize(Size checked, double bar);

// ---- Meter and progress ------------------------------------------------------------------

struct Rgb {
  double r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kMeterGreen{0.4, 0.68, 0.08};
inline constexpr Rgb kMeterYellow{0.82, 0.82, 0.08};
inline constexpr Rgb kMeterRed{0.95, 0.28, 0.16};

struct MeterLook {
  double fill_width = 0;
  Rgb fill = kMeterGreen;
  std::string text = "-∞";
};

MeterLook meter_look(float level, double box_width);

struct ProgressLook {
  double fill_width = 0;
  bool fill_hidden = true;
  bool render_enabled = true;
  bool rendering = false;  // the Render button reads "渲染中…"
};

ProgressLook progress_look(float progress, std::string_view status, double box_width);

// ---- Parent watch ------------------------------------------------------------------------

// The id QUILLMAR_PARENT_PID names (leading decimal digits), or none when it is unset, empty,
// without leading digits or below 2.
std::optional<pid_t> parent_pid_from(const char* value);

}  // namespace quillmar::editor
