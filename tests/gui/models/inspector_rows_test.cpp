// The inspector's rules: its rows and whose sound they describe, the artwork's edge and
// texture size, and the folder label of the artwork popover.
#include "gui/models/inspector_rows.h"

#include <gtest/gtest.h>

#include "gui/models/inspector_artwork.h"

namespace quillmar::inspector {
namespace {

// Sets just some of the row's fields. FX name, SubCategory, Library and SuperTag stay at their
// defaults, so the fallback test can check that they still get a row, with an empty value.
db::AssetRowDto row_of(std::string path) {
  db::AssetRowDto row;
  row.path = std::move(path);
  row.filename = "boom.wav";
  row.description = "A big boom";
  row.category = "EXPLOSIONS";
  row.sample_rate = 48000;
  row.channels = 2;
  row.duration = "00:01.250";
  row.audio_filetype = "WAV";
  return row;
}

// The rows come from one of three sources in order: the detail read if it has fields, else the
// selected list row, else nothing. `described_path` travels with the chosen source, and
// `rows_editable` compares it with the selected path.
TEST(InspectorRows, TwelveRowsFromTheListRowUntilTheDetailReadHasFields) {
  const db::AssetRowDto row = row_of("/lib/fx/boom.wav");
  const InspectorRows fallback = inspector_rows(std::nullopt, &row);
  // The order counts, since the vectors are compared element by element. The sample rate gains its
  // unit here: 48000 becomes "48000 Hz", while 2 channels stay a bare "2".
  const std::vector<FieldRow> expected = {
      {"Filename", "boom.wav"}, {"Description", "A big boom"}, {"FX name", ""},     {"Category", "EXPLOSIONS"},
      {"SubCategory", ""},      {"Library", ""},               {"SuperTag", ""},    {"Duration", "00:01.250"},
      {"SampleRate", "48000 Hz"}, {"Channels", "2"},           {"Filetype", "WAV"}, {"Path", "/lib/fx/boom.wav"},
  };
  EXPECT_EQ(fallback.rows, expected);
  EXPECT_EQ(fallback.described_path, std::optional<std::string>("/lib/fx/boom.wav"));

  // A read without fields (an unreadable file) keeps the fallback rows.
  EXPECT_EQ(inspector_rows(DetailFields{"/lib/fx/boom.wav", {}}, &row).rows, expected);
  // The read's fields, even a previous sound's while the new read runs: they describe that sound.
  const DetailFields earlier{"/lib/fx/crash.wav", {{"Description", "Crash"}, {"Keywords", "metal"}}};
  const InspectorRows stale = inspector_rows(earlier, &row);
  EXPECT_EQ(stale.rows, earlier.fields);
  EXPECT_EQ(stale.described_path, std::optional<std::string>("/lib/fx/crash.wav"));
  EXPECT_FALSE(rows_editable(stale, row.path)) << "another sound's rows must not be edited into the selection";
  EXPECT_TRUE(rows_editable(fallback, row.path));
  // The same fields as in the stale case, now under the selected path, may be edited. What decides
  // is whose sound the rows describe, not whether they came from the read or the list row.
  EXPECT_TRUE(rows_editable(inspector_rows(DetailFields{row.path, earlier.fields}, &row), row.path));
  // No selection: no rows, nothing editable.
  EXPECT_TRUE(inspector_rows(std::nullopt, nullptr).rows.empty());
  // Neither side has a path here, and two absent paths must not count as a match.
  EXPECT_FALSE(rows_editable(inspector_rows(std::nullopt, nullptr), std::nullopt));
}

TEST(InspectorRows, TextureSizeFollowsTheDisplayScale) {
  const struct {
    float scale;
    // The values fit 320 pixels times the scale, rounded up to a step of 32 and held between 320
    // and 1024. A scale of 1.25 gives 400, then 416; 4.0 gives 1280, cut to 1024; 0.5 and 0.0 stay
    // at the lower bound.
    std::uint32_t px;
  } cases[] = {{1.0f, 320}, {0.5f, 320}, {1.5f, 480}, {2.0f, 640}, {1.25f, 416}, {3.0f, 960}, {4.0f, 1024}, {0.0f, 320}};
  for (const auto& c : cases) EXPECT_EQ(artwork_texture_size(c.scale), c.px) << c.scale;
}

TEST(InspectorRows, ArtworkEdgeShrinksOnANarrowPanel) {
  // The edge is the smaller of the wanted size and the panel's width less the margin: 400 - 16
  // leaves room for 162, while 100 - 16 cuts both 320 and 96 to 84. The last case would be 10 - 16
  // = -6 and must stop at 0, as a negative edge has no meaning in a layout.
  EXPECT_EQ(artwork_edge(162.0f, 400.0f, 16.0f), 162.0f);
  EXPECT_EQ(artwork_edge(320.0f, 100.0f, 16.0f), 84.0f);
  EXPECT_EQ(artwork_edge(96.0f, 100.0f, 16.0f), 84.0f);
  EXPECT_EQ(artwork_edge(162.0f, 10.0f, 16.0f), 0.0f);
}

// Both slash kinds separate, repeated and trailing ones are skipped, and blanks around the name
// are trimmed. A file directly under a root or a drive has no named folder, so its label is empty
// instead of "C:".
TEST(InspectorRows, FolderLabelIsTheNameOfTheFolderHoldingTheFile) {
  const struct {
    std::string_view path;
    std::string_view label;
  } cases[] = {
      {"/lib/Rain/drops.wav", "Rain"},  {"C:\\Sounds\\Wind\\gust.wav", "Wind"},
      {"/lib/ Rain /drops.wav", "Rain"}, {"/lib/Rain//drops.wav/", "Rain"},
      {"C:\\gust.wav", ""},             {"drops.wav", ""},
      {"/drops.wav", ""},               {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(artwork_folder_label(c.path), c.label) << c.path;
}

// A missing value means the text is no Base64 data URL, while an empty vector is a valid URL with
// an empty payload; the two must stay apart. For the padded case, "+/8=" holds the six-bit values
// 62, 63 and 60, which give the bytes FB and FF and leave the spare low bits unused.
TEST(InspectorArtwork, DataUrlsDecodeStandardBase64SkippingSpacesAndPadding) {
  using Bytes = std::vector<unsigned char>;
  const struct {
    std::string_view url;
    std::optional<Bytes> bytes;
  } cases[] = {
      {"data:image/png;base64,TWFu", Bytes{'M', 'a', 'n'}},
      {"data:image/png;base64,TW\tF\nu\r\f IQ==", Bytes{'M', 'a', 'n', '!'}},
      {"data:image/png;base64,+/8=", Bytes{0xFB, 0xFF}},
      {"data:image/png;base64,", Bytes{}},
      {"data:image/png;base64,TWFu,", std::nullopt},   // "," is no Base64
      {"data:image/png;base64,TW-u", std::nullopt},    // nor is "-" (URL-safe form)
      {"data:image/png,TWFu", std::nullopt},           // not Base64
      {"TWFu", std::nullopt},                          // no ","
      {"x,y;base64,TWFu", std::nullopt},               // ";base64" after the first ","
  };
  for (const auto& c : cases) EXPECT_EQ(decode_data_url(c.url), c.bytes) << c.url;
}

// Whitespace alone counts as no hash, but a hash with blanks around it still counts as one.
TEST(InspectorArtwork, BlankHashesAskForNoReadAndAddressesFollowHashAndSize) {
  EXPECT_FALSE(has_artwork_hash(std::nullopt));
  EXPECT_FALSE(has_artwork_hash(std::string(" \t ")));
  EXPECT_TRUE(has_artwork_hash(std::string(" ab ")));
  EXPECT_EQ(scaled_artwork_uri("ab12", 480), "bytes://artwork-scaled/ab12/480");
}

}  // namespace
}  // namespace quillmar::inspector
