// Interface fonts: the built-in families, the font choices, the definitions for a chosen
// system font within its budget, font matching in the catalogue, the catalogue's one
// background load, the text-size step, and baking the fonts into ImGui's atlas.
#include "gui/style/fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "gui/style/font_atlas.h"
#include "gui/style/font_catalog.h"
#include "tests/support/wait.h"
#include "tests/support/test_env.h"

namespace quillmar::fonts {
namespace {

namespace fs = std::filesystem;

TEST(BuiltinDefinitions, FamiliesListTheirFacesInFallbackOrder) {
  const FontDefinitions defs = cjk_font_definitions([](std::string_view family, int weight) {
    return std::optional<LocatedFace>(LocatedFace{std::string(family) + "-" + std::to_string(weight), 0});
  });
  using List = std::vector<std::string>;
  // The order of the regions matters. Chinese, Korean and Japanese share code points, and a
  // character is taken from the first face in the list that has it.
  const List medium{"source-han-medium-sc", "source-han-medium-tc", "source-han-medium-kr", "source-han-medium-jp",
                    "source-han-medium-hk"};
  const List bold{"source-han-bold-sc", "source-han-bold-tc", "source-han-bold-kr", "source-han-bold-jp",
                  "source-han-bold-hk"};
  const List symbols{"symbols-2", "symbols-math", "symbols-1"};
  // Builds an expected list in the common order: the family's own face, the three symbol faces,
  // the five CJK faces, then the tail. With a tail of one name that makes 1 + 3 + 5 + 1 = 10
  // entries.
  auto family = [&](std::string first, const List& cjk, List tail) {
    List out{std::move(first)};
    out.insert(out.end(), symbols.begin(), symbols.end());
    out.insert(out.end(), cjk.begin(), cjk.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  EXPECT_EQ(defs.families.at("misans-light"), family("misans-light", medium, {"noto-jp"}));
  EXPECT_EQ(defs.families.at("misans-medium"), family("misans-medium", medium, {"noto-jp"}));
  // Semibold and bold both fall back to the bold CJK faces, while the lighter weights use the
  // medium ones.
  EXPECT_EQ(defs.families.at("misans-semibold"), family("misans-semibold", bold, {"noto-jp"}));
  EXPECT_EQ(defs.families.at("misans-bold"), family("misans-bold", bold, {"noto-jp"}));
  EXPECT_EQ(defs.families.at("proportional"), family("misans-regular", medium, {"toolkit-default", "noto-jp"}));
  EXPECT_EQ(defs.families.at("monospace"), family("misans-regular", medium, {"toolkit-default", "noto-jp"}));
  EXPECT_EQ(defs.font_data.at("source-han-bold-jp").path, "Noto Sans CJK JP-700");
  // The key is a name inside the program, and the face behind it is looked up under another family
  // name. Here the semibold key asks for "Noto Sans" at weight 600.
  EXPECT_EQ(defs.font_data.at("misans-semibold").path, "Noto Sans-600");
  EXPECT_EQ(defs.font_data.at("symbols-2").path, "Noto Sans Symbols2-400");
  EXPECT_EQ(defs.font_data.at("symbols-math").path, "Noto Sans Math-400");
  // The two generic families list toolkit-default, yet it has no data entry. Code that walks a
  // family list must expect a name without font data.
  EXPECT_FALSE(defs.font_data.contains("toolkit-default"));
}

TEST(BuiltinDefinitions, FacesNotInstalledAreLeftOut) {
  // Finds one family and reports the others as not installed. Its paths are the same for every
  // weight, since only the number of entries is counted.
  const FontDefinitions defs = cjk_font_definitions([](std::string_view family, int) -> std::optional<LocatedFace> {
    if (family == "Noto Sans") return LocatedFace{"/fonts/NotoSans.ttf", 0};
    return std::nullopt;
  });
  // The five entries are the light, regular, medium, semibold and bold faces. The family list
  // below still has all ten names, so a face that is not found loses its data entry but keeps its
  // place in the list.
  EXPECT_EQ(defs.font_data.size(), 5u);
  EXPECT_EQ(defs.families.at("misans-regular").size(), 10u);
}

TEST(FontChoices, FixedChoicesThenInstalledThenTheSavedOne) {
  // These labels are also the values compared with the saved choice, so they have to match
  // character for character. They come first, in this order, whatever is installed.
  const std::vector<std::string> fixed{"MiSans（内置）", "系统默认", "Apple 系统字体", "Inter / 西文字体", "衬线字体", "等宽字体"};
  struct Case {
    const char* what;
    std::vector<std::string> installed;
    std::string current;
    std::vector<std::string> added;
  };
  // Names are trimmed and compared without regard to letter case, and the first spelling seen is
  // kept. So "Foo", "foo", "FOO" leaves "Foo", and a saved "a" counts as the installed "A". A
  // saved font that is no longer installed is still offered, at the end.
  const Case cases[] = {
      {"nothing installed", {}, "", {}},
      {"installed names trimmed", {" DejaVu Sans ", "Noto Serif"}, "", {"DejaVu Sans", "Noto Serif"}},
      {"MiSans and Inter never listed", {"MiSans", "inter", "INTER"}, "", {}},
      {"letter-case twins once", {"Foo", "foo", "FOO"}, "", {"Foo"}},
      {"blank names skipped", {"", "  "}, "", {}},
      {"saved font not installed goes last", {"A"}, " Gone Font ", {"A", "Gone Font"}},
      {"saved font installed is not repeated", {"A"}, "a", {"A"}},
      {"saved fixed choice is not repeated", {}, "衬线字体", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected = fixed;
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(build_theme_font_options(c.installed, c.current), expected) << c.what;
  }
}

// A catalogue entry with a single family name, normal width and face index 0 in its file. The path
// stays empty in tests that only match names and weights, because those read no file.
SystemFace face(std::string family, int weight, fs::path path = {}, bool italic = false, int width = 100) {
  return SystemFace{{std::move(family)}, weight, width, italic, std::move(path), 0};
}

TEST(Catalogue, FamilyNamesSortedWithoutHiddenOrRepeatedNames) {
  const auto catalog = SystemFontCatalog::from_faces(
      {face("beta", 400), face(" Alpha ", 400), face(".Hidden", 400), face("alpha", 700), face("", 400),
       face("Gamma", 400)});
  // The sort ignores letter case; by byte order "Gamma" would come before "beta". "alpha" is
  // dropped as a repeat of the trimmed "Alpha", and the name starting with a dot and the empty one
  // are left out.
  EXPECT_EQ(catalog.families, (std::vector<std::string>{"Alpha", "beta", "Gamma"}));
}

TEST(Catalogue, WeightMatchingFollowsCss) {
  const auto catalog = SystemFontCatalog::from_faces(
      {face("F", 300), face("F", 400), face("F", 600), face("F", 900), face("F", 400, {}, true)});
  struct Case {
    int desired;
    int found;
  };
  // From 400 to 500 a lighter face is preferred to a heavier one, so 500 gives 400 and not 600.
  // Below 400 the search goes lighter first and then heavier: 100 finds nothing lighter and ends
  // at 300. Above 500 it goes heavier first: 700 gives 900 although 600 is nearer, and 950 falls
  // back to 900.
  const Case cases[] = {{400, 400}, {500, 400}, {300, 300}, {200, 300}, {100, 300}, {700, 900},
                        {600, 600}, {800, 900}, {950, 900}};
  const FamilyRequest f{"F", {}};
  for (const Case& c : cases) {
    // The request is passed as a span of one element, so f has to outlive the call. The result is
    // an index into the catalogue's database, or empty when no family matched.
    const auto at = catalog.query({&f, 1}, c.desired);
    ASSERT_TRUE(at.has_value()) << c.desired;
    EXPECT_EQ(catalog.database[*at].weight, c.found) << c.desired;
    // The catalogue also holds an italic face at 400, so a match by weight alone could return it.
    EXPECT_FALSE(catalog.database[*at].italic) << c.desired;
  }
  const auto light_only = SystemFontCatalog::from_faces({face("G", 300), face("G", 700)});
  const FamilyRequest g{"G", {}};
  // 300 and 700 are equally far from 500, so the direction of the search decides here and not the
  // distance.
  EXPECT_EQ(light_only.database[*light_only.query({&g, 1}, 500)].weight, 300);  // lighter before heavier
}

TEST(Catalogue, FirstKnownFamilyOfTheListAndGenerics) {
  const auto catalog = SystemFontCatalog::from_faces({face("Serif Face", 400), face("Other", 400)},
                                                     {{Generic::Serif, "Serif Face"}});
  // An entry asks either by name or, with an empty name, by generic family. The first name is
  // unknown and monospace has no mapping, so the search moves on to serif, which maps to "Serif
  // Face". "Other" is installed but comes too late.
  const std::vector<FamilyRequest> list{{"Missing", {}}, {"", Generic::Monospace}, {"", Generic::Serif}, {"Other", {}}};
  EXPECT_EQ(catalog.database[*catalog.query(list, 400)].families[0], "Serif Face");
  const std::vector<FamilyRequest> none{{"Missing", {}}};
  // An unknown family gives an empty result and not some substitute face, so the caller can tell
  // that nothing matched.
  EXPECT_FALSE(catalog.query(none, 400).has_value());
}

// Face files of given sizes in a temporary folder (sparse, so a large one costs nothing).
class ThemeFontTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = folder_.path(); }
  // Creates the file with one byte and then extends it to the wanted size. The content is not a
  // font, which is enough here because the definitions are built from sizes and mapped bytes
  // without parsing them.
  fs::path file(const std::string& name, std::uintmax_t size) {
    const fs::path p = dir / name;
    std::ofstream(p).put('x');
    fs::resize_file(p, size);
    return p;
  }
  // Plays the part of a face that cannot be read by returning null for one file name. Other files
  // are really mapped, so the size of their bytes is the size given to file().
  static FaceBytes fake_read(const fs::path& path) {
    if (path.filename() == "unreadable.ttf") return nullptr;
    return map_face_file(path);
  }
  const FontDefinitions builtin = cjk_font_definitions([](std::string_view family, int weight) {
    return std::optional<LocatedFace>(LocatedFace{std::string(family) + std::to_string(weight), 0});
  });
  quillmar::testing::TempDir folder_;
  fs::path dir;
};

TEST_F(ThemeFontTest, BuiltinChoiceOrNoCatalogueKeepsTheBuiltinDefinitions) {
  const auto catalog = SystemFontCatalog::from_faces({face("A", 400, file("a.ttf", 10))});
  // The definitions must come back unchanged for the built-in choice, for a catalogue that has not
  // arrived yet, and for a name that is not installed. A saved font that has been removed thus
  // leaves the interface with its built-in fonts.
  EXPECT_EQ(theme_font_definitions(builtin, &catalog, kBuiltinChoice, fake_read).definitions, builtin);
  EXPECT_EQ(theme_font_definitions(builtin, nullptr, "A", fake_read).definitions, builtin);
  EXPECT_EQ(theme_font_definitions(builtin, &catalog, "Not Installed", fake_read).definitions, builtin);
}

TEST_F(ThemeFontTest, SerifFacesGoInFrontOfTheirWeightsAndTheRegularOneInFrontOfTheGenerics) {
  const auto catalog = SystemFontCatalog::from_faces(
      {face("Serif", 400, file("r.ttf", 10)), face("Serif", 700, file("b.ttf", 10))}, {{Generic::Serif, "Serif"}});
  // The choice is a label and not a family name, so it is resolved through the catalogue's serif
  // mapping.
  const auto out = theme_font_definitions(builtin, &catalog, "衬线字体", fake_read);
  // 300, 400 and 500 match the regular face (registered once, under the first weight's key).
  EXPECT_EQ(out.registered_keys, (std::vector<std::string>{"theme-system-light", "theme-system-semibold"}));
  const auto& f = out.definitions.families;
  EXPECT_EQ(f.at("misans-light").front(), "theme-system-light");
  // The regular weight starts with the key named after light. Weights are handled from light to
  // bold and a face already registered is reused, so a key tells which weight came first and not
  // which face it holds. Likewise bold uses the semibold key.
  EXPECT_EQ(f.at("misans-regular").front(), "theme-system-light");
  EXPECT_EQ(f.at("misans-medium").front(), "theme-system-light");
  EXPECT_EQ(f.at("misans-semibold").front(), "theme-system-semibold");
  EXPECT_EQ(f.at("misans-bold").front(), "theme-system-semibold");
  // The generic families take the face matched for the regular weight, which here is again the one
  // under the light key.
  EXPECT_EQ(f.at("proportional").front(), "theme-system-light");
  EXPECT_EQ(f.at("monospace").front(), "theme-system-light");
  EXPECT_EQ(f.at("misans-regular")[1], "misans-regular");  // the built-in faces stay behind it
  EXPECT_FALSE(out.over_budget);
}

TEST_F(ThemeFontTest, UnreadableFaceIsSkippedWithItsWeight) {
  const auto catalog = SystemFontCatalog::from_faces(
      {face("Mixed", 400, file("unreadable.ttf", 10)), face("Mixed", 700, file("b.ttf", 10))});
  const auto out = theme_font_definitions(builtin, &catalog, "Mixed", fake_read);
  // Light, regular and medium all match the unreadable 400 face, so none of them registers a key.
  // Semibold and bold share the 700 face, which leaves a single entry.
  EXPECT_EQ(out.registered_keys, (std::vector<std::string>{"theme-system-semibold"}));
  EXPECT_EQ(out.definitions.families.at("misans-regular").front(), "misans-regular");
  // Without a face for the regular weight the generic families take one that was registered, so
  // the chosen font still shows in ordinary text.
  EXPECT_EQ(out.definitions.families.at("proportional").front(), "theme-system-semibold");
}

TEST_F(ThemeFontTest, OverTheBudgetOneRegularFaceServesEveryWeight) {
  // 40 and 30 MiB make 70 MiB together, which is over the budget. The two sizes differ so that the
  // size of the registered bytes tells which file was kept.
  const auto catalog = SystemFontCatalog::from_faces(
      {face("Big", 400, file("r.ttf", 40u << 20)), face("Big", 700, file("b.ttf", 30u << 20))});
  const auto out = theme_font_definitions(builtin, &catalog, "Big", fake_read);
  EXPECT_TRUE(out.over_budget);
  // The fallback has a key of its own, and the faces per weight are not registered beside it. One
  // face then stands in front of all seven families.
  EXPECT_EQ(out.registered_keys, (std::vector<std::string>{"theme-system-regular"}));
  EXPECT_EQ(out.definitions.font_data.at("theme-system-regular").bytes->size(), 40u << 20) << "r.ttf";
  for (const char* family : {"misans-light", "misans-regular", "misans-medium", "misans-semibold", "misans-bold",
                             "proportional", "monospace"}) {
    EXPECT_EQ(out.definitions.families.at(family).front(), "theme-system-regular") << family;
  }
  // Exactly at the budget is still within it.
  const auto at_budget = SystemFontCatalog::from_faces(
      {face("Edge", 400, file("e1.ttf", kSystemFontBudget - 10)), face("Edge", 700, file("e2.ttf", 10))});
  // kSystemFontBudget - 10 plus 10 is the budget itself, so the limit has to be tested with
  // greater than. With greater or equal this font would lose its bold face.
  EXPECT_FALSE(theme_font_definitions(builtin, &at_budget, "Edge", fake_read).over_budget);
}

TEST(TextSize, StepsAreOffsetsAppliedOnlyAsTheirDifference) {
  // There are three steps, 0 to 2, and a larger saved value is limited to 2. Step 7 therefore
  // gives the same offset as step 2, which is +1.
  EXPECT_EQ(limited_font_size(5), 2u);
  EXPECT_EQ(font_size_offset(0), -1.0f);
  EXPECT_EQ(font_size_offset(1), 0.0f);
  EXPECT_EQ(font_size_offset(7), 1.0f);
  TextStyles styles;
  EXPECT_TRUE(styles.apply_offset(font_size_offset(2)));
  // Applying the same offset again changes nothing and reports false. If the full offset were
  // added on each call, the text would grow every time.
  EXPECT_FALSE(styles.apply_offset(font_size_offset(2)));
  EXPECT_EQ(styles.body, 14);
  // Going from +1 to -1 moves each size by -2: body from 14 to 12, which is one below its starting
  // 13, and heading from 19 to 17.
  EXPECT_TRUE(styles.apply_offset(font_size_offset(0)));
  EXPECT_EQ(styles.body, 12);
  EXPECT_EQ(styles.heading, 17);
  // 0.5 - 1 would be negative, so the result is limited to 1.
  TextStyles tiny{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0};
  tiny.apply_offset(-1);
  EXPECT_EQ(tiny.body, 1);
}

TEST(CatalogueLoader, LoadsOnceAndHandsTheCatalogueOver) {
  // The counters are atomic because the load runs in the background while the test reads them.
  std::atomic<int> loads = 0;
  FontCatalogLoader loader([&] {
    ++loads;
    return SystemFontCatalog::from_faces({face("Only", 400)});
  });
  std::optional<SystemFontCatalog> catalog;
  EXPECT_EQ(loader.poll(catalog), FontCatalogLoader::Poll::Nothing);
  std::atomic<int> repaints = 0;
  // Three requests in a row must lead to one load and one repaint, as the counts at the end
  // confirm.
  for (int i = 0; i < 3; ++i) loader.ensure([&] { ++repaints; });
  // Kept outside the lambda so that the check after the wait sees the last status. On a timeout it
  // is still Nothing and the test fails there.
  auto status = FontCatalogLoader::Poll::Nothing;
  (void)quillmar::testing::wait_until([&] { return (status = loader.poll(catalog)) != FontCatalogLoader::Poll::Nothing; });
  EXPECT_EQ(status, FontCatalogLoader::Poll::Arrived);
  ASSERT_TRUE(catalog.has_value());
  EXPECT_EQ(catalog->families, std::vector<std::string>{"Only"});
  EXPECT_FALSE(loader.waiting());
  // A request after the catalogue has been handed over must not start a second load. The callback
  // is empty, so it could not be called either.
  loader.ensure({});
  EXPECT_EQ(loads, 1);
  // The repaint callback may still be on its way when the catalogue can already be polled, so it
  // gets a wait of its own.
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return repaints > 0; }));
  EXPECT_EQ(repaints, 1);
}

// The atlas, with the interface font only (CJK baking is slow, and the test needs none).
class FontLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto located = locate_installed_face("Noto Sans", 400);
    // Skipping in SetUp also keeps the test body from running, so the tests below can rely on defs
    // being filled.
    if (!located) GTEST_SKIP() << "Noto Sans is not installed (scripts/setup.sh installs fonts-noto-core)";
    // No bytes are given, so the library reads the face from its path and index.
    defs.font_data["misans-regular"] = FontData{located->path, located->index, nullptr};
    defs.families["misans-regular"] = {"misans-regular"};
    defs.families["proportional"] = {"misans-regular", "toolkit-default"};
  }
  FontDefinitions defs;
  FontLibrary library{AtlasPlan{{11, 13, 18}, {13}, {}}};
};

TEST_F(FontLibraryTest, BakesEachSizeAndPicksTheNextLargerOne) {
  const auto stats = library.build(defs, 0);
  ASSERT_TRUE(stats.has_value()) << stats.error();
  EXPECT_EQ(stats->families, 1u);  // proportional and misans-regular load the same face
  struct Case {
    float asked, baked;
  };
  for (const Case c : {Case{13, 13}, Case{12, 13}, Case{10, 11}, Case{14, 18}, Case{30, 18}}) {
    // A lookup takes the smallest baked size that is not below the one asked for: 12 gives 13 and
    // 14 gives 18. Above the ladder the largest has to do, so 30 gives 18. The asked size is
    // returned beside the font, because the text is drawn scaled to it.
    const ScaledFont f = library.font("misans-regular", c.asked);
    ASSERT_NE(f.font, nullptr);
    EXPECT_EQ(f.font->FontSize, c.baked) << c.asked;
    EXPECT_EQ(f.size, c.asked);
  }
  // An unknown family name falls back to the proportional font, so a lookup still returns
  // something to draw with.
  EXPECT_EQ(library.font("no such family", 13).font, library.font("proportional", 13).font);
  EXPECT_EQ(library_of(library.atlas()), &library);

  // The offset of 1 shifts the ladder from 11, 13, 18 to 12, 14, 19, so 14 is now baked itself.
  // Under the old ladder it was drawn from 18.
  ASSERT_TRUE(library.build(defs, 1).has_value());
  EXPECT_EQ(library.font("misans-regular", 14).font->FontSize, 14);  // the ladder moved with the text size
}

// A family the plan starts with fewer sizes is drawn from the nearest one it has, and a size
// of the ladder a lookup asked for is in the next bake.
TEST_F(FontLibraryTest, AFamilyStartedWithFewerSizesGetsEachSizeALookupAsksFor) {
  // Both families share the face, so both are limited.
  FontLibrary limited{AtlasPlan{{11, 13, 18}, {13}, {}, {{"misans-regular", {13}}, {"proportional", {13}}}}};
  ASSERT_TRUE(limited.build(defs, 0).has_value());
  EXPECT_FALSE(limited.wants_bake());
  EXPECT_FLOAT_EQ(limited.font("misans-regular", 13).font->FontSize, 13);
  EXPECT_FALSE(limited.wants_bake()) << "a size it has asks for nothing";
  // The lookup does not bake by itself: it returns the nearest font the family has and notes the
  // size. wants_bake then reports that another build would help, and that build clears the
  // request.
  EXPECT_FLOAT_EQ(limited.font("misans-regular", 11).font->FontSize, 13) << "drawn from the size it has";
  EXPECT_TRUE(limited.wants_bake());
  ASSERT_TRUE(limited.build(defs, 0).has_value());
  EXPECT_FALSE(limited.wants_bake());
  EXPECT_FLOAT_EQ(limited.font("misans-regular", 11).font->FontSize, 11);
  // The family now has 11 and 13, so 16 is drawn enlarged from 13. The size noted is the ladder's
  // 18 and not 16, and the next build adds it.
  EXPECT_FLOAT_EQ(limited.font("misans-regular", 16).font->FontSize, 13) << "none larger yet: the largest it has";
  ASSERT_TRUE(limited.build(defs, 0).has_value());
  EXPECT_FLOAT_EQ(limited.font("misans-regular", 16).font->FontSize, 18) << "the ladder's next size";
}

TEST_F(FontLibraryTest, AFaceThatDoesNotLoadKeepsTheFontsInUse) {
  ASSERT_TRUE(library.build(defs, 0).has_value());
  // Remembered only to compare addresses: a failed build must leave the same atlas in place and
  // not replace it with an equal one.
  const ImFontAtlas* before = library.atlas();
  const auto generation = library.generation();
  FontDefinitions broken = defs;
  const quillmar::testing::TempDir folder;  // its own: the file is mapped
  const fs::path not_a_font = folder.path() / "fonts-test-not-a-font.ttf";
  std::ofstream(not_a_font, std::ios::binary) << "not a font at all";
  // The bytes are supplied, so they are what the build tries to load. The path matters for the
  // message alone, which must name both the key and the file.
  broken.font_data["theme-system-regular"] = FontData{"/nowhere/broken.ttf", 0, map_face_file(not_a_font)};
  broken.families["misans-regular"].insert(broken.families["misans-regular"].begin(), "theme-system-regular");
  const auto result = library.build(broken, 0);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("theme-system-regular"), std::string::npos) << result.error();
  EXPECT_NE(result.error().find("/nowhere/broken.ttf"), std::string::npos) << result.error();
  EXPECT_EQ(library.atlas(), before);
  EXPECT_EQ(library.generation(), generation);
}

// The toolkit's allocations of exactly a watched face file's size: a copy of the face.
std::array<std::atomic<std::size_t>, 2> g_face_sizes{};
std::atomic<int> g_face_copies{0};
// Counts requests of exactly a watched size, which is how a full copy of a face file would show.
// ImGui takes plain function pointers, so the counters have to be globals, and they are atomic in
// case the bake allocates from several threads.
void* counting_alloc(std::size_t size, void*) {
  for (const auto& watched : g_face_sizes) {
    if (size == watched.load()) ++g_face_copies;
  }
  return std::malloc(size);
}
void counting_free(void* block, void*) { std::free(block); }

// The bake reads the faces from their mapped files and the toolkit never takes a copy of
// them (a copy per size of a CJK collection was tens of megabytes kept until the pixels
// were made); Latin and CJK characters still come out as drawn glyphs.
TEST_F(FontLibraryTest, LatinAndCjkAreBakedFromTheMappedFacesWithoutACopy) {
  const auto cjk = locate_installed_face("Noto Sans CJK JP", 400);
  if (!cjk) GTEST_SKIP() << "Noto Sans CJK is not installed (scripts/setup.sh installs fonts-noto-cjk)";
  defs.font_data["noto-jp"] = FontData{cjk->path, cjk->index, nullptr};
  defs.families["proportional"] = {"misans-regular", "noto-jp"};
  // The sizes have to be known and the counter reset before the counting allocator is installed,
  // or copies made by the bake would go unnoticed.
  g_face_sizes[0] = fs::file_size(defs.font_data.at("misans-regular").path);
  g_face_sizes[1] = fs::file_size(cjk->path);
  g_face_copies = 0;
  FontLibrary with_cjk{AtlasPlan{{13, 18}, {13}, {"音效库の検索"}}};

  ImGuiMemAllocFunc alloc = nullptr;
  ImGuiMemFreeFunc release = nullptr;
  void* user_data = nullptr;
  // The previous allocator is put back straight after the build, before an assertion can leave the
  // test with the counting one still active. Both counting functions use malloc and free, as
  // ImGui's default allocator does, so a block taken under one pair can be released under the
  // other.
  ImGui::GetAllocatorFunctions(&alloc, &release, &user_data);
  ImGui::SetAllocatorFunctions(counting_alloc, counting_free);
  const auto stats = with_cjk.build(defs, 0);
  ImGui::SetAllocatorFunctions(alloc, release, user_data);
  ASSERT_TRUE(stats.has_value()) << stats.error();
  EXPECT_EQ(g_face_copies.load(), 0) << "the toolkit copied a face file";

  for (const float size : {13.0f, 18.0f}) {
    const ImFont* body = with_cjk.font(kProportional, size).font;
    ASSERT_NE(body, nullptr);
    for (const ImWchar c : {ImWchar{'A'}, ImWchar{u'é'}, ImWchar{u'音'}, ImWchar{u'検'}, ImWchar{u'の'}}) {
      // The variant without fallback returns null for an absent character. FindGlyph would return
      // the replacement glyph, and the checks on its size could pass for a character that was not
      // baked.
      const ImFontGlyph* glyph = body->FindGlyphNoFallback(c);
      ASSERT_NE(glyph, nullptr) << "U+" << std::hex << c << " at " << size;
      EXPECT_GT(glyph->X1, glyph->X0) << "U+" << std::hex << c << " has ink";
      EXPECT_GT(glyph->V1, glyph->V0) << "U+" << std::hex << c << " has pixels in the atlas";
    }
  }
}


// The pixels of a glyph in its atlas, row by row.
std::vector<unsigned char> glyph_pixels(const ImFontAtlas& atlas, const ImFontGlyph& g) {
  // Texture coordinates are fractions of the atlas size, so multiplying gives back the pixel
  // position. Rounding is needed because a float product such as 299.99998 would be cut to 299 and
  // shift the glyph by one pixel.
  const auto at = [](float uv, int size) { return static_cast<int>(std::lround(uv * static_cast<float>(size))); };
  const int x = at(g.U0, atlas.TexWidth), y = at(g.V0, atlas.TexHeight);
  const int w = at(g.U1, atlas.TexWidth) - x, h = at(g.V1, atlas.TexHeight) - y;
  std::vector<unsigned char> out;
  for (int row = 0; row < h; ++row) {
    // The atlas has one byte per pixel and rows of TexWidth bytes, so a glyph's rows do not lie
    // next to each other and are copied one at a time. The alpha pixels must still be held by the
    // atlas when this is called.
    const unsigned char* line = atlas.TexPixelsAlpha8 + static_cast<std::size_t>(y + row) * atlas.TexWidth + x;
    out.insert(out.end(), line, line + w);
  }
  return out;
}

// A bake after the first copies the glyphs the atlas in use already has (same faces, same
// size) instead of rasterising them again, and its fonts draw exactly what a bake of every
// glyph draws: the same glyphs, places, advances, pixels, metrics and replacement glyph.
TEST_F(FontLibraryTest, TheNextBakeCopiesTheGlyphsItHasAndDrawsTheSame) {
  const auto cjk = locate_installed_face("Noto Sans CJK JP", 400);
  if (!cjk) GTEST_SKIP() << "Noto Sans CJK is not installed (scripts/setup.sh installs fonts-noto-cjk)";
  defs.font_data["noto-jp"] = FontData{cjk->path, cjk->index, nullptr};
  defs.families["proportional"] = {"misans-regular", "noto-jp"};
  const AtlasPlan plan{{11, 13, 18}, {13, 18}, {"音效库の検索"}};
  // Characters that the plan's interface text does not contain, so they enter the atlas through
  // ask_for.
  const std::vector<char32_t> names{U'雷', U'声', U'木', U'门', U'é', U'Ж'};

  FontLibrary again{plan};
  ASSERT_TRUE(again.build(defs, 0).has_value());
  // The first bake has no earlier atlas to copy from. The second adds the names and takes over the
  // glyphs already drawn, so it mixes copied and new ones.
  EXPECT_EQ(again.stats().copied_glyphs, 0u) << "nothing to copy from";
  again.ask_for(names);
  ASSERT_TRUE(again.build(defs, 0).has_value());
  EXPECT_GT(again.stats().copied_glyphs, 1000u) << "the Latin sizes and the interface characters";

  FontLibrary whole{plan};
  // Asked for before its only build, so this library rasterises every glyph in one bake and serves
  // as the reference.
  whole.ask_for(names);
  ASSERT_TRUE(whole.build(defs, 0).has_value());

  for (const std::string family : {"misans-regular", "proportional"}) {
    for (const float size : {11.0f, 13.0f, 18.0f}) {
      const ImFont* a = again.font(family, size).font;
      const ImFont* b = whole.font(family, size).font;
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      const std::string where = family + " at " + std::to_string(size);
      EXPECT_EQ(a->FontSize, b->FontSize) << where;
      EXPECT_EQ(a->Ascent, b->Ascent) << where;
      EXPECT_EQ(a->Descent, b->Descent) << where;
      EXPECT_EQ(a->FallbackChar, b->FallbackChar) << where;
      EXPECT_EQ(a->EllipsisChar, b->EllipsisChar) << where;
      EXPECT_EQ(a->DotChar, b->DotChar) << where;
      EXPECT_EQ(a->FallbackAdvanceX, b->FallbackAdvanceX) << where;
      // The sets compare which characters exist without regard to the order in which the two bakes
      // stored them.
      std::set<unsigned> in_a, in_b;
      for (const ImFontGlyph& g : a->Glyphs) in_a.insert(g.Codepoint);
      for (const ImFontGlyph& g : b->Glyphs) in_b.insert(g.Codepoint);
      EXPECT_EQ(in_a, in_b) << where;
      for (const unsigned c : in_b) {
        const ImFontGlyph* ga = a->FindGlyphNoFallback(static_cast<ImWchar>(c));
        const ImFontGlyph* gb = b->FindGlyphNoFallback(static_cast<ImWchar>(c));
        ASSERT_NE(ga, nullptr) << where << " U+" << std::hex << c;
        const std::string glyph = where + " U+" + std::to_string(c);
        EXPECT_EQ(ga->Visible, gb->Visible) << glyph;
        EXPECT_EQ(ga->X0, gb->X0) << glyph;
        EXPECT_EQ(ga->Y0, gb->Y0) << glyph;
        EXPECT_EQ(ga->X1, gb->X1) << glyph;
        EXPECT_EQ(ga->Y1, gb->Y1) << glyph;
        EXPECT_EQ(ga->AdvanceX, gb->AdvanceX) << glyph;
        // Texture coordinates are not compared, since the two atlases may place a glyph
        // differently. Its pixels are read from each atlas instead. A glyph that is not visible,
        // such as a space, has none to compare.
        if (gb->Visible) {
          EXPECT_EQ(glyph_pixels(*again.atlas(), *ga), glyph_pixels(*whole.atlas(), *gb)) << glyph;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillmar::fonts
