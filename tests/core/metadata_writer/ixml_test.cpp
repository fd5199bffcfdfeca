/*
 * Checks the iXML table in both directions. parse sorts a document into one map per known block
 * and keeps much of what fits no map as captured text; merge spreads fields over those maps and
 * adds the stamp; serialize writes everything back in a fixed order. Several tests end by parsing
 * their own output, which has to give the same table even where its order differs from the input.
 */
#include "core/metadata_writer/ixml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar::metadata_writer::ixml {
namespace {

// A failed parse is recorded here and gives an empty table, so a test that expects an empty table
// still fails on an error.
IXmlTable parsed(std::string_view xml) {
  auto table = IXmlTable::parse(xml);
  EXPECT_TRUE(table.has_value()) << table.error();
  return table.value_or(IXmlTable{});
}

TEST(IXmlTable, EmptyDocumentGivesEmptyTable) {
  EXPECT_EQ(parsed(""), IXmlTable{});
  EXPECT_EQ(parsed("  \n\t "), IXmlTable{});
}

TEST(IXmlTable, MergeIntoEmptyDocumentFillsEveryColumnAndStamps) {
  IXmlTable table = parsed("");
  table.merge({{"TrackTitle", "Door"}, {"Category", "DOORS"}, {"Filename", "ignored.wav"}});

  EXPECT_EQ(table.root, (TextMap{{"CATEGORY", "DOORS"}, {"TRACK_TITLE", "Door"}}));
  // One field fans out under a different name per block, and Category even fills two Steinberg
  // attributes. MusicalInstrument is not among them without a SubCategory. Filename reaches no
  // block, and the stamp goes to USER alone.
  EXPECT_EQ(table.steinberg,
            (TextMap{{"MediaCategoryPost", "DOORS"}, {"MediaTrackTitle", "Door"}, {"MusicalCategory", "DOORS"}}));
  EXPECT_EQ(table.aswg, (TextMap{{"category", "DOORS"}, {"songTitle", "Door"}}));
  EXPECT_EQ(table.user, (TextMap{{"Category", "DOORS"}, {"Embedder", "Quillmar"}, {"TrackTitle", "Door"}}));
  EXPECT_TRUE(table.bext.empty());
  EXPECT_TRUE(table.raw.empty());
}

TEST(IXmlTable, MergeJoinsCategoryAndSubCategoryIntoMusicalInstrument) {
  IXmlTable table;
  table.merge({{"Category", "DOORS"}, {"SubCategory", "WOOD"}, {"BWDescription", "slam"}});
  // Both values are joined with a bar under this key, while MusicalCategory still holds the
  // category alone.
  EXPECT_EQ(table.steinberg.at("MusicalInstrument"), "DOORS|WOOD");
  EXPECT_EQ(table.steinberg.at("MusicalCategory"), "DOORS");
  EXPECT_EQ(table.bext, (TextMap{{"BWF_DESCRIPTION", "slam"}}));
  // BWDescription is not a USER field.
  EXPECT_FALSE(table.user.contains("BWDescription"));
}

// The BEXT block is the document's copy of the bext chunk: what fills a slot of the chunk
// fills its element too, the description first as in the chunk.
TEST(IXmlTable, TheBextBlockFollowsTheBextChunkItMirrors) {
  const std::string old_document =
      "<BWFXML><BEXT><BWF_DESCRIPTION>old</BWF_DESCRIPTION><BWF_ORIGINATOR>Rec</BWF_ORIGINATOR>"
      "<BWF_ORIGINATOR_REFERENCE>R1</BWF_ORIGINATOR_REFERENCE></BEXT></BWFXML>";
  struct Case {
    const char* name;
    FieldMap fields;
    TextMap bext;
  };
  // Description wins over BWDescription when both are set, but an empty Description counts as
  // absent and lets BWDescription through. Elements for which no field is given keep their old
  // text.
  const Case cases[] = {
      {"the description", {{"Description", "new"}},
       {{"BWF_DESCRIPTION", "new"}, {"BWF_ORIGINATOR", "Rec"}, {"BWF_ORIGINATOR_REFERENCE", "R1"}}},
      {"the description before the broadcast description", {{"Description", "new"}, {"BWDescription", "bw"}},
       {{"BWF_DESCRIPTION", "new"}, {"BWF_ORIGINATOR", "Rec"}, {"BWF_ORIGINATOR_REFERENCE", "R1"}}},
      {"the broadcast description alone", {{"BWDescription", "bw"}, {"Description", ""}},
       {{"BWF_DESCRIPTION", "bw"}, {"BWF_ORIGINATOR", "Rec"}, {"BWF_ORIGINATOR_REFERENCE", "R1"}}},
      {"originator and reference", {{"BWOriginator", "Me"}, {"BWOriginatorRef", "R2"}},
       {{"BWF_DESCRIPTION", "old"}, {"BWF_ORIGINATOR", "Me"}, {"BWF_ORIGINATOR_REFERENCE", "R2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IXmlTable table = parsed(old_document);
    table.merge(c.fields);
    EXPECT_EQ(table.bext, c.bext);
  }
}

TEST(IXmlTable, SerializesTheDocumentLayout) {
  IXmlTable table;
  table.bext = {{"BWF_ORIGINATOR", "Rec"}};
  table.steinberg = {{"MediaLibrary", ""}, {"MediaTrackTitle", "A<B"}};
  table.user = {{"Embedder", "Quillmar"}};
  table.aswg = {{"category", "DOORS"}};
  // Output follows key order, so PROJECT is written before TRACK_TITLE although it is listed
  // second.
  table.root = {{"TRACK_TITLE", "Tom & 'J\""}, {"PROJECT", "Film"}};
  // Captured text is trimmed and indented afresh but not escaped, since it is markup already; the
  // blank entry produces no line.
  table.raw = {"  <TRACK_LIST><TRACK/></TRACK_LIST>\n", "   "};

  EXPECT_EQ(table.serialize(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<BWFXML>\n"
            "  <BEXT>\n"
            "    <BWF_ORIGINATOR>Rec</BWF_ORIGINATOR>\n"
            "  </BEXT>\n"
            "  <STEINBERG>\n"
            "    <ATTR_LIST>\n"
            "      <ATTR>\n"
            "        <NAME>MediaLibrary</NAME>\n"
            "        <VALUE></VALUE>\n"
            "      </ATTR>\n"
            "      <ATTR>\n"
            "        <NAME>MediaTrackTitle</NAME>\n"
            "        <VALUE>A&lt;B</VALUE>\n"
            "      </ATTR>\n"
            "    </ATTR_LIST>\n"
            "  </STEINBERG>\n"
            "  <USER>\n"
            "    <Embedder>Quillmar</Embedder>\n"
            "  </USER>\n"
            "  <ASWG>\n"
            "    <category>DOORS</category>\n"
            "  </ASWG>\n"
            "  <PROJECT>Film</PROJECT>\n"
            "  <TRACK_TITLE>Tom &amp; &apos;J&quot;</TRACK_TITLE>\n"
            "  <TRACK_LIST><TRACK/></TRACK_LIST>\n"
            "</BWFXML>");
}

TEST(IXmlTable, NestedRootElementIsKeptAsCapturedTextAfterSimpleOnes) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<BWFXML>\n  <TRACK_LIST>\n    <TRACK_COUNT>2</TRACK_COUNT>\n"
      "    <TRACK index=\"1\"><NAME>Boom</NAME></TRACK>\n  </TRACK_LIST>\n  <PROJECT>Film</PROJECT>\n"
      "  <NOTE>late</NOTE>\n</BWFXML>\n";
  IXmlTable table = parsed(xml);
  EXPECT_EQ(table.root, (TextMap{{"NOTE", "late"}, {"PROJECT", "Film"}}));
  ASSERT_EQ(table.raw.size(), 1u);
  EXPECT_EQ(table.raw[0], "<TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT><TRACK index=\"1\"><NAME>Boom</NAME></TRACK></TRACK_LIST>");

  const std::string out = table.serialize();
  // The order of the input is not kept: NOTE moves ahead of PROJECT by key, and TRACK_LIST, first
  // in the input, goes last with the captured text. The table reads back equal all the same.
  EXPECT_NE(out.find("  <NOTE>late</NOTE>\n  <PROJECT>Film</PROJECT>\n  <TRACK_LIST>"), std::string::npos) << out;
  EXPECT_EQ(parsed(out), table);
}

TEST(IXmlTable, CaptureKeepsAttributesTextCdataCommentsAndReferences) {
  const std::string captured =
      "<TRACK_LIST count=\"2\" note='say \"hi\"'><TRACK><NAME>A &amp; B &#233;</NAME><![CDATA[<raw> & ]]>"
      "<!-- why --><?tool run?><EMPTY a=\"&lt;1\"/></TRACK></TRACK_LIST>";
  IXmlTable table = parsed("<BWFXML>" + captured + "</BWFXML>");
  ASSERT_EQ(table.raw.size(), 1u);
  // References stay undecoded because captured text goes back into the document without escaping;
  // decoding them here would put a bare ampersand into the output. The quote style of attributes
  // is kept as well.
  EXPECT_EQ(table.raw[0], captured);
}

TEST(IXmlTable, FlatBlocksKeepUnknownElementsAndDropEmptyOnes) {
  IXmlTable table = parsed(
      "<BWFXML><USER><MYTOOL_TAG>keep</MYTOOL_TAG><EMPTY></EMPTY><SELF/><DUP>one</DUP><DUP>two</DUP>"
      "<DEEP>top<INNER>ignored</INNER> tail</DEEP></USER></BWFXML>");
  // A map holds one text per name: of the two DUP elements the last wins, and both empty forms
  // leave no entry. DEEP joins its own text from before and after INNER, whose content is lost.
  EXPECT_EQ(table.user, (TextMap{{"DEEP", "top tail"}, {"DUP", "two"}, {"MYTOOL_TAG", "keep"}}));

  table.merge({{"TrackTitle", "Door"}});
  EXPECT_EQ(table.user.at("MYTOOL_TAG"), "keep");
}

TEST(IXmlTable, ReferencesAreDecodedAndEscapedAgain) {
  IXmlTable table = parsed("<BWFXML><BEXT><BWF_DESCRIPTION>Tom &amp; Jerry</BWF_DESCRIPTION></BEXT></BWFXML>");
  EXPECT_EQ(table.bext.at("BWF_DESCRIPTION"), "Tom & Jerry");
  // Decoding on reading and escaping on writing have to pair up; otherwise each rewrite would
  // escape the ampersand once more.
  EXPECT_NE(table.serialize().find("<BWF_DESCRIPTION>Tom &amp; Jerry</BWF_DESCRIPTION>"), std::string::npos);

  IXmlTable refs = parsed(
      "<BWFXML><USER><A>&lt;&gt;&apos;&quot;&#65;&#x4e2d;<![CDATA[&amp;]]></A><B>  inner  space  </B></USER></BWFXML>");
  // Character 65 is A, and 4e2d in hex becomes the UTF-8 bytes E4 B8 AD. Inside CDATA nothing is a
  // reference, so those five characters are taken as they stand.
  EXPECT_EQ(refs.user.at("A"), "<>'\"A\xE4\xB8\xAD&amp;");
  EXPECT_EQ(refs.user.at("B"), "inner  space");
}

TEST(IXmlTable, SteinbergAttributesArePairsAndAnEmptyValueIsKept) {
  IXmlTable table = parsed(
      "<BWFXML><STEINBERG><ATTR_LIST>"
      "<ATTR><TYPE>string</TYPE><NAME>MediaLibrary</NAME></ATTR>"
      "<ATTR><NAME> MediaArtist </NAME><VALUE>Ann</VALUE></ATTR>"
      "<ATTR><VALUE>orphan</VALUE></ATTR>"
      "<ATTR><NAME>MediaArtist</NAME><VALUE>Bob</VALUE></ATTR>"
      "</ATTR_LIST></STEINBERG></BWFXML>");
  // The attribute without a VALUE is kept with an empty one, and the one without a NAME is
  // dropped. Names are trimmed, so both MediaArtist entries share a key and the later value, Bob,
  // wins.
  EXPECT_EQ(table.steinberg, (TextMap{{"MediaArtist", "Bob"}, {"MediaLibrary", ""}}));
  const std::string out = table.serialize();
  EXPECT_NE(out.find("<NAME>MediaLibrary</NAME>\n        <VALUE></VALUE>"), std::string::npos) << out;
}

TEST(IXmlTable, NamespacePrefixesAreDropped) {
  IXmlTable table = parsed(
      "<x:BWFXML xmlns:x=\"urn:x\"><ns:BEXT><ns:BWF_ORIGINATOR>Rec</ns:BWF_ORIGINATOR></ns:BEXT>"
      "<x:PROJECT>Film</x:PROJECT></x:BWFXML>");
  EXPECT_EQ(table.bext, (TextMap{{"BWF_ORIGINATOR", "Rec"}}));
  EXPECT_EQ(table.root, (TextMap{{"PROJECT", "Film"}}));
  const std::string out = table.serialize();
  EXPECT_NE(out.find("  <BEXT>\n    <BWF_ORIGINATOR>Rec</BWF_ORIGINATOR>\n  </BEXT>"), std::string::npos) << out;
  // Blocks are recognised by their local names and written without prefixes, so the output needs
  // no namespace declaration.
  EXPECT_EQ(out.find("ns:"), std::string::npos);
}

TEST(IXmlTable, ContentOfOtherToolsIsKeptAndWrittenBack) {
  const std::string xml =
      "<BWFXML>\n"
      "  <!-- written by a recorder -->\n"
      "  <?recorder v=2?>\n"
      "  <SYNC_POINT_LIST/>\n"
      "  <FILE_SET index=\"1\"/>\n"
      "  <STEINBERG>\n"
      "    <ATTR_LIST>\n"
      "      <ATTR><TYPE>string</TYPE><NAME>MediaComment</NAME><VALUE>old</VALUE></ATTR>\n"
      "      <!-- list note -->\n"
      "      <GROUP>g</GROUP>\n"
      "    </ATTR_LIST>\n"
      "    <VERSION>3</VERSION>\n"
      "  </STEINBERG>\n"
      "</BWFXML>";
  IXmlTable table = parsed(xml);
  // FILE_SET is empty but has an attribute, which a map from name to text cannot hold, so it is
  // captured whole. SYNC_POINT_LIST has none and becomes a root entry with empty text, unlike
  // empty elements in USER, which are dropped.
  EXPECT_EQ(table.raw, (std::vector<std::string>{"<!-- written by a recorder -->", "<?recorder v=2?>",
                                                 "<FILE_SET index=\"1\"/>"}));
  EXPECT_EQ(table.root, (TextMap{{"SYNC_POINT_LIST", ""}}));
  // Extra children of an ATTR are kept under its name. Other unknown content is kept apart by
  // level, inside ATTR_LIST or directly under STEINBERG, so that serialize can put each piece back
  // at the level it came from.
  EXPECT_EQ(table.steinberg_attr_extra.at("MediaComment"), std::vector<std::string>{"<TYPE>string</TYPE>"});
  EXPECT_EQ(table.steinberg_list_raw, (std::vector<std::string>{"<!-- list note -->", "<GROUP>g</GROUP>"}));
  EXPECT_EQ(table.steinberg_raw, std::vector<std::string>{"<VERSION>3</VERSION>"});

  table.merge({{"Description", "new"}});
  const std::string out = table.serialize();
  // Description fills MediaComment here; only the value changes, and the kept TYPE is written
  // before NAME.
  EXPECT_NE(out.find("      <ATTR>\n        <TYPE>string</TYPE>\n        <NAME>MediaComment</NAME>\n"
                     "        <VALUE>new</VALUE>\n      </ATTR>\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("      <!-- list note -->\n      <GROUP>g</GROUP>\n    </ATTR_LIST>\n    <VERSION>3</VERSION>\n"
                     "  </STEINBERG>\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  <SYNC_POINT_LIST></SYNC_POINT_LIST>\n"), std::string::npos) << out;

  // A second round keeps everything as it is.
  IXmlTable again = parsed(out);
  EXPECT_EQ(again, table);
  // The first rewrite may change the layout, such as the self-closing SYNC_POINT_LIST becoming a
  // pair of tags, but the second one has to reproduce the text exactly.
  EXPECT_EQ(again.serialize(), out);
}

TEST(IXmlTable, RoundTripOfAFullDocumentKeepsEveryEntryAndStampsOnce) {
  IXmlTable table;
  table.merge({{"TrackTitle", "Door \xE9\x97\xA8"}, {"Category", "DOORS"}, {"SubCategory", "WOOD"},
               {"BWOriginator", "Rec & Co"}, {"CatID", "DOORWood"}, {"Microphone", "MKH 416"}});
  IXmlTable reread = parsed(table.serialize());
  EXPECT_EQ(reread, table);
  reread.merge({{"TrackTitle", "Gate"}});
  // The stamp is a map entry, so a second merge overwrites it and cannot add another.
  EXPECT_EQ(reread.user.at("Embedder"), "Quillmar");
  EXPECT_EQ(reread.root.at("TRACK_TITLE"), "Gate");
  EXPECT_EQ(reread.root.at("CATEGORY_ID"), "DOORWood");  // untouched by the second write
  EXPECT_EQ(reread.aswg.at("originator"), "Rec & Co");
}

TEST(IXmlTable, DocumentStructureOutsideTheRoot) {
  // Elements before the root are skipped whole, even one holding a BWFXML.
  IXmlTable skipped = parsed("<X><BWFXML><A>1</A></BWFXML></X><BWFXML><P>v</P></BWFXML>");
  EXPECT_EQ(skipped.root, (TextMap{{"P", "v"}}));
  // The end of input ends the root; what follows the root is ignored.
  EXPECT_EQ(parsed("<BWFXML><PROJECT>Film</PROJECT>").root, (TextMap{{"PROJECT", "Film"}}));
  // The lone angle bracket would be a syntax error if it were read; parsing ends at the root's end
  // tag.
  EXPECT_EQ(parsed("<BWFXML><PROJECT>Film</PROJECT></BWFXML> junk <").root, (TextMap{{"PROJECT", "Film"}}));
  // A document without the root gives the empty table; so does a self-closing root.
  EXPECT_EQ(parsed("<OTHER><A>1</A></OTHER>"), IXmlTable{});
  EXPECT_EQ(parsed("<BWFXML/>"), IXmlTable{});
}

// Input that ends inside a block is an error, although input that ends with just the root open is
// accepted.
struct ParseErrorCase {
  const char* xml;
  const char* error;
};

TEST(IXmlTable, ParseErrorsNameTheStructureTheFailureLiesIn) {
  // The message names the enclosing block, not the innermost element: the mismatch on A is
  // reported for BEXT, the open NAME for ATTR. Its first words tell whether reading, capturing a
  // nested element, skipping ahead of the root or decoding text failed. Directly under the root a
  // position is given instead: the opening tag takes bytes 0 to 7, the next two characters 8 and
  // 9, so 10 is where X stands.
  const std::vector<ParseErrorCase> cases{
      ParseErrorCase{"<BWFXML><BEXT><A>x</B></BEXT></BWFXML>", "iXML parse failed inside <BEXT>: Start-end tags mismatch"},
      ParseErrorCase{"<BWFXML><USER><A>x</A>", "iXML parse failed: unexpected EOF inside <USER>"},
      ParseErrorCase{"<BWFXML><STEINBERG>", "iXML parse failed: unexpected EOF inside <STEINBERG>"},
      ParseErrorCase{"<BWFXML><STEINBERG><ATTR_LIST>", "iXML parse failed: unexpected EOF inside <ATTR_LIST>"},
      ParseErrorCase{"<BWFXML><STEINBERG><ATTR_LIST><ATTR><NAME>x",
                     "iXML parse failed: unexpected EOF inside <ATTR>"},
      ParseErrorCase{"<BWFXML><STEINBERG><ATTR_LIST><ATTR></X></ATTR></ATTR_LIST></STEINBERG></BWFXML>",
                     "iXML parse failed inside <ATTR>: Start-end tags mismatch"},
      ParseErrorCase{"<BWFXML><TRACK_LIST><TRACK>", "iXML capture failed: unexpected EOF inside <TRACK_LIST>"},
      ParseErrorCase{"<BWFXML><TRACK_LIST></X></BWFXML>", "iXML capture failed: Start-end tags mismatch"},
      ParseErrorCase{"<BWFXML></X>", "iXML parse failed at position 10: Start-end tags mismatch"},
      ParseErrorCase{"<X></Y><BWFXML/>", "iXML skip failed: Start-end tags mismatch"},
      ParseErrorCase{"<BWFXML><BEXT><A>Tom & Jerry</A></BEXT></BWFXML>",
                     "iXML text decode failed: unterminated reference at '&'"},
      ParseErrorCase{"<BWFXML><USER><A>&nbsp;</A></USER></BWFXML>",
                     "iXML text decode failed: unrecognized entity reference &nbsp;"},
      ParseErrorCase{"<BWFXML><USER><A>\xFF</A></USER></BWFXML>", "iXML text decode failed: invalid UTF-8"}};
  for (const auto& c : cases) {
    auto table = IXmlTable::parse(c.xml);
    ASSERT_FALSE(table.has_value()) << c.xml;
    EXPECT_EQ(table.error(), c.error) << c.xml;
  }
}

TEST(IXmlTable, ModuleFunctions) {
  EXPECT_EQ(local_name("ns:BEXT"), "BEXT");
  // Only the part up to the first colon is cut.
  EXPECT_EQ(local_name("a:b:c"), "b:c");
  EXPECT_EQ(local_name("BEXT"), "BEXT");
  // A name with invalid UTF-8 gets the replacement character EF BF BD for the bad byte, whereas
  // invalid text content makes the parse fail.
  EXPECT_EQ(local_name("A\xFF"), "A\xEF\xBF\xBD");
  std::string out;
  // The second argument is the nesting depth at two spaces per level, so 2 gives four spaces.
  write_flat_element(out, 2, "K", "a<b");
  EXPECT_EQ(out, "    <K>a&lt;b</K>\n");
}

}  // namespace
}  // namespace quillmar::metadata_writer::ixml
