#include "core/metadata_writer/clone_patch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <span>

#include <fmt/format.h>

#include "core/base/file_handle.h"
#include "core/metadata_writer/id3.h"
#include "core/metadata_writer/ixml.h"
#include "core/metadata_writer/wav.h"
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
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 97 + seed * 31 + 3) & 0xFF);
  return out;
}

PlannedChunk copy(std::string id, std::uint64_t header_offset, std::uint64_t size) {
  return {ChunkKind::Copy, std::move(id), header_offset, header_offset + 8, size, {}};
}
PlannedChunk replace(std::string id, std::uint64_t header_offset, std::uint64_t old_size, std::string body) {
  return {ChunkKind::Replace, std::move(id), header_offset, header_offset + 8, old_size, std::move(body)};
}

// ---------------------------------------------------------------------------------------
// Eligibility and patch bytes

TEST(ClonePatchPlan, SlotsPaddedByKind) {
  WritePlan plan;
  plan.chunks = {copy("fmt ", 12, 16), replace("bext", 36, 610, std::string(602, 'b')),
                 replace("iXML", 654, 40, "<BWFXML/>"), replace("ixml", 702, 12, "<BWFXML/>"),
                 copy("data", 722, 100)};
  auto update = plan_clone_update(plan, {});
  ASSERT_TRUE(update);
  EXPECT_FALSE(update->rewrite_tail);
  EXPECT_EQ(update->patches, (std::vector<InPlacePatch>{{44, std::string(602, 'b') + std::string(8, '\0')},
                                                        {662, "<BWFXML/>" + std::string(31, ' ')},
                                                        {710, "<BWFXML/>   "}}));
  EXPECT_EQ(clone_patch_bytes(plan, *update), 610u + 40 + 12);
}

TEST(ClonePatchPlan, ShorterInfoListGapGoesIntoTheLastWrittenItem) {
  const FieldMap fields{{"Artist", std::string(83, 'b')}};
  const std::string old_list = "INFO" + chunk("IART", std::string(87, 'a') + '\0');  // 100 bytes
  ASSERT_EQ(old_list.size(), 100u);
  auto list = build_list(&fields, old_list);
  ASSERT_TRUE(list && *list);
  ASSERT_EQ((*list)->size(), 96u);

  WritePlan plan;
  plan.chunks = {replace("LIST", 12, 100, **list), copy("data", 120, 4)};
  auto update = plan_clone_update(plan, fields);
  ASSERT_TRUE(update);
  ASSERT_EQ(update->patches.size(), 1u);
  EXPECT_EQ(update->patches[0].bytes, "INFO" + chunk("IART", std::string(83, 'b') + std::string(5, '\0')));

  // An odd gap cannot be absorbed without moving the pad byte.
  plan.chunks[0].size = 101;
  EXPECT_FALSE(plan_clone_update(plan, fields));
  // Without a written INFO item there is nowhere to put the gap.
  plan.chunks[0].size = 100;
  EXPECT_FALSE(plan_clone_update(plan, {{"FXName", "x"}}));
}

TEST(ClonePatchPlan, GapSkipsItemsThisWriteDidNotSet) {
  const FieldMap fields{{"Artist", "Jo"}};
  const std::string body = "INFO" + chunk("IART", std::string("Jo\0", 3)) + chunk("ISFT", "Tool");
  WritePlan plan;
  plan.chunks = {replace("LIST", 12, body.size() + 6, body)};
  auto update = plan_clone_update(plan, fields);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->patches[0].bytes,
            "INFO" + chunk("IART", std::string("Jo\0", 3) + std::string(6, '\0')) + chunk("ISFT", "Tool"));
}

TEST(ClonePatchPlan, NotApplicableCases) {
  struct Case {
    const char* name;
    WritePlan plan;
  };
  auto base = [](std::vector<PlannedChunk> chunks, bool rf64 = false) {
    WritePlan plan;
    plan.chunks = std::move(chunks);
    plan.rf64 = rf64;
    return plan;
  };
  PlannedChunk new_list{ChunkKind::New, "LIST", 0, 0, 0, "INFO"};
  const Case cases[] = {
      {"RF64", base({replace("bext", 12, 602, std::string(602, 'b'))}, true)},
      {"a New chunk", base({replace("bext", 12, 602, std::string(602, 'b')), new_list, copy("data", 622, 4)})},
      {"iXML grew before data", base({replace("iXML", 12, 10, std::string(11, 'x')), copy("data", 30, 4)})},
      {"bext of 400 bytes extended to 602", base({replace("bext", 12, 400, std::string(602, 'b')), copy("data", 420, 4)})},
      {"only copies", base({copy("fmt ", 12, 16), copy("data", 36, 4)})},
      {"data inside the tail", base({copy("data", 12, 4), replace("iXML", 24, 4, "<BWFXML/>"), copy("data", 42, 4)})},
  };
  for (const auto& c : cases) EXPECT_FALSE(plan_clone_update(c.plan, {{"TrackTitle", "T"}})) << c.name;
}

TEST(ClonePatchPlan, ReplaceAfterDataStartsTheTail) {
  WritePlan plan;
  plan.chunks = {copy("fmt ", 12, 16), replace("bext", 36, 602, std::string(602, 'b')), copy("data", 646, 5),
                 copy("cue ", 660, 4), replace("iXML", 672, 4, std::string(50, 'x')), copy("junk", 684, 3)};
  auto update = plan_clone_update(plan, {});
  ASSERT_TRUE(update);
  EXPECT_TRUE(update->rewrite_tail);
  EXPECT_EQ(update->tail_index, 4u);
  EXPECT_EQ(update->tail_offset, 672u);
  ASSERT_EQ(update->patches.size(), 1u);
  EXPECT_EQ(update->patches[0].offset, 44u);
  EXPECT_EQ(clone_patch_bytes(plan, *update), 602u + (8 + 50) + (8 + 3 + 1));
}

// ---------------------------------------------------------------------------------------
// Whole updates with a fake clone (a plain copy)

// A file with every metadata chunk a TrackTitle write needs, each with room to spare.
std::string roomy_wav(const std::string& audio) {
  FieldMap long_title{{"TrackTitle", std::string(100, 'L')}};
  std::string ixml = **build_ixml(long_title, std::nullopt);
  std::string id3 = id3_tag(4, id3_text_frame(4, "TIT2", std::string(100, 'L')) + std::string(200, '\0'));
  std::string bext = std::string(602, '\0');
  bext.replace(0, 3, "Old");
  return riff_wave(fmt16() + chunk("bext", bext) +
                   chunk("LIST", "INFO" + chunk("INAM", std::string("Old door title\0", 15)) + chunk("ISFT", "Tool")) +
                   chunk("iXML", ixml) + chunk("id3 ", id3) + chunk("data", audio) + chunk("cue ", le32(0)));
}

TEST(ClonePatchUpdate, EveryChunkFitsFileKeepsItsSizeAndLayout) {
  ScopedHome home;
  TempDir dir;
  fs::path path = dir.path() / "door.wav";
  const std::string audio = pattern(3000);
  write_file(path, roomy_wav(audio));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const auto before = walk_chunks(path);
  const auto size_before = fs::file_size(path);
  const atomic::SourceStamp identity_before = atomic::stamp_of(path).value();
  int clones = 0;

  ::testing::internal::CaptureStderr();
  auto result = write_with_artwork(path, {{"TrackTitle", "Door"}}, MetadataFormat::Wav, std::nullopt,
                                   fake_clone_ops(&clones));
  std::string log = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(clones, 1);
  EXPECT_NE(atomic::stamp_of(path).value().inode, identity_before.inode);  // the clone took the file's place
  EXPECT_EQ(fs::file_size(path), size_before);
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  const auto after = walk_chunks(path);
  ASSERT_EQ(chunk_ids(after), chunk_ids(before));
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].size, before[i].size) << after[i].id;
  EXPECT_EQ(find_chunk(after, "data")->body, audio);
  EXPECT_EQ(find_chunk(after, "bext")->body, find_chunk(before, "bext")->body);  // rewritten, identical
  EXPECT_EQ(info_items(find_chunk(after, "LIST")->body),
            (std::vector<std::pair<std::string, std::string>>{{"INAM", std::string("Door\0", 5) + std::string(10, '\0')},
                                                              {"ISFT", "Tool"}}));
  const std::string& ixml = find_chunk(after, "iXML")->body;
  auto table = ixml::IXmlTable::parse(ixml);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->root["TRACK_TITLE"], "Door");
  EXPECT_EQ(ixml.find_last_not_of(' ') + 1, (*build_ixml({{"TrackTitle", "Door"}}, find_chunk(before, "iXML")->body))->size());
  const std::string& id3 = find_chunk(after, "id3 ")->body;
  auto frames = id3::parse_tag_bytes(std::span(reinterpret_cast<const std::uint8_t*>(id3.data()), id3.size()));
  ASSERT_TRUE(frames);
  EXPECT_EQ(std::string((*frames)[0].data.begin() + 1, (*frames)[0].data.end()), "Door");
  EXPECT_EQ(probe_fields(path)["TrackTitle"], "Door");

  std::uint64_t metadata_bytes = 0;
  for (const char* id : {"bext", "LIST", "iXML", "id3 "}) metadata_bytes += find_chunk(before, id)->size;
  EXPECT_EQ(log, fmt::format("[Quillmar][metadata-write] strategy=cow-clone format=WAV patch_bytes={} path={}\n",
                             metadata_bytes, path.string()));
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"door.wav"});
}

TEST(ClonePatchUpdate, GrownIxmlAfterDataRewritesTheTail) {
  ScopedHome home;
  TempDir dir;
  fs::path path = dir.path() / "a.wav";
  const std::string audio = pattern(501);
  write_file(path, riff_wave(fmt16() + chunk("bext", std::string(602, '\0')) + chunk("data", audio) +
                             chunk("iXML", "<BWFXML/>") + chunk("junk", "abc")));
  int clones = 0;

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(write_with_artwork(path, {{"FXName", "Thunder"}}, MetadataFormat::Wav, std::nullopt,
                                 fake_clone_ops(&clones)));
  std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(clones, 1);
  auto chunks = walk_chunks(path);
  ASSERT_EQ(chunk_ids(chunks), (std::vector<std::string>{"fmt ", "bext", "data", "iXML", "junk"}));
  EXPECT_EQ(chunks[2].body, audio);
  EXPECT_EQ(chunks[3].body, **build_ixml({{"FXName", "Thunder"}}, std::string("<BWFXML/>")));
  EXPECT_EQ(chunks[4].body, "abc");
  EXPECT_EQ(probe_fields(path)["FXName"], "Thunder");
  std::string file = read_file(path);
  EXPECT_EQ(get_le32(file, 4), file.size() - 8);
  EXPECT_EQ(file.size(), chunks[4].header_offset + 8 + 4);  // "abc" and its pad byte end the file
  std::uint64_t ixml = chunks[3].body.size();
  EXPECT_NE(log.find(fmt::format("patch_bytes={} ", 602 + 8 + ixml + (ixml & 1) + 8 + 4)), std::string::npos) << log;
}

TEST(ClonePatchUpdate, ChunksThatNeedAddingTakeTheFullRouteWithoutAClone) {
  for (auto format : {MetadataFormat::Wav, MetadataFormat::Rf64}) {
    TempDir dir;
    fs::path path = dir.path() / "a.wav";
    std::string body = fmt16() + chunk("iXML", std::string(2000, ' ')) + chunk("data", pattern(10));
    write_file(path, format == MetadataFormat::Rf64 ? rf64_wave(chunk("ds64", ds64_data(0, 10, 2)) + body)
                                                    : riff_wave(body));
    int clones = 0;
    // RF64 never clones; the RIFF file lacks a LIST for the INFO value.
    ASSERT_TRUE(write_with_artwork(path, {{"Artist", "Jo"}}, format, std::nullopt, fake_clone_ops(&clones)));
    EXPECT_EQ(clones, 0);
    EXPECT_NE(find_chunk(walk_chunks(path), "LIST"), nullptr);
  }
}

TEST(ClonePatchUpdate, PatchErrorsNameTheStep) {
  TempDir dir;
  WritePlan plan;
  CloneUpdatePlan update;
  update.patches = {{20, "x"}};
  write_file(dir.path() / "clone", "RIFF");
  UniqueFd read_only(::open((dir.path() / "clone").c_str(), O_RDONLY | O_CLOEXEC));
  auto result = apply_clone_update(dir.path() / "a.wav", plan, update, read_only.get());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to patch cloned WAV metadata slot: Bad file descriptor");

  UniqueFd clone(::open((dir.path() / "clone").c_str(), O_RDWR | O_CLOEXEC));
  update = {{}, true, 0, 0};
  result = rewrite_cloned_tail(dir.path() / "missing-source", plan, update, clone.get());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to open source WAV tail: 找不到该文件或文件夹。");
}

}  // namespace
}  // namespace quillmar::metadata_writer::wav
