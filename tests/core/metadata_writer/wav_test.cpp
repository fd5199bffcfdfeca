#include "core/metadata_writer/wav.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <span>

#include "core/base/file_handle.h"
#include "core/metadata_writer/id3.h"
#include "core/metadata_writer/ixml.h"
#include "tests/core/metadata_writer/wav_support.h"
#include "tests/support/test_env.h"

namespace quillmar::metadata_writer::wav {
namespace {

using namespace wav_test;
using quillmar::testing::read_file;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

std::string pattern(std::size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 17 + 7) & 0xFF);
  return out;
}

std::string bext_body(std::string_view description, std::string_view originator, std::string_view reference,
                      std::string_view history = {}) {
  std::string body = padded(description, 256) + padded(originator, 32) + padded(reference, 32);
  body += padded("2024-01-02", 10) + padded("03:04:05", 8) + le64(48000) + le16(1);
  body.resize(602, '\0');
  body += history;
  return body;
}

std::string info_list(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string body = "INFO";
  for (const auto& [id, text] : items) body += chunk(id, text);
  return body;
}

std::uint64_t padded_size(std::size_t size) { return size + (size & 1); }

ixml::IXmlTable ixml_of(const Chunk* chunk) {
  EXPECT_NE(chunk, nullptr);
  if (chunk == nullptr) return {};
  auto table = ixml::IXmlTable::parse(chunk->body);
  EXPECT_TRUE(table) << (table ? "" : table.error());
  return table ? *table : ixml::IXmlTable{};
}

// The frames of an ID3 chunk, by id: the text after the encoding byte.
std::map<std::string, std::string> id3_texts(const Chunk* chunk) {
  std::map<std::string, std::string> texts;
  EXPECT_NE(chunk, nullptr);
  if (chunk == nullptr) return texts;
  auto frames = id3::parse_tag_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(chunk->body.data()), chunk->body.size()));
  EXPECT_TRUE(frames);
  if (!frames) return texts;
  for (const auto& frame : *frames) {
    std::string data(frame.data.begin(), frame.data.end());
    texts[std::string(frame.id_view())] += data.empty() ? data : data.substr(1);
  }
  return texts;
}

Result<void> write(const fs::path& path, const FieldMap& fields, MetadataFormat format = MetadataFormat::Wav,
                   const Artwork& artwork = std::nullopt) {
  return write_with_artwork(path, fields, format, artwork, no_clone_ops());
}

// ---------------------------------------------------------------------------------------
// Builders

TEST(WavBuildBext, SlotsAndCuts) {
  const std::string e_acute = "\xc3\xa9";
  struct Case {
    const char* name;
    FieldMap fields;
    std::string description, originator, reference;
  };
  const Case cases[] = {
      {"description wins over BWDescription", {{"Description", "A"}, {"BWDescription", "B"}}, "A", "", ""},
      {"BWDescription alone", {{"BWDescription", "B"}}, "B", "", ""},
      {"300 bytes cut to 256", {{"Description", std::string(300, 'd')}}, std::string(256, 'd'), "", ""},
      // A two-byte character across the cut is dropped whole.
      {"cut on a character boundary", {{"Description", std::string(255, 'd') + e_acute}}, std::string(255, 'd'), "", ""},
      {"originator to 32 bytes", {{"BWOriginator", std::string(100, 'o')}}, "", std::string(32, 'o'), ""},
      {"reference", {{"BWOriginatorRef", "REF-1"}}, "", "", "REF-1"},
  };
  for (const auto& c : cases) {
    auto body = build_bext(&c.fields, std::nullopt);
    ASSERT_TRUE(body) << c.name;
    ASSERT_EQ(body->size(), 602u) << c.name;
    EXPECT_EQ(field_text(*body, 0, 256), c.description) << c.name;
    EXPECT_EQ(field_text(*body, 256, 32), c.originator) << c.name;
    EXPECT_EQ(field_text(*body, 288, 32), c.reference) << c.name;
    EXPECT_EQ(body->substr(320), std::string(282, '\0')) << c.name;  // version 0, no history
  }
}

TEST(WavBuildBext, KeepsTheRestOfTheOldBodyAndExtendsShortOnes) {
  std::string old = bext_body("old description that is long", "orig", "ref", "A=PCM\r\n");
  FieldMap fields{{"Description", "new"}};
  auto body = build_bext(&fields, old);
  ASSERT_TRUE(body);
  EXPECT_EQ(field_text(*body, 0, 256), "new");
  EXPECT_EQ(body->substr(3, 253), std::string(253, '\0'));
  EXPECT_EQ(body->substr(256), old.substr(256));

  std::string short_body = pattern(400);
  auto extended = build_bext(nullptr, short_body);
  ASSERT_TRUE(extended);
  EXPECT_EQ(*extended, short_body + std::string(202, '\0'));

  FieldMap unrelated{{"TrackTitle", "x"}};
  EXPECT_FALSE(build_bext(&unrelated, std::nullopt));
}

TEST(WavBuildList, ReplacesFirstItemInPlaceAndAppendsInTableOrder) {
  std::string old = info_list({{"INAM", std::string("old\0", 4)}, {"ISFT", std::string("Tool\0", 5)},
                               {"INAM", std::string("second\0", 7)}});
  FieldMap fields{{"TrackTitle", "Rain"}, {"Category", "WEATHER"}, {"Description", "wet"}, {"FXName", "no info id"}};
  auto body = build_list(&fields, old);
  ASSERT_TRUE(body && *body);
  EXPECT_EQ(info_items(**body), (std::vector<std::pair<std::string, std::string>>{
                                    {"INAM", std::string("Rain\0", 5)},
                                    {"ISFT", std::string("Tool\0", 5)},
                                    {"INAM", std::string("second\0", 7)},
                                    {"ICMT", std::string("wet\0", 4)},
                                    {"IGNR", std::string("WEATHER\0", 8)},
                                }));
  // Odd item sizes keep their pad byte.
  EXPECT_EQ((*body)->substr(4, 14), std::string("INAM\x05\0\0\0Rain\0\0", 14));
}

TEST(WavBuildList, NothingWithoutValuesOrOldBody) {
  FieldMap none{{"FXName", "x"}};
  auto body = build_list(&none, std::nullopt);
  ASSERT_TRUE(body);
  EXPECT_FALSE(*body);
  auto kept = build_list(&none, info_list({{"ISFT", "a"}}));
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, info_list({{"ISFT", "a"}}));
}

TEST(WavBuildList, MalformedListsAreRefused) {
  FieldMap fields{{"TrackTitle", "Rain"}};
  const std::pair<const char*, std::string> cases[] = {
      {"item past the end", "INFO" + chunk_raw("INAM", 50, "short")},
      {"odd item without pad at the end", "INFO" + chunk_raw("INAM", 3, "abc")},
      {"non-zero pad", "INFO" + chunk_raw("INAM", 3, "abcX") + chunk("ISFT", "ab")},
      {"trailing bytes", "INFO" + chunk("ISFT", "ab") + "xy"},
  };
  for (const auto& [name, old] : cases) {
    EXPECT_FALSE(build_list(&fields, old)) << name;
  }
  // Zero bytes after the last item are padding and go.
  auto body = build_list(&fields, "INFO" + chunk("ISFT", "ab") + std::string(3, '\0'));
  ASSERT_TRUE(body && *body);
  EXPECT_EQ(**body, "INFO" + chunk("ISFT", "ab") + chunk("INAM", std::string("Rain\0", 5)));
}

TEST(WavBuildIxml, NothingWithoutIxmlFieldsAndOldBody) {
  FieldMap not_schema{{"Rating", "5"}};  // every schema field has an iXML place
  auto none = build_ixml(not_schema, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  FieldMap fields{{"TrackTitle", "Rain"}};
  auto made = build_ixml(fields, std::nullopt);
  ASSERT_TRUE(made && *made);
  EXPECT_NE((*made)->find("<TRACK_TITLE>Rain</TRACK_TITLE>"), std::string::npos);
  EXPECT_NE((*made)->find("<Embedder>Quillmar</Embedder>"), std::string::npos);
}

TEST(WavBuildIxml, OldBodyTrailingZerosDroppedAndNonUtf8Refused) {
  FieldMap fields{{"TrackTitle", "Rain"}};
  auto merged = build_ixml(fields, std::string("<BWFXML><PROJECT>Film</PROJECT></BWFXML>\0\0", 42));
  ASSERT_TRUE(merged && *merged);
  EXPECT_NE((*merged)->find("<PROJECT>Film</PROJECT>"), std::string::npos);
  auto refused = build_ixml(fields, std::string("<BWFXML><NOTE>caf\xe9</NOTE></BWFXML>"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "iXML chunk is not valid UTF-8; refusing to rewrite it");
  EXPECT_FALSE(build_ixml(fields, std::string("<BWFXML><A></B></BWFXML>")));
}

TEST(WavNeedsId3, ArtworkOrAFieldWithAFrame) {
  const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF};
  EXPECT_TRUE(needs_id3({}, Artwork(std::span<const std::uint8_t>(jpeg))));
  EXPECT_TRUE(needs_id3({{"TrackTitle", "x"}}, std::nullopt));
  EXPECT_TRUE(needs_id3({{"CatID", "x"}}, std::nullopt));  // a TXXX field
  EXPECT_FALSE(needs_id3({{"FXName", "x"}, {"BWOriginator", "y"}}, std::nullopt));
  EXPECT_FALSE(needs_id3({{"TrackTitle", ""}}, std::nullopt));
}

// ---------------------------------------------------------------------------------------
// Whole writes

TEST(WavWrite, NewChunksGoBeforeDataInOrder) {
  TempDir dir;
  fs::path path = dir.path() / "a.wav";
  const std::string audio = pattern(1000);
  const std::string after = chunk("zzzz", "after the audio");
  write_file(path, riff_wave(fmt16() + chunk("data", audio) + after));

  ASSERT_TRUE(write(path, {{"Description", "Slam"}, {"TrackTitle", "Door"}, {"Artist", "Jo"}}));

  auto chunks = walk_chunks(path);
  EXPECT_EQ(chunk_ids(chunks), (std::vector<std::string>{"fmt ", "bext", "LIST", "iXML", "id3 ", "data", "zzzz"}));
  EXPECT_EQ(find_chunk(chunks, "data")->body, audio);
  EXPECT_EQ(find_chunk(chunks, "zzzz")->body, "after the audio");
  EXPECT_EQ(field_text(find_chunk(chunks, "bext")->body, 0, 256), "Slam");
  EXPECT_EQ(info_items(find_chunk(chunks, "LIST")->body),
            (std::vector<std::pair<std::string, std::string>>{{"ICMT", std::string("Slam\0", 5)},
                                                              {"INAM", std::string("Door\0", 5)},
                                                              {"IART", std::string("Jo\0", 3)}}));
  auto table = ixml_of(find_chunk(chunks, "iXML"));
  EXPECT_EQ(table.root["TRACK_TITLE"], "Door");
  EXPECT_EQ(table.user["Embedder"], "Quillmar");
  auto frames = id3_texts(find_chunk(chunks, "id3 "));
  EXPECT_EQ(frames["TIT2"], "Door");
  EXPECT_EQ(frames["TPE1"], "Jo");
  std::string file = read_file(path);
  EXPECT_EQ(get_le32(file, 4), file.size() - 8);
}

TEST(WavWrite, OwnedChunksReplacedInPlaceEverythingElseByteForByte) {
  TempDir dir;
  fs::path path = dir.path() / "bwf.wav";
  const std::string old_bext = bext_body("Old desc", "OldOrig", "OldRef", "A=PCM,F=48000\r\n");
  const std::string old_ixml =
      "<?xml version=\"1.0\"?><BWFXML><PROJECT>Film</PROJECT><TRACK_LIST><TRACK><NAME>A</NAME></TRACK>"
      "</TRACK_LIST><USER><OLDKEY>x</OLDKEY></USER></BWFXML>";
  const std::string old_id3 = id3_tag(4, id3_text_frame(4, "TIT2", "Old") +
                                             id3_frame(4, "TXXX", std::string("\x03MYTOOL\0v1", 10)));
  const std::string chunks_in =
      fmt16() + chunk("bext", old_bext) + chunk("cart", pattern(101, 2)) +
      chunk("LIST", info_list({{"INAM", std::string("Old title\0", 10)}, {"ISFT", std::string("Tool\0", 5)},
                               {"IART", std::string("Old artist\0", 11)}})) +
      chunk("LIST", "adtl" + chunk("labl", le32(1) + "cue label")) + chunk("iXML", old_ixml) +
      chunk("id3 ", old_id3) + chunk("zzzz", "odd") + chunk("data", pattern(2000, 3)) +
      chunk("smpl", pattern(36, 4)) + chunk("cue ", le32(0));
  write_file(path, riff_wave(chunks_in));
  const auto before = walk_chunks(path);

  ASSERT_TRUE(write(path, {{"Description", "New desc"}, {"TrackTitle", "New title"}, {"Category", "DOORS"}}));

  const auto after = walk_chunks(path);
  ASSERT_EQ(chunk_ids(after), chunk_ids(before));
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::string& id = before[i].id;
    bool owned = id == "bext" || id == "iXML" || id == "id3 " ||
                 (id == "LIST" && before[i].body.starts_with("INFO"));
    if (!owned) {
      EXPECT_EQ(after[i].body, before[i].body) << id;
    }
  }
  const std::string& bext = after[1].body;
  EXPECT_EQ(field_text(bext, 0, 256), "New desc");
  EXPECT_EQ(bext.substr(256), old_bext.substr(256));  // originator, dates, version, history kept
  EXPECT_EQ(info_items(after[3].body), (std::vector<std::pair<std::string, std::string>>{
                                           {"INAM", std::string("New title\0", 10)},
                                           {"ISFT", std::string("Tool\0", 5)},
                                           {"IART", std::string("Old artist\0", 11)},
                                           {"ICMT", std::string("New desc\0", 9)},
                                           {"IGNR", std::string("DOORS\0", 6)},
                                       }));
  auto table = ixml_of(&after[5]);
  EXPECT_EQ(table.root["TRACK_TITLE"], "New title");
  EXPECT_EQ(table.root["PROJECT"], "Film");
  EXPECT_EQ(table.user["OLDKEY"], "x");
  ASSERT_EQ(table.raw.size(), 1u);
  EXPECT_TRUE(table.raw[0].starts_with("<TRACK_LIST>"));
  auto frames = id3_texts(&after[6]);
  EXPECT_EQ(frames["TIT2"], "New title");
  EXPECT_EQ(frames["TIT3"], "New desc");
  EXPECT_EQ(frames["TCON"], "DOORS");
  EXPECT_EQ(frames["TXXX"].substr(0, 9), std::string("MYTOOL\0v1", 9));

  auto probed = probe_fields(path);
  EXPECT_EQ(probed["TrackTitle"], "New title");
  EXPECT_EQ(probed["BWDescription"], "New desc");
  EXPECT_EQ(probed["BWOriginator"], "OldOrig");
  EXPECT_EQ(probed["Category"], "DOORS");
  EXPECT_EQ(probed["Software"], "Tool");
  EXPECT_EQ(probed["Artist"], "Old artist");
}

TEST(WavWrite, UppercaseId3AndLowercaseIxmlKeepTheirSpelling) {
  TempDir dir;
  fs::path path = dir.path() / "a.wav";
  write_file(path, riff_wave(fmt16() + chunk("ixml", "<BWFXML/>") + chunk("ID3 ", id3_tag(3, "")) +
                             chunk("data", pattern(10))));
  ASSERT_TRUE(write(path, {{"TrackTitle", "T"}}));
  auto chunks = walk_chunks(path);
  EXPECT_EQ(chunk_ids(chunks), (std::vector<std::string>{"fmt ", "ixml", "ID3 ", "LIST", "data"}));
  EXPECT_EQ(id3_texts(find_chunk(chunks, "ID3 "))["TIT2"], "T");
}

TEST(WavWrite, TwoBextChunksAreBothReplaced) {
  TempDir dir;
  fs::path path = dir.path() / "a.wav";
  write_file(path, riff_wave(fmt16() + chunk("bext", bext_body("one", "", "")) +
                             chunk("bext", bext_body("two", "", "")) + chunk("data", pattern(10))));
  ASSERT_TRUE(write(path, {{"BWDescription", "both"}}));
  auto chunks = walk_chunks(path);
  ASSERT_EQ(chunk_ids(chunks), (std::vector<std::string>{"fmt ", "bext", "bext", "iXML", "data"}));
  EXPECT_EQ(field_text(chunks[1].body, 0, 256), "both");
  EXPECT_EQ(field_text(chunks[2].body, 0, 256), "both");
}

TEST(WavWrite, ArtworkAloneAddsAnId3ChunkWithTheCover) {
  TempDir dir;
  fs::path path = dir.path() / "a.wav";
  write_file(path, riff_wave(fmt16() + chunk("data", pattern(10))));
  const std::uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
  ASSERT_TRUE(write_with_artwork(path, {}, MetadataFormat::Wav, Artwork(std::span<const std::uint8_t>(png)),
                                 no_clone_ops()));
  auto chunks = walk_chunks(path);
  EXPECT_EQ(chunk_ids(chunks), (std::vector<std::string>{"fmt ", "id3 ", "data"}));
  EXPECT_NE(find_chunk(chunks, "id3 ")->body.find("image/png"), std::string::npos);
}

TEST(WavWrite, OtherListTypeIsCopiedAndANewInfoListAdded) {
  TempDir dir;
  fs::path path = dir.path() / "a.wav";
  const std::string adtl = "adtl" + chunk("labl", le32(1) + "x");
  write_file(path, riff_wave(fmt16() + chunk("LIST", adtl) + chunk("data", pattern(8))));
  ASSERT_TRUE(write(path, {{"Artist", "Jo"}}));
  auto chunks = walk_chunks(path);
  EXPECT_EQ(chunk_ids(chunks), (std::vector<std::string>{"fmt ", "LIST", "LIST", "iXML", "id3 ", "data"}));
  EXPECT_EQ(chunks[1].body, adtl);
  EXPECT_EQ(info_items(chunks[2].body), (std::vector<std::pair<std::string, std::string>>{{"IART", std::string("Jo\0", 3)}}));
}

TEST(WavWrite, SixteenByteFileGetsTheChunksAfterItsHeader) {
  TempDir dir;
  fs::path path = dir.path() / "a.wav";
  write_file(path, riff_wave(std::string(4, '\0')));
  ASSERT_TRUE(write(path, {{"FXName", "x"}}));
  auto chunks = walk_chunks(path);
  EXPECT_EQ(chunk_ids(chunks), std::vector<std::string>{"iXML"});
  EXPECT_EQ(fs::file_size(path), 12 + 8 + padded_size(chunks[0].body.size()));
}

TEST(WavWrite, OddLastChunkWithoutPadGetsItsPad) {
  TempDir dir;
  fs::path path = dir.path() / "a.wav";
  write_file(path, riff_wave(fmt16() + chunk_raw("data", 5, "abcde")));
  ASSERT_TRUE(write(path, {{"FXName", "x"}}));
  std::string file = read_file(path);
  EXPECT_TRUE(file.ends_with(chunk("data", "abcde")));
  EXPECT_EQ(get_le32(file, 4), file.size() - 8);
}

TEST(WavWrite, MalformedFilesAreRefusedAndLeftUnchanged) {
  const std::string data = chunk("data", pattern(16));
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
    MetadataFormat format = MetadataFormat::Wav;
  };
  const Case cases[] = {
      {"too small", std::string("RIFF\0\0\0\0WAV", 11), "file too small to be a valid WAV/RF64"},
      {"not WAVE", riff_wave(data).replace(8, 4, "AVI "), "not a RIFF/RF64 WAVE file"},
      {"truncated recording", riff_wave(fmt16() + chunk_raw("data", 5000, pattern(100))),
       "chunk data extends past end of file"},
      {"bad INFO list", riff_wave(fmt16() + chunk("LIST", "INFO" + chunk_raw("INAM", 90, "x")) + data),
       "malformed LIST INFO item INAM"},
      {"iXML not UTF-8", riff_wave(fmt16() + chunk("iXML", "<BWFXML>\xff</BWFXML>") + data),
       "iXML chunk is not valid UTF-8; refusing to rewrite it"},
      {"bext over the limit", riff_wave(fmt16() + chunk("bext", std::string(1'048'577, 'b')) + data),
       "WAV metadata chunk too large: bext"},
      {"truncated chunk header", riff_wave(fmt16() + data + "LI"), "truncated chunk header at end of file"},
      {"non-zero pad", riff_wave(fmt16() + chunk_raw("zzzz", 1, "a") + "X" + data),
       "malformed WAV chunk padding after zzzz"},
      {"ds64 too small", rf64_wave(chunk("ds64", std::string(20, '\0')) + data), "ds64 chunk too small",
       MetadataFormat::Rf64},
      {"ds64 table truncated", rf64_wave(chunk("ds64", ds64_data(0, 16, 4).replace(24, 4, le32(2))) + data),
       "ds64 table truncated", MetadataFormat::Rf64},
      {"RF64 size without ds64", rf64_wave(fmt16() + chunk_raw("data", 0xFFFFFFFFu, pattern(16))),
       "RF64 chunk data has no size in ds64", MetadataFormat::Rf64},
      {"header and format disagree", rf64_wave(fmt16() + data), "WAV header does not match the detected format"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path path = dir.path() / "a.wav";
    write_file(path, c.bytes);
    auto result = write(path, {{"TrackTitle", "T"}}, c.format);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(read_file(path), c.bytes) << c.name;
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"a.wav"}) << c.name;
  }
  TempDir dir;
  auto missing = write(dir.path() / "missing.wav", {{"TrackTitle", "T"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "failed to open WAV: 找不到该文件或文件夹。");
}

TEST(WavWrite, NewChunkOverTheReaderLimitIsRefused) {
  TempDir dir;
  fs::path path = dir.path() / "a.wav";
  const std::string bytes = riff_wave(fmt16() + chunk("data", pattern(16)));
  write_file(path, bytes);
  auto result = write(path, {{"BWOriginatorRef", std::string(1'100'000, 'r')}});  // no length cap
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("new LIST chunk of ")) << result.error();
  EXPECT_EQ(read_file(path), bytes);
}

TEST(WavWrite, FailedReplacementLeavesTheFileAndNoTemporaryFile) {
  TempDir dir;
  fs::path path = dir.path() / "a.wav";
  const std::string bytes = riff_wave(fmt16() + chunk("data", pattern(16)));
  write_file(path, bytes);
  auto ops = no_clone_ops();
  ops.rename = [](const fs::path&, const fs::path&) { return Result<void>(err("injected")); };
  auto result = write_with_artwork(path, {{"TrackTitle", "T"}}, MetadataFormat::Wav, std::nullopt, ops);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to replace target file: injected");
  EXPECT_EQ(read_file(path), bytes);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"a.wav"});
}

TEST(WavWrite, WriteOutputReportsAFailedWrite) {
  TempDir dir;
  fs::path path = dir.path() / "a.wav";
  write_file(path, riff_wave(fmt16() + chunk("data", pattern(16))));
  auto plan = plan_write(path, {{"TrackTitle", "T"}}, MetadataFormat::Wav, std::nullopt);
  ASSERT_TRUE(plan);
  UniqueFd read_only(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  auto result = write_output(path, read_only.get(), *plan);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to flush WAV: Bad file descriptor");
}

TEST(WavWrite, WithoutCloneSupportLogsOnceThenRewrites) {
  ScopedHome home;
  TempDir dir;
  fs::path path = dir.path() / "a.wav";
  // Every metadata chunk exists and fits: the clone route is tried first.
  write_file(path, riff_wave(fmt16() + chunk("bext", bext_body("old", "", "")) + chunk("iXML", std::string(4000, ' ')) +
                             chunk("data", pattern(16))));
  int clones = 0;
  ::testing::internal::CaptureStderr();
  auto result = write_with_artwork(path, {{"BWDescription", "new"}, {"BWOriginator", "me"}}, MetadataFormat::Wav,
                                   std::nullopt, no_clone_ops(&clones));
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result);
  EXPECT_EQ(clones, 1);
  EXPECT_EQ(log, "[Quillmar][metadata-write] clonefile unavailable; using full rewrite: Operation not supported\n");
  auto chunks = walk_chunks(path);
  EXPECT_EQ(chunk_ids(chunks), (std::vector<std::string>{"fmt ", "bext", "iXML", "data"}));
  EXPECT_EQ(field_text(chunks[1].body, 0, 256), "new");
}

// ---------------------------------------------------------------------------------------
// RF64 and the 4 GiB limit (sparse files: gigabytes declared, kilobytes on disk)

constexpr std::uint64_t FIVE_GIB = 5ULL << 30;

std::uint64_t disk_bytes(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

void pwrite_at(const fs::path& path, std::uint64_t offset, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

TEST(WavRf64, SparseFileOverFourGibStaysRf64WithConsistentDs64) {
  TempDir dir;
  fs::path path = dir.path() / "long.wav";
  const std::uint64_t data_size = FIVE_GIB + 4;
  const std::uint64_t samples = data_size / 4;
  const std::string tail = chunk("smpl", pattern(36, 9));
  const std::string head_chunks = chunk("ds64", ds64_data(0, data_size, samples)) + fmt16();
  const std::uint64_t data_body = 12 + head_chunks.size() + 8;
  const std::uint64_t total = data_body + data_size + tail.size();
  std::string head = rf64_wave(head_chunks) + chunk_raw("data", 0xFFFFFFFFu);
  head.replace(12 + 8, 8, le64(total - 8));  // the ds64 RIFF size
  write_file(path, head);
  const std::string audio_head = pattern(4096, 5), audio_tail = pattern(4096, 6);
  pwrite_at(path, data_body, audio_head);
  pwrite_at(path, data_body + data_size - audio_tail.size(), audio_tail);
  pwrite_at(path, data_body + data_size, tail);
  ASSERT_EQ(fs::file_size(path), total);

  ASSERT_TRUE(write(path, {{"Description", "Long"}, {"TrackTitle", "Wind"}}, MetadataFormat::Rf64));

  const std::uint64_t new_size = fs::file_size(path);
  EXPECT_LT(disk_bytes(path), 16u << 20);
  std::string header = read_range(path, 0, 12);
  EXPECT_EQ(header, std::string("RF64\xff\xff\xff\xffWAVE"));
  auto chunks = walk_chunks(path);
  ASSERT_EQ(chunk_ids(chunks), (std::vector<std::string>{"ds64", "fmt ", "bext", "LIST", "iXML", "id3 ", "data", "smpl"}));
  const std::string& ds64 = chunks[0].body;
  ASSERT_EQ(ds64.size(), 28u);
  EXPECT_EQ(get_le64(ds64, 0), new_size - 8);
  EXPECT_EQ(get_le64(ds64, 8), data_size);
  EXPECT_EQ(get_le64(ds64, 16), samples);
  const Chunk& data = chunks[6];
  EXPECT_EQ(data.size32, 0xFFFFFFFFu);
  EXPECT_EQ(data.size, data_size);
  const std::uint64_t body = data.header_offset + 8;
  EXPECT_EQ(read_range(path, body, audio_head.size()), audio_head);
  EXPECT_EQ(read_range(path, body + data_size - audio_tail.size(), audio_tail.size()), audio_tail);
  EXPECT_EQ(read_range(path, body + data_size / 2, 64), std::string(64, '\0'));
  EXPECT_EQ(chunks[7].body, pattern(36, 9));
  EXPECT_EQ(field_text(chunks[2].body, 0, 256), "Long");
  // The reader checks the ds64 RIFF size against the file and the sample count against the data.
  auto probed = probe_fields(path);
  EXPECT_EQ(probed["AudioFiletype"], "RF64");
  EXPECT_EQ(probed["TotalFrames"], std::to_string(samples));
  EXPECT_EQ(probed["TrackTitle"], "Wind");
}

TEST(WavRf64, TableSizesAndSmallChunksKept) {
  TempDir dir;
  fs::path path = dir.path() / "a.wav";
  const std::string junk = pattern(40, 3);
  const std::string chunks_in = chunk("ds64", ds64_data(0, 16, 4, {{"junk", 40}}) + "xx") + fmt16() +
                                chunk_raw("junk", 0xFFFFFFFFu, junk) + chunk_raw("data", 0xFFFFFFFFu, pattern(16)) +
                                chunk("cue ", le32(0));
  write_file(path, rf64_wave(chunks_in));

  ASSERT_TRUE(write(path, {{"FXName", "x"}}, MetadataFormat::Rf64));

  auto chunks = walk_chunks(path);
  ASSERT_EQ(chunk_ids(chunks), (std::vector<std::string>{"ds64", "fmt ", "junk", "iXML", "data", "cue "}));
  // The regenerated ds64 drops the old body's spare bytes and counts itself correctly.
  EXPECT_EQ(chunks[0].body, ds64_data(fs::file_size(path) - 8, 16, 4, {{"junk", 40}}));
  EXPECT_EQ(chunks[2].body, junk);
  EXPECT_EQ(chunks[4].body, pattern(16));
  EXPECT_EQ(chunks[4].size32, 16u);
  EXPECT_EQ(probe_fields(path)["FXName"], "x");
}

TEST(WavRiff, WriteThatWouldReachFourGibIsRefusedAndFileUntouched) {
  TempDir dir;
  fs::path path = dir.path() / "big.wav";
  const std::uint64_t total = 4'294'967'000ULL;
  const std::uint64_t data_size = total - 12 - 24 - 8;
  write_file(path, riff_wave(fmt16()).replace(4, 4, le32(static_cast<std::uint32_t>(total - 8))) +
                       chunk_raw("data", static_cast<std::uint32_t>(data_size)));
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(total)), 0);
  const atomic::SourceStamp before = atomic::stamp_of(path).value();
  int clones = 0;

  auto result = write_with_artwork(path, {{"Description", std::string(600, 'd')}, {"TrackTitle", "Big"}},
                                   MetadataFormat::Wav, std::nullopt, fake_clone_ops(&clones));

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), RIFF_4GIB_ERROR);
  EXPECT_EQ(clones, 0);
  EXPECT_EQ(atomic::stamp_of(path).value(), before);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"big.wav"});
}

// ---------------------------------------------------------------------------------------
// Real audio made by ffmpeg; ffmpeg and ffprobe read the results back.

TEST(WavRealAudio, PcmExtensibleAndRf64KeepAudioAndShowTheNewTags) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  struct Case {
    const char* name;
    std::vector<std::string> codec_args;
    MetadataFormat format;
  };
  const Case cases[] = {
      {"pcm16 mono", {"-ac", "1", "-c:a", "pcm_s16le"}, MetadataFormat::Wav},
      {"pcm24 stereo extensible", {"-ac", "2", "-c:a", "pcm_s24le"}, MetadataFormat::Wav},
      {"rf64", {"-ac", "2", "-c:a", "pcm_s16le", "-rf64", "always"}, MetadataFormat::Rf64},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path path = dir.path() / "tone.wav";
    std::vector<std::string> args = {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.2"};
    args.insert(args.end(), c.codec_args.begin(), c.codec_args.end());
    args.push_back(path.string());
    auto made = run_tool("ffmpeg", args);
    ASSERT_TRUE(made && made->exit_code == 0) << c.name;
    auto md5_before = decoded_audio_md5(path);
    ASSERT_TRUE(md5_before) << c.name;

    ASSERT_TRUE(write(path, {{"TrackTitle", "Tone"}, {"Description", "A4 sine"}, {"Artist", "Lab"},
                             {"BWOriginator", "QA desk"}},
                      c.format))
        << c.name;

    EXPECT_EQ(decoded_audio_md5(path), md5_before) << c.name;
    EXPECT_EQ(ffprobe_tag(path, "title"), "Tone") << c.name;
    EXPECT_EQ(ffprobe_tag(path, "artist"), "Lab") << c.name;
    EXPECT_EQ(ffprobe_tag(path, "comment"), "A4 sine") << c.name;
    EXPECT_EQ(ffprobe_tag(path, "encoded_by"), "QA desk") << c.name;  // the bext originator
    auto chunks = walk_chunks(path);
    auto info = info_items(find_chunk(chunks, "LIST")->body);
    EXPECT_EQ(info.front().first, "ISFT") << c.name;  // ffmpeg's own item kept first
  }
}

}  // namespace
}  // namespace quillmar::metadata_writer::wav
