// The user's style overrides file: reading with its conversions, writing, and the load and
// save rules that keep every other preset's entry.
#include "gui/style/style_overrides_file.h"

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/style/style_registry.h"
#include "tests/support/test_env.h"

namespace quillmar::style::registry {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Builds a snapshot with a single row. The red value acts as a tag, so comparing snapshots shows
// which entry a read or a load picked.
OverrideSnapshot with_fill(std::uint8_t red) {
  StyleOverride o;
  o.fill = Color32{red, 0, 0, 255};
  OverrideSnapshot s;
  s.page_class.emplace_back(Page::Main, ComponentClass::ListTab, o);
  return s;
}

// Gives one entry as JSON text for splicing into hand-built files. That allows repeated keys and
// damaged neighbors, which writing a store would not produce.
std::string entry_text(std::uint8_t red) { return snapshot_to_text(with_fill(red)); }

// A user layer held in the test: what load restores and save writes.
struct FakeLayer {
  std::string preset_id;
  // Stays empty until load calls the restore function, so "nothing restored" can be told apart
  // from "an empty snapshot restored".
  std::optional<OverrideSnapshot> restored;
  OverrideSnapshot current;
  // Both functions capture this, so the layer must stay alive and in place while the returned
  // access is in use.
  UserLayerAccess access() {
    return {preset_id, [this] { return current; },
            [this](OverrideSnapshot s) {
              // The copy has to come before the move, or restored would receive a moved-from
              // snapshot.
              restored = s;
              current = std::move(s);
            }};
  }
};

// Counts copies by the marker in their file name, looking only directly in the folder. Each
// comparison adds 0 or 1.
std::size_t backups_in(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder)) n += e.path().filename().string().find(".bak-") != std::string::npos;
  return n;
}

TEST(StyleOverridesFileTest, ReadCases) {
  TempDir dir;
  const auto path = dir.path() / "theme_overrides.json";
  EXPECT_EQ(read_user_override_file(path, "deep-ink").value().store.size(), 0u);  // missing file

  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::uint8_t>> entries;  // id → fill red of ListTab
    // True when the text was in an older form and was converted while reading, so the file on disk
    // is out of date. A repeated key alone does not set it: the later entry wins, here 4 over 3.
    bool rewrite;
  } cases[] = {
      {"{}", {}, false},
      {"{\"teal\": " + entry_text(1) + "}", {{"morning-mist", 1}}, true},
      {"{\"teal\": " + entry_text(1) + ", \"morning-mist\": " + entry_text(2) + "}", {{"morning-mist", 2}}, true},
      {"{\"deep-ink\": " + entry_text(3) + ", \"deep-ink\": " + entry_text(4) + "}", {{"deep-ink", 4}}, false},
      {entry_text(5), {{"lime-blue", 5}}, true},  // the older single-snapshot form
      {R"({"page_class": [["main", "ListTab", {"fill": [6, 0, 0, 255]}]], "note": 1})", {{"lime-blue", 6}}, true},
  };
  for (const auto& c : cases) {
    write_file(path, c.text);
    // The id passed in matters only for a bare snapshot, which carries no preset id and is filed
    // under this one. When both "teal" and "morning-mist" are present, the entry already under the
    // new id wins, here 2 over 1.
    const auto read = read_user_override_file(path, "lime-blue");
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(read->rewrite, c.rewrite) << c.text;
    EXPECT_FALSE(read->partial()) << c.text;
    ASSERT_EQ(read->store.size(), c.entries.size()) << c.text;
    for (const auto& [id, red] : c.entries) {
      ASSERT_TRUE(read->store.contains(id)) << c.text;
      EXPECT_EQ(read->store.at(id), with_fill(red)) << c.text;
    }
  }

  // These fail as a whole, with no store returned: text that is cut off, a value that is no
  // object, a bare snapshot with an incomplete row, and extra text after the end.
  for (const std::string text : {"{\"page_class\": [", "42", R"({"page_class": [["main", {}]]})", "{} x"}) {
    write_file(path, text);
    const auto read = read_user_override_file(path, "lime-blue");
    ASSERT_FALSE(read) << text;
    // Searching backwards from position 0 can only match at the start, so this tests that the
    // message begins with the prefix.
    EXPECT_EQ(read.error().rfind("主题覆盖 JSON 无效: ", 0), 0u) << read.error();
  }
  // The byte 0xFF cannot occur in UTF-8, so the file is refused although its brackets and quotes
  // balance.
  write_file(path, "{\"a\": \"\xff\"}");
  EXPECT_FALSE(read_user_override_file(path, "lime-blue"));
}

TEST(StyleOverridesFileTest, WrittenTextAndValues) {
  TempDir dir;
  // The "nested" folder does not exist yet, so the write has to create it.
  const auto path = dir.path() / "nested" / "theme_overrides.json";
  OverrideSnapshot odd;
  StyleOverride o;
  // JSON has no form for NaN or infinity. Setting both beside an ordinary number shows that they
  // are dropped one field at a time and do not spoil the write.
  o.stroke_width = std::nanf("");
  o.font_size = INFINITY;
  o.corner_radius = 0.1f;
  odd.global_base.emplace_back(BaseClass::Text, o);
  // The ids are listed out of order on purpose, since the position checks below expect them sorted
  // in the file.
  OverrideStore store{{"vibrant-orange", OverrideSnapshot{}}, {"berry-candy", odd}, {"deep-ink", with_fill(9)}};
  ASSERT_TRUE(write_user_override_store(path, store));

  const std::string text = read_file(path);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_LT(text.find("\"berry-candy\""), text.find("\"deep-ink\""));
  EXPECT_LT(text.find("\"deep-ink\""), text.find("\"vibrant-orange\""));
  // Pins the layout: two spaces for each level, with every part of a row on its own line.
  EXPECT_NE(text.find("\n    \"global_base\": [\n      [\n        \"text\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"cornerRadius\": 0.1,"), std::string::npos);
  EXPECT_NE(text.find("\"global_class\": [],"), std::string::npos);
  EXPECT_EQ(text.find("accent_override"), std::string::npos);  // absent, never null

  const auto read = read_user_override_file(path, "x").value();
  const auto& back = std::get<1>(read.store.at("berry-candy").global_base.at(0));
  EXPECT_FALSE(back.stroke_width);  // not finite: written as null, read as unset
  EXPECT_FALSE(back.font_size);
  EXPECT_EQ(back.corner_radius, 0.1f);
  EXPECT_EQ(read.store.at("deep-ink"), with_fill(9));
  // An empty snapshot is still an entry. It must come back as one and not vanish from the store.
  EXPECT_EQ(read.store.at("vibrant-orange"), OverrideSnapshot{});
}

TEST(StyleOverridesFileTest, OneBadEntryKeepsTheOthersThroughLoadAndSave) {
  TempDir dir;
  const auto path = dir.path() / "theme_overrides.json";
  // Mixes sound entries with damaged ones: lime-blue has an accent of three channels, quiet-studio
  // repeats a member, and forest-green has one good row and one naming an unknown class.
  const std::string original = "{\n\"deep-ink\": " + entry_text(1) +
                               ",\n\"lime-blue\": {\"accent_override\": [1, 2, 3]},\n"
                               "\"quiet-studio\": {\"page_class\": [], \"page_class\": []},\n"
                               "\"forest-green\": {\"page_class\": [[\"main\", \"ListTab\", {\"fill\": [2, 0, 0, 255]}],"
                               " [\"main\", \"FutureWidget\", {}]]},\n"
                               "\"teal\": " + entry_text(7) + "\n}";
  write_file(path, original);

  const auto read = read_user_override_file(path, "deep-ink").value();
  // The three are the lime-blue entry, the quiet-studio entry and the single unknown row of
  // forest-green. An unknown class costs only its row, so the rest of that entry is kept.
  EXPECT_EQ(read.skipped.size(), 3u);
  EXPECT_TRUE(read.store.contains("deep-ink"));
  EXPECT_TRUE(read.store.contains("forest-green"));
  EXPECT_TRUE(read.store.contains("morning-mist"));  // converted from "teal"
  EXPECT_FALSE(read.store.contains("lime-blue"));

  // A load restores its entry but writes nothing back after a partial read.
  FakeLayer deep{"deep-ink", {}, {}};
  load_user_layer(path, deep.access());
  EXPECT_EQ(deep.restored, with_fill(1));
  // Converting "teal" would normally cause a rewrite. After a partial read that would erase the
  // skipped entries, so the file must stay byte for byte the same.
  EXPECT_EQ(read_file(path), original);
  EXPECT_EQ(backups_in(dir.path()), 0u);

  // A save keeps a copy of the file first, then every readable entry beside its own.
  ASSERT_TRUE(save_user_layer(path, "berry-candy", with_fill(5)));
  ASSERT_EQ(backups_in(dir.path()), 1u);
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().filename().string().find(".bak-") != std::string::npos) {
      // The copy must match the old file exactly, because the save drops the unreadable entries
      // and this is the only place where they remain.
      EXPECT_EQ(read_file(e.path()), original);
    }
  }
  const auto after = read_user_override_file(path, "x").value();
  // The new file was written from parsed entries alone, so nothing in it is skipped any more.
  EXPECT_FALSE(after.partial());
  EXPECT_EQ(after.store.at("berry-candy"), with_fill(5));
  EXPECT_EQ(after.store.at("deep-ink"), with_fill(1));
  EXPECT_EQ(after.store.at("forest-green"), with_fill(2));
  EXPECT_EQ(after.store.at("morning-mist"), with_fill(7));
  // Four entries are the saved one and the three that could be read: deep-ink, forest-green and
  // the converted morning-mist.
  EXPECT_EQ(after.store.size(), 4u);

  // The next save of the now whole file keeps no further copy.
  ASSERT_TRUE(save_user_layer(path, "berry-candy", with_fill(5)));
  EXPECT_EQ(backups_in(dir.path()), 1u);
}

TEST(StyleOverridesFileTest, LoadConvertsOlderFiles) {
  TempDir dir;
  const auto path = dir.path() / "theme_overrides.json";

  // Only "teal": the morning-mist preset takes it, and the file is rewritten without it.
  write_file(path, "{\"teal\": " + entry_text(3) + "}");
  FakeLayer mist{"morning-mist", {}, {}};
  load_user_layer(path, mist.access());
  EXPECT_EQ(mist.restored, with_fill(3));
  // Reading again under an unrelated id shows that the entry is now stored under its own name, and
  // the cleared rewrite flag shows that a second load has nothing left to convert.
  auto store = read_user_override_file(path, "x").value();
  EXPECT_FALSE(store.rewrite);
  EXPECT_EQ(store.store, (OverrideStore{{"morning-mist", with_fill(3)}}));
  // A converting load also keeps a copy of the old file before it rewrites it.
  EXPECT_EQ(backups_in(dir.path()), 1u);

  // One bare snapshot becomes the entry of the preset loaded first.
  write_file(path, entry_text(4));
  FakeLayer lime{"lime-blue", {}, {}};
  load_user_layer(path, lime.access());
  EXPECT_EQ(lime.restored, with_fill(4));
  // The entry is found under lime-blue although "x" was passed, so the id now comes from the file
  // and not from the argument.
  EXPECT_EQ(read_user_override_file(path, "x").value().store, (OverrideStore{{"lime-blue", with_fill(4)}}));

  // "red-white-blue" falls back to the entry kept under its retired id.
  write_file(path, "{\"tricolor\": " + entry_text(8) + "}");
  FakeLayer rwb{"red-white-blue", {}, {}};
  load_user_layer(path, rwb.access());
  EXPECT_EQ(rwb.restored, with_fill(8));
  // The fallback works in both directions: a layer still using the retired id finds the entry kept
  // under the new one.
  FakeLayer retired{"tricolor", {}, {}};
  write_file(path, "{\"red-white-blue\": " + entry_text(9) + "}");
  load_user_layer(path, retired.access());
  EXPECT_EQ(retired.restored, with_fill(9));

  // A preset without an entry restores nothing.
  FakeLayer ink{"deep-ink", {}, {}};
  // The file holds entries, but none for deep-ink, so the restore function must not be called at
  // all, not even with an empty snapshot.
  load_user_layer(path, ink.access());
  EXPECT_FALSE(ink.restored);
}

TEST(StyleOverridesFileTest, SaveRefusesAFileThatDoesNotRead) {
  TempDir dir;
  const auto path = dir.path() / "theme_overrides.json";

  write_file(path, "[not json");
  // Saving has to read the file first to keep the other presets' entries. If that read fails,
  // going on would replace them all with this single one.
  const auto saved = save_user_layer(path, "morning-mist", with_fill(1));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("主题覆盖 JSON 无效: ", 0), 0u);
  // The parser's position is passed on in the message, so the user can find the damaged place.
  EXPECT_NE(saved.error().find("line 1"), std::string::npos) << saved.error();
  // The unreadable text is left untouched and can still be repaired by hand.
  EXPECT_EQ(read_file(path), "[not json");

  fs::remove(path);  // a missing file is created with its folder
  const auto nested = dir.path() / "a" / "b" / "theme_overrides.json";
  ASSERT_TRUE(save_user_layer(nested, "morning-mist", with_fill(1)));
  EXPECT_EQ(read_user_override_file(nested, "x").value().store, (OverrideStore{{"morning-mist", with_fill(1)}}));
}

TEST(StyleOverridesFileTest, PathFollowsTheConfigurationFolder) {
  testing::ScopedHome home;
  home.env().set("XDG_CONFIG_HOME", (home.home() / "cfg").string());
  EXPECT_EQ(overrides_path(), home.home() / "cfg" / "quillmar" / "theme_overrides.json");
  // With neither variable set no configuration folder can be worked out, and the function returns
  // no path instead of guessing one.
  home.env().unset("HOME");
  home.env().unset("XDG_CONFIG_HOME");
  EXPECT_FALSE(overrides_path());
}

TEST(StyleOverridesFileTest, RegistrySnapshotAccent) {
  StyleRegistry r = StyleRegistry::from_theme(theme::Theme::load_preset("deep-ink"));
  // The snapshot covers only the user's layer, so values that came from the preset must not appear
  // in it.
  EXPECT_EQ(r.snapshot(), OverrideSnapshot{});  // no accent member, empty lists

  // A half-transparent accent comes back within the rounding of one multiply and divide.
  OverrideSnapshot half;
  // The accent is held multiplied by its alpha: 200 at alpha 128 becomes 100, which divides back
  // to 199. Hence the tolerance of 1 on the colors, while alpha itself must be exact.
  half.accent_override = Color32{200, 101, 7, 128};
  r.restore_user_snapshot(half);
  const auto again = r.snapshot().accent_override.value();
  EXPECT_EQ(again.a, 128);
  EXPECT_NEAR(again.r, 200, 1);
  EXPECT_NEAR(again.g, 101, 1);
  EXPECT_NEAR(again.b, 7, 1);
  // Restoring the returned value must not drift further: 199 multiplies to 100 again and comes
  // back as 199. Otherwise repeated loads and saves would slowly shift the color.
  r.restore_user_snapshot(r.snapshot());
  EXPECT_EQ(r.snapshot().accent_override, again);  // stable after the first round

  // These two come back exactly. Full alpha multiplies by one, and with all channels at zero there
  // is nothing to lose, though a transparent accent must still count as set.
  for (const Color32 accent : {Color32{1, 2, 3, 255}, Color32{0, 0, 0, 0}}) {
    OverrideSnapshot s = with_fill(4);
    s.accent_override = accent;
    r.restore_user_snapshot(s);
    EXPECT_EQ(r.snapshot(), s);
  }
}

TEST(StyleOverridesFileTest, RegistryLoadAndSave) {
  testing::ScopedHome home;
  home.env().set("XDG_CONFIG_HOME", (home.home() / "cfg").string());
  const auto path = overrides_path().value();

  StyleRegistry ink = StyleRegistry::from_theme(theme::Theme::load_preset("deep-ink"));
  // The snapshot goes into the registry built from deep-ink, and save files it under that preset's
  // id without being told the id.
  ink.restore_user_snapshot(with_fill(6));
  ASSERT_TRUE(ink.save());
  StyleRegistry lime = StyleRegistry::from_theme(theme::Theme::load_preset("lime-blue"));
  ASSERT_TRUE(lime.save());  // an empty layer is saved too
  // The second save came from a different registry, so deep-ink is still here only because save
  // merges its entry into what the file already holds.
  EXPECT_EQ(read_user_override_file(path, "x").value().store,
            (OverrideStore{{"deep-ink", with_fill(6)}, {"lime-blue", OverrideSnapshot{}}}));

  // A new registry starts with an empty user layer, so the fill found after load must have come
  // from the file.
  StyleRegistry fresh = StyleRegistry::from_theme(theme::Theme::load_preset("deep-ink"));
  fresh.load();
  EXPECT_EQ(fresh.snapshot(), with_fill(6));

  home.env().unset("HOME");
  home.env().unset("XDG_CONFIG_HOME");
  // Without a configuration folder save reports an error instead of throwing, and the layer in
  // memory keeps its content for the load below.
  const auto saved = fresh.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "无法解析配置目录");
  fresh.load();  // nothing to read: the layer stays
  EXPECT_EQ(fresh.snapshot(), with_fill(6));
}

}  // namespace
}  // namespace quillmar::style::registry
