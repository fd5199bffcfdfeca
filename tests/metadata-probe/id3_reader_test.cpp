/*
 * Checks the ID3v2 reader from its byte-level helpers up to whole tags, comparing the results with
 * literal values. Unsynchronisation, text decoding, extended headers and genre text are called
 * directly; whole tags are built as strings, run through parse_id3 into a fresh Meta and compared
 * as a field list. Table-driven tests hand their rows to run_parse_cases, which names the row in a
 * failure. The local builders exist beside the shared fixtures so that a row can declare a size
 * that disagrees with its data. The interface language is the one setting that lives outside a
 * single parse, so a scoped object sets and clears it.
 */
#include "metadata-probe/id3_reader.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "tests/metadata-probe/fixtures.h"

namespace quillmar::probe_reader {
namespace {

using probe_fixtures::be16;
using probe_fixtures::be32;
using probe_fixtures::id3_frame;
using probe_fixtures::id3_tag;
using probe_fixtures::id3_text_frame;
using probe_fixtures::synchsafe32;

// Takes int values so that bytes above 0x7F can be listed without a narrowing error; each is cut
// to one char, so 0xFF becomes the single byte FF.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// UTF-16 of ASCII or BMP text, with an optional byte-order mark.
std::string utf16(std::u16string_view text, bool little_endian, bool mark) {
  // Works unit by unit, so a character beyond the BMP goes out as its two surrogates: U+1F600 is
  // written as D83D then DE00. The decoding tests rely on this to feed surrogates to the reader.
  std::string out;
  if (mark) out += little_endian ? bytes({0xFF, 0xFE}) : bytes({0xFE, 0xFF});
  for (char16_t unit : text) {
    char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
    out += little_endian ? std::string{low, high} : std::string{high, low};
  }
  return out;
}
// Built by count, because a string made from a literal without a length would stop at the first
// zero and be empty.
const std::string kUtf16Zero(2, '\0');

// TXXX data: encoding, description, terminator, value.
std::string user_text(uint8_t encoding, std::string_view description, std::string_view value) {
  // Encodings 0 and 3 end a string with one zero byte, the UTF-16 encodings with two. Description
  // and value must already be encoded by the caller, since they are copied as they are.
  std::string terminator = encoding == 0 || encoding == 3 ? std::string(1, '\0') : kUtf16Zero;
  return std::string(1, static_cast<char>(encoding)) + std::string(description) + terminator + std::string(value);
}

// A frame header with any declared size followed by `data` as given.
std::string frame_header(int version, std::string_view id, uint32_t declared_size, uint16_t flags = 0) {
  // Version 4 stores frame sizes with seven bits per byte, version 3 as a plain big-endian number.
  // The id must have four characters to give the ten-byte header; version 2 headers are shorter
  // and cannot be built here.
  return std::string(id) + (version == 4 ? synchsafe32(declared_size) : be32(declared_size)) + be16(flags);
}

// A tag header with any declared size.
std::string tag_header(int version, uint32_t declared_size, uint8_t flags = 0) {
  // The tag size is synchsafe whatever the version, unlike frame sizes. It counts the bytes after
  // this ten-byte header.
  return "ID3" + bytes({version, 0, flags}) + synchsafe32(declared_size);
}

// The fields in `before` are set first, as if another part of the file had been read already, so a
// row can show whether the tag replaces them or gives way to them.
FieldList parse_id3(const std::string& body, const FieldList& before = {}) {
  Meta meta;
  for (const auto& [key, value] : before) meta.set(key, value);
  parse_id3v2(body, meta);
  return meta.take();
}

TEST(Id3ReaderTest, UnsynchroniseBody) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Only the one zero directly after an FF goes: FF 00 00 becomes FF 00, not FF. A pair is judged
  // on the input bytes, so FF FF 00 loses its zero because of the second FF, and an FF at the very
  // end stays.
  const std::vector<Case> cases = {
      {"", ""},
      {bytes({0xFF, 0x00}), bytes({0xFF})},
      {bytes({0xFF, 0x00, 0x00}), bytes({0xFF, 0x00})},
      {bytes({0xFF, 0x00, 0xFF, 0x00}), bytes({0xFF, 0xFF})},
      {bytes({0xFF, 0xFF, 0x00}), bytes({0xFF, 0xFF})},
      {bytes({0x12, 0xFF, 0x00, 0x34}), bytes({0x12, 0xFF, 0x34})},
      {bytes({0x00, 0xFF}), bytes({0x00, 0xFF})},
      {bytes({0xFF}), bytes({0xFF})},
      {bytes({0xFF, 0x01, 0x00}), bytes({0xFF, 0x01, 0x00})},
      {bytes({0xFE, 0x00}), bytes({0xFE, 0x00})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(probe_reader::bytes_hex(c.in));
    EXPECT_EQ(unsynchronise_id3_body(c.in), c.out);
  }
}

TEST(Id3ReaderTest, DecodeTextPayload) {
  struct Case {
    uint8_t encoding;
    std::string payload;
    std::string expected;
  };
  // Encoding 0 is Latin-1 unless the bytes are valid UTF-8: a lone E9 becomes C3 A9, while C3 A9
  // is kept. For UTF-16 a byte-order mark beats the encoding number; without one, 2 means
  // big-endian and 1 little-endian, as does the unknown 9. Text stops at the first zero unit, an
  // odd last byte is dropped, surrogates are dropped whether paired or alone, and control
  // characters and outer spaces, U+00A0 included, are removed.
  const std::vector<Case> cases = {
      {0, "", ""},
      {1, "", ""},
      {0, "abc", "abc"},
      {0, "caf\xE9", "caf\xC3\xA9"},
      {0, "caf\xC3\xA9", "caf\xC3\xA9"},
      {3, std::string("a\0b", 3), "a"},
      {3, " \x01x\x02y \n", "xy"},
      {1, utf16(u"hi", true, true), "hi"},
      {1, utf16(u"hi", false, true), "hi"},
      {1, utf16(u"hi", true, false), "hi"},
      {2, utf16(u"hi", false, false), "hi"},
      {2, utf16(u"hi", true, true), "hi"},
      {9, utf16(u"hi", true, false), "hi"},
      {1, utf16(u"\u00E9\u65E5\u672C", true, true), "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC"},
      {1, utf16(u"a", true, false) + kUtf16Zero + utf16(u"b", true, false), "a"},
      {1, utf16(u"a", true, false) + "b", "a"},
      {1, utf16(u"a\U0001F600b", true, true), "ab"},
      {1, utf16(u"a", true, false) + bytes({0x00, 0xDC}) + utf16(u"c", true, false), "ac"},
      {1, utf16(u" \u0001a\u00A0", true, true), "a"},
      {1, bytes({0xFF, 0xFE}), ""},
      {1, "x", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(decode_id3_text_payload(cases[i].encoding, cases[i].payload), cases[i].expected);
  }
}

TEST(Id3ReaderTest, SkipExtendedHeader) {
  struct Case {
    const char* name;
    int version;
    std::string tag;
    std::size_t position;
    std::size_t end;
    std::size_t expected;
  };
  const std::string header(10, '\0');
  const std::string fill(40, '\0');
  // The length of the usual row: ten header bytes, four size bytes and forty fill bytes, 54 in
  // all.
  const std::size_t full = 10 + 4 + 40;
  // With the position at 10 and a size of 6, version 3 gives 10 + 4 + 6 = 20, and version 4, whose
  // size includes its own four bytes, gives 10 + 6 = 16. The high bit of each version 4 byte is
  // ignored, so 80 80 80 86 also reads as 6. The result never passes the end, and the end is first
  // limited to the tag length: a 14-byte tag with end 1000 gives 14. When fewer than four bytes
  // remain, the position is returned unmoved.
  const std::vector<Case> cases = {
      {"v3 plain size excludes itself", 3, header + be32(6) + fill, 10, full, 20},
      {"v4 syncsafe size counts itself", 4, header + synchsafe32(6) + fill, 10, full, 16},
      {"v4 reads seven bits per byte", 4, header + bytes({0x80, 0x80, 0x80, 0x86}) + fill, 10, full, 16},
      {"v4 beyond the end", 4, header + synchsafe32(128) + fill, 10, full, full},
      {"v3 beyond the end", 3, header + be32(0xFFFFFFFF) + fill, 10, full, full},
      {"other versions use the plain rule", 2, header + be32(6) + fill, 10, full, 20},
      {"fewer than four bytes", 3, header + be32(6) + fill, 10, 13, 10},
      {"position after the end", 3, header + be32(6) + fill, 30, 20, 20},
      {"end beyond the tag", 3, header + be32(100), 10, 1000, 14},
      {"end beyond a short tag", 3, header + bytes({0, 0}), 10, 1000, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(skip_id3_extended_header(c.version, c.tag, c.position, c.end), c.expected);
  }
}

TEST(Id3ReaderTest, StandardTextFrames) {
  // Several ids share one key, such as TCAT and TCON for Category or TYER and TDAT for TrackYear.
  // Each row is therefore parsed in a tag of its own, where no second frame can replace its value.
  const std::vector<std::pair<const char*, const char*>> frames = {
      {"TALB", "CDTitle"},     {"TBPM", "BPM"},
      {"TCAT", "Category"},    {"TCOM", "Composer"},
      {"TCON", "Category"},    {"TCOP", "Publisher"},
      {"TDAT", "TrackYear"},   {"TDES", "Description"},
      {"TDOR", "ReleaseDate"}, {"TDRC", "CreationDate"},
      {"TDRL", "ReleaseDate"}, {"TDTG", "[ID3] Tagging Time"},
      {"TRSN", "[ID3] Radio Station"}, {"TSSE", "[ID3] Encoding Settings"},
      {"TENC", "[ID3] Encoded By"},    {"TEXT", "Lyrics"},
      {"TGID", "[ID3] Podcast ID"},    {"TIPL", "[ID3] Involved People"},
      {"TIT1", "[ID3] Grouping"},      {"TIT2", "TrackTitle"},
      {"TIT3", "Description"}, {"TKEY", "Key"},
      {"TKWD", "Keywords"},    {"TLAN", "[ID3] Language"},
      {"TLEN", "[ID3] Length (ms)"},   {"TMCL", "[ID3] Musician Credits"},
      {"TMED", "RecMedium"},   {"TSST", "SubCategory"},
      {"TMOO", "Mood"},        {"TOAL", "[ID3] Original Album"},
      {"TOFN", "Filename"},    {"TOPE", "Artist"},
      {"TOWN", "[ID3] File Owner"},    {"TPE1", "Artist"},
      {"TPE2", "[ID3] Album Artist"},  {"TPE3", "Conductor"},
      {"TPE4", "Arranger"},    {"TPOS", "Index"},
      {"TPUB", "Publisher"},   {"TRCK", "Track"},
      {"TSRC", "ISRC"},        {"TYER", "TrackYear"},
  };
  // A row added or removed has to be matched here, so an id cannot drop out of the table
  // unnoticed.
  ASSERT_EQ(frames.size(), 42u);
  for (int version : {3, 4}) {
    for (const auto& [id, key] : frames) {
      SCOPED_TRACE(std::to_string(version) + " " + id);
      // The value "v" is no genre number, so TCON passes it through unchanged like the other
      // frames.
      EXPECT_EQ(parse_id3(id3_tag(version, id3_text_frame(version, id, "v"))), (FieldList{{key, "v"}}));
    }
  }
}

// One whole-tag check: `body` is the raw tag, `before` holds the fields present ahead of parsing,
// and `expected` is the complete result, so a field stored by mistake fails the row too.
struct Id3ParseCase {
  const char* name;
  std::string body;
  FieldList before;
  FieldList expected;
};

void run_parse_cases(const std::vector<Id3ParseCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_id3(c.body, c.before), c.expected);
  }
}

TEST(Id3ReaderTest, TextFramesAndLayout) {
  // Long enough that the two size forms differ. With its encoding byte the frame holds 201 bytes:
  // 00 00 00 C9 as a plain size, 00 00 01 49 as a synchsafe one. Taking either for the other would
  // lose the artist frame behind it.
  const std::string long_text(200, 'x');
  // Frames map to keys, not to ids, so TOPE after TPE1 replaces Artist. A text frame holding just
  // its encoding byte stores nothing, yet the frame after it is still read.
  run_parse_cases({
      {"v3 title and artist",
       id3_tag(3, id3_text_frame(3, "TIT2", "Rain") + id3_text_frame(3, "TPE1", "Foley Co")), {},
       {{"TrackTitle", "Rain"}, {"Artist", "Foley Co"}}},
      {"a later frame of the same key replaces",
       id3_tag(3, id3_text_frame(3, "TPE1", "B") + id3_text_frame(3, "TOPE", "A") +
                      id3_text_frame(3, "TIT3", "d1") + id3_text_frame(3, "TDES", "d2")),
       {},
       {{"Artist", "A"}, {"Description", "d2"}}},
      {"tag values replace earlier fields", id3_tag(3, id3_text_frame(3, "TPOS", "2")), {{"Index", "1"}},
       {{"Index", "2"}}},
      {"v4 frame sizes are syncsafe",
       id3_tag(4, id3_text_frame(4, "TIT2", long_text) + id3_text_frame(4, "TPE1", "A")), {},
       {{"TrackTitle", long_text}, {"Artist", "A"}}},
      {"v3 frame sizes are plain",
       id3_tag(3, id3_text_frame(3, "TIT2", long_text) + id3_text_frame(3, "TPE1", "A")), {},
       {{"TrackTitle", long_text}, {"Artist", "A"}}},
      {"UTF-16 loses characters beyond the BMP",
       id3_tag(3, id3_text_frame(3, "TIT2", utf16(u"a\U0001F600b", true, true), 1)), {}, {{"TrackTitle", "ab"}}},
      {"Latin-1 text", id3_tag(3, id3_text_frame(3, "TIT2", "Caf\xE9", 0)), {}, {{"TrackTitle", "Caf\xC3\xA9"}}},
      {"unknown frames are skipped",
       id3_tag(3, id3_frame(3, "PRIV", std::string("owner\0data", 10)) + id3_frame(3, "APIC", bytes({0, 'i', 0, 3, 0})) +
                      id3_text_frame(3, "TXYZ", "z") + id3_text_frame(3, "TIT2", "Rain")),
       {},
       {{"TrackTitle", "Rain"}}},
      {"a text frame of one byte", id3_tag(3, id3_frame(3, "TIT2", bytes({3})) + id3_text_frame(3, "TPE1", "A")),
       {}, {{"Artist", "A"}}},
      {"version-2 frame headers",
       id3_tag(2, id3_text_frame(2, "TT2", "Rain") + std::string(10, '\0')), {}, {{"TrackTitle", "Rain"}}},
      {"not a tag", "ID4" + id3_tag(3, id3_text_frame(3, "TIT2", "Rain")).substr(3), {}, {}},
      {"shorter than a tag header", "ID3\x03", {}, {}},
      {"frame area shorter than a frame header", id3_tag(3, std::string("TIT2\0\0\0", 7)), {}, {}},
  });
}

TEST(Id3ReaderTest, DamagedAndOddlySizedTags) {
  // 15 bytes: a ten-byte header, the encoding byte and four letters. The row that declares exactly
  // this size leaves the artist frame outside the tag.
  const std::string rain = id3_text_frame(3, "TIT2", "Rain");
  const std::string artist = id3_text_frame(3, "TPE1", "A");
  // Frames read before the damage are kept in each row. The size 0xFFFFFFFF must be compared with
  // the bytes that remain; added to an offset in 32 bits it would wrap round to a small number and
  // look as if it fitted.
  run_parse_cases({
      {"tag size beyond the body is cut at the body end", tag_header(3, 5000) + rain + artist, {},
       {{"TrackTitle", "Rain"}, {"Artist", "A"}}},
      {"frames after the tag end are not read",
       tag_header(3, static_cast<uint32_t>(rain.size())) + rain + artist, {}, {{"TrackTitle", "Rain"}}},
      {"a frame running past the tag end ends the loop", id3_tag(3, rain + frame_header(3, "TPE1", 100) + "\3A"),
       {}, {{"TrackTitle", "Rain"}}},
      {"padding ends the loop", id3_tag(3, rain + std::string(20, '\0') + artist), {}, {{"TrackTitle", "Rain"}}},
      {"a frame with a size over 2^31", id3_tag(3, rain + frame_header(3, "TPE1", 0xFFFFFFFF) + "\3A"), {},
       {{"TrackTitle", "Rain"}}},
  });
}

TEST(Id3ReaderTest, UserTextFrames) {
  auto txxx = [](uint8_t encoding, std::string_view description, std::string_view value) {
    return id3_tag(3, id3_frame(3, "TXXX", user_text(encoding, description, value)));
  };
  run_parse_cases({
      {"known description, any case", txxx(3, "category", "Doors"), {}, {{"Category", "Doors"}}},
      {"hyphen to underscore, not in the table", txxx(3, "Rec-Type", "x"), {}, {{"[TXXX] Rec-Type", "x"}}},
      {"hyphen to underscore, in the table", txxx(3, "record-type", "y"), {}, {{"RecType", "y"}}},
      {"empty description", txxx(3, "", "x"), {}, {{"[TXXX] TXXX", "x"}}},
      {"spaces for underscores", txxx(0, "show category", "s"), {}, {{"ShowCategory", "s"}}},
      {"spaced long form", txxx(3, "Microphone Perspective", "ORTF"), {}, {{"MicPerspective", "ORTF"}}},
      {"CATEGORY_FULL has no spaced form", txxx(3, "Category Full", "c"), {}, {{"[TXXX] Category Full", "c"}}},
      {"CATEGORY_FULL by hyphen", txxx(3, "category-full", "c"), {}, {{"CategoryFull", "c"}}},
      {"translated names have no spaced form", txxx(3, "Description ZH", "d"), {},
       {{"[TXXX] Description ZH", "d"}}},
      {"mixed spaces and underscores", txxx(3, "show_sub category", "m"), {}, {{"[TXXX] show_sub category", "m"}}},
      {"Unicode upper case", txxx(3, "t\xC4\xB1tle", "t"), {}, {{"TrackTitle", "t"}}},
      {"controls stripped from the description", txxx(3, "\x01Mood\x02", "calm"), {}, {{"Mood", "calm"}}},
      {"empty value stores nothing", txxx(3, "TITLE", ""), {}, {}},
      {"no terminator stores nothing", id3_tag(3, id3_frame(3, "TXXX", "\3CATEGORY")), {}, {}},
      {"too short", id3_tag(3, id3_frame(3, "TXXX", "\3C")), {}, {}},
      {"UTF-16 with marks; the terminator is at an even offset",
       txxx(1, utf16(u"CATID", true, true), utf16(u"DOORWood", true, true)), {}, {{"CatID", "DOORWood"}}},
      {"UTF-16 big-endian without marks", txxx(2, utf16(u"MOOD", false, false), utf16(u"calm", false, false)), {},
       {{"Mood", "calm"}}},
      {"UTF-16 without marks is little-endian", txxx(1, utf16(u"KEY", true, false), utf16(u"C#", true, false)),
       {}, {{"Key", "C#"}}},
      {"UTF-16 without terminator", id3_tag(3, id3_frame(3, "TXXX", "\1" + utf16(u"KEY", true, true))), {}, {}},
      {"unknown descriptions keep their spelling",
       id3_tag(3, id3_frame(3, "TXXX", user_text(3, "My-Field", "a")) +
                      id3_frame(3, "TXXX", user_text(3, "My-Field", "b"))),
       {},
       {{"[TXXX] My-Field", "b"}}},
  });
}

TEST(Id3ReaderTest, CommentsAndLyrics) {
  // The data is the encoding byte, three language letters, the descriptor, its terminator and then
  // the text. Literals with zeros inside need an explicit length, which has to be recounted when
  // the text changes.
  auto comm = [](std::string_view data) { return id3_frame(3, "COMM", data); };
  auto uslt = [](std::string_view data) { return id3_frame(3, "USLT", data); };
  // Among comments without a descriptor the last gives UserComments and the first gives
  // Description; one with a descriptor counts only if there is no other. Encoder comments are left
  // out of this choice altogether. Description is filled only when neither it nor BWDescription is
  // there already. Lyrics are more lenient than comments: with no terminator, the text after the
  // encoding byte is kept, language letters included. The "\0" "3" literal is split because "\03"
  // would be a single octal escape.
  run_parse_cases({
      {"two comments", id3_tag(3, comm(std::string("\0eng\0first", 10)) + comm(std::string("\0eng\0second", 11))),
       {},
       {{"UserComments", "second"}, {"Description", "first"}}},
      {"an empty descriptor wins over an earlier descriptor",
       id3_tag(3, comm(std::string("\0engSongs-DB_Custom3\0" "3", 22)) + comm(std::string("\0eng\0real", 9))), {},
       {{"UserComments", "real"}, {"Description", "real"}}},
      {"a comment with a descriptor is kept when it is the only one",
       id3_tag(3, comm(std::string("\0engd\0first", 11))), {}, {{"UserComments", "first"}, {"Description", "first"}}},
      {"encoder comments are never the user's",
       id3_tag(3, comm(std::string("\0engiTunNORM\0 0000021C 00000215", 31)) + comm(std::string("\0eng\0real", 9)) +
                      comm(std::string("\0engiTunSMPB\0 00000000 00000210", 31)) +
                      comm(std::string("\0engiTunes_CDDB_IDs\0" "9+ABC", 25))),
       {},
       {{"UserComments", "real"}, {"Description", "real"}}},
      {"only encoder comments store nothing", id3_tag(3, comm(std::string("\0engiTunPGAP\0" "0", 14))), {}, {}},
      {"a bext description keeps Description", id3_tag(3, comm(std::string("\0eng\0first", 10))),
       {{"BWDescription", "b"}},
       {{"BWDescription", "b"}, {"UserComments", "first"}}},
      {"a text frame description keeps Description",
       id3_tag(3, id3_text_frame(3, "TIT3", "t") + comm(std::string("\0eng\0c", 6))), {},
       {{"Description", "t"}, {"UserComments", "c"}}},
      {"text is trimmed", id3_tag(3, comm(std::string("\0engdesc\0  text \n", 17))), {},
       {{"UserComments", "text"}, {"Description", "text"}}},
      {"UTF-16 with marks",
       id3_tag(3, comm("\1eng" + utf16(u"", true, true) + kUtf16Zero + utf16(u"tx", true, true))), {},
       {{"UserComments", "tx"}, {"Description", "tx"}}},
      {"UTF-16 terminator found at an even offset only",
       id3_tag(3, comm("\1eng" + utf16(u"d", true, false) + kUtf16Zero + utf16(u"x", true, false))), {},
       {{"UserComments", "x"}, {"Description", "x"}}},
      {"UTF-16 without terminator stores nothing", id3_tag(3, comm("\1eng" + utf16(u"d", true, true))), {}, {}},
      {"nothing after the terminator", id3_tag(3, comm(std::string("\0engd\0", 6))), {}, {}},
      {"comment too short", id3_tag(3, comm(std::string("\0eng", 4))), {}, {}},
      {"lyrics", id3_tag(3, uslt(std::string("\0eng\0la la", 10))), {}, {{"Lyrics", "la la"}}},
      {"UTF-16 lyrics with marks",
       id3_tag(3, uslt("\1eng" + utf16(u"", true, true) + kUtf16Zero + utf16(u"la la", true, true))), {},
       {{"Lyrics", "la la"}}},
      {"lyrics without terminator keep everything after the encoding", id3_tag(3, uslt(std::string("\0enghello", 9))), {},
       {{"Lyrics", "enghello"}}},
      {"short lyrics frame is read as text", id3_tag(3, uslt(std::string("\0ab", 3))), {}, {{"Lyrics", "ab"}}},
      {"empty lyrics", id3_tag(3, uslt(std::string("\0eng\0", 5))), {}, {}},
  });
}

// The interface language, set for one test and cleared after it.
class InterfaceLanguage {
 public:
  // The language is kept outside the object and read by later parses, so the object must be
  // created before the parse and outlive it.
  explicit InterfaceLanguage(std::string_view code) { set_interface_language(code); }
  // Sets a fixed value instead of the one found at construction, so two of these must not overlap:
  // the end of the inner one would also end the outer one's setting.
  ~InterfaceLanguage() { set_interface_language(""); }
  // A copy would clear the language when it is destroyed, while the original was still meant to
  // hold it.
  InterfaceLanguage(const InterfaceLanguage&) = delete;
  InterfaceLanguage& operator=(const InterfaceLanguage&) = delete;
};

// A tag with a comment per language: the one in the interface language is the user's
// wherever it stands; without one the order decides as before.
TEST(Id3ReaderTest, ACommentInTheInterfaceLanguageIsTakenFirst) {
  auto comm = [](std::string_view data) { return id3_frame(3, "COMM", data); };
  const std::string english = comm(std::string("\0eng\0dry door", 13));
  // UTF-8 bytes under encoding 0, which the decoder keeps as they are when they form valid UTF-8.
  // The text is appended outside the counted literal, so only the five leading bytes need
  // counting.
  const std::string chinese = comm(std::string("\0zho\0", 5) + "干燥的门");
  const std::string french_with_descriptor = comm(std::string("\0FREnote\0", 9) + "porte");
  // The setting is a two-letter code with an optional region after a hyphen or underscore, while
  // the tag has three letters: "zh-CN" has to meet zho, and "fr_FR" has to meet fre. A match fills
  // both fields. With "ja" nothing matches, so UserComments comes from the last comment and
  // Description from the first.
  const struct {
    const char* language;
    std::string tag;
    FieldList expected;
  } cases[] = {
      {"en", id3_tag(3, english + chinese), {{"UserComments", "dry door"}, {"Description", "dry door"}}},
      {"zh-CN", id3_tag(3, english + chinese), {{"UserComments", "干燥的门"}, {"Description", "干燥的门"}}},
      {"ja", id3_tag(3, english + chinese), {{"UserComments", "干燥的门"}, {"Description", "dry door"}}},
      {"", id3_tag(3, english + chinese), {{"UserComments", "干燥的门"}, {"Description", "dry door"}}},
      // The language beats an empty descriptor; its code is read in any letter case.
      {"fr", id3_tag(3, french_with_descriptor + english), {{"UserComments", "porte"}, {"Description", "porte"}}},
      {"fr_FR",
       id3_tag(2, id3_frame(2, "COM", std::string("\0fre\0", 5) + "porte") +
                      id3_frame(2, "COM", std::string("\0eng\0door", 9))),
       {{"UserComments", "porte"}, {"Description", "porte"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    // Must be a named object: an unnamed temporary would be destroyed at the semicolon, before the
    // parse.
    InterfaceLanguage language(c.language);
    EXPECT_EQ(parse_id3(c.tag), c.expected);
  }
}

TEST(Id3ReaderTest, Version4FrameFlagsAndUnsynchronisation) {
  // Five bytes with the encoding byte, which is the number that the data length rows store in
  // front of it.
  const std::string rain = "\3Rain";
  const std::string artist = id3_text_frame(4, "TPE1", "A");
  // After unsynchronisation: encoding 3, "a", 0xFF, "b".
  const std::string clean = bytes({3, 'a', 0xFF, 'b'});
  // An FF byte is not valid UTF-8, so the reader takes the text as Latin-1 and gives U+00FF, which
  // is C3 BF. The literal is split because "b" is a hex digit and would otherwise join the escape.
  const std::string a_y_b = "a\xC3\xBF" "b";
  // Flag 0x0040 puts one group byte before the content and 0x0001 four length bytes; with 0x0041
  // the group byte comes first. Three bytes of data cannot hold the length, so that frame is
  // skipped and the next one read. Tag unsynchronisation is undone before frames are split, so
  // frame sizes count the bytes left afterwards: 3 a FF 0 0 b is six bytes but declared as 5. The
  // frame's own flag 0x0002 then removes the second zero.
  run_parse_cases({
      {"data length indicator", id3_tag(4, id3_frame(4, "TIT2", be32(5) + rain, 0x0001)), {},
       {{"TrackTitle", "Rain"}}},
      {"grouping identity", id3_tag(4, id3_frame(4, "TIT2", "G" + rain, 0x0040)), {}, {{"TrackTitle", "Rain"}}},
      {"grouping and data length", id3_tag(4, id3_frame(4, "TIT2", "G" + be32(5) + rain, 0x0041)), {},
       {{"TrackTitle", "Rain"}}},
      {"compressed frames are skipped", id3_tag(4, id3_frame(4, "TIT2", rain, 0x0008) + artist), {},
       {{"Artist", "A"}}},
      {"encrypted frames are skipped", id3_tag(4, id3_frame(4, "TIT2", rain, 0x0004) + artist), {},
       {{"Artist", "A"}}},
      {"too short for its flags", id3_tag(4, id3_frame(4, "TIT2", "\3ab", 0x0001) + artist), {},
       {{"Artist", "A"}}},
      {"v3 frame flags are not looked at", id3_tag(3, id3_frame(3, "TIT2", rain, 0x0041)), {},
       {{"TrackTitle", "Rain"}}},
      {"frame unsynchronisation", id3_tag(4, id3_frame(4, "TIT2", bytes({3, 'a', 0xFF, 0, 'b'}), 0x0002)), {},
       {{"TrackTitle", a_y_b}}},
      {"without the flag the zero byte ends the text", id3_tag(4, id3_frame(4, "TIT2", bytes({3, 'a', 0xFF, 0, 'b'}))),
       {}, {{"TrackTitle", "a\xC3\xBF"}}},
      {"tag and frame unsynchronisation each remove one zero",
       id3_tag(4, frame_header(4, "TIT2", 5, 0x0002) + bytes({3, 'a', 0xFF, 0, 0, 'b'}), 0x80), {},
       {{"TrackTitle", a_y_b}}},
      {"v3 tag unsynchronisation", id3_tag(3, frame_header(3, "TIT2", 4) + bytes({3, 'a', 0xFF, 0, 'b'}), 0x80), {},
       {{"TrackTitle", a_y_b}}},
      {"v3 extended header", id3_tag(3, be32(6) + std::string(6, '\0') + id3_text_frame(3, "TIT2", "Rain"), 0x40),
       {}, {{"TrackTitle", "Rain"}}},
      {"v4 extended header", id3_tag(4, synchsafe32(6) + bytes({1, 0}) + id3_text_frame(4, "TIT2", "Rain"), 0x40),
       {}, {{"TrackTitle", "Rain"}}},
      {"extended header larger than the tag",
       id3_tag(4, synchsafe32(5000) + bytes({1, 0}) + id3_text_frame(4, "TIT2", "Rain"), 0x40), {}, {}},
      {"extended header flag on a tiny tag", id3_tag(3, std::string(3, '\0'), 0x40), {}, {}},
  });
}

TEST(Id3ReaderTest, Version22FramesReadByTheirLaterNames) {
  // Version 2 ids have three letters and must end up at the same keys as their four-letter
  // successors, for example TT2 and TIT2 both at TrackTitle.
  const std::vector<std::pair<const char*, const char*>> frames = {
      {"TT2", "TrackTitle"}, {"TP1", "Artist"},    {"TAL", "CDTitle"},   {"TCO", "Category"},
      {"TCM", "Composer"},   {"TYE", "TrackYear"}, {"TRK", "Track"},     {"TBP", "BPM"},
      {"TPB", "Publisher"},  {"TT3", "Description"}, {"TEN", "[ID3] Encoded By"},
  };
  for (const auto& [id, key] : frames) {
    SCOPED_TRACE(id);
    EXPECT_EQ(parse_id3(id3_tag(2, id3_text_frame(2, id, "v"))), (FieldList{{key, "v"}}));
  }
  // TXX and COM need more than a key: they go through the same description lookup and comment
  // choice as TXXX and COMM.
  run_parse_cases({
      {"user text and comments", id3_tag(2, id3_frame(2, "TXX", user_text(3, "CATID", "DOOR")) +
                                                id3_frame(2, "COM", std::string("\0eng\0c", 6))),
       {}, {{"CatID", "DOOR"}, {"UserComments", "c"}, {"Description", "c"}}},
      {"unknown version-2 frames are skipped", id3_tag(2, id3_frame(2, "PIC", "xxxx") + id3_text_frame(2, "TT2", "R")),
       {}, {{"TrackTitle", "R"}}},
  });
}

// What real taggers write: one damaged or oddly sized frame must not lose the others.
TEST(Id3ReaderTest, FramesOfRealWorldWriters) {
  const std::string long_text(200, 'x');
  // A version-4 frame whose size a writer stored as a plain number.
  auto plain_sized = [](std::string_view id, std::string_view text) {
    // For the long text the size is 201, stored as 00 00 00 C9. Read with seven bits per byte that
    // is 73, which ends in the middle of the text instead of at a frame header. For "A" the size
    // is 2, the same in both forms.
    return std::string(id) + be32(static_cast<uint32_t>(text.size() + 1)) + be16(0) + "\3" + std::string(text);
  };
  // A size of zero alone does not end the frames; a header that is all zeros or an id like "junk"
  // does. In the row with the plain size at the end no frame follows to confirm it, but the plain
  // reading ends exactly at the tag end.
  run_parse_cases({
      {"an empty first frame is skipped", id3_tag(4, id3_frame(4, "TENC", "") + id3_text_frame(4, "TIT2", "Rain")),
       {}, {{"TrackTitle", "Rain"}}},
      {"empty frames between others", id3_tag(3, id3_text_frame(3, "TIT2", "Rain") + id3_frame(3, "TPE2", "") +
                                                     id3_text_frame(3, "TPE1", "A")),
       {}, {{"TrackTitle", "Rain"}, {"Artist", "A"}}},
      {"version-4 sizes written as plain numbers",
       id3_tag(4, plain_sized("TIT2", long_text) + plain_sized("TPE1", "A") + std::string(16, '\0')), {},
       {{"TrackTitle", long_text}, {"Artist", "A"}}},
      {"a plain size at the end of the tag", id3_tag(4, id3_text_frame(4, "TPE1", "A") + plain_sized("TIT2", long_text)),
       {}, {{"Artist", "A"}, {"TrackTitle", long_text}}},
      {"bytes that are no frame end the frames",
       id3_tag(3, id3_text_frame(3, "TIT2", "Rain") + "junk" + be32(2) + be16(0) + "\3B"), {},
       {{"TrackTitle", "Rain"}}},
  });
}

TEST(Id3ReaderTest, NumericGenres) {
  // Numbers in parentheses are translated one after another and joined, so "(4)(13)" gives "Disco;
  // Pop", but free text after them wins: "(17)Rock & Roll" gives "Rock & Roll". After a number,
  // "((" stands for one literal parenthesis. Anything that does not resolve stays whole: 192 is
  // past the last known genre, "(13" is not closed and "13a" is not a number.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"13", "Pop"},           {"(13)", "Pop"},         {"(13)Pop", "Pop"},         {"(17)Rock & Roll", "Rock & Roll"},
      {"0", "Blues"},          {"(4)(13)", "Disco; Pop"}, {"(RX)", "Remix"},        {"(CR)(13)", "Cover; Pop"},
      {"191", "Psybient"},     {"192", "192"},          {"(999)", "(999)"},          {"Ambience", "Ambience"},
      {"((Live)", "((Live)"},  {"(13)((Live)", "(Live)"}, {"(13", "(13"},           {"13a", "13a"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(id3_genre_text(value), expected) << value;
  }
  // These go through the parser to show that the translation is applied to the genre frame under
  // both its version 4 and its version 2 id.
  EXPECT_EQ(parse_id3(id3_tag(4, id3_text_frame(4, "TCON", "(26)"))), (FieldList{{"Category", "Ambient"}}));
  EXPECT_EQ(parse_id3(id3_tag(2, id3_text_frame(2, "TCO", "(37)"))), (FieldList{{"Category", "Sound Clip"}}));
  // Only the genre frame holds genre numbers.
  EXPECT_EQ(parse_id3(id3_tag(3, id3_text_frame(3, "TIT2", "13"))), (FieldList{{"TrackTitle", "13"}}));
}

// Every prefix and many mutations of a tag that uses each feature must read without a
// fault and never yield more fields than the whole tag.
TEST(Id3ReaderTest, TruncatedAndMutatedTagsYieldFewerFields) {
  // Combines an extended header, a data length, a group byte, UTF-16 user text, a comment, lyrics
  // and frame unsynchronisation, so a cut or a changed byte can land in each of these paths.
  const std::string frames =
      synchsafe32(6) + bytes({1, 0}) + id3_frame(4, "TIT2", be32(5) + "\3Rain", 0x0001) +
      id3_frame(4, "TPE1", "G\3A", 0x0040) + id3_frame(4, "TXXX", "\1" + utf16(u"CATID", true, true) + kUtf16Zero +
                                                                   utf16(u"DOOR", true, true)) +
      id3_frame(4, "COMM", std::string("\0eng\0c", 6)) + id3_frame(4, "USLT", std::string("\0eng\0l", 6)) +
      id3_frame(4, "TALB", bytes({3, 'a', 0xFF, 0, 'b'}), 0x0002);
  const std::string tag = id3_tag(4, frames, 0x40);
  const FieldList full = parse_id3(tag);
  // Six frames give seven fields, because the comment fills both UserComments and Description. The
  // assertion ends the test on a mismatch, since the count is the bound for the prefixes below.
  ASSERT_EQ(full.size(), 7u);
  // Runs from the empty string to the complete tag, both included. The tag header still declares
  // the full size, so each shorter prefix is also a tag whose size runs beyond its data.
  for (std::size_t n = 0; n <= tag.size(); ++n) {
    std::string prefix = tag.substr(0, n);
    EXPECT_LE(parse_id3(prefix).size(), full.size());
  }
  // The seed is fixed and the standard defines this generator's sequence, so a failing round comes
  // back on each run.
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string mutated = tag;
    // Four writes may hit the same position, so a round changes at most four bytes. They can also
    // fall in the first three, after which the input is no longer a tag.
    for (int k = 0; k < 4; ++k) mutated[random() % mutated.size()] = static_cast<char>(random() & 0xFF);
    for (int version : {2, 3, 4}) {
      // Written after the random changes, so the same damage is read under all three sets of
      // header and size rules, even if a change had hit the version byte.
      mutated[3] = static_cast<char>(version);
      Meta meta;
      // The fields are not compared here; the call has to return without a crash or an uncaught
      // exception.
      parse_id3v2(mutated, meta);
    }
  }
}

}  // namespace
}  // namespace quillmar::probe_reader
