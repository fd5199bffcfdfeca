/*
 * Translates between the editor's text lines and plain values, and computes what the window shows,
 * with no window-system call and no state kept between calls. An incoming line goes through
 * parse_command, which picks a parser by its prefix and yields a Command or nothing. In the other
 * direction, recorded edits are packed to base64 and joined with the state into a JSON line. The
 * values of a Render or Meter command feed the progress and meter looks, whose fill widths are
 * scaled to the width of a box from layout_for.
 */
#include "plugin-host/editor_protocol.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillmar::editor {

namespace {

constexpr std::string_view kNoTarget = "未选择音频";

bool starts_with(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

// The copy ends the text at the field: strtof needs a terminator and would otherwise read on past
// the view. A field that starts with no number gives 0.
float leading_float(std::string_view field) {
  const std::string text(field);
  return std::strtof(text.c_str(), nullptr);
}

// The two fields after a prefix, split at the first tab; none without that tab.
std::optional<std::pair<std::string_view, std::string_view>> two_fields(std::string_view rest) {
  const std::size_t tab = rest.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  return std::make_pair(rest.substr(0, tab), rest.substr(tab + 1));
}

std::optional<Command> parse_target(std::string_view payload) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!base64_decode(payload, bytes, error)) return std::nullopt;
  Command command;
  command.kind = CommandKind::Target;
  command.text.assign(bytes.begin(), bytes.end());
  // Broken base64 drops the whole command, while bytes that decode but are not UTF-8 still replace
  // the name, with the placeholder.
  if (!is_valid_utf8(command.text)) command.text = kNoTarget;
  return command;
}

std::optional<Command> parse_render(std::string_view rest) {
  const auto fields = two_fields(rest);
  if (!fields) return std::nullopt;
  Command command;
  command.kind = CommandKind::Render;
  const float progress = leading_float(fields->first);
  // clamp lets a NaN through, and strtof accepts "nan", so that case is taken out first. "1.7"
  // becomes 1.
  command.value = std::isnan(progress) ? 0.0f : std::clamp(progress, 0.0f, 1.0f);
  command.word = std::string(fields->second);
  return command;
}

std::optional<Command> parse_meter(std::string_view rest) {
  const auto fields = two_fields(rest);
  if (!fields) return std::nullopt;
  Command command;
  command.kind = CommandKind::Meter;
  command.value = leading_float(fields->first);
  command.word = std::string(fields->second);
  command.active = command.word == "paused" || command.word == "playing";
  return command;
}

}  // namespace

std::optional<Command> parse_command(std::string_view line) {
  // A default Command is already a Close. The match is exact, so a carriage return left at the end
  // makes the line unknown.
  if (line == "CLOSE") return Command{};
  if (line == "RAISE") {
    Command command;
    command.kind = CommandKind::Raise;
    return command;
  }
  if (starts_with(line, "TARGET\t")) return parse_target(line.substr(7));
  if (starts_with(line, "PREVIEW\t")) {
    Command command;
    command.kind = CommandKind::Preview;
    command.active = line.size() > 8 && line[8] == '1';
    return command;
  }
  if (starts_with(line, "RENDER\t")) return parse_render(line.substr(7));
  if (starts_with(line, "METER\t")) return parse_meter(line.substr(6));
  return std::nullopt;
}

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // UTF-8 text would lose them.
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
  }
  return out;
}

std::string action_line(std::string_view name, std::string_view state_base64, std::string_view edits_base64) {
  return "{\"event\":\"" + json_escape(name) + "\",\"stateBase64\":\"" + json_escape(state_base64) +
         "\",\"parameterEditsBase64\":\"" + json_escape(edits_base64) + "\"}\n";
}

void record_edit(std::vector<ParameterEdit>& edits, std::uint32_t id, double value) {
  for (ParameterEdit& edit : edits) {
    if (edit.id == id) {
      edit.value = value;
      return;
    }
  }
  edits.push_back(ParameterEdit{id, value});
}

std::string edits_base64(const std::vector<ParameterEdit>& edits) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(edits.size() * 12);
  for (const ParameterEdit& edit : edits) {
    double value = edit.value;
    if (!(value >= 0.0)) value = 0.0;  // below 0, and a value that is not a number
    if (value > 1.0) value = 1.0;
    std::uint64_t raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    // Shifting out the lowest byte first fixes the order whatever the machine's own: id 1 with
    // value 0.5 becomes 01 00 00 00, then 00 00 00 00 00 00 e0 3f.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(edit.id >> (8 * i)));
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(raw >> (8 * i)));
  }
  return base64_encode(bytes);
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the number of continuation bytes and the top bits of the code point.
    // 0xc0 and 0xc1 could start only overlong forms, so they are refused here. E2 82 AC collects
    // 0x2, 0x82, then 0x20AC.
    if (c >= 0xc2 && c <= 0xdf) extra = 1, code = c & 0x1f;
    else if (c >= 0xe0 && c <= 0xef) extra = 2, code = c & 0x0f;
    else if (c >= 0xf0 && c <= 0xf4) extra = 3, code = c & 0x07;
    else return false;
    // A sequence cut off by the end of the text is invalid, and must be caught before the reads
    // below.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10ffff)) ||
        (code >= 0xd800 && code <= 0xdfff)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string last_path_component(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string text_or_fallback(std::string_view text, std::string_view fallback) {
  return std::string(text.empty() || !is_valid_utf8(text) ? fallback : text);
}

// 52% of the width, but at least 260: 640 gives 332.8, 400 gives 260.
double split_point(double width) {
  const double share = 0.52 * width;
  return share < 260 ? 260 : std::min(width - 220, share);
}

Layout layout_for(double width, double height, bool standalone) {
  Layout l;
  const double bar = standalone ? 0 : kBarHeight;
  const double area_height = std::max(height - bar, 60.0);
  l.root = {0, 0, width, height};
  // The y axis grows upwards, so the control bar lies at the bottom and the title strip on top. At
  // 640 x 482: bar 0 to 32, plug-in area 32 to 452, strip 452 to 482.
  l.plugin_area = {0, standalone ? 0 : kControlBarHeight, width, area_height};
  if (standalone) return l;
  const double u = split_point(width);
  l.control_bar = {0, 0, width, kControlBarHeight};
  l.title_strip = {0, area_height + kControlBarHeight, width, kTitleStripHeight};
  l.title_label = {8, 7, std::max(u - 14, 120.0), 16};
  l.target_label = {u, 7, std::max(width - u - 8, 120.0), 16};
  l.preview_button = {5, 4, 58, 23};
  l.meter_value_label = {67, 8, 34, 15};
  l.meter_box = {105, 10, 104, 11};
  l.progress_box = {220, 10, std::max(width - 310, 80.0), 11};
  l.render_button = {std::max(width - 81, 5.0), 4, 76, 23};
  l.title_separator = {0, 0, 9000, 1};
  l.bar_separator = {0, 31, 9000, 1};
  return l;
}

Rect top_down(const Rect& frame, double parent_height) {
  return {frame.x, parent_height - frame.y - frame.height, frame.width, frame.height};
}

int tick_x(int index, double box_width) { return static_cast<int>(std::round(box_width * 0.125 * index)); }

Size plugin_area_for(int reported_width, int reported_height) {
  return {std::max(reported_width, kMinimumAreaWidth), std::max(reported_height, kMinimumAreaHeight)};
}

// Takes the bars off before the view is asked; content_after_user_resize puts them back. With a
// bar of 62, a height of 482 asks for 420, and an unchanged 420 returns to 482.
Size area_asked_by_user_resize(Size proposed, double bar) {
  return {proposed.width, static_cast<int>(std::max(proposed.height - bar, 60.0))};
}

Size content_after_user_resize(Size checked, double bar) {
  return {std::max(checked.width, 80), static_cast<int>(std::max(checked.height, 60) + bar)};
}

MeterLook meter_look(float level, double box_width) {
  MeterLook look;
  // Written as a negated comparison so that NaN also takes the default look, "-∞" with no fill.
  if (!(level > 0.00001f)) return look;
  const float db = 20.0f * std::log10(std::max(level, 0.000001f));
  // Maps -48 dB to empty and 0 dB to full. Level 0.5 is about -6.02 dB: fraction 0.875, 91 of a
  // 104 wide box, green because it is not above -6, text "-6.0".
  float fraction = (db + 48.0f) / 48.0f;
  fraction = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
  look.fill_width = std::max(static_cast<double>(fraction) * box_width, 0.0);
  look.fill = db > -1.0f ? kMeterRed : db > -6.0f ? kMeterYellow : kMeterGreen;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(db));
  look.text = text;
  return look;
}

ProgressLook progress_look(float progress, std::string_view status, double box_width) {
  ProgressLook look;
  look.fill_width = std::max(static_cast<double>(progress) * box_width, 0.0);
  look.fill_hidden = status == "error";
  // Any status besides these two, an empty one included, counts as a render in progress.
  look.render_enabled = status == "error" || status == "finished";
  look.rendering = !look.render_enabled;
  return look;
}

std::optional<pid_t> parent_pid_from(const char* value) {
  if (!value || !*value) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  // Overflow makes strtoll return its largest value, which the cap below turns into INT_MAX.
  // "1234abc" gives 1234; "1" and negative numbers give none.
  const long long parsed = std::strtoll(value, &end, 10);
  if (end == value || parsed < 2) return std::nullopt;
  // Past the range of process ids: an id no process has, so the watch ends the editor.
  return static_cast<pid_t>(std::min<long long>(parsed, INT_MAX));
}

}  // namespace quillmar::editor
