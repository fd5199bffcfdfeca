// Characters baked on demand: a name drawn in a script the atlas lacks gets its glyphs after
// the bake the drawing set going, the bakes stay within their bound and the atlas within its
// cap, and a character no installed face has is drawn as the replacement glyph. The first
// atlas holds the interface language's characters alone, and a switch of language bakes the
// new one's before its first frame.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/app/window_fonts.h"
#include "gui/i18n/i18n.h"
#include "gui/style/fonts.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::app {
namespace {

const fonts::FontDefinitions& builtin_definitions() { return fonts::cjk_font_definitions(); }

using Queue = std::vector<int>;
using Names = std::vector<std::string>;

void draw_names(const Names& names, Queue&) {
  for (const std::string& name : names) ImGui::TextUnformatted(name.c_str());
}

std::string utf8(ImWchar c) {
  char out[5] = {};
  ImTextCharToUtf8(out, c);
  return out;
}

class GlyphDemand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fonts::cjk_font_definitions().font_data.contains("misans-regular") ||
        !fonts::cjk_font_definitions().font_data.contains("source-han-medium-sc")) {
      GTEST_SKIP() << "the built-in faces are not installed";
    }
  }
  // The window's fonts drawing into the harness's context.
  void install(WindowFonts& fonts) {
    ImGui::SetCurrentContext(harness_.context());
    fonts.install();
  }
  std::vector<std::string> texts_drawn(WindowFonts& fonts, const Names& names) {
    fonts.before_frame();
    const auto frame = harness_.draw<Queue>(draw_names, names);
    std::vector<std::string> out;
    for (const auto& text : frame.texts) out.push_back(text.text);
    return out;
  }
  // One frame that notes the names, then the bake it started taken before the next.
  std::vector<std::string> texts_after_bake(WindowFonts& fonts, const Names& names) {
    texts_drawn(fonts, names);
    fonts.before_frame();  // starts the bake of what the frame lacked
    fonts.wait_for_demand_bake();
    return texts_drawn(fonts, names);
  }
  quillmar::testing::FrameHarness harness_;
};

TEST_F(GlyphDemand, NamesInEveryScriptGetTheirGlyphsAfterTheBake) {
  // Sound names in scripts the up-front set lacks, one per line.
  const Names names{
      "啪 咔嚓 嗖 砰 嗡 嘶 噼里啪啦",  // Simplified: onomatopoeia outside the interface texts
      "雷聲轟鳴 門鈴響",             // Traditional
      "천둥소리 문 닫기",            // Hangul
      "Гром и молния",              // Cyrillic
      "Βροντή και αστραπή",         // Greek
      "רעם",                        // Hebrew
  };
  WindowFonts fonts;
  install(fonts);
  const auto before = texts_drawn(fonts, names);
  ASSERT_EQ(before.size(), names.size());
  EXPECT_NE(before[0], names[0]) << "not baked up front: the name reads with the replacement glyph";
  EXPECT_NE(before[0].find("\xEF\xBF\xBD"), std::string::npos);
  const std::uint64_t generation = fonts.library().generation();

  EXPECT_EQ(texts_after_bake(fonts, names), names);
  EXPECT_EQ(fonts.library().generation(), generation + 1) << "one bake for all of them";
  EXPECT_TRUE(fonts.texture_stale()) << "the renderer uploads the new atlas";
  EXPECT_TRUE(fonts.library().missing_this_frame().empty());
  // Every family and size draws them, not only the body text.
  for (const float size : {10.0f, 13.0f, 22.0f}) {
    const ImFont* bold = fonts.library().font("misans-bold", size).font;
    for (const char* c : {"啪", "聲", "천", "Г", "Β", "ר"}) {
      unsigned code_point = 0;
      ImTextCharFromUtf8(&code_point, c, nullptr);
      EXPECT_NE(bold->FindGlyphNoFallback(static_cast<ImWchar>(code_point)), nullptr) << c << " at " << size;
    }
  }
}

// A window goes idle once its frame is drawn: the end of the frame that first drew the names
// starts their bake and asks for the frame that takes it, with no further frame in between.
TEST_F(GlyphDemand, TheFrameThatFirstDrawsANameStartsItsBakeAndAsksForTheNext) {
  const Names names{"噼里啪啦 천둥소리"};
  WindowFonts fonts;
  std::vector<std::chrono::milliseconds> wakes;
  std::mutex wakes_lock;
  fonts.set_wake([&](std::chrono::milliseconds delay) {
    const std::lock_guard lock(wakes_lock);
    wakes.push_back(delay);
  });
  install(fonts);
  texts_drawn(fonts, names);
  fonts.after_frame();
  EXPECT_TRUE(fonts.demand_bake_running()) << "the bake starts at the end of the frame";
  fonts.wait_for_demand_bake();
  {
    const std::lock_guard lock(wakes_lock);
    EXPECT_FALSE(wakes.empty()) << "the finished bake asks for a frame";
  }
  fonts.before_frame();
  EXPECT_EQ(texts_drawn(fonts, names), names);
}

TEST_F(GlyphDemand, BakesStayWithinTheirBoundAndTheAtlasWithinItsCap) {
  fonts::AtlasPlan plan;
  plan.rebuild_every_frames = 5;
  plan.rebuild_after = std::chrono::hours(1);  // frames alone bound the bakes here
  plan.max_demand_glyphs = 40;
  WindowFonts fonts(builtin_definitions, plan);
  install(fonts);
  // Thirty frames, each with ten Hangul syllables never drawn before.
  constexpr int kFrames = 30;
  Names last;
  for (int f = 0; f < kFrames; ++f) {
    std::string line;
    for (int i = 0; i < 10; ++i) line += utf8(static_cast<ImWchar>(0xAC00 + f * 10 + i));
    last = {line};
    texts_drawn(fonts, last);
    fonts.wait_for_demand_bake();  // each bake done at once: only the bound holds them back
  }
  EXPECT_GE(fonts.demand_bakes_started(), 2u);
  EXPECT_LE(fonts.demand_bakes_started(), kFrames / plan.rebuild_every_frames + 1);
  for (int f = 0; f < 2 * static_cast<int>(plan.rebuild_every_frames); ++f) texts_drawn(fonts, last);
  fonts.wait_for_demand_bake();
  const auto state = fonts.library().demand_state();
  EXPECT_LE(state.baked, plan.max_demand_glyphs);
  EXPECT_LE(fonts.library().stats().demand_glyphs, plan.max_demand_glyphs);
  EXPECT_GT(state.over_cap, 0u) << "the rest waits, drawn as the replacement";
  // What was drawn last is what the atlas keeps.
  EXPECT_EQ(texts_drawn(fonts, last), last);
}

TEST_F(GlyphDemand, ACharacterNoInstalledFaceHasIsDrawnAsTheReplacementGlyph) {
  // U+0378 is unassigned and U+FDD0 a noncharacter: no font maps them.
  const Names names{"a\xCD\xB8" "b\xEF\xB7\x90" "c"};
  WindowFonts fonts;
  install(fonts);
  const auto after = texts_after_bake(fonts, names);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c") << "the interface face's own replacement glyph";
  EXPECT_EQ(fonts.library().demand_state().unavailable, 2u);
  const ImFont* body = fonts.library().font(fonts::kProportional, 13).font;
  EXPECT_EQ(body->FindGlyph(0x0378)->Codepoint, 0xFFFDu);
  // Known to be in no face: drawing them again bakes nothing.
  const std::uint64_t bakes = fonts.demand_bakes_started();
  for (int f = 0; f < 30; ++f) texts_drawn(fonts, names);
  EXPECT_EQ(fonts.demand_bakes_started(), bakes);
}

class InterfaceGlyphs : public GlyphDemand {
 protected:
  void TearDown() override {
    i18n::load_user_packs({});
    i18n::set_language("zh");
  }
  // The sources of the built-in tables.
  static std::vector<std::string> sources() {
    std::ifstream in(std::string(QUILLMAR_SOURCE_DIR) + "/resources/i18n/ja.json", std::ios::binary);
    const auto table = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    std::vector<std::string> out;
    for (const auto& [source, translation] : table.items()) out.push_back(source);
    return out;
  }
  // The ideographs, kana and Hangul of the texts.
  static std::set<char32_t> cjk_characters(const std::vector<std::string>& texts) {
    std::set<char32_t> out;
    for (const std::string& text : texts) {
      for (const char* at = text.c_str(); *at != 0;) {
        unsigned c = 0;
        at += ImTextCharFromUtf8(&c, at, nullptr);
        if (c >= 0x2E80) out.insert(c);
      }
    }
    return out;
  }
  // Every text through the draw list, below the window: noted as drawn, with no vertices
  // (thousands of texts would overflow one draw list).
  static void draw_every_text(const Names& texts, Queue&) {
    for (const std::string& text : texts) {
      ImGui::GetWindowDrawList()->AddText(ImVec2(0, 100000), IM_COL32_WHITE, text.c_str());
    }
  }
};

TEST_F(InterfaceGlyphs, TheFirstAtlasHoldsTheLanguagesInterfaceTextsAndNotTheOtherTables) {
  const auto all_sources = sources();
  ASSERT_GT(all_sources.size(), 1000u);
  std::map<std::string, std::set<char32_t>> shown;  // by language: the characters its texts show
  for (const char* code : {"zh", "en", "ja"}) {
    i18n::set_language(code);
    std::vector<std::string> texts;
    for (const std::string& source : all_sources) texts.push_back(i18n::translate(source));
    shown[code] = cjk_characters(texts);
  }
  for (const char* code : {"zh", "en", "ja"}) {
    SCOPED_TRACE(code);
    i18n::set_language(code);
    WindowFonts fonts;
    fonts.start(code);
    install(fonts);
    const ImFont* body = fonts.library().font(fonts::kProportional, 13).font;
    auto baked = [&](char32_t c) { return body->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr; };
    // What the plan bakes whatever the language (the tag vocabulary's names).
    const std::set<char32_t> always = cjk_characters(fonts.library().plan().extra_texts);
    const std::set<char32_t>& mine = shown.at(code);
    std::size_t own = 0;
    std::size_t others = 0;
    std::size_t others_baked = 0;
    for (const auto& [language, characters] : shown) {
      for (const char32_t c : characters) {
        if (language == code) {
          EXPECT_TRUE(baked(c)) << "U+" << std::hex << static_cast<unsigned>(c) << " of its own texts";
          ++own;
        } else if (!mine.contains(c) && !always.contains(c)) {
          ++others;
          others_baked += baked(c) ? 1 : 0;
        }
      }
    }
    if (std::string_view(code) != "en") {
      EXPECT_GT(own, 500u);
    }
    EXPECT_GT(others, 300u);
    EXPECT_EQ(others_baked, 0u) << "of " << others << " characters only another language's texts show";
  }
}

TEST_F(InterfaceGlyphs, AfterASwitchOfLanguageTheNextFrameDrawsNoTextAsTheReplacement) {
  const LanguagePackFileDto korean{"ko.csv",
                                         "# language-code: ko\n# language-name: 한국어\nsource_text,translation\n"
                                         "全部素材,모든 소리\n播放 / 暂停,재생 / 일시 정지\n设置,환경설정\n",
                                         false};
  struct Case {
    const char* to;
    std::vector<LanguagePackFileDto> packs;
  } cases[] = {{"ja", {}}, {"ko", {korean}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    i18n::load_user_packs(c.packs);
    i18n::set_language("zh");
    WindowFonts fonts;
    install(fonts);
    texts_drawn(fonts, {"全部素材"});
    i18n::set_language(c.to);  // as the settings window's choice does, in the middle of a frame
    Names texts;
    for (const std::string& source : sources()) texts.push_back(i18n::translate(source));
    fonts.before_frame();
    (void)harness_.draw<Queue>(draw_every_text, texts);
    const auto& missing = fonts.library().missing_this_frame();
    EXPECT_TRUE(missing.empty()) << missing.size() << " characters drawn as the replacement, the first U+" << std::hex
                                 << (missing.empty() ? 0u : static_cast<unsigned>(missing.front()));
  }
}

}  // namespace
}  // namespace quillmar::app
