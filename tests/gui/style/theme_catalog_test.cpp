// The custom theme catalogue: file limits, names, and that damage never loses a theme.
#include <filesystem>

#include <gtest/gtest.h>

#include "gui/style/theme_io.h"
#include "tests/support/test_env.h"

namespace quillmar::theme_io {
namespace {

using nlohmann::json;

// Smallest theme document the tests need; they alter the name or version to make an entry bad.
json theme_json(const std::string& name) {
  return json{{"type", "quillmar-theme"}, {"version", 2}, {"name", name}, {"theme", {{"accent", "#fff"}}}};
}

json catalog_json(json themes) {
  return json{{"type", "quillmar-theme-catalog"}, {"version", 1}, {"themes", std::move(themes)}};
}

// The name inside the document matters little when it is saved: the catalogue stores it under the
// name it settles on, so "x" serves as a filler.
ThemeDocument doc_named(const std::string& name) { return parse_theme_value(theme_json(name)).value(); }

class ThemeCatalogTest : public ::testing::Test {
 protected:
  // Writes to the one path each time, so a later call replaces the earlier content.
  std::filesystem::path file(const json& content) {
    testing::write_file(path_, content.dump());
    return path_;
  }
  testing::TempDir dir_;
  // Must stay declared after dir_: members are initialised in declaration order and this one reads
  // dir_.path().
  std::filesystem::path path_ = dir_.path() / "custom_themes.json";
};

TEST_F(ThemeCatalogTest, FileLevelRefusals) {
  json themes_256 = json::array();
  for (int i = 0; i < 256; ++i) themes_256.push_back(theme_json("T" + std::to_string(i)));
  json themes_257 = themes_256;
  themes_257.push_back(7);  // refused before any element is looked at
  json no_version = catalog_json(json::array());
  no_version.erase("version");
  struct Case {
    json content;
    std::string message;
  } cases[] = {
      {catalog_json(themes_256), ""},
      {catalog_json(themes_257), "catalog contains too many themes"},
      {json::array(), "catalog root must be an object"},
      {json{{"type", "quillmar-theme"}}, "type must equal quillmar-theme-catalog"},
      {no_version, "version is required"},
      {json{{"type", "quillmar-theme-catalog"}, {"version", 2}}, "unsupported version: 2"},
      {json{{"type", "quillmar-theme-catalog"}, {"version", 1}}, "catalog themes must be an array"},
  };
  for (const auto& c : cases) {
    const auto read = read_catalog_file(file(c.content));
    // An empty message in the table means the read must succeed.
    EXPECT_EQ(read ? "" : read.error().message, c.message);
  }
  auto read = read_catalog_file(file(catalog_json(themes_256))).value();
  EXPECT_EQ(read.catalog.themes.size(), 256u);
  ASSERT_TRUE(write_catalog_file(path_, read.catalog));
  // The limit of 256 holds on writing too: the 257th theme makes the save fail, and the bytes on
  // disk must stay as they were.
  read.catalog.themes.push_back(doc_named("one more"));
  const auto before = testing::read_file(path_);
  EXPECT_EQ(write_catalog_file(path_, read.catalog).error().message, "catalog contains too many themes");
  EXPECT_EQ(testing::read_file(path_), before);
}

TEST_F(ThemeCatalogTest, BadEntriesAreSkippedWithANoticeAndKeptOnSave) {
  json newer = theme_json("From a newer build");
  newer["version"] = 3;
  json blank = theme_json("  ");
  // Entries 2, 3 and 4 are the bad ones; notices count from 1 and include skipped entries. The
  // third clashes with the first because duplicate detection folds case beyond ASCII.
  const json content = catalog_json({theme_json("Ålpha"), newer, theme_json("ålpha"), blank, theme_json("Beta")});
  auto read = read_catalog_file(file(content)).value();
  ASSERT_EQ(read.catalog.themes.size(), 2u);
  EXPECT_EQ(read.catalog.themes[1].name, "Beta");
  ASSERT_EQ(read.notices.size(), 3u);
  EXPECT_EQ(read.notices[0], "catalog theme 2 skipped: theme file is invalid: unsupported version: 3");
  EXPECT_EQ(read.notices[1], "catalog theme 3 skipped: theme file is invalid: catalog contains duplicate theme names");
  EXPECT_EQ(read.notices[2], "catalog theme 4 skipped: theme file is invalid: catalog theme is missing a name");

  // A save after a change keeps the unreadable entries as they were.
  const std::string reserved[] = {"morning-mist"};
  // The three skipped entries travel in catalog.unreadable and are written back beside Ålpha, Beta
  // and Gamma, so the next read gives three themes and the same number of notices.
  read.catalog.save_as_unique_with_reserved("Gamma", doc_named("x"), reserved);
  ASSERT_TRUE(write_catalog_file(path_, read.catalog));
  const auto again = read_catalog_file(path_).value();
  EXPECT_EQ(again.catalog.themes.size(), 3u);
  EXPECT_EQ(again.catalog.unreadable, read.catalog.unreadable);
  EXPECT_EQ(again.notices.size(), 3u);
}

TEST_F(ThemeCatalogTest, TornFileIsRenamedAsideBeforeASave) {
  // Cutting the dump at 60 bytes ends it inside the theme entry, so it no longer parses as JSON.
  const std::string torn = catalog_json({theme_json("Kept")}).dump().substr(0, 60);
  testing::write_file(path_, torn);
  ASSERT_EQ(read_catalog_file(path_).error().kind, ThemeIoError::Kind::Json);
  // This catalogue starts empty and knows nothing of the torn file, so the write itself has to
  // notice what is on disk and move it away before replacing it.
  CustomThemeCatalog fresh;
  fresh.save_as_unique_with_reserved("New", doc_named("x"), {});
  ASSERT_TRUE(write_catalog_file(path_, fresh));
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    if (entry.path().filename().string().starts_with("custom_themes.json.bad-")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testing::read_file(aside[0]), torn);
  EXPECT_EQ(read_catalog_file(path_).value().catalog.themes.at(0).name, "New");
  // A readable catalogue is simply replaced.
  ASSERT_TRUE(write_catalog_file(path_, fresh));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path())) ++files;
  // The catalogue and the one file set aside earlier; a second renamed copy or a leftover
  // temporary file would raise the count.
  EXPECT_EQ(files, 2u);
}

TEST_F(ThemeCatalogTest, UniqueNames) {
  CustomThemeCatalog catalog;
  // Reserved names count as taken without being in the catalogue, and they match regardless of
  // case: morning-mist meets Morning-Mist and becomes "morning-mist (2)".
  const std::string reserved[] = {"晨雾", "Morning-Mist"};
  const std::string name32(32, 'a');
  struct Case {
    std::string desired;
    std::string stored;
  } cases[] = {
      {"   ", "Untitled Theme"},
      {" \t", "Untitled Theme (2)"},
      {"", "Untitled Theme (3)"},
      {"morning-mist", "morning-mist (2)"},
      {"晨雾", "晨雾 (2)"},
      {name32, name32},
      {name32, std::string(28, 'a') + " (2)"},
      {"  Ünïcode  ", "Ünïcode"},
      {"ÜNÏCODE", "ÜNÏCODE (2)"},
  };
  // Order matters, since each saved name stays and competes with the next. The suffix must fit in
  // the 32 characters: " (2)" takes 4, leaving 28 of the letters.
  for (const auto& c : cases) {
    EXPECT_EQ(catalog.save_as_unique_with_reserved(c.desired, doc_named("x"), reserved), c.stored);
  }
  // Uses up the suffixes 3 to 9, so the next save needs " (10)", which takes 5 characters and
  // leaves 27.
  for (int n = 3; n <= 9; ++n) catalog.save_as_unique_with_reserved(name32, doc_named("x"), reserved);
  EXPECT_EQ(catalog.save_as_unique_with_reserved(name32, doc_named("x"), reserved), std::string(27, 'a') + " (10)");
  EXPECT_EQ(catalog.themes.back().version, 2);

  // Removal trims and folds ASCII letters only.
  const auto count = catalog.themes.size();
  EXPECT_TRUE(catalog.remove("  UNTITLED theme (2) "));
  // Ü and ü differ here, although saving treated Ünïcode and ÜNÏCODE as the same name.
  EXPECT_FALSE(catalog.remove("ünïcode"));
  EXPECT_TRUE(catalog.remove("Ünïcode"));
  EXPECT_FALSE(catalog.remove("nothing"));
  EXPECT_EQ(catalog.themes.size(), count - 2);
  // Removing the second theme moves the third up, so the remaining order is kept.
  EXPECT_EQ(catalog.themes[1].name, "Untitled Theme (3)");
}

}  // namespace
}  // namespace quillmar::theme_io
