// The open library's names baked ahead: once the library is open and the first frame shown,
// the characters of its names reach the window's fonts and are baked off the GUI thread, so
// the first frame of a Chinese search draws every name whole and needs no bake of its own.
#include "gui/app/name_glyphs.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <future>
#include <string>
#include <vector>

#include "gui/app/list_reload.h"
#include "gui/app/results_list.h"
#include "gui/app/window_fonts.h"
#include "gui/style/fonts.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::app {
namespace {

using testing::LibraryAppTest;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Onomatopoeia outside every built-in interface text, so the start-up atlas lacks them;
// imported last, so the listing shows them first.
const std::vector<std::string> kNames = {"噼里啪啦_爆竹.wav", "嗖嗖_箭矢.wav", "嘶嘶_蛇.wav"};

class NameGlyphsTest : public LibraryAppTest {
 protected:
  void SetUp() override {
    if (!fonts::cjk_font_definitions().font_data.contains("misans-regular") ||
        !fonts::cjk_font_definitions().font_data.contains("source-han-medium-sc")) {
      GTEST_SKIP() << "the built-in faces are not installed";
    }
    LibraryAppTest::SetUp();
    if (HasFatalFailure()) return;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      const std::string id = "onomatopoeia-" + std::to_string(i);
      auto added = fixture_->exec("INSERT INTO assets (id, local_id, path, filename, parse_status, imported_at, "
                                  "updated_at) VALUES ('" + id + "', '" + id + "', '/拟声/" + kNames[i] + "', '" +
                                  kNames[i] + "', 'ok', '2999-01-01', '2999-01-01')");
      ASSERT_TRUE(added) << added.error();
    }
  }

  void load(std::string search) {
    app().list.search_text = std::move(search);
    app().search_notice = reload_list_with_initial_limit_and_row_preservation(app(), 100, true);
    ASSERT_TRUE(frames_until_loaded());
  }

  // One window frame of the list with `fonts`: the texts it drew.
  std::vector<std::string> list_frame(WindowFonts& fonts) {
    fonts.before_frame();
    const auto frame = harness_.draw<requests::RequestQueue>(
        [this](const int&, requests::RequestQueue& queue) { draw_results_list(app(), queue); }, 0);
    fonts.after_frame();
    std::vector<std::string> texts;
    for (const auto& text : frame.texts) texts.push_back(text.text);
    return texts;
  }
  static bool any_replacement(const std::vector<std::string>& texts) {
    for (const auto& t : texts) {
      if (t.find(kReplacement) != std::string::npos) return true;
    }
    return false;
  }
  static bool shows(const std::vector<std::string>& texts, std::string_view part) {
    for (const auto& t : texts) {
      if (t.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // The whole list and a Chinese search, each drawn at once with `fonts`: every name whole.
  void expect_list_and_search_drawn_whole(WindowFonts& fonts) {
    for (const std::string search : {"", "嗖嗖"}) {
      SCOPED_TRACE(search);
      load(search);
      const auto texts = list_frame(fonts);
      EXPECT_TRUE(shows(texts, search.empty() ? "噼里啪啦" : search));
      EXPECT_FALSE(any_replacement(texts));
      EXPECT_TRUE(fonts.library().missing_this_frame().empty());
    }
  }

  quillmar::testing::FrameHarness harness_;
};

// At start-up the names are read beside the start, and nothing waits for them: the first
// atlas holds none of them. Once read they are baked off the frame thread, and the list and
// a Chinese search draw them whole with no bake of their own.
TEST_F(NameGlyphsTest, AtStartUpTheNamesAreReadBesideTheStartAndBakedBeforeAnySearch) {
  make_app();
  give_window_look_and_one_tab();
  load("");
  {
    // The window without the names baked ahead: its first frame of the list draws them as
    // the replacement glyph and sets a bake going.
    WindowFonts plain;
    ImGui::SetCurrentContext(harness_.context());
    const auto texts = list_frame(plain);
    ASSERT_TRUE(any_replacement(texts)) << "the start-up atlas already holds the names' characters";
    EXPECT_EQ(plain.demand_bakes_started(), 1u);
    plain.wait_for_demand_bake();
  }
  WindowFonts fonts;
  fonts.start();
  int reads = 0;
  app().polls.name_glyphs.bake = [&](WindowFonts::ReadCharacters read) {
    fonts.bake_characters([&reads, read] {
      ++reads;
      return read();
    });
  };
  start_name_glyphs(app());
  EXPECT_EQ(reads, 1) << "the read starts with the start, not after its first frame";
  ImGui::SetCurrentContext(harness_.context());
  fonts.before_frame();  // installs the first atlas, which waits for nothing of the names
  fonts.after_frame();
  fonts.frame_shown();
  // The names' bake (and the one of every size after it) land with no frame drawing them.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    fonts.wait_for_demand_bake();
    fonts.before_frame();  // takes a bake, as the frame its wake asks for does
    fonts.after_frame();
    return !fonts.demand_bake_running() && !fonts.library().wants_bake();
  }));
  const std::uint64_t bakes = fonts.demand_bakes_started();
  const std::uint64_t generation = fonts.library().generation();
  expect_list_and_search_drawn_whole(fonts);
  EXPECT_EQ(fonts.demand_bakes_started(), bakes) << "nothing was left to bake";
  EXPECT_EQ(fonts.library().generation(), generation);
}

// The read keeps the names' characters for the next start, whose first atlas holds them: its
// first frame of the list and a Chinese search typed at once draw every name whole, before
// that start's own read has ended.
TEST_F(NameGlyphsTest, AStartAfterOneOnTheSameLibraryDrawsItsNamesWholeFromTheFirstFrame) {
  quillmar::testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "library-name-characters";
  make_app();
  give_window_look_and_one_tab();
  {
    // The start before: its read keeps them once it has ended.
    WindowFonts::Characters read;
    app().polls.name_glyphs.names_file = file;
    app().polls.name_glyphs.bake = [&read](WindowFonts::ReadCharacters start_read) { read = start_read(); };
    start_name_glyphs(app());
    ASSERT_TRUE(read.valid());
    ASSERT_TRUE(read.get()) << read.get().error();
  }
  WindowFonts fonts;
  fonts.remember_names_in(file);
  fonts.start();
  ImGui::SetCurrentContext(harness_.context());
  expect_list_and_search_drawn_whole(fonts);
  fonts.wait_for_demand_bake();
}

// A read of the names that ends before the first frame or while it is drawn: the one bake
// that frame sets going holds the names together with what it drew, so neither waits for a
// second bake.
TEST_F(NameGlyphsTest, NamesReadByTheFirstFrameGoIntoTheOneBakeThatFrameSetsGoing) {
  make_app();
  give_window_look_and_one_tab();
  load("");
  // A name further down the list, not drawn on the first frame.
  const std::vector<char32_t> further{U'嘀', U'嗒'};
  for (const bool while_drawn : {false, true}) {
    SCOPED_TRACE(while_drawn ? "read while the frame is drawn" : "read before the frame");
    WindowFonts fonts;
    std::promise<Result<std::vector<char32_t>>> read;
    fonts.bake_characters([&read] { return WindowFonts::Characters(read.get_future().share()); });
    if (!while_drawn) read.set_value(further);
    ImGui::SetCurrentContext(harness_.context());
    fonts.before_frame();
    (void)harness_.draw<requests::RequestQueue>(
        [this](const int&, requests::RequestQueue& queue) { draw_results_list(app(), queue); }, 0);
    ASSERT_FALSE(fonts.library().missing_this_frame().empty()) << "the first atlas already holds the names";
    if (while_drawn) read.set_value(further);
    fonts.after_frame();
    ASSERT_EQ(fonts.demand_bakes_started(), 1u);
    fonts.wait_for_demand_bake();
    fonts.before_frame();  // takes the bake, as the frame its wake asks for does
    EXPECT_TRUE(fonts.library().has_characters(further));
    const auto texts = list_frame(fonts);
    EXPECT_FALSE(any_replacement(texts));
    fonts.wait_for_demand_bake();
  }
}

// A first start on a library: a read of the names that ends while the window is still
// starting (after the first bake, before the first frame) is baked on the start's thread
// then, so the first frame of the list already draws every name whole.
TEST_F(NameGlyphsTest, NamesReadBeforeTheFirstFrameAreInTheAtlasItDrawsWith) {
  make_app();
  give_window_look_and_one_tab();
  load("");
  WindowFonts fonts;
  fonts.start();
  app().polls.name_glyphs.bake = [&fonts](WindowFonts::ReadCharacters read) { fonts.bake_characters(std::move(read)); };
  start_name_glyphs(app());
  fonts.wait_for_start_bakes();  // the read has ended, and the start's thread has baked them
  ImGui::SetCurrentContext(harness_.context());
  const auto texts = list_frame(fonts);
  EXPECT_TRUE(shows(texts, "噼里啪啦"));
  EXPECT_FALSE(any_replacement(texts));
  EXPECT_TRUE(fonts.library().missing_this_frame().empty());
  EXPECT_EQ(fonts.library().generation(), 2u) << "the first atlas, then the names' one, both before the first frame";
  fonts.wait_for_demand_bake();
}

// A library opened later: its names are baked once they are read, and the list and the
// Chinese searches that follow draw them whole with no bake of their own.
TEST_F(NameGlyphsTest, AfterALibraryOpensItsListAndCjkSearchesDrawEveryNameWhole) {
  make_app();
  give_window_look_and_one_tab();
  WindowFonts fonts;
  ImGui::SetCurrentContext(harness_.context());
  fonts.install();
  fonts.frame_shown();
  app().polls.name_glyphs.bake = [&fonts](WindowFonts::ReadCharacters read) { fonts.bake_characters(std::move(read)); };
  start_name_glyphs(app());
  // The read asks for the frame that hands its characters to the bake.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    fonts.before_frame();
    return fonts.demand_bakes_started() > 0;
  }));
  fonts.wait_for_demand_bake();
  fonts.before_frame();  // takes the bake, as the frame its wake asks for does
  const std::uint64_t generation = fonts.library().generation();

  struct Case {
    std::string search;
    std::string name;  // one of the rows it shows
  };
  for (const Case& c : {Case{"", "噼里啪啦"}, Case{"嗖嗖", "嗖嗖"}, Case{"嘶嘶", "嘶嘶"}}) {
    SCOPED_TRACE(c.search);
    load(c.search);
    const auto texts = list_frame(fonts);
    EXPECT_TRUE(shows(texts, c.name));
    EXPECT_FALSE(any_replacement(texts));
    EXPECT_TRUE(fonts.library().missing_this_frame().empty());
    EXPECT_FALSE(fonts.demand_bake_running()) << "nothing was left to bake";
  }
  EXPECT_EQ(fonts.demand_bakes_started(), 1u);
  EXPECT_EQ(fonts.library().generation(), generation);
}

}  // namespace
}  // namespace quillmar::app
