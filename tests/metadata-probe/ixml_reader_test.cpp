#include "metadata-probe/ixml_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmar::probe_reader {
namespace {

// Stands for the whole document in an expected "[iXML] Raw" value.
constexpr const char* kDocument = "<document>";

FieldList parse(const std::string& doc, const FieldList& before = {}) {
  Meta meta;
  for (const auto& [key, value] : before) meta.set(key, value);
  parse_ixml(doc, meta);
  return meta.take();
}

FieldList expand(FieldList expected, const std::string& doc) {
  for (auto& [key, value] : expected) {
    if (value == kDocument) value = doc;
  }
  return expected;
}

TEST(IxmlReaderTest, ExtractXmlTag) {
  struct Case {
    std::string doc;
    std::string name;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"<category>Ambience</category>", "CATEGORY", "Ambience"},
      {"<CATEGORY>Ambience</CATEGORY>", "category", "Ambience"},
      {"<Scene>MiXeD</sCeNe>", "SCENE", "MiXeD"},
      {"<CATEGORY type='x'>Ambience</CATEGORY>", "CATEGORY", std::nullopt},
      {"<A>open only", "A", std::nullopt},
      {"</A><A>v</A>", "A", "v"},
      {"<A><A>in</A>out</A>", "A", "<A>in"},
      {"<A>a &amp; b</A>", "A", "a &amp; b"},
      {"<A>\x01 x\x02y \t</A>", "A", "xy"},
      {"<A></A>", "A", ""},
      {"<AB>no</AB><A>yes</A>", "A", "yes"},
      {"stra\xC3\x9F" "e \xC4\xB1 <a>v</a>", "A", "v"},
      {"<\xC3\x9F>v</\xC3\x9F>", "\xC3\x9F", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(extract_xml_tag(c.doc, c.name), c.expected);
  }
}

TEST(IxmlReaderTest, ExtractXmlAttr) {
  struct Case {
    std::string tag;
    std::string name;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"<TRACK NAME='Mix'>", "NAME", "Mix"},
      {"<TRACK NAME=\"Mix\">", "name", "Mix"},
      {"<track name='a\"b'>", "NAME", "a\"b"},
      {"<T NAME \t=\n\f\r 'v'>", "NAME", "v"},
      {"NAME='start'", "NAME", "start"},
      {"<NAME='after bracket'>", "NAME", "after bracket"},
      // The neighbour rule: a longer attribute ending in the name does not count.
      {"<T FILENAME='a' NAME='b'>", "NAME", "b"},
      {"<T FILENAME='a'>", "NAME", std::nullopt},
      {"<T A='NAME' NAME='y'>", "NAME", "y"},
      {"<T NAMES='a' NAME='b'>", "NAME", "b"},
      {"<T NAME NAME='x'>", "NAME", "x"},
      {"<T NAME=x NAME='y'>", "NAME", "y"},
      {"<T NAME='unterminated>", "NAME", std::nullopt},
      {"<T NAME=", "NAME", std::nullopt},
      {"<T NAME=  ", "NAME", std::nullopt},
      {"<T NAME=' \x01 spaced\x01 '>", "NAME", "spaced"},
      {"<T NAME=''>", "NAME", ""},
      {"", "NAME", std::nullopt},
      {"<T NAME='x'>", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(extract_xml_attr(c.tag, c.name), c.expected);
  }
}

struct ParseCase {
  const char* name;
  std::string doc;
  FieldList before;
  FieldList expected;
};

void run_cases(const std::vector<ParseCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.doc, c.before), expand(c.expected, c.doc));
  }
}

TEST(IxmlReaderTest, ElementAliasesAndOrderRules) {
  const std::string raw = kDocument;
  run_cases({
      {"lower-case element", "<category>Ambience</category>", {}, {{"[iXML] Raw", raw}, {"Category", "Ambience"}}},
      {"element with attributes is not matched", "<CATEGORY type='x'>Ambience</CATEGORY>", {},
       {{"[iXML] Raw", raw}}},
      {"last alias wins", "<FX_NAME>a</FX_NAME><FXNAME>b</FXNAME>", {}, {{"[iXML] Raw", raw}, {"FXName", "b"}}},
      {"table order, not document order",
       "<RECORDING_LOCATION>b</RECORDING_LOCATION><LOCATION>a</LOCATION>", {},
       {{"[iXML] Raw", raw}, {"Location", "b"}}},
      {"track title feeds FX name", "<TRACKTITLE>t</TRACKTITLE>", {},
       {{"[iXML] Raw", raw}, {"FXName", "t"}, {"TrackTitle", "t"}}},
      {"track title keeps an earlier FX name", "<TRACKTITLE>t</TRACKTITLE>", {{"FXName", "old"}},
       {{"FXName", "old"}, {"[iXML] Raw", raw}, {"TrackTitle", "t"}}},
      {"FX_NAME replaces an earlier FX name", "<FX_NAME>a</FX_NAME><TRACKTITLE>t</TRACKTITLE>",
       {{"FXName", "old"}}, {{"FXName", "a"}, {"[iXML] Raw", raw}, {"TrackTitle", "t"}}},
      {"song title aliases", "<SONG_TITLE>s</SONG_TITLE><TRACK_TITLE>t</TRACK_TITLE>", {},
       {{"[iXML] Raw", raw}, {"FXName", "s"}, {"TrackTitle", "s"}}},
      {"source fills the originator reference", "<SOURCE>s</SOURCE>", {},
       {{"[iXML] Raw", raw}, {"BWOriginatorRef", "s"}, {"Source", "s"}}},
      {"an explicit originator reference stays",
       "<SOURCE>s</SOURCE><BWF_ORIGINATOR_REFERENCE>r</BWF_ORIGINATOR_REFERENCE>", {},
       {{"[iXML] Raw", raw}, {"BWOriginatorRef", "r"}, {"Source", "s"}}},
      {"musicPublisher feeds source and publisher", "<musicPublisher>p</musicPublisher>", {},
       {{"[iXML] Raw", raw}, {"BWOriginatorRef", "p"}, {"Source", "p"}, {"Publisher", "p"}}},
      {"replaces in place", "<INDEX>7</INDEX>", {{"Index", "1"}}, {{"Index", "7"}, {"[iXML] Raw", raw}}},
      {"an empty element clears nothing", "<SCENE></SCENE>", {{"Scene", "1"}}, {{"Scene", "1"}, {"[iXML] Raw", raw}}},
      {"translated columns",
       "<CATEGORY_TR>x</CATEGORY_TR><DESCRIPTION_ZH>\xE9\x9B\xA8</DESCRIPTION_ZH><FXNAME_TR>f</FXNAME_TR>", {},
       {{"[iXML] Raw", raw}, {"Description_tr", "\xE9\x9B\xA8"}, {"Category_tr", "x"}, {"FXName_tr", "f"}}},
      {"entities are not decoded", "<NOTES>a &amp; b</NOTES>", {}, {{"[iXML] Raw", raw}, {"Notes", "a &amp; b"}}},
      {"text whose upper case changes length",
       "stra\xC3\x9F" "e \xC4\xB1\xC4\xB0 <scene> 12A </scene><take>3</take>", {},
       {{"[iXML] Raw", raw}, {"Scene", "12A"}, {"Take", "3"}}},
      {"production fields in table order",
       "<BWFXML><PROJECT>Film</PROJECT><SCENE>12A</SCENE><TAKE>3</TAKE><TAPE>T1</TAPE>"
       "<CIRCLED>TRUE</CIRCLED><SPEED><NOTE>n</NOTE><MASTER_SPEED>24/1</MASTER_SPEED>"
       "<TIMECODE_RATE>24/1</TIMECODE_RATE><TIMECODE_FLAG>NDF</TIMECODE_FLAG></SPEED>"
       "<HISTORY><ORIGINAL_FILENAME>a.wav</ORIGINAL_FILENAME></HISTORY>"
       "<BEXT><BWF_DESCRIPTION>desc</BWF_DESCRIPTION></BEXT></BWFXML>",
       {},
       {{"[iXML] Raw", raw},
        {"BWDescription", "desc"},
        {"Scene", "12A"},
        {"Take", "3"},
        {"Tape", "T1"},
        {"ixm|Project", "Film"},
        {"ixm|Note", "n"},
        {"ixm|CircledTake", "TRUE"},
        {"ixm|TimeCodeRate", "24/1"},
        {"ixm|TimeCodeFlag", "NDF"},
        {"ixm|MasterSpeed", "24/1"},
        {"ixm|OriginalFilename", "a.wav"}}},
  });
}

// The reader finds the elements in one walk over the document; whatever the document's
// shape, each element must read as the first-"<name>"-then-next-"</name>" search reads it.
TEST(IxmlReaderTest, ElementsReadAsTheSearchReadsThem) {
  const std::string long_text(200, 'x');
  const std::vector<std::string> docs = {
      "<<SCENE>a</SCENE>",
      "<SCE<SCENE>a</SCENE>",
      "<SCENE take='1'>no</SCENE><SCENE>yes</SCENE>",
      "<SCENE>first</SCENE><SCENE>second</SCENE>",
      "</SCENE><SCENE>a</SCENE>",
      "<SCENE>unclosed",
      "<scene>lower</SCENE><TAKE>t</take>",
      "<SCENE>a<TAKE>b</TAKE></SCENE>",
      "<" + long_text + "<SCENE>after a long run</SCENE>",
      "<" + long_text + ">" + "<TAKE>after a long tag</TAKE>",
      "<SCENE></SCENE><TAKE>  </TAKE>",
      "<TAKE>1</TAKE><SCENE>2</SCENE><TAKE>3</TAKE>",
      "<SCENE>a</SCENE",
      "<",
  };
  for (const std::string& doc : docs) {
    Meta meta;
    parse_ixml(doc, meta);
    for (const auto& [key, element] : {std::pair{"Scene", "SCENE"}, std::pair{"Take", "TAKE"}}) {
      // An empty value counts as none on both sides (the field list may drop it).
      std::optional<std::string> expected = extract_xml_tag(doc, element);
      if (expected && expected->empty()) expected.reset();
      std::optional<std::string> read;
      if (auto value = meta.get(key); value && !value->empty()) read = std::string(*value);
      EXPECT_EQ(read, expected) << doc << " " << element;
    }
  }
}

TEST(IxmlReaderTest, SteinbergAttributes) {
  const std::string raw = kDocument;
  run_cases({
      {"mapped, unmapped, repeated and incomplete blocks",
       "<ATTR><NAME>MusicalInstrument</NAME><VALUE>Drums|Snare|Top</VALUE></ATTR>"
       "<ATTR><NAME>Mood Tag</NAME><VALUE>dark</VALUE></ATTR>"
       "<ATTR><NAME>Mood Tag</NAME><VALUE>light</VALUE></ATTR>"
       "<ATTR><NAME>MediaArtist</NAME><VALUE></VALUE></ATTR>"
       "<ATTR><VALUE>orphan</VALUE></ATTR>"
       "<attr><name>MEDIATRACKTITLE</name><value>Door Slam</value></attr>",
       {},
       {{"[iXML] Raw", raw},
        {"CategoryFull", "Drums-Snare-Top"},
        {"[Steinberg] Mood Tag", "dark"},
        {"TrackTitle", "Door Slam"},
        {"FXName", "Door Slam"}}},
      {"set-if-empty, and the element pass replaces afterwards",
       "<ATTR><NAME>MEDIAALBUM</NAME><VALUE>New</VALUE></ATTR>"
       "<ATTR><NAME>mediaartist</NAME><VALUE>A1</VALUE></ATTR>"
       "<ATTR><NAME>MediaCompany</NAME><VALUE>Co</VALUE></ATTR>"
       "<ARTIST>A2</ARTIST>",
       {{"CDTitle", "Old"}},
       {{"CDTitle", "Old"}, {"[iXML] Raw", raw}, {"Artist", "A2"}, {"Source", "Co"}}},
      {"an earlier chunk's unmapped attribute stays",
       "<ATTR><NAME>Mood Tag</NAME><VALUE>dark</VALUE></ATTR>", {{"[Steinberg] Mood Tag", "bright"}},
       {{"[Steinberg] Mood Tag", "bright"}, {"[iXML] Raw", raw}}},
      {"a missing close ends only the attribute pass",
       "<ATTR><NAME>MediaArtist</NAME><VALUE>x</VALUE><SCENE>1</SCENE>", {},
       {{"[iXML] Raw", raw}, {"Scene", "1"}}},
  });
}

TEST(IxmlReaderTest, TimeReferenceAndEmbedder) {
  const std::string raw = kDocument;
  run_cases({
      {"high and low",
       "<BWF_TIME_REFERENCE_LOW>1000</BWF_TIME_REFERENCE_LOW><BWF_TIME_REFERENCE_HIGH>1</BWF_TIME_REFERENCE_HIGH>",
       {},
       {{"[iXML] Raw", raw},
        {"BWTimeStamp", "4294968296"},
        {"[iXML] BWF Time Ref High", "1"},
        {"[iXML] BWF Time Ref Low", "1000"}}},
      {"low only", "<BWF_TIME_REFERENCE_LOW> 42 </BWF_TIME_REFERENCE_LOW>", {},
       {{"[iXML] Raw", raw}, {"BWTimeStamp", "42"}, {"[iXML] BWF Time Ref Low", "42"}}},
      {"largest values",
       "<BWF_TIME_REFERENCE_LOW>4294967295</BWF_TIME_REFERENCE_LOW>"
       "<BWF_TIME_REFERENCE_HIGH>4294967295</BWF_TIME_REFERENCE_HIGH>",
       {},
       {{"[iXML] Raw", raw},
        {"BWTimeStamp", "18446744073709551615"},
        {"[iXML] BWF Time Ref High", "4294967295"},
        {"[iXML] BWF Time Ref Low", "4294967295"}}},
      {"unreadable low", "<BWF_TIME_REFERENCE_LOW>abc</BWF_TIME_REFERENCE_LOW>", {},
       {{"[iXML] Raw", raw}, {"[iXML] BWF Time Ref Low", "abc"}}},
      {"low above 32 bits", "<BWF_TIME_REFERENCE_LOW>4294967296</BWF_TIME_REFERENCE_LOW>", {},
       {{"[iXML] Raw", raw}, {"[iXML] BWF Time Ref Low", "4294967296"}}},
      {"unreadable high, later steps still run",
       "<BWF_TIME_REFERENCE_HIGH>x</BWF_TIME_REFERENCE_HIGH><BWF_TIME_REFERENCE_LOW>5</BWF_TIME_REFERENCE_LOW>"
       "<EMBEDDER>RX 10</EMBEDDER><BWF_ORIGINATOR>iZotope RX</BWF_ORIGINATOR>"
       "<TRACK_LIST><TRACK><NAME>Boom</NAME></TRACK></TRACK_LIST>",
       {},
       {{"[iXML] Raw", raw},
        {"BWOriginator", "iZotope RX"},
        {"[iXML] BWF Time Ref High", "x"},
        {"[iXML] BWF Time Ref Low", "5"},
        {"RecType", "RX 10"},
        {"ixm|TrackCount", "1"},
        {"[iXML] Track 1", "Boom"},
        {"ixm|TrackLayout", "Boom"}}},
      {"high without low stores nothing", "<BWF_TIME_REFERENCE_HIGH>1</BWF_TIME_REFERENCE_HIGH>", {},
       {{"[iXML] Raw", raw}}},
      {"embedder replaces the record type",
       "<RECTYPE>field</RECTYPE><EMBEDDER>RX 10</EMBEDDER><BWF_ORIGINATOR>iZotope RX</BWF_ORIGINATOR>", {},
       {{"[iXML] Raw", raw}, {"BWOriginator", "iZotope RX"}, {"RecType", "RX 10"}}},
      {"originator spelled in other letter case",
       "<EMBEDDER>RX 10</EMBEDDER><BWF_ORIGINATOR>izotope rx</BWF_ORIGINATOR>", {},
       {{"[iXML] Raw", raw}, {"BWOriginator", "izotope rx"}}},
      {"embedder without originator", "<EMBEDDER>RX 10</EMBEDDER>", {}, {{"[iXML] Raw", raw}}},
  });
}

TEST(IxmlReaderTest, TrackList) {
  const std::string raw = kDocument;
  run_cases({
      {"elements, counted tracks replace TRACK_COUNT",
       "<TRACK_LIST><TRACK_COUNT>5</TRACK_COUNT><TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><NAME>Boom</NAME></TRACK>"
       "<TRACK><CHANNEL_INDEX>2</CHANNEL_INDEX><NAME>Lav</NAME><FUNCTION>LAV</FUNCTION></TRACK></TRACK_LIST>",
       {},
       {{"[iXML] Raw", raw},
        {"ixm|TrackCount", "2"},
        {"[iXML] Track 1", "1:Boom"},
        {"[iXML] Track 2", "2:Lav=LAV"},
        {"ixm|TrackLayout", "1:Boom; 2:Lav=LAV"}}},
      {"attributes of the opening tag, either quote",
       "<TRACK_LIST><TRACK CHANNEL_INDEX='3' NAME='Mix'></TRACK>"
       "<track interleave_index=\"4\" function=\"MS-S\"></track></TRACK_LIST>",
       {},
       {{"[iXML] Raw", raw},
        {"ixm|TrackCount", "2"},
        {"[iXML] Track 3", "3:Mix"},
        {"[iXML] Track 4", "4:=MS-S"},
        {"ixm|TrackLayout", "3:Mix; 4:=MS-S"}}},
      {"body elements come before attributes",
       "<TRACK_LIST><TRACK CHANNEL_INDEX='9' NAME='attr'><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX>"
       "<NAME>body</NAME></TRACK></TRACK_LIST>",
       {},
       {{"[iXML] Raw", raw},
        {"ixm|TrackCount", "1"},
        {"[iXML] Track 2", "2:body"},
        {"ixm|TrackLayout", "2:body"}}},
      {"empty, name-only, function-only and index-only tracks",
       "<TRACK_LIST><TRACK></TRACK><TRACK><NAME>Boom</NAME></TRACK><TRACK><FUNCTION>MS-M</FUNCTION></TRACK>"
       "<TRACK><INTERLEAVE_INDEX>4</INTERLEAVE_INDEX></TRACK></TRACK_LIST>",
       {},
       {{"[iXML] Raw", raw},
        {"ixm|TrackCount", "3"},
        {"[iXML] Track 1", "Boom"},
        {"[iXML] Track 2", "MS-M"},
        {"[iXML] Track 4", "4:"},
        {"ixm|TrackLayout", "Boom; MS-M; 4:"}}},
      {"a repeated index replaces the label",
       "<TRACK_LIST><TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><NAME>A</NAME></TRACK>"
       "<TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><NAME>B</NAME></TRACK></TRACK_LIST>",
       {},
       {{"[iXML] Raw", raw},
        {"ixm|TrackCount", "2"},
        {"[iXML] Track 1", "1:B"},
        {"ixm|TrackLayout", "1:A; 1:B"}}},
      {"list tag with attributes, unclosed track",
       "<TRACK_LIST count='2'><TRACK NAME='a'><TRACK NAME='b'></TRACK_LIST>", {},
       {{"[iXML] Raw", raw},
        {"ixm|TrackCount", "2"},
        {"[iXML] Track 1", "a"},
        {"[iXML] Track 2", "b"},
        {"ixm|TrackLayout", "a; b"}}},
      {"missing list end", "<TRACK_LIST><TRACK_COUNT>1</TRACK_COUNT><TRACK><NAME>a</NAME></TRACK>", {},
       {{"[iXML] Raw", raw}, {"ixm|TrackCount", "1"}}},
      {"tracks outside the list are not read",
       "<TRACK><NAME>out</NAME></TRACK><TRACK_LIST></TRACK_LIST><TRACK><NAME>after</NAME></TRACK>", {},
       {{"[iXML] Raw", raw}}},
      {"no entries keeps the element values",
       "<TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT><TRACK_LAYOUT>x</TRACK_LAYOUT><TRACK></TRACK></TRACK_LIST>", {},
       {{"[iXML] Raw", raw}, {"ixm|TrackCount", "2"}, {"ixm|TrackLayout", "x"}}},
  });
}

TEST(IxmlReaderTest, RawCopyIsCutAtACharacterBoundary) {
  struct Case {
    std::string doc;
    std::string expected;
  };
  const std::string a4096(4096, 'a');
  const std::string e_acute = "\xC3\xA9";
  const std::string ideograph = "\xE9\x9B\xA8";
  const std::vector<Case> cases = {
      {a4096, a4096},
      {std::string(5000, 'a'), a4096 + "..."},
      // A two-byte character over byte 4096 is left out whole.
      {std::string(4095, 'a') + e_acute + "bbb", std::string(4095, 'a') + "..."},
      {std::string(4094, 'a') + e_acute + "bbb", std::string(4094, 'a') + e_acute + "..."},
      {std::string(4094, 'a') + ideograph + "b", std::string(4094, 'a') + "..."},
      {std::string(4093, 'a') + ideograph + "b", std::string(4093, 'a') + ideograph + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc.size());
    auto fields = parse(c.doc);
    ASSERT_FALSE(fields.empty());
    EXPECT_EQ(fields.front(), Field("[iXML] Raw", c.expected));
  }
}

TEST(IxmlReaderTest, DocumentDecoding) {
  run_cases({
      {"empty body", "", {}, {}},
      {"only a zero byte", std::string(1, '\0'), {}, {}},
      {"cut at the first zero byte", std::string("\0<SCENE>1</SCENE>", 17), {}, {}},
      {"white space only", " \r\n\t ", {}, {}},
      {"Latin-1 body", "<SCENE>caf\xE9</SCENE>", {},
       {{"[iXML] Raw", "<SCENE>caf\xC3\xA9</SCENE>"}, {"Scene", "caf\xC3\xA9"}}},
      {"trimmed, controls removed", " \x01<TAKE>2</TAKE>\n", {}, {{"[iXML] Raw", "<TAKE>2</TAKE>"}, {"Take", "2"}}},
  });
}

TEST(IxmlReaderTest, LargeDocumentOfUnclosedTracksIsWalkedOnce) {
  std::string doc = "<TRACK_LIST>";
  const std::size_t tracks = 60000;
  for (std::size_t i = 0; i < tracks; ++i) doc += "<TRACK NAME='x'>";
  doc += "</TRACK_LIST>";
  Meta meta;
  parse_ixml(doc, meta);
  EXPECT_EQ(meta.get("ixm|TrackCount"), std::optional<std::string_view>(std::to_string(tracks)));
  EXPECT_EQ(meta.get("[iXML] Track 60000"), std::optional<std::string_view>("x"));
}

}  // namespace
}  // namespace quillmar::probe_reader
