// The search field's term translation: the display rule as a table, and the toggle and
// Enter over the real backend and the built-in word dictionary on a generated library.
#include "gui/app/search_translation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/translate/search_translation.h"
#include "gui/app/list_reload.h"
#include "gui/app/search_commit.h"
#include "gui/app/toolbar_requests.h"
#include "tests/gui/app/library_app_support.h"

namespace quillmar::app {
namespace {

// Checks how a typed term and its translations become the text in the search field, first as a
// pure function over a table, then through toolbar requests on a loaded application. The field's
// text (search_input) and the committed term (search_text) are separate: Enter may expand the
// first while the second stays as typed. Tests compare the list's query serial before and after a
// request to see whether a search was run.
struct DisplayCase {
  const char* source;
  std::vector<std::string> terms;
  std::optional<std::string> display;
};

// Translations are trimmed, and blank ones or ones equal to the source apart from case are
// dropped, so "rain" with "Rain" and "雨" gives "rain | 雨". Repeats among the translations
// themselves stay. When nothing is left to add, or the source is blank, there is no display at
// all.
TEST(TranslatedSearchDisplay, TheTermThenItsOtherTranslations) {
  const std::vector<DisplayCase> cases = {
      {"雨", {"rain", "downpour"}, "雨 | rain | downpour"},
      {"rain", {"Rain", "雨"}, "rain | 雨"},
      {" rain ", {" 雨 ", "", "  "}, "rain | 雨"},
      {"rain", {"雨", "雨"}, "rain | 雨 | 雨"},
      {"rain", {"RAIN", "rain"}, std::nullopt},
      {"rain", {}, std::nullopt},
      {"  ", {"雨"}, std::nullopt},
  };
  for (const DisplayCase& c : cases) EXPECT_EQ(translated_search_display(c.source, c.terms), c.display) << c.source;
}

class SearchTranslationTest : public testing::LibraryAppTest {
 protected:
  void SetUp() override {
    LibraryAppTest::SetUp();
    // A skip in SetUp also keeps the test body from running, so no test goes on without an
    // application.
    if (translate_commands::embedded_audio_dict_json().empty()) GTEST_SKIP() << "this build carries no dictionary";
    ASSERT_TRUE(translate_commands::load_search_translation_dict());
    make_app();
    ASSERT_TRUE(frames_until_loaded());
  }
  void carry(requests::ToolbarRequest request) {
    FrameContext context{*repaint_, clock_->now()};
    carry_out_toolbar_request(app(), context, std::move(request));
  }
  void type_and_enter(const std::string& text) {
    carry(requests::EditSearchInput{text});
    carry(requests::SubmitSearch{});
  }
  std::uint64_t serial() const { return app_->list.query_serial; }
};

TEST_F(SearchTranslationTest, EnterOnOneTermShowsItsTranslationsAndSearchesTheTerm) {
  const auto before = serial();
  carry(requests::ToggleSearchTranslation{});
  EXPECT_TRUE(app().list.translate_search);
  EXPECT_EQ(serial(), before) << "switching on runs nothing";

  // The expected text comes from the loaded dictionary instead of being spelled out, so only the
  // leading term is fixed here.
  const auto expected = translated_search_display("门", translate_search_terms(app(), "门"));
  ASSERT_TRUE(expected) << "the dictionary knows the word";
  EXPECT_TRUE(expected->starts_with("门 | "));
  type_and_enter("门");
  EXPECT_EQ(app().list.search_input, *expected);
  EXPECT_EQ(app().list.search_text, "门");
  EXPECT_EQ(app().list.search_history.front(), "门");
  ASSERT_TRUE(frames_until_loaded());
  ASSERT_FALSE(app().list.rows.empty()) << "the expanded search finds the English names";
  // The summary quotes the term the user typed, its translations named after it.
  ASSERT_TRUE(app().search_notice);
  EXPECT_NE(app().search_notice->find("“门”"), std::string::npos) << *app().search_notice;

  // Enter on the unchanged display translates nothing again and commits the term.
  const auto after_first = serial();
  carry(requests::SubmitSearch{});
  EXPECT_EQ(app().list.search_input, *expected);
  EXPECT_EQ(app().list.search_text, "门");
  EXPECT_EQ(serial(), after_first);

  // Switching off puts the term back and runs the search unexpanded.
  carry(requests::ToggleSearchTranslation{});
  EXPECT_FALSE(app().list.translate_search);
  EXPECT_EQ(app().list.search_input, "门");
  EXPECT_FALSE(app().toolbar.search_translation_display);
  EXPECT_GT(serial(), after_first);
  ASSERT_TRUE(frames_until_loaded());
}

TEST_F(SearchTranslationTest, OnlyASinglePlainTermIsTranslated) {
  carry(requests::ToggleSearchTranslation{});
  // Space, both commas and the enumeration comma each make two terms, "tag:" makes a field query,
  // and the last input is blank.
  for (const char* text : {"门 雨", "门,雨", "门，雨", "门、雨", "tag:门", "   "}) {
    carry(requests::EditSearchInput{text});
    // A leftover translation is planted before each Enter, so the empty fields below show that the
    // submit cleared them.
    app().toolbar.search_translation_source = "x";
    app().toolbar.search_translation_display = "x | y";
    carry(requests::SubmitSearch{});
    EXPECT_FALSE(app().toolbar.search_translation_display) << text;
    EXPECT_FALSE(app().toolbar.search_translation_source) << text;
    EXPECT_EQ(app().list.search_input, text);
  }
  ASSERT_TRUE(frames_until_loaded());
}

// With no term committed, switching off has no results to change, unlike the first test, where it
// raises the serial.
TEST_F(SearchTranslationTest, SwitchingOffWithNoSearchRunsNothing) {
  carry(requests::ToggleSearchTranslation{});
  const auto before = serial();
  carry(requests::ToggleSearchTranslation{});
  EXPECT_EQ(serial(), before);
}

}  // namespace
}  // namespace quillmar::app
