// The free-name search for rendered files: numbering, names longer than the file system
// takes, refusals that are not a taken name, and the bound on the numbers.
#include "core/audio/audio_file_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/file_handle.h"
#include "core/base/utf8.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/test_env.h"

namespace quillmar::audio_file_utils {
namespace {

namespace af = testing::audio_files;
namespace fs = std::filesystem;

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// 76 CJK characters: 228 bytes, a legal name on its own.
const std::string kLongStem = repeated("雨", 76);

TEST(NumberedFileName, CutsTheStemOnACharacterBoundaryAndKeepsNumberAndExtension) {
  struct Case {
    std::string name;
    std::uint64_t n;
    std::size_t name_max;
    std::string expected;
  };
  const Case cases[] = {
      {"Take.wav", 1, 255, "Take.wav"},
      {"Take.wav", 2, 255, "Take 2.wav"},
      {"Take", 3, 255, "Take 3"},
      {".hidden-render.wav", 2, 255, ".hidden-render 2.wav"},
      {"\xff.wav", 2, 255, "Quillmar Audio 2.wav"},
      // a three-byte character straddling the cut goes whole
      {"雨雨雨.wav", 1, 11, "雨雨.wav"},
      {"雨雨雨.wav", 2, 11, "雨 2.wav"},
      {"雨雨雨.wav", 1, 12, "雨雨.wav"},
      {"雨雨雨.wav", 1, 13, "雨雨雨.wav"},
      {"雨.wav", 12, 6, ""},  // not one character fits beside " 12.wav"
      {kLongStem + "_ch1-ch2_play1250_pitch_rev.wav", 1, 255, kLongStem + "_ch1-ch2_play1250_pitch.wav"},
      {kLongStem + "_ch1-ch2_play1250_pitch_rev.wav", 999, 255, kLongStem + "_ch1-ch2_play1250_p 999.wav"},
  };
  for (const Case& c : cases) {
    const std::string got = numbered_file_name(c.name, c.n, c.name_max);
    EXPECT_EQ(got, c.expected) << c.name << " " << c.n;
    EXPECT_LE(got.size(), c.name_max) << c.name;
    EXPECT_TRUE(utf8::is_valid(got) || c.name.starts_with("\xff")) << c.name;
  }
}

// A name the program gave a suffix keeps it however long the source's name: the stem
// gives way first, for the name itself and for every number.
TEST(NumberedFileName, AProgramsSuffixStaysWhenTheStemIsCut) {
  const std::string stem255(251, 'd');  // the stem of a 255-byte "….wav"
  struct Case {
    OutputFileName name;
    std::uint64_t n;
    std::string expected;
  };
  const Case cases[] = {
      {{"Door", "_fx", ".wav"}, 1, "Door_fx.wav"},
      {{"Door", "_fx", ".wav"}, 2, "Door_fx 2.wav"},
      {{stem255, "_fx", ".wav"}, 1, std::string(248, 'd') + "_fx.wav"},
      {{stem255, "_fx", ".wav"}, 999, std::string(244, 'd') + "_fx 999.wav"},
      {{kLongStem, "_ch1-ch2_play1250_pitch_rev", ".wav"}, 1, repeated("雨", 74) + "_ch1-ch2_play1250_pitch_rev.wav"},
      {{"\xff", "_fx", ".wav"}, 2, "Quillmar Audio_fx 2.wav"},
  };
  for (const Case& c : cases) {
    const std::string got = numbered_file_name(c.name, c.n, 255);
    EXPECT_EQ(got, c.expected) << c.name.whole() << " " << c.n;
    EXPECT_LE(got.size(), 255u);
  }
  EXPECT_EQ(OutputFileName::of("Take.wav"), (OutputFileName{"Take", "", ".wav"}));
  EXPECT_EQ(OutputFileName::of("Take"), (OutputFileName{"Take", "", ""}));
}

// The hidden files a killed write leaves are told by their names, with the writer in them.
TEST(OutputTemporaries, TheProgramsHiddenOutputsNameTheirWriter) {
  const std::string id = "0123abcd-4567-489a-bcde-f0123456789a";
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {".Door.wav.transfer-41-" + id + ".tmp", 41},
      {".Door_rev.wav.drag-42-" + id + ".tmp", 42},
      {".Door_48000Hz_16bit.wav.export-43-" + id + ".tmp", 43},
      {".Door_fx.wav.fx-44-" + id + ".tmp", 44},
      {".Door_fx.wav.fx-44-" + id + ".tmp.rf64", 44},
      {".Door_render_1.wav.render-45-" + id + ".tmp", 45},
      {"..Door.wav.drag-42-" + id + ".tmp.quillmar-tmp-46-1700000000123456789.wav", 46},
      {"..quillmar-daw-drag-47-" + id + ".wav.quillmar-tmp-48-1700000000123456789.wav", 48},
      {".Boom.wav.quillmar-tmp-49-1.wav.rf64", 49},
      {".quillmar-daw-drag-50-" + id + ".wav", 50},
      {".quillmar-daw-drag-51-" + id + "-region.wav", 51},
      {".quillmar-daw-export-52-" + id + ".wav", 52},
      {".quillmar-built-in-fx-53-" + id + ".wav", 53},
      {".Door.wav.record-41-" + id + ".tmp", std::nullopt},  // another kind of private file
      {"Door.wav.transfer-41-" + id + ".tmp", std::nullopt},  // visible: a user's file
      {"Door.quillmar-tmp-46-1.wav", std::nullopt},
      {".Boom.wav.quillmar-tmp-x-1.wav", std::nullopt},
      {".Boom.wav.quillmar-tmp-46-.wav", std::nullopt},
      {".quillmar-daw-drag-.wav", std::nullopt},
      {".Door.wav", std::nullopt},
      {"Door.wav", std::nullopt},
  };
  for (const auto& [name, pid] : cases) EXPECT_EQ(output_temporary_writer_pid(name), pid) << name;
}

// Nothing shows under a visible name before it is whole; what never took one goes.
TEST(HiddenOutput, ShowsOnlyFinishedAndRemovesWhatWasNotPublished) {
  testing::TempDir dir;
  {
    auto hidden = HiddenOutput::create(dir.path() / "new", "Door.wav", kTransferCopyLabel);
    ASSERT_TRUE(hidden) << hidden.error();
    EXPECT_TRUE(hidden->path().filename().native().starts_with(".Door.wav.transfer-")) << hidden->path();
    EXPECT_EQ(af::folder_names(dir.path() / "new"), std::vector<std::string>{hidden->path().filename().native()});
  }
  EXPECT_EQ(af::folder_names(dir.path() / "new"), std::vector<std::string>{}) << "an abandoned output goes";

  af::write_bytes(dir.path() / "Door.wav", "theirs");
  auto hidden = HiddenOutput::create(dir.path(), "Door.wav", kTransferCopyLabel);
  ASSERT_TRUE(hidden) << hidden.error();
  ASSERT_EQ(write_all_fd(hidden->fd(), "mine"), 0);
  ASSERT_TRUE(hidden->finish());
  auto exact = hidden->publish_as(dir.path() / "Door.wav");
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_FALSE(*exact) << "a taken name is never replaced";
  auto published = hidden->publish(OutputFileName::of("Door.wav"));
  ASSERT_TRUE(published) << published.error();
  EXPECT_EQ(*published, dir.path() / "Door 2.wav");
  EXPECT_EQ(af::read_bytes(dir.path() / "Door.wav"), "theirs");
  EXPECT_EQ(af::read_bytes(*published), "mine");
  EXPECT_EQ(af::folder_names(dir.path()), (std::vector<std::string>{"Door 2.wav", "Door.wav", "new"}));
}

TEST(UniqueDestination, NumbersAfterTheStemAndShortensWhatTheFileSystemRefuses) {
  testing::TempDir dir;
  af::write_bytes(dir.path() / "Take.wav", "");
  af::write_bytes(dir.path() / "Take 2.wav", "");
  af::write_bytes(dir.path() / "Take", "");
  EXPECT_EQ(unique_destination_path(dir.path(), "Take.wav"), dir.path() / "Take 3.wav");
  EXPECT_EQ(unique_destination_path(dir.path(), "Free.wav"), dir.path() / "Free.wav");
  EXPECT_EQ(unique_destination_path(dir.path(), "Take"), dir.path() / "Take 2");

  // The render's name of a legal 232-byte name goes past 255 bytes.
  const std::string render = kLongStem + "_ch1-ch2_play1250_pitch_rev.wav";
  auto first = unique_destination_path(dir.path(), render);
  ASSERT_TRUE(first) << first.error();
  EXPECT_LE(first->filename().native().size(), 255u);
  EXPECT_TRUE(first->filename().native().ends_with(".wav"));
  af::write_bytes(*first, "");
  auto second = unique_destination_path(dir.path(), render);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->filename().native().ends_with(" 2.wav")) << second->native();
  EXPECT_LE(second->filename().native().size(), 255u);
}

TEST(UniqueDestination, ARefusalOtherThanATakenNameFailsAndTheNumbersEndAt999) {
  testing::TempDir dir;
  // A folder that is a loop of links: every look answers ELOOP, never "not there".
  fs::create_symlink(dir.path() / "loop", dir.path() / "loop");
  const auto refused = unique_destination_path(dir.path() / "loop", "Take.wav");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("检查文件名失败：")) << refused.error();
  af::write_bytes(dir.path() / "done.wav", "x");
  const auto not_moved = publish_to_unique_destination(dir.path() / "done.wav", dir.path() / "loop", "Take.wav");
  ASSERT_FALSE(not_moved);
  EXPECT_TRUE(not_moved.error().starts_with("检查文件名失败：")) << not_moved.error();

  const fs::path full = dir.path() / "full";
  fs::create_directories(full);
  af::write_bytes(full / "Take.wav", "");
  for (int n = 2; n <= 999; ++n) af::write_bytes(full / ("Take " + std::to_string(n) + ".wav"), "");
  const auto none = unique_destination_path(full, "Take.wav");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "没有可用的文件名：Take.wav");
  const auto kept = publish_to_unique_destination(dir.path() / "done.wav", full, "Take.wav");
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "没有可用的文件名：Take.wav");
  EXPECT_TRUE(fs::exists(dir.path() / "done.wav")) << "the finished file stays where it was";
}

TEST(PublishToUniqueDestination, ALongNameIsClaimedShortened) {
  testing::TempDir dir;
  // An export rewrite's name of a legal 242-byte name: 256 bytes.
  const std::string name = repeated("雨", 79) + "a_48000Hz_16bit.wav";
  for (int i = 0; i < 2; ++i) {
    const fs::path finished = dir.path() / (".staged-" + std::to_string(i));
    af::write_bytes(finished, "x");
    auto published = publish_to_unique_destination(finished, dir.path(), name);
    ASSERT_TRUE(published) << published.error();
    EXPECT_LE(published->filename().native().size(), 255u);
    EXPECT_EQ(published->filename().native().ends_with(" 2.wav"), i == 1) << published->native();
    EXPECT_TRUE(fs::exists(*published));
    EXPECT_FALSE(fs::exists(finished));
  }
}

}  // namespace
}  // namespace quillmar::audio_file_utils
