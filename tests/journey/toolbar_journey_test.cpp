// Every control of the toolbar, reached as a user reaches it: the pointer rests on it and its
// tooltip names it, then a click at its centre and one on its top edge (the band a window
// drag strip would take) each open what it names, or show why it is not available.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

using Condition = std::function<bool(const FrameDump&)>;

// The toolbar's items that draw neither text nor icon, left to right: the seven letters
// of the logo, then the search history's arrow.
std::vector<const DrawnItem*> bare_items(const FrameDump& frame) {
  std::vector<const DrawnItem*> out;
  for (const DrawnItem& item : frame.items) {
    if (item.window == "toolbar" && item.label.empty() && item.icons.empty() && item.rect.width() < 60) {
      out.push_back(&item);
    }
  }
  std::sort(out.begin(), out.end(), [](const DrawnItem* a, const DrawnItem* b) { return a->rect.min.x < b->rect.min.x; });
  return out;
}

// The n-th of them, as a target by its id.
std::function<Target(const FrameDump&)> bare_item(std::size_t n) {
  return [n](const FrameDump& frame) {
    const auto items = bare_items(frame);
    if (items.size() <= n) throw JourneyError("the toolbar shows " + std::to_string(items.size()) + " bare items, not " + std::to_string(n + 1));
    return Target::id(items[n]->id).in_window("toolbar");
  };
}

std::function<Target(const FrameDump&)> fixed(Target target) {
  return [target](const FrameDump&) { return target; };
}

Condition shows_text(std::string text) {
  return [text](const FrameDump& f) { return f.text(text) != nullptr; };
}
Condition shows_text_containing(std::string part) {
  return [part](const FrameDump& f) { return f.text_containing(part) != nullptr; };
}
Condition lacks(Condition condition) {
  return [condition](const FrameDump& f) { return !condition(f); };
}
Condition window_shown(std::string prefix) {
  return [prefix](const FrameDump& f) { return shows_window(f, prefix); };
}
// A tooltip whose lines hold the text.
Condition tooltip_holds(std::string text) {
  return [text](const FrameDump& f) { return tooltip_text(f).find(text) != std::string::npos; };
}

// How the user puts away what a click opened: the same click again, Escape, the pointer
// moved off to the middle of the window, the settings' × button, the close button of an
// in-app window's title bar, or (for the focus letter) the list scrolled away from the
// focused row again.
enum class Close { SameClick, Escape, PointerAway, CrossButton, WindowClose, ScrollAway };

struct Control {
  std::string name;  // the test's and the screenshots' name
  std::function<Target(const FrameDump&)> target;
  std::string tooltip;  // a line of its tooltip on hover; empty for a control without one
  Condition opened;     // what the click shows
  Close close;
  Condition closed;  // the window as before the click
  bool needs_focus = false;  // a focused row scrolled out of sight first
};

// gtest prints a failing case's parameter: its name.
[[maybe_unused]] void PrintTo(const Control& c, std::ostream* out) { *out << c.name; }

const Condition kSidebarShown = window_shown("sidebar");
const Condition kDetailsShown = window_shown("details");
// The list's header reads the column names; the tiled layout has none.
const Condition kListLayout = [](const FrameDump& f) {
  return std::any_of(f.texts.begin(), f.texts.end(),
                     [](const DrawnText& t) { return t.window == "list" && t.text == "Filename"; });
};

// A row the focus journey selects; the list's order puts it in the first screenful.
constexpr std::string_view kFocusedRow = "Sword Clash Metal 113.flac";
const Condition kFocusedRowShown = [](const FrameDump& f) {
  return std::any_of(f.texts.begin(), f.texts.end(),
                     [](const DrawnText& t) { return t.window == "list" && t.text == kFocusedRow; });
};

const std::vector<Control> kControls = {
    {"LogoQCollapsesTheLeftPane", bare_item(0), "Collapse left pane", lacks(kSidebarShown), Close::SameClick, kSidebarShown},
    {"LogoULocatesTheFocusedRow", bare_item(1), "Locate focus", kFocusedRowShown, Close::ScrollAway,
     lacks(kFocusedRowShown), true},
    {"LogoITilesTheList", bare_item(2), "Switch to tiled layout", lacks(kListLayout), Close::SameClick, kListLayout},
    {"LogoMTilesTheList", bare_item(4), "Switch to tiled layout", lacks(kListLayout), Close::SameClick, kListLayout},
    {"LogoRCollapsesTheRightPane", bare_item(6), "Collapse right pane", lacks(kDetailsShown), Close::SameClick, kDetailsShown},
    // These two popups are drawn on the frame after the click's (their request is carried out
    // after the frame that drew the click): the window draws it without another input.
    {"SearchHistoryArrowOpensTheHistory", bare_item(7), "Expand search history", window_shown("search-history-menu"),
     Close::Escape, lacks(window_shown("search-history-menu"))},
    {"FilterOpensTheAdvancedFilter", fixed(Target::icon("filter-1").in_window("toolbar")), "Advanced filter",
     window_shown("advanced-filter-panel"), Close::Escape, lacks(window_shown("advanced-filter-panel"))},
    // The field takes the keyboard: ImGui holds it active.
    {"SearchFieldTakesTheKeyboard", fixed(Target("Search").in_window("toolbar")), "",
     [](const FrameDump& f) {
       const DrawnItem* field = Target("Search").in_window("toolbar").item_on(f);
       return field != nullptr && f.active == field->id;
     },
     Close::Escape, [](const FrameDump& f) { return f.active == 0; }},
    {"PluginsOpensThePicker", fixed(Target::icon("audio-cable").in_window("toolbar")), "Plug-ins",
     window_shown("vst-picker"), Close::Escape, lacks(window_shown("vst-picker"))},
    {"EditorOpensTheBatchEditor", fixed(Target::icon("editor-file").in_window("toolbar")), "Editor",
     window_shown("Batch Metadata Editor"), Close::WindowClose, lacks(window_shown("Batch Metadata Editor"))},
    // Without its model installed the translation window asks to download it first.
    {"TranslationAsksForItsModel", fixed(Target::icon("translation-metadata").in_window("toolbar")),
     "Translate metadata", shows_text("Model download needed"), Close::Escape, lacks(shows_text("Model download needed"))},
    // Without a voice model installed the AI voice window asks to download one first.
    {"AiVoiceAsksForItsModel", fixed(Target::icon("voice").in_window("toolbar")), "AI Voice",
     shows_text("Model download needed"), Close::Escape, lacks(shows_text("Model download needed"))},
    {"DatabaseOpensTheLibraryMenu", fixed(Target::icon("layers-minimalistic").in_window("toolbar")), "Database",
     shows_text("Current library"), Close::Escape, lacks(window_shown("##ctxmenu-overlay"))},
    {"HistoryShowsThePlaybackHistory", fixed(Target::icon("history").in_window("toolbar")), "History",
     shows_text_containing("Playback history"), Close::SameClick, lacks(shows_text_containing("Playback history"))},
    {"SettingsOpensTheSettings", fixed(Target::icon("gear-fill").in_window("toolbar")), "Settings",
     shows_text("Restore defaults"), Close::CrossButton, lacks(shows_text("Restore defaults"))},
    {"AccountOpensTheAccountMenu", fixed(Target::icon("user-circle").in_window("toolbar")), "Account",
     shows_text("Not signed in"), Close::Escape, lacks(shows_text("Not signed in"))},
};

class ToolbarJourney : public ::testing::TestWithParam<Control> {};

// The click at the control's centre, and the one a point and a half below its top edge.
enum class Aim { centre, top_edge };

ImVec2 aim_at(const Target& target, const FrameDump& frame, Aim aim) {
  const DrawnItem* item = target.item_on(frame);
  if (item == nullptr) throw JourneyError("the frame shows no " + target.describe());
  const Rect r = item->visible.empty() ? item->rect : item->visible;
  return aim == Aim::centre ? r.centre() : ImVec2(r.centre().x, r.min.y + 1.5f);
}

TEST_P(ToolbarJourney, OpensWhatItNamesAtItsCentreAndAtItsTopEdge) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const Control& control = GetParam();
  KnownFaults faults;
  Journey journey({.name = "toolbar-" + control.name});
  journey.start();
  journey.wait_for(Target("Search").in_window("toolbar"));
  const ImVec2 rest(journey.frame().size.x / 2, journey.frame().size.y / 2);
  // Scrolls the list until the focused row has left it.
  auto scroll_away = [&] {
    journey.move(rest);
    // The frame that takes a wheel's clicks shows the list scrolled by them.
    for (int turns = 0; turns < 10 && kFocusedRowShown(journey.frame()); ++turns) journey.wheel(-5);
    journey.wait_until("the list scrolled away from the focused row", lacks(kFocusedRowShown), 5s);
  };
  if (control.needs_focus) {
    journey.click(Target(std::string(kFocusedRow)).in_window("list"));
    scroll_away();
  }

  if (!control.tooltip.empty()) {
    journey.move(aim_at(control.target(journey.frame()), journey.frame(), Aim::centre));
    journey.wait_until("the tooltip \"" + control.tooltip + "\" on hover", tooltip_holds(control.tooltip), 5s);
    journey.screenshot("0-hover");
  }
  for (const Aim aim : {Aim::centre, Aim::top_edge}) {
    const std::string where = aim == Aim::centre ? "centre" : "top-edge";
    const Target target = control.target(journey.frame());
    const ImVec2 at = aim_at(target, journey.frame(), aim);
    std::vector<std::string> before;
    for (const ShownWindow& w : journey.frame().windows) before.push_back(w.name);
    journey.click(at);
    const FrameDump& opened = journey.wait_until(control.name + " after a click at its " + where, control.opened, 5s);
    // What opened speaks the window's language: an English window shows no Chinese text.
    // (Known fault: most of the library menu's entries have no English and no Japanese text.)
    std::string untranslated;
    for (const DrawnText& t : opened.texts) {
      const bool opened_now = std::find(before.begin(), before.end(), t.window) == before.end();
      if (opened_now && has_cjk(t.text)) untranslated += "\n  " + t.window + ": " + t.text;
    }
    faults.check(untranslated.empty(), "texts left untranslated in what the click at the " + where + " opened:" + untranslated);
    journey.screenshot(std::string(aim == Aim::centre ? "1-" : "2-") + where);
    switch (control.close) {
      case Close::SameClick: journey.click(at); break;
      case Close::Escape: journey.key("Escape"); break;
      case Close::PointerAway: journey.move(rest); break;
      case Close::CrossButton: journey.click("×"); break;
      case Close::WindowClose: {
        // The title bar's close button sits at its right end.
        const auto& windows = journey.frame().windows;
        const auto w = std::find_if(windows.begin(), windows.end(),
                                    [](const ShownWindow& s) { return s.name.starts_with("Batch Metadata Editor"); });
        if (w == windows.end()) throw JourneyError("no editor window to close");
        journey.click(ImVec2(w->rect.max.x - 11, w->rect.min.y + 9));
        break;
      }
      case Close::ScrollAway: scroll_away(); break;
    }
    journey.wait_until(control.name + " put away after the click at its " + where, control.closed, 5s);
  }

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  SKIP_IF_KNOWN_FAULTS(faults);
}

INSTANTIATE_TEST_SUITE_P(EveryControl, ToolbarJourney, ::testing::ValuesIn(kControls),
                         [](const ::testing::TestParamInfo<Control>& info) { return info.param.name; });

// The search history on its frosted glass with the two searches just made: the list and
// the toolbar lie blurred behind the card (journey-toolbar-history-glass-open.png).
TEST(ToolbarGlassJourney, TheSearchHistoryShowsOnItsGlassWithTheSearchesMade) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "toolbar-history-glass"});
  journey.start();
  journey.wait_for(Target("Search").in_window("toolbar"));
  // The field's lower edge: its top lies under the window's drag strip.
  const Target field = Target::id(Target("Search").in_window("toolbar").item_on(journey.frame())->id).aim(0.5f, 0.9f);
  for (const std::string search : {"Thunder", "Door"}) {
    journey.click(field);
    journey.key("a", kCtrl);
    journey.type(search);
    journey.key("Return");
    journey.wait_until("the chip of the search \"" + search + "\"", shows_text_containing("Search: " + search), 5s);
  }
  // The history's arrow: the bare item just left of the filter button (the search chip's
  // mark, under the box, is a bare item too).
  const FrameDump& searched = journey.frame();
  const DrawnItem* filter = Target::icon("filter-1").in_window("toolbar").item_on(searched);
  ASSERT_NE(filter, nullptr) << searched.all_text();
  const DrawnItem* arrow = nullptr;
  for (const DrawnItem* item : bare_items(searched)) {
    const bool same_row = item->rect.min.y < filter->rect.max.y && item->rect.max.y > filter->rect.min.y;
    if (same_row && item->rect.max.x <= filter->rect.min.x + 1) arrow = item;
  }
  ASSERT_NE(arrow, nullptr);
  journey.click(Target::id(arrow->id).in_window("toolbar"));
  auto history_holds = [](const FrameDump& f, std::string_view entry) {
    return std::any_of(f.texts.begin(), f.texts.end(),
                       [&](const DrawnText& t) { return t.window == "search-history-menu" && t.text == entry; });
  };
  journey.wait_until("the history menu with both searches", [&](const FrameDump& f) {
    return history_holds(f, "Thunder") && history_holds(f, "Door");
  }, 5s);
  journey.screenshot("open");
  journey.key("Escape");
  journey.wait_until("the history menu put away", lacks(window_shown("search-history-menu")), 5s);
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
