// The settings record: defaults, stored form, the field-by-field reader, normalisation and
// keeping an unreadable stored text aside.
#include "gui/models/app_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/annotations/ui_tree_state.h"
#include "gui/models/stored_json.h"
#include "tests/support/library_test.h"

namespace quillmar::sidebar_tree {
namespace {

// Pins the text a fresh record is stored as. Only the first two and the last two keys are fixed in
// place, so a field added at either end means changing this test, while one added in the middle
// shows up just in the key count below.
TEST(AppSettingsTest, DefaultStoredForm) {
  const AppSettingsKv defaults = AppSettingsKv::defaults();
  const std::string text = app_settings_json(defaults);
  EXPECT_TRUE(text.starts_with(R"({"theme_preset":"石灰蓝","auto_theme_enabled":false,)")) << text;
  EXPECT_TRUE(text.ends_with(R"("auto_download_updates":false,"ai_voice_cpu_performance":"balanced"})")) << text;
  EXPECT_NE(text.find(R"("default_volume":50.0,)"), std::string::npos) << text;
  // Floats have to be written in their short form. 0.2f widened to double would print as
  // 0.20000000298023224, which this search would not match.
  EXPECT_NE(text.find(R"("ident_audio_level_db":-40.0,"ident_silence_level_db":-80.0,)"
                      R"("ident_audio_duration":0.2,"ident_silence_duration":0.2,)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("audio_routing":{"paths":[{"id":"main-out",)"), std::string::npos) << text;
  // ordered_json keeps keys in the order they were read, which the dump comparison below relies
  // on. Plain nlohmann::json sorts its keys, so its dump would differ even from a correct text.
  const auto parsed = nlohmann::ordered_json::parse(text);
  // Counts top-level keys only: audio_routing is one of them, whatever it holds.
  EXPECT_EQ(parsed.size(), 39u);
  EXPECT_EQ(parsed.dump(), text) << "compact, no white space between tokens";
  // The directories depend on the machine, so the stored value is compared with the function's
  // result and only the tail of each path is spelled out.
  EXPECT_EQ(parsed["rec_directory"], default_rec_directory());
  EXPECT_TRUE(default_rec_directory().ends_with("/Quillmar/Rec"));
  EXPECT_TRUE(default_render_directory().ends_with("/Quillmar/Render"));
  EXPECT_TRUE(default_daw_drag_directory().ends_with("/Quillmar/Transfer"));

  // The appearance part is the appearance settings record itself.
  EXPECT_EQ(static_cast<const theme::GlobalThemeSettings&>(defaults), theme::GlobalThemeSettings{});
}

TEST(AppSettingsTest, StoredFormReadsBack) {
  AppSettingsKv s;
  s.theme_preset = "晨雾";
  s.font_size = 2;
  // 73.3f is really about 73.300003. The text must show 73.3 and still read back to the very same
  // float, so both the equality check and the text search below are needed.
  s.default_volume = 73.3f;
  s.ident_audio_duration = 0.3f;
  s.audio_routing.paths.push_back(audio_routing::AudioPathMapping::for_configuration("b", "B", "mono"));
  s.language = "English";
  s.autoplay = true;
  const auto read = read_app_settings(app_settings_json(s));
  EXPECT_TRUE(read.problems.empty());
  EXPECT_EQ(read.settings, s);
  EXPECT_NE(app_settings_json(s).find(R"("default_volume":73.3,)"), std::string::npos);
}

// A bad field costs only itself: it stays at its default, adds one problem, and the fields after
// it are still read. With {"font_size":-1,"theme_preset":"晨雾"} the preset is taken and the size is
// not. Broken JSON, or a value that is not an object, leaves the whole record at the defaults.
TEST(AppSettingsTest, ReaderCases) {
  const AppSettingsKv defaults = AppSettingsKv::defaults();
  // font_size and fontSize fill the same field, so giving both is a duplicate, and the result is
  // the default rather than either value. Not every camelCase spelling is read: audioRouting with
  // an empty path list leaves the default path standing and reports nothing, just as an unknown
  // key does.
  struct Case {
    const char* text;
    void (*change)(AppSettingsKv&);  // what differs from the defaults
    const char* problem;             // part of the one problem expected, or none
  } cases[] = {
      {"{}", [](AppSettingsKv&) {}, nullptr},
      {R"({"fontSize":2})", [](AppSettingsKv& s) { s.font_size = 2; }, nullptr},
      {R"({"font_size":2,"fontSize":0,"listLayout":"grid"})", [](AppSettingsKv& s) { s.list_layout = "grid"; },
       "duplicate field `font_size`"},
      {R"({"language":"a","language":"b","autoplay":true})", [](AppSettingsKv& s) { s.autoplay = true; },
       "duplicate field `language`"},
      {R"({"autoMatchMultichannel":true,"audioRouting":{"paths":[]}})", [](AppSettingsKv&) {}, nullptr},
      {R"({"font_size":-1,"theme_preset":"晨雾"})", [](AppSettingsKv& s) { s.theme_preset = "晨雾"; }, "font_size"},
      {R"({"font_size":1.5})", [](AppSettingsKv&) {}, "font_size"},
      {R"({"theme_font":null,"autoplay":true})", [](AppSettingsKv& s) { s.autoplay = true; }, "theme_font"},
      {R"({"default_volume":"loud"})", [](AppSettingsKv&) {}, "default_volume"},
      {R"({"default_volume":12,"identAudioLevelDb":-30.5})",
       [](AppSettingsKv& s) {
         // 12 has no fraction in the text: a whole number is accepted for a float field, whereas
         // 1.5 for the integer font_size is a problem.
         s.default_volume = 12.0f;
         s.ident_audio_level_db = -30.5f;
       },
       nullptr},
      {R"({"audio_routing":{"paths":[{"name":"no id","channel_count":2}]},"autoplay":true})",
       [](AppSettingsKv& s) { s.autoplay = true; }, "audio_routing"},
      {R"({"unknown":[1,{"x":null}],"vst_plugin_directory":"/v"})",
       [](AppSettingsKv& s) { s.vst_plugin_directory = "/v"; }, nullptr},
      {R"({"autoplay":true} trailing)", [](AppSettingsKv&) {}, "parse error"},
      {R"([true])", [](AppSettingsKv&) {}, "invalid type"},
      {"", [](AppSettingsKv&) {}, "parse error"},
  };
  for (const auto& c : cases) {
    AppSettingsKv expected = defaults;
    c.change(expected);
    const auto read = read_app_settings(c.text);
    EXPECT_EQ(read.settings, expected) << c.text;
    if (c.problem == nullptr) {
      // front() on an empty list would be undefined, but gtest evaluates the streamed message only
      // when the expectation fails, and then the list has an entry.
      EXPECT_TRUE(read.problems.empty()) << c.text << ": " << read.problems.front();
    } else {
      // Must be ASSERT, since the next line indexes problems[0]. A wrong count therefore ends the
      // test, and later rows do not run.
      ASSERT_EQ(read.problems.size(), 1u) << c.text;
      EXPECT_NE(read.problems[0].find(c.problem), std::string::npos) << read.problems[0];
    }
  }
  // 1e300 fits a double but not a float, so narrowing gives infinity instead of falling back to
  // the default volume.
  EXPECT_EQ(read_app_settings(R"({"default_volume":1e300})").settings.default_volume,
            std::numeric_limits<float>::infinity());
}

TEST(AppSettingsTest, Normalisation) {
  // Both functions start from the defaults, so an empty expected function means the value falls
  // back to its default. Choice fields are trimmed but matched by exact case: " grid " becomes
  // "grid", "GRID" becomes "list". Some other names map to a current one, as "tiles" and "平铺" do
  // to "grid". A NaN level needs handling of its own, because every ordered comparison with NaN is
  // false and a plain clamp would let it through.
  struct Case {
    void (*stored)(AppSettingsKv&);
    void (*expected)(AppSettingsKv&);
  } cases[] = {
      {[](AppSettingsKv& s) { s.list_layout = " grid "; }, [](AppSettingsKv& s) { s.list_layout = "grid"; }},
      {[](AppSettingsKv& s) { s.list_layout = "GRID"; }, [](AppSettingsKv& s) { s.list_layout = "list"; }},
      {[](AppSettingsKv& s) { s.list_layout = "tiles"; }, [](AppSettingsKv& s) { s.list_layout = "grid"; }},
      {[](AppSettingsKv& s) { s.list_layout = "平铺"; }, [](AppSettingsKv& s) { s.list_layout = "grid"; }},
      {[](AppSettingsKv& s) { s.grid_waveform_color_mode = "固定颜色"; },
       [](AppSettingsKv& s) { s.grid_waveform_color_mode = "fixed"; }},
      {[](AppSettingsKv& s) { s.grid_waveform_color_mode = "Fixed"; },
       [](AppSettingsKv& s) { s.grid_waveform_color_mode = "random"; }},
      {[](AppSettingsKv& s) { s.playback_stretch_algorithm = "变速变调"; },
       [](AppSettingsKv& s) { s.playback_stretch_algorithm = "varispeed"; }},
      {[](AppSettingsKv& s) { s.playback_stretch_algorithm = "保音高拉伸"; }, [](AppSettingsKv&) {}},
      {[](AppSettingsKv& s) { s.playback_stretch_algorithm = ""; }, [](AppSettingsKv&) {}},
      {[](AppSettingsKv& s) { s.waveform_display_mode = "laser"; },
       [](AppSettingsKv& s) { s.waveform_display_mode = "xray"; }},
      {[](AppSettingsKv& s) { s.waveform_display_mode = "光谱波形"; },
       [](AppSettingsKv& s) { s.waveform_display_mode = "xray"; }},
      {[](AppSettingsKv& s) { s.waveform_display_mode = "XRAY"; }, [](AppSettingsKv&) {}},
      {[](AppSettingsKv& s) { s.waveform_display_mode = "原始波形"; }, [](AppSettingsKv&) {}},
      {[](AppSettingsKv& s) { s.waveform_amplitude_mode = " absolute"; },
       [](AppSettingsKv& s) { s.waveform_amplitude_mode = "absolute"; }},
      {[](AppSettingsKv& s) { s.ai_voice_cpu_performance = "high_performance"; },
       [](AppSettingsKv& s) { s.ai_voice_cpu_performance = "high_performance"; }},
      {[](AppSettingsKv& s) { s.ai_voice_cpu_performance = "max"; }, [](AppSettingsKv&) {}},
      {[](AppSettingsKv& s) { s.rec_directory = "   "; }, [](AppSettingsKv&) {}},
      {[](AppSettingsKv& s) { s.render_directory = " /sounds/out "; },
       [](AppSettingsKv& s) { s.render_directory = "/sounds/out"; }},
      {[](AppSettingsKv& s) { s.ident_audio_level_db = 10; }, [](AppSettingsKv& s) { s.ident_audio_level_db = 0; }},
      {[](AppSettingsKv& s) { s.ident_silence_level_db = -10; },
       [](AppSettingsKv& s) { s.ident_silence_level_db = -40; }},
      {[](AppSettingsKv& s) { s.ident_silence_level_db = -200; },
       [](AppSettingsKv& s) { s.ident_silence_level_db = -120; }},
      {[](AppSettingsKv& s) {
         // Durations are clamped to the nearer bound rather than reset: 0 rises to 0.02 and 5
         // drops to 2, while the default is 0.2.
         s.ident_audio_duration = 0;
         s.ident_silence_duration = 5;
       },
       [](AppSettingsKv& s) {
         s.ident_audio_duration = 0.02f;
         s.ident_silence_duration = 2.0f;
       }},
      {[](AppSettingsKv& s) { s.ident_audio_level_db = std::numeric_limits<float>::quiet_NaN(); },
       [](AppSettingsKv&) {}},
      // Left as they are.
      {[](AppSettingsKv& s) {
         // normalized() passes these through, blanks and odd values included, so code using them
         // cannot count on a known name or a sensible range.
         s.theme_preset = " x ";
         s.language = "?";
         s.import_behavior = "odd";
         s.font_size = 9;
         s.default_volume = -3;
       },
       [](AppSettingsKv& s) {
         s.theme_preset = " x ";
         s.language = "?";
         s.import_behavior = "odd";
         s.font_size = 9;
         s.default_volume = -3;
       }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    AppSettingsKv stored = AppSettingsKv::defaults();
    cases[i].stored(stored);
    AppSettingsKv expected = AppSettingsKv::defaults();
    cases[i].expected(expected);
    // Compares the stored text instead of the records, so a failure prints both sides in readable
    // form.
    EXPECT_EQ(app_settings_json(stored.normalized()), app_settings_json(expected)) << "case " << i;
  }
  AppSettingsKv routing;
  // An empty routing record is filled in as well: normalized() reaches into the nested settings
  // and does not stop at the top-level fields.
  routing.audio_routing = {};
  EXPECT_EQ(routing.normalized().audio_routing, audio_routing::AudioRoutingSettings::defaults());

  EXPECT_TRUE(player_waveform_uses_xray("laser"));
  EXPECT_FALSE(player_waveform_uses_xray("original"));
  // The font name is replaced only on an exact match. With a leading space it matches nothing and
  // comes back with the space, unlike the trimmed choice fields above.
  EXPECT_EQ(normalize_theme_font_name("思源黑体（内置）"), "MiSans（内置）");
  EXPECT_EQ(normalize_theme_font_name(" 思源黑体（内置）"), " 思源黑体（内置）");
  EXPECT_EQ(normalize_theme_font_name("Noto Sans"), "Noto Sans");
}

class AppSettingsStoreTest : public testing::LibraryTest {};

TEST_F(AppSettingsStoreTest, LoadAndStore) {
  // Nothing has been stored yet, so a missing entry gives the normalised defaults and no text to
  // keep aside.
  EXPECT_EQ(load_app_settings(db()).settings, AppSettingsKv::defaults().normalized());
  EXPECT_FALSE(load_app_settings(db()).unreadable_text);

  // Valid JSON with one fault: font_size is given twice through its two spellings. The load must
  // drop just that field to its default of 1, still map "tiles" to "grid", and hold on to the
  // entire text, not only the faulty part.
  const std::string damaged = R"({"font_size":2,"fontSize":2,"list_layout":"tiles","language":"English"})";
  ASSERT_TRUE(db::set_ui_tree_state(db(), APP_SETTINGS_KEY, damaged));
  auto loaded = load_app_settings(db());
  EXPECT_EQ(loaded.settings.font_size, 1u);
  EXPECT_EQ(loaded.settings.list_layout, "grid");
  EXPECT_EQ(loaded.settings.language, "English");
  EXPECT_EQ(loaded.unreadable_text, damaged);

  // Storing writes the kept text under its own key and resets the caller's unreadable_text, which
  // is why loaded is not const. The main key then holds the repaired settings, so the next load
  // finds nothing to keep.
  ASSERT_TRUE(store_app_settings(db(), loaded.settings, loaded.unreadable_text));
  EXPECT_FALSE(loaded.unreadable_text) << "kept once, not again";
  EXPECT_EQ(*db::get_ui_tree_state(db(), "app-settings.unreadable"), damaged);
  EXPECT_EQ(*db::get_ui_tree_state(db(), APP_SETTINGS_KEY), app_settings_json(loaded.settings));
  auto again = load_app_settings(db());
  EXPECT_EQ(again.settings, loaded.settings);
  EXPECT_FALSE(again.unreadable_text);
}

}  // namespace
}  // namespace quillmar::sidebar_tree
