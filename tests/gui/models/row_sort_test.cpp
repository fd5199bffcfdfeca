// The in-memory order of list rows, and the cell texts and duration readings it uses.
#include "gui/models/row_sort.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/query/asset_rows.h"
#include "gui/models/asset_cells.h"

namespace quillmar::app {
namespace {

using Strings = std::vector<std::string>;

// Id, path and file name all follow from one string, so name and path orders can be checked by id
// alone.
db::AssetRowDto row(std::string id) {
  db::AssetRowDto r;
  r.id = std::move(id);
  r.path = "/" + r.id;
  r.filename = r.id;
  return r;
}

// The rows come by value, so sorting works on a copy and both directions start from the same input
// order, which the expectations for equal rows rely on.
Strings order(std::vector<db::AssetRowDto> rows, std::string_view key, bool ascending) {
  sort_list_rows(rows, key, ascending);
  Strings ids;
  for (const auto& r : rows) ids.push_back(r.id);
  return ids;
}

TEST(RowSortTest, KeysAndDirections) {
  auto rated = [](std::string id, std::int64_t rating) {
    auto r = row(std::move(id));
    r.rating = rating;
    return r;
  };
  // nullopt stands for a missing value, which is a case of its own and differs from zero or an
  // unreadable text.
  auto timed = [](std::string id, std::optional<std::string> duration) {
    auto r = row(std::move(id));
    r.duration = std::move(duration);
    return r;
  };
  auto channels = [](std::string id, std::optional<std::int64_t> count) {
    auto r = row(std::move(id));
    r.channels = count;
    return r;
  };
  auto marked = [](std::string id, std::optional<std::string> color) {
    auto r = row(std::move(id));
    r.mark_color = std::move(color);
    return r;
  };
  auto described = [](std::string id, std::optional<std::string> description) {
    auto r = row(std::move(id));
    r.description = std::move(description);
    return r;
  };
  struct Case {
    const char* what;
    std::vector<db::AssetRowDto> rows;
    std::string key;
    Strings ascending;
    Strings descending;
  } cases[] = {
      {"rating", {rated("five", 5), rated("zero", 0), rated("three", 3)}, "Rating", {"zero", "three", "five"},
       {"five", "three", "zero"}},
      {"equal durations keep their order; a missing or unreadable one is lowest",
       {timed("a", "1:05"), timed("none", std::nullopt), timed("b", "65"), timed("bad", "abc"), timed("c", "0:30")},
       "Duration", {"none", "bad", "c", "a", "b"}, {"a", "b", "c", "none", "bad"}},
      {"a missing channel count is lowest", {channels("two", 2), channels("none", std::nullopt), channels("one", 1)},
       "Channels", {"none", "one", "two"}, {"two", "one", "none"}},
      {"natural file names ignoring case", {row("File10.wav"), row("file9.wav"), row("file1.wav")}, "Filename",
       {"file1.wav", "file9.wav", "File10.wav"}, {"File10.wav", "file9.wav", "file1.wav"}},
      {"natural paths", {row("x10"), row("X2")}, "FilePath", {"X2", "x10"}, {"x10", "X2"}},
      {"mark colours ignore case", {marked("upper", "#AABBCC"), marked("none", std::nullopt), marked("lower", "#aabbcc")},
       "Tag", {"none", "upper", "lower"}, {"upper", "lower", "none"}},
      {"MarkColor sorts like Tag", {marked("b", "#BB0000"), marked("a", "#aa0000")}, "MarkColor", {"a", "b"}, {"b", "a"}},
      {"other columns: lower-cased cell text, Unicode included",
       {described("omega", "ω"), described("sigma", "Σ"), described("none", std::nullopt), described("alpha", "Α")},
       "Description", {"none", "alpha", "sigma", "omega"}, {"omega", "sigma", "alpha", "none"}},
      {"a key differing in case falls to the cell text", {rated("b", 1), rated("a", 5)}, "rating", {"b", "a"}, {"b", "a"}},
      {"one row", {row("only")}, "Rating", {"only"}, {"only"}},
      {"no rows", {}, "Rating", {}, {}},
  };
  // Descending is not ascending read backwards, because equal rows keep their input order both
  // ways: "1:05" and "65" are both 65 seconds, so "a" stays before "b". Likewise "none" stays
  // before "bad". With the key "rating" no row has a cell text, all are equal and the input order
  // remains.
  for (const auto& c : cases) {
    EXPECT_EQ(order(c.rows, c.key, true), c.ascending) << c.what;
    EXPECT_EQ(order(c.rows, c.key, false), c.descending) << c.what;
  }
}

// Ratings cycle through 0, 1 and 2, which makes three large groups of equal rows. Reversing an
// ascending result would turn the ids round within each group.
TEST(RowSortTest, StableOverManyRows) {
  std::vector<db::AssetRowDto> rows;
  for (int i = 0; i < 100; ++i) {
    auto r = row(std::to_string(i));
    r.rating = i % 3;
    rows.push_back(std::move(r));
  }
  sort_list_rows(rows, "Rating", false);
  // Comparing neighbours is enough: ratings that do not rise keep each group together, and ids
  // rising from row to row then order the whole group.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i - 1].rating == rows[i].rating) {
      EXPECT_LT(std::stoi(rows[i - 1].id), std::stoi(rows[i].id));
    }
    EXPECT_GE(rows[i - 1].rating, rows[i].rating);
  }
}

// Spaces around parts and a plus sign are accepted, as is an exponent, but an empty part, a fourth
// part or an infinite value makes the text unreadable. "1:00:01.5" is 3600 + 0 + 1.5.
TEST(AssetCellsTest, DurationTexts) {
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"65", 65.0},      {" 1:05 ", 65.0},    {"1:00:01.5", 3601.5}, {"1 : 05", 65.0},  {"+2", 2.0},
      {"-1:61", 1.0},    {"-1", std::nullopt}, {"", std::nullopt},    {"1:2:3:4", std::nullopt},
      {"a:1", std::nullopt}, {"inf", std::nullopt}, {"1e3", 1000.0},   {"1::2", std::nullopt},
  };
  // Exact comparison works because these sums, halves included, have exact double values.
  for (const auto& [text, seconds] : cases) EXPECT_EQ(asset_list::parse_duration_seconds(text), seconds) << text;
  const std::pair<std::string, std::string> shown[] = {
      {"5", "00:05"}, {"65.9", "01:05"}, {"3600", "60:00"}, {"6000", "100:00"}, {" odd ", "odd"},
  };
  // Text that is no duration is shown trimmed, not replaced by a zero time.
  for (const auto& [text, expected] : shown) EXPECT_EQ(asset_list::format_duration_mm_ss(text), expected) << text;
}

TEST(AssetCellsTest, CellTexts) {
  auto r = row("a.wav");
  r.artist = "Ann";
  r.sample_rate = 0;
  r.duration = "65";
  r.category = "";
  // Extra fields are found whatever their case, and the first match decides: the empty "bpm" hides
  // the "120" after it, so the cell is empty. "User Comments" also finds the spelling without a
  // space.
  r.metadata_fields = {{"bpm", ""}, {"BPM", "120"}, {"UserComments", "note"}, {"Mood", "calm"}};
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Filename", "a.wav"}, {"FilePath", "/a.wav"}, {"Composer", "Ann"},        {"SampleRate", "0"},
      {"BitDepth", std::nullopt}, {"Duration", "01:05"}, {"Category", std::nullopt}, {"BPM", std::nullopt},
      {"User Comments", "note"}, {"mood", "calm"},     {"Unknown", std::nullopt},
  };
  // A sample rate of 0 is shown, while an empty category counts as no text.
  for (const auto& [key, expected] : cases) EXPECT_EQ(asset_list::cell_text(r, key), expected) << key;
}

}  // namespace
}  // namespace quillmar::app
