// The stored waveform markers: the exact text written, and reading that costs a damaged
// marker only itself.
#include "gui/models/marker_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmar::app {
namespace {

// Files come out sorted by name, so /b.wav precedes /empty.wav although it was added later, and a
// file without markers keeps its empty list. The largest 64-bit id is written digit for digit;
// passing through a double would round it.
TEST(MarkerDocumentTest, WrittenExactly) {
  EXPECT_EQ(waveform_markers_to_json({}), "{}");
  WaveformMarkerMap markers;
  markers["/a \"q\" \\ \x01.wav"] = {{18446744073709551615ull, 0.1, "2"}, {3, 1.0, "1"}};
  markers["/empty.wav"] = {};
  // JSON has no infinity, so this position is written as null. The reader drops a marker whose
  // position is null, so such a marker does not survive a save and a load.
  markers["/b.wav"] = {{7, std::numeric_limits<double>::infinity(), "x"}, {8, 1e21, "雨"}};
  EXPECT_EQ(waveform_markers_to_json(markers),
            R"({"/a \"q\" \\ \u0001.wav":[{"id":18446744073709551615,"position":0.1,"label":"2"},)"
            R"({"id":3,"position":1,"label":"1"}],"/b.wav":[{"id":7,"position":null,"label":"x"},)"
            R"({"id":8,"position":1e+21,"label":"雨"}],"/empty.wav":[]})");
}

TEST(MarkerDocumentTest, RoundTrip) {
  WaveformMarkerMap markers;
  // Positions need the full precision of a double: 0.30000000000000004 must not come back as 0.3,
  // and 5e-324 below is the smallest double above zero.
  markers["/a\"\\\n.wav"] = {{1, 0.30000000000000004, "one"}, {2, 123.456, "two"}};
  markers["/b.wav"] = {{18446744073709551615ull, 5e-324, ""}};
  markers[" /leading blank.wav"] = {{3, 0.0, "kept as written"}};
  const auto read = read_waveform_markers(waveform_markers_to_json(markers));
  EXPECT_EQ(read.markers, markers);
  EXPECT_TRUE(read.problems.empty());
  EXPECT_FALSE(read.unreadable_stored);
}

TEST(MarkerDocumentTest, DamagedMarkersCostOnlyThemselves) {
  const std::string text =
      R"({"/a.wav":[{"id":1,"position":1.5,"label":"keep"},{"id":-2,"position":2,"label":"bad id"},)"
      R"({"id":3,"position":null,"label":"no position"},{"id":4,"position":4,"label":"x","label":"y"},)"
      R"({"id":5,"position":5}, "junk",{"id":6,"position":6,"label":"keep too"}],"/b.wav":5,)"
      R"("/c.wav":[[7,7.5,"positional"]]})";
  const auto read = read_waveform_markers(text);
  WaveformMarkerMap expected;
  expected["/a.wav"] = {{1, 1.5, "keep"}, {6, 6.0, "keep too"}};
  expected["/c.wav"] = {{7, 7.5, "positional"}};
  EXPECT_EQ(read.markers, expected);
  // The six are the negative id, the null position, the doubled label, the missing label, the
  // "junk" string and the 5 that /b.wav has in place of a list. The array under /c.wav is accepted
  // as id, position and label.
  EXPECT_EQ(read.problems.size(), 6u);
  // One damaged marker is enough for the complete stored text to be handed back, not just the
  // damaged part.
  EXPECT_EQ(read.unreadable_stored, text);
  for (const std::string bad : {"[]", "nope", "null", "{"}) {
    const auto whole = read_waveform_markers(bad);
    EXPECT_TRUE(whole.markers.empty()) << bad;
    EXPECT_EQ(whole.unreadable_stored, bad) << bad;
  }
}

TEST(MarkerDocumentTest, MarkersThatNameNoTimeOrNoFileAreLeftOut) {
  struct Case {
    const char* what;
    std::string text;
    WaveformMarkerMap expected;
  };
  // A file stored with an empty list loses its entry just like one whose markers are all dropped,
  // so "/b":[] does not come back as an empty vector.
  const Case cases[] = {
      {"id 0 goes alone", R"({"/a":[{"id":0,"position":1,"label":"x"},{"id":2,"position":1,"label":"y"}]})",
       {{"/a", {{2, 1.0, "y"}}}}},
      {"a negative position goes alone",
       R"({"/a":[{"id":1,"position":-0.5,"label":"x"},{"id":2,"position":0,"label":"y"}]})", {{"/a", {{2, 0.0, "y"}}}}},
      {"a position given as text goes alone",
       R"({"/a":[{"id":1,"position":"1","label":"x"},{"id":2,"position":3,"label":"y"}],"/b":[{"id":3,"position":1,"label":"z"}]})",
       {{"/a", {{2, 3.0, "y"}}}, {"/b", {{3, 1.0, "z"}}}}},
      {"a file whose markers all go has no entry", R"({"/a":[{"id":0,"position":1,"label":"x"}],"/b":[]})", {}},
      {"a blank file name is skipped", R"({"  ":[{"id":1,"position":1,"label":"x"}]})", {}},
      {"members in any order, extra ones ignored",
       R"({"/a":[{"label":"x","extra":true,"position":2.5,"id":9}]})", {{"/a", {{9, 2.5, "x"}}}}},
      {"a file named twice: the later one counts",
       R"({"/a":[{"id":1,"position":1,"label":"old"}],"/a":[{"id":2,"position":2,"label":"new"}]})",
       {{"/a", {{2, 2.0, "new"}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(waveform_markers_from_json(c.text), c.expected) << c.what;
  EXPECT_TRUE(waveform_markers_from_json(std::nullopt).empty());
}

TEST(MarkerDocumentTest, OneMarkerAndTheNextId) {
  EXPECT_EQ((WaveformMarker{7, 1.25, "3"}.serialize()), R"({"id":7,"position":1.25,"label":"3"})");
  EXPECT_EQ((WaveformMarker{1, std::nan(""), "a\"b"}.serialize()), R"({"id":1,"position":null,"label":"a\"b"})");
  struct Case {
    WaveformMarkerMap markers;
    std::uint64_t next;
  };
  // The next id is one above the largest over all files: 9 in /a and 12 in /b give 13. The largest
  // 64-bit id has no successor, so counting starts again at 1.
  const Case cases[] = {
      {{}, 1},
      {{{"/a", {}}}, 1},
      {{{"/a", {{3, 0, ""}, {9, 0, ""}}}, {"/b", {{12, 0, ""}}}}, 13},
      {{{"/a", {{18446744073709551615ull, 0, ""}}}}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(next_waveform_marker_id(c.markers), c.next);
}

}  // namespace
}  // namespace quillmar::app
