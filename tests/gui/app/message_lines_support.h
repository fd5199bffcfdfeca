#pragma once
// What the window's two message lines show for a state, drawn the way the frame draws them
// (the toolbar from `toolbar_state_of`, the transport bar from `transport_bar_view` after
// the frame's note of the player's line) in a headless frame harness. A test that checks a
// message checks the field and that the line shows it as a user reads it: drawn whole, or
// cut to the line's room and whole in the tooltip under the pointer (a notice that names a
// long path):
//
//   expect_notice_line(app, i18n::translate("已有导入在进行"));
//   expect_player_line(app, i18n::translate("合并已取消"));
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/app/app_state.h"
#include "gui/app/toolbar_requests.h"
#include "gui/app/transport_actions.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "gui/views/player/transport_bar.h"
#include "gui/views/toolbar/toolbar_view.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/gui/support/tooltip_lines.h"

namespace quillmar::app::testing {

// The text as the harness reads it back: ImGui's own font has the Latin-1 glyphs only,
// every other character is drawn as "?".
inline std::string as_drawn(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    unsigned codepoint = lead < 0x80 ? lead : lead < 0xE0 ? lead & 0x1Fu : lead < 0xF0 ? lead & 0x0Fu : lead & 0x07u;
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      codepoint = (codepoint << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    }
    if (codepoint < 0x100) {
      out.append(utf8.substr(i, std::min(length, utf8.size() - i)));
    } else {
      out += '?';
    }
    i += length;
  }
  return out;
}

struct DrawnLines {
  std::vector<std::string> toolbar;        // every text the toolbar drew
  std::vector<std::string> transport_bar;  // every text the transport bar drew
};

using DrawBar = std::function<quillmar::testing::Drawing(const quillmar::testing::Script&)>;

// The toolbar and the transport bar drawn from `app` as its frame would (a state without a
// style registry gets the default preset's for the drawing), under a script of input.
struct MessageBars {
  DrawBar toolbar;
  DrawBar transport_bar;
};

inline MessageBars message_bars(QuillmarApp& app) {
  const auto registry = app.theme.style_registry
                            ? app.theme.style_registry
                            : std::make_shared<style::SharedRegistry>(
                                  style::StyleRegistry::from_theme(theme::Theme::load_preset("morning-mist")));
  const style::StyleCtx ctx{registry, std::make_shared<style::HitList>(), style::Page::Main, false};
  auto harness = std::make_shared<quillmar::testing::FrameHarness>(
      quillmar::testing::HarnessOptions{.display_size = ImVec2(1600, 900), .add_fonts = {}});
  toolbar::ToolbarState bar = toolbar_state_of(app);
  bar.style = ctx;
  note_player_message_line(app);
  const TransportBarView transport = transport_bar_view(app);
  MessageBars bars;
  bars.toolbar = [harness, bar](const quillmar::testing::Script& script) -> quillmar::testing::Drawing {
    return harness->draw<requests::RequestQueue>(
        [](const toolbar::ToolbarState& s, requests::RequestQueue& q) { views::toolbar::draw_toolbar(s, q, nullptr); },
        bar, script);
  };
  bars.transport_bar = [harness, ctx, transport](const quillmar::testing::Script& script) -> quillmar::testing::Drawing {
    return harness->draw<requests::RequestQueue>(
        [&ctx](const TransportBarView& v, requests::RequestQueue& q) { views::player::draw_transport_bar(ctx, v, q); },
        transport, script);
  };
  return bars;
}

inline DrawnLines draw_message_lines(QuillmarApp& app) {
  const MessageBars bars = message_bars(app);
  const auto texts_of = [](const quillmar::testing::Drawing& drawn) {
    std::vector<std::string> out;
    for (const auto& t : drawn.texts) out.push_back(t.text);
    return out;
  };
  DrawnLines lines;
  lines.toolbar = texts_of(bars.toolbar({}));
  lines.transport_bar = texts_of(bars.transport_bar({}));
  return lines;
}

inline bool drawn_among(const std::vector<std::string>& texts, std::string_view expected) {
  const std::string shown = as_drawn(expected);
  for (const auto& t : texts) {
    if (t == shown) return true;
  }
  return false;
}

// Whether a bar shows `expected` as a user reads it: drawn whole, or cut to its room (its
// start drawn with the ellipsis, "?" in ImGui's own font) and whole in the tooltip the
// pointer brings up over it.
inline bool bar_shows(const DrawBar& draw, std::string_view expected) {
  const std::string shown = as_drawn(expected);
  const quillmar::testing::Drawing drawn = draw({});
  for (const auto& t : drawn.texts) {
    if (t.text == shown) return true;
  }
  for (const auto& t : drawn.texts) {
    const std::string_view start = std::string_view(t.text).substr(0, t.text.empty() ? 0 : t.text.size() - 1);
    if (start.size() < 4 || !t.text.ends_with('?') || !shown.starts_with(start)) continue;
    const auto hovered = draw(quillmar::testing::Script().move_to(t.bounds.centre()));
    return quillmar::testing::lines_read_as(quillmar::testing::tooltip_lines(hovered), shown);
  }
  return false;
}

// The notice line under the toolbar holds `expected` and the toolbar shows it.
inline void expect_notice_line(QuillmarApp& app, std::string_view expected) {
  EXPECT_EQ(app.search_notice, std::optional<std::string>(std::string(expected)));
  EXPECT_TRUE(bar_shows(message_bars(app).toolbar, expected)) << "the toolbar does not show \"" << expected << "\"";
}

// Whatever the notice line holds is what the toolbar shows.
inline void expect_notice_drawn(QuillmarApp& app) {
  ASSERT_TRUE(app.search_notice) << "no notice";
  EXPECT_TRUE(bar_shows(message_bars(app).toolbar, *app.search_notice))
      << "the toolbar does not show \"" << *app.search_notice << "\"";
}

// The player's message line holds `expected` (`status_message`) and the transport bar shows it.
inline void expect_player_line(QuillmarApp& app, std::string_view expected) {
  EXPECT_EQ(app.status_message, std::optional<std::string>(std::string(expected)));
  EXPECT_TRUE(bar_shows(message_bars(app).transport_bar, expected))
      << "the transport bar does not show \"" << expected << "\"";
}

}  // namespace quillmar::app::testing
