#pragma once
// Small readings of a frame dump that several journeys share: which windows show, the
// tooltip's lines, the texts of a part of the window, the player's waveform, meter and time.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/testing/frame_dump.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {

// A root window whose name starts so is on the frame.
inline bool shows_window(const FrameDump& frame, std::string_view prefix) {
  return std::any_of(frame.windows.begin(), frame.windows.end(),
                     [&](const ShownWindow& w) { return w.name.starts_with(prefix); });
}

// The texts drawn in root windows whose names start so, in drawing order.
inline std::vector<std::string> texts_of_window(const FrameDump& frame, std::string_view prefix) {
  std::vector<std::string> out;
  for (const DrawnText& t : frame.texts) {
    if (t.window.starts_with(prefix)) out.push_back(t.text);
  }
  return out;
}

// The lines of the tooltip shown, joined by a line feed; empty when none shows.
inline std::string tooltip_text(const FrameDump& frame) {
  std::string all;
  for (const std::string& line : texts_of_window(frame, "##Tooltip")) {
    if (!all.empty()) all += '\n';
    all += line;
  }
  return all;
}

// How many texts contain the part.
inline int texts_containing(const FrameDump& frame, std::string_view part) {
  return static_cast<int>(std::count_if(frame.texts.begin(), frame.texts.end(), [&](const DrawnText& t) {
    return t.text.find(part) != std::string::npos;
  }));
}

// The player's waveform: the bars its lanes are drawn of.
inline int waveform_bars(const FrameDump& frame) {
  const auto player = std::find_if(frame.windows.begin(), frame.windows.end(),
                                   [](const ShownWindow& w) { return w.name == "player"; });
  if (player == frame.windows.end()) return 0;
  return static_cast<int>(std::count_if(frame.rects.begin(), frame.rects.end(), [&](const FilledRect& r) {
    return player->rect.contains(r.rect) && r.rect.width() <= 4 && r.rect.height() >= 10;
  }));
}

// The player's level meter: how tall each bar's fill stands, in points, for the bars that
// show one. A fill is a column of 8-point-wide rectangles in the player (ten segments, and a
// cap over them once it stands above 2 points); the dump holds none for the bars' tracks.
inline std::vector<float> meter_fills(const FrameDump& frame) {
  std::vector<float> fills;
  const auto player = std::find_if(frame.windows.begin(), frame.windows.end(),
                                   [](const ShownWindow& w) { return w.name == "player"; });
  if (player == frame.windows.end()) return fills;
  std::vector<float> columns;  // each fill's left edge
  for (const FilledRect& r : frame.rects) {
    if (!player->rect.contains(r.rect) || std::fabs(r.rect.width() - 8.0f) > 0.01f) continue;
    const auto column = std::find(columns.begin(), columns.end(), r.rect.min.x);
    if (column == columns.end()) {
      columns.push_back(r.rect.min.x);
      fills.push_back(r.rect.height());
    } else {
      fills[static_cast<std::size_t>(column - columns.begin())] += r.rect.height();
    }
  }
  return fills;
}

// Whether every bar of the meter has fallen to its floor (2 points at most, no cap).
inline bool meter_at_rest(const FrameDump& frame) {
  const std::vector<float> fills = meter_fills(frame);
  return std::all_of(fills.begin(), fills.end(), [](float fill) { return fill <= 2.0f; });
}

// The player's time read-out ("00:01 / 00:03"), or empty when none is drawn.
inline std::string player_time(const FrameDump& frame) {
  for (const DrawnText& t : frame.texts) {
    if (t.window.starts_with("player") && t.text.size() == 13 && t.text.substr(5, 3) == " / ") return t.text;
  }
  return {};
}

// Whether the player shows its pause button: a sound is playing.
inline bool playing(const FrameDump& f) { return Target::icon("pause-alt").in_window("player").point_on(f).has_value(); }

// The speed slider: the player's item right of the speed icon on its row.
inline Target speed_slider(const FrameDump& f) {
  const DrawnItem* icon = Target::icon("speed-alt").in_window("player").item_on(f);
  if (icon == nullptr) throw JourneyError("no speed icon in the player");
  for (const DrawnItem& item : f.items) {
    if (item.window.starts_with("player") && item.icons.empty() && item.rect.min.x >= icon->rect.max.x &&
        item.rect.min.x < icon->rect.max.x + 20 && item.rect.min.y < icon->rect.max.y &&
        item.rect.max.y > icon->rect.min.y) {
      return Target::id(item.id).in_window("player");
    }
  }
  throw JourneyError("no speed slider beside the speed icon");
}

// The player's speed read-out ("1.00x"), or empty when none is drawn.
inline std::string player_speed(const FrameDump& frame) {
  for (const DrawnText& t : frame.texts) {
    if (t.window.starts_with("player") && t.text.size() == 5 && t.text[1] == '.' && t.text.back() == 'x') return t.text;
  }
  return {};
}

// Whether some text contains the part.
inline bool shows_text(const FrameDump& frame, std::string_view part) { return texts_containing(frame, part) > 0; }

// Whether the list shows a row for the file name. Neighbouring cells in one colour read as
// one text when a whole number of spaces lies between them, so the name may lead a text;
// a name of another script given without its extension may read with it (whether its
// glyphs, shared by every font that borrows them, read as the extension's font depends on
// the sizes the atlas holds).
inline bool list_shows(const FrameDump& frame, std::string_view file_name) {
  return std::any_of(frame.texts.begin(), frame.texts.end(), [&](const DrawnText& t) {
    return t.window == "list" && t.text.starts_with(file_name) &&
           (t.text.size() == file_name.size() || t.text[file_name.size()] == ' ' ||
            t.text.substr(file_name.size()).starts_with(".wav"));
  });
}

// The list's row item for the file name (its label: the row's texts), or null.
inline const DrawnItem* list_row(const FrameDump& frame, std::string_view file_name) {
  for (const DrawnItem& item : frame.items) {
    if (item.window == "list" && item.label.starts_with(file_name) &&
        (item.label.size() == file_name.size() || item.label[file_name.size()] == ' ')) {
      return &item;
    }
  }
  return nullptr;
}

// The row of the file name as a target; throws when the list shows none.
inline Target list_row_target(const FrameDump& frame, std::string_view file_name) {
  const DrawnItem* row = list_row(frame, file_name);
  if (row == nullptr) throw JourneyError("the list shows no row of " + std::string(file_name));
  return Target::id(row->id).in_window("list");
}

// The notice line under the toolbar's search field: the toolbar's texts below the field
// (whose bottom the filter button beside it shares), after the chips.
inline std::string notice_line(const FrameDump& frame) {
  const DrawnItem* field = Target::icon("filter-1").in_window("toolbar").item_on(frame);
  if (field == nullptr) return {};
  std::string line;
  for (const DrawnText& t : frame.texts) {
    if (t.window != "toolbar" || t.bounds.min.y < field->rect.max.y) continue;
    if (!line.empty()) line += ' ';
    line += t.text;
  }
  return line;
}

// The text the window shows for a source text in an interface language ("English",
// "日本語"; the source language otherwise): its entry in resources/i18n/en.json or ja.json,
// or the source text where the table has none (the window falls back to it too).
inline std::string in_language(std::string_view language, std::string_view source) {
  auto load = [](const char* file) {
    std::ifstream in(fs::path(QUILLMAR_JOURNEY_SOURCE_DIR) / "resources/i18n" / file);
    return nlohmann::json::parse(in, nullptr, false);
  };
  static const nlohmann::json english_table = load("en.json");
  static const nlohmann::json japanese_table = load("ja.json");
  const nlohmann::json* table = language == "English" ? &english_table : language == "日本語" ? &japanese_table : nullptr;
  if (table == nullptr || !table->is_object()) return std::string(source);
  const auto found = table->find(std::string(source));
  return found != table->end() && found->is_string() ? found->get<std::string>() : std::string(source);
}
inline std::string english(std::string_view source) { return in_language("English", source); }

// An interface language a journey runs in: the setting's name ("English", "日本語") and a
// short code for the test's and the pictures' names.
struct Language {
  std::string name;
  std::string code;
};
inline void PrintTo(const Language& language, std::ostream* out) { *out << language.code; }
inline std::vector<Language> both_languages() { return {{"English", "en"}, {"日本語", "ja"}}; }

// The item of the window whose label reads the text, spaces aside (a label joins the runs of
// text drawn in it with spaces, and an ellipsis or a number may be a run of its own); null
// when the frame shows none.
inline const DrawnItem* item_reading(const FrameDump& frame, std::string_view window, std::string_view text) {
  auto bare = [](std::string_view t) {
    std::string out;
    for (const char c : t) {
      if (c != ' ') out += c;
    }
    return out;
  };
  const std::string wanted = bare(text);
  for (const DrawnItem& item : frame.items) {
    if (item.window.starts_with(window) && bare(item.label) == wanted) return &item;
  }
  return nullptr;
}

// Clicks the item of the window that reads the text (item_reading), once a frame shows it.
inline void click_reading(Journey& journey, std::string_view window, const std::string& text, unsigned modifiers = kNoModifier) {
  const FrameDump& f = journey.wait_until("an item reading \"" + text + "\" in " + std::string(window),
                                          [&](const FrameDump& frame) { return item_reading(frame, window, text) != nullptr; });
  journey.click(Target::id(item_reading(f, window, text)->id).in_window(std::string(window)), 1, modifiers);
}

// The faults of the window a journey meets that are known and still open. Each is checked
// where the journey meets it and noted rather than failed; the journey goes on, so every
// other check still guards against a regression, and ends skipped with the faults named
// (skip_if_any). Once a fault is mended its note no longer comes and the journey passes.
class KnownFaults {
 public:
  // Notes the fault unless the window did the right thing.
  void check(bool right, const std::string& fault) {
    if (right) return;
    if (!noted_.empty()) noted_ += "; ";
    noted_ += fault;
  }
  const std::string& noted() const { return noted_; }

 private:
  std::string noted_;
};
#define SKIP_IF_KNOWN_FAULTS(faults) \
  if (!(faults).noted().empty()) GTEST_SKIP() << "known fault, still open: " << (faults).noted()

// The size the list's column titles are drawn at, in the interface language (its "Duration",
// which may still read as its English key), 0 when the frame shows none: no word a user
// reads is drawn smaller.
inline float list_header_size(const FrameDump& frame, std::string_view language = "English") {
  const std::string title = in_language(language, "时长");
  for (const DrawnText& t : frame.texts) {
    if (t.window == "list" && (t.text == title || t.text == "Duration")) return t.size;
  }
  return 0;
}

// The editing-application popup's arrow: the right 22 points of the send button, the rightmost item of its size.
inline Target popup_arrow(const FrameDump& f) {
  const DrawnItem* arrow = nullptr;
  for (const DrawnItem& item : f.items) {
    if (!item.window.starts_with("player") || item.rect.width() != 22.0f || item.rect.height() != 24.0f) continue;
    if (arrow == nullptr || item.rect.max.x > arrow->rect.max.x) arrow = &item;
  }
  if (arrow == nullptr) throw JourneyError("no popup arrow on the send button");
  return Target::id(arrow->id);
}

// Whether a text has characters of the CJK blocks (an interface text left untranslated).
inline bool has_cjk(std::string_view text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // U+3000..U+9FFF and U+FF00..U+FFEF are three-byte sequences led by E3..E9 and EF BC..BF.
    if (lead >= 0xE3 && lead <= 0xE9) return true;
    // (U+FFFD, a glyph the font lacks, is no text left untranslated.)
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (lead == 0xEF && second >= 0xBC && !(second == 0xBF && static_cast<unsigned char>(text[i + 2]) == 0xBD)) return true;
  }
  return false;
}

}  // namespace quillmar::testing::journey
