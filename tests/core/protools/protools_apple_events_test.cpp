/*
 * Runs the import of an audio file into Pro Tools over Apple Events, from the first path check to
 * the last spot event, with the system replaced by fakes. The fixture installs the fakes through
 * free setter functions, so they outlive a test unless TearDown puts them back. ScriptedEvents
 * supplies the permission and the replies and keeps what was sent, and the tests compare that
 * record with the files left on disk. The order they hold the code to is path checks, permission,
 * copies, then one event per stream until a refusal. The plain tests after the fixture pin timing,
 * naming and message texts with tables.
 */
#include "core/protools/protools_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/audio/transfer_conversion.h"
#include "core/base/utf8.h"
#include "core/protools/protools_session.h"
#include "core/protools/ptsl_commands.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/app_event_log.h"
#include "tests/support/test_env.h"

namespace quillmar::protools_commands {
namespace {

namespace fs = std::filesystem;
namespace af = quillmar::testing::audio_files;
using quillmar::testing::daw_import_events;
using quillmar::testing::event_field;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;

// Copies the value's bytes in the machine's own order, the form in which event parameters hold
// their numbers: an int16_t of 1 is the bytes 01 00 on a little-endian machine. The memcpy needs a
// trivially copyable T.
template <typename T>
std::string native(T value) {
  std::string out(sizeof(T), '\0');
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

// Replies in turn (the last one repeats) and records what was asked.
class ScriptedEvents final : public platform::AppleEvents {
 public:
  // Returned as it is to the code under test; 0 lets an import go on, and a test puts a status
  // such as -1743 here to be denied.
  std::int32_t permission = 0;
  std::deque<std::expected<platform::AppleEventReply, std::int32_t>> replies;
  std::vector<platform::AppleEvent> sent;
  int permission_asks = 0;
  std::int32_t determine_permission(const platform::AppleEventDescriptor& target, const std::string& event_class,
                                    const std::string& event_id, bool ask) override {
    // Counted on entry, so a test can show that a refusal came before anyone was asked.
    ++permission_asks;
    EXPECT_EQ(target, (platform::AppleEventDescriptor{"kpid", native<std::int32_t>(4242)}));
    EXPECT_EQ(event_class + event_id, "Sd2aSRgn");
    EXPECT_TRUE(ask);
    return permission;
  }
  std::expected<platform::AppleEventReply, std::int32_t> send(const platform::AppleEvent& event) override {
    sent.push_back(event);
    // With nothing scripted a default reply goes back, which is why the import tests that set no
    // replies see their events succeed.
    if (replies.empty()) return platform::AppleEventReply{};
    // A copy, since pop_front would destroy what a reference to the front points at. With two
    // replies queued the first send takes one away, and later sends keep getting the second.
    auto reply = replies.front();
    if (replies.size() > 1) replies.pop_front();
    return reply;
  }
  Result<std::string> file_reference(const std::string&) override { return err(std::string("unused")); }
};

// Answers `pgrep -x` with one process id whatever name is searched for, and gives no output for
// another program. The id has to agree with session_.pid and with the target that ScriptedEvents
// expects.
class ProToolsAt4242 final : public ProToolsToolRunner {
 public:
  std::optional<ToolOutput> run(const std::string& program, const std::vector<std::string>& args) override {
    if (program == "pgrep" && args.at(0) == "-x") return ToolOutput{0, "4242\n"};
    return std::nullopt;
  }
};

// Holds a running session with a stereo file, Door.wav, ready to import. The setters called in
// SetUp change state outside the fixture, so a new one needs its reset in TearDown or later tests
// inherit it.
class AppleEventsRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    events_ = std::make_shared<ScriptedEvents>();
    set_protools_apple_events(events_);
    set_protools_tool_runner(std::make_shared<ProToolsAt4242>());
    set_protools_accessibility_trusted(true);
    session_.pid = 4242;
    session_.running = true;
    // The folder is named but not created, so a test can tell from its absence that an import
    // stopped before the copies.
    session_.audio_dir = (dir_.path() / "Film/Audio Files").string();
    // The lambda reads session_ at the time of each call, so a test may still change the session
    // after SetUp. It holds `this`, so TearDown has to clear it before the fixture is destroyed.
    set_protools_session_detector([this] { return session_; });
    // An empty session overwrites whatever an earlier test left in the shared cache.
    protools_session_cache().write(ProToolsSessionDto{});
    door_ = dir_.path() / "Door.wav";
    af::write_pcm16_wav(door_, 4800, 2, 48000);
  }
  void TearDown() override {
    set_protools_apple_events(nullptr);
    set_protools_tool_runner(nullptr);
    // An empty optional withdraws the forced answer, where false would be just another forced
    // answer.
    set_protools_accessibility_trusted(std::nullopt);
    set_protools_session_detector({});
    set_protools_file_copy({});
    protools_session_cache().write(ProToolsSessionDto{});
  }
  fs::path audio_dir() const { return session_.audio_dir; }
  // The error_code overload turns a missing folder into an empty list instead of an exception, so
  // an empty result does not prove that the folder exists. Sorting is needed because directory
  // order is unspecified.
  std::vector<std::string> names_in(const fs::path& folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  ScopedHome home_;
  TempDir dir_;
  std::shared_ptr<ScriptedEvents> events_;
  ProToolsSessionDto session_;
  fs::path door_;
};

// A folder, a missing file and an unsupported format are all turned away with no permission
// request, so the user is not prompted for a file that could not be imported anyway.
TEST_F(AppleEventsRoute, ChecksComeBeforeThePermission) {
  quillmar::testing::write_file(dir_.path() / "notes.txt", "x");
  struct Case {
    fs::path path;
    std::string error;
  };
  for (const Case& c : {Case{dir_.path(), "请选择一个有效音频文件。"}, Case{dir_.path() / "gone.wav", "请选择一个有效音频文件。"},
                        Case{dir_.path() / "notes.txt", "当前文件格式暂不支持导入 Pro Tools。"}}) {
    auto refused = import_selected_to_protools_with_operation_id({.source_path = c.path.string()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
  }
  EXPECT_EQ(events_->permission_asks, 0);
}

TEST_F(AppleEventsRoute, ADeniedPermissionCopiesNothing) {
  // macOS reports this status when the user has not allowed one application to control another.
  events_->permission = -1743;
  auto refused = import_selected_to_protools_with_operation_id({.source_path = door_.string(), .operation_id = "op"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("macOS 拒绝了 Quillmar 的 Pro Tools 自动化请求。请先打开 Pro Tools"));
  const auto denied = daw_import_events("ptspot2.permission.error");
  ASSERT_EQ(denied.size(), 1u);
  EXPECT_EQ(event_field(denied[0], "status"), "denied");
  EXPECT_EQ(event_field(denied[0], "operation_id"), "op");
  // Not even the folder was made, so the denial came before the copy stage and not after a
  // clean-up.
  EXPECT_FALSE(fs::exists(audio_dir()));
  EXPECT_TRUE(events_->sent.empty());
}

TEST_F(AppleEventsRoute, AStereoFileBesideAnEarlierCopyGetsTheNextFreePair) {
  // Takes the left name only. Door.R.wav is still free, but the pair must share one stem, so both
  // channels move on to "Door 2".
  quillmar::testing::write_file(audio_dir() / "Door.L.wav", "taken");
  auto done = import_selected_to_protools_with_operation_id({.source_path = door_.string()});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(names_in(audio_dir()), (std::vector<std::string>{"Door 2.L.wav", "Door 2.R.wav", "Door.L.wav"}));
  EXPECT_EQ(done->imported_path, (audio_dir() / "Door 2.L.wav").string());
  EXPECT_EQ(done->source_path, door_.string());
  EXPECT_EQ(done->placed_frames, 4800);
  EXPECT_EQ(done->sample_rate, 48000u);
  // One event goes out per mono file, and Strm numbers the streams from 1, so the left channel is
  // 1 and the right is 2.
  ASSERT_EQ(events_->sent.size(), 2u);
  EXPECT_EQ(events_->sent[0].parameters[5], (platform::AppleEventParameter{"Strm", "shor", native<std::int16_t>(1)}));
  EXPECT_EQ(events_->sent[1].parameters[5], (platform::AppleEventParameter{"Strm", "shor", native<std::int16_t>(2)}));
  // Parameter 6 is the region record and its third field the clip name, here the copied file's
  // name without .wav but with the channel mark.
  EXPECT_EQ(events_->sent[1].parameters[6].fields[2].bytes, "Door 2.R");
  EXPECT_EQ(audio_file_utils::audio_frame_info(audio_dir() / "Door 2.R.wav")->channels, 1);
}

// One second at 44.1 kHz is cut to 0.5 to 0.75 s and converted to 48 kHz, so a quarter of a second
// gives 12000 placed frames. Channel 1 asked for twice counts once; indices start at 0 and labels
// at 1, hence "_CH2" and a single event.
TEST_F(AppleEventsRoute, SubsetSessionRateAndBitDepthIntoTheTransferFolder) {
  const fs::path source = dir_.path() / "Rain.wav";
  af::write_pcm16_wav(source, 44100, 2, 44100);
  daw_export::DawExportSettingsDto settings{48000, 16, (dir_.path() / "Other").string()};
  auto done = import_selected_to_protools_with_operation_id(
      {.start_sample = 96000, .region = std::pair(0.5, 0.75), .source_path = source.string(),
       .channel_indices = std::vector<std::uint64_t>{1, 1}, .export_settings = settings});
  ASSERT_TRUE(done) << done.error();
  // The files go into an "Audio Files" folder below the chosen one, and the session's own folder
  // is never created.
  const fs::path folder = dir_.path() / "Other/Audio Files";
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Rain_CH2.wav"}));
  // In a WAV whose fmt chunk directly follows the RIFF header, the sample rate is at byte 24 and
  // the bit depth at byte 34. WAV numbers are little-endian, so comparing them with native() needs
  // a little-endian machine.
  const std::string header = quillmar::testing::read_file(folder / "Rain_CH2.wav").substr(0, 36);
  EXPECT_EQ(header.substr(24, 4), native<std::uint32_t>(48000));
  EXPECT_EQ(header.substr(34, 2), native<std::uint16_t>(16));
  EXPECT_EQ(done->placed_frames, 12000);
  EXPECT_FALSE(fs::exists(audio_dir()));
  ASSERT_EQ(events_->sent.size(), 1u);
  // The start position is passed through unchanged: it is not rescaled by the 44100 to 48000
  // conversion of the source.
  EXPECT_EQ(events_->sent[0].parameters[4], (platform::AppleEventParameter{"SMSt", "long", native<std::int64_t>(96000)}));
}

TEST_F(AppleEventsRoute, AFailingThirdChannelCopyRemovesTheFirstTwo) {
  const fs::path source = dir_.path() / "Quad.wav";
  af::write_pcm16_wav(source, 480, 4, 48000);
  // Really copies the first two channels and fails by name on the third, so that there are two
  // files on disk for the import to take back.
  set_protools_file_copy([](const fs::path& from, const fs::path& to) -> Result<void> {
    if (to.filename().string().find(".CH3") != std::string::npos) return err(std::string("disk full"));
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return {};
  });
  auto refused = import_selected_to_protools_with_operation_id({.source_path = source.string()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "复制 Pro Tools 第 3 声道到 Audio Files 失败：disk full");
  EXPECT_TRUE(names_in(audio_dir()).empty());
  // Events wait until all channels are copied, so a failed copy leaves no clip on the timeline
  // that points to a removed file.
  EXPECT_TRUE(events_->sent.empty());
}

// The timing {480, 0, 960} is split up: the timeline position 480 goes to SMSt, while the source
// range 0 to 960 goes into the region record. Whole vectors are compared, so the order of the
// parameters counts as well as their bytes.
TEST_F(AppleEventsRoute, TheSpotEventByteForByte) {
  const platform::AppleEvent event = protools_spot_event("file:///S/Door%20Slam.wav", 4242, {480, 0, 960}, 2, "Door Slam");
  EXPECT_EQ(event.event_class, "Sd2a");
  EXPECT_EQ(event.event_id, "SRgn");
  EXPECT_EQ(event.target, (platform::AppleEventDescriptor{"kpid", native<std::int32_t>(4242)}));
  EXPECT_EQ(event.send_mode, 35);
  // A tick is a sixtieth of a second, so 1800 ticks are 30 seconds, the time that the text for
  // status -1712 tells the user. Change both together.
  EXPECT_EQ(event.timeout_ticks, 1800);
  // The trailing space belongs to the code, since Apple event codes are four characters long.
  platform::AppleEventParameter region{"Rgn ", "reco", {}};
  region.fields = {{"Star", "long", native<std::int64_t>(0)},
                   {"Stop", "long", native<std::int64_t>(960)},
                   {"Name", "TEXT", "Door Slam"}};
  const std::vector<platform::AppleEventParameter> expected = {
      {"FILE", "furl", "file:///S/Door%20Slam.wav"}, {"Trak", "shor", native<std::int16_t>(-99)},
      {"FFrm", "shor", native<std::int16_t>(1)},    {"TkOf", "shor", native<std::int16_t>(0)},
      {"SMSt", "long", native<std::int64_t>(480)},  {"Strm", "shor", native<std::int16_t>(2)},
      region};
  EXPECT_EQ(event.parameters, expected);
  // Slashes stay as they are, while a space and each UTF-8 byte of a non-ASCII character are
  // percent-encoded: the one character 雨 becomes three escapes.
  EXPECT_EQ(file_url_text("/S/Door Slam/雨.wav"), "file:///S/Door%20Slam/%E9%9B%A8.wav");
}

TEST_F(AppleEventsRoute, SpotsUntilTheFirstRefusal) {
  // Process id 0, an empty stream list and a length of 0 are refused in turn, before anything is
  // sent.
  EXPECT_EQ(spot_to_protools_via_apple_events({{door_, 1}}, 0, 0, 10, std::nullopt).error(), "Pro Tools 未运行。");
  EXPECT_EQ(spot_to_protools_via_apple_events({}, 4242, 0, 10, std::nullopt).error(),
            "没有可用于 Pro Tools Spot 的音频流。");
  EXPECT_EQ(spot_to_protools_via_apple_events({{door_, 1}}, 4242, 0, 0, std::nullopt).error(),
            "无法读取音频长度，不能 Spot 到时间线。");
  EXPECT_TRUE(events_->sent.empty());
  // The first file is accepted and the second refused with -1708. That reply would repeat for a
  // third send, so the count of two events shows that the loop stopped.
  events_->replies = {platform::AppleEventReply{0, std::nullopt}, platform::AppleEventReply{-1708, std::nullopt}};
  auto refused = spot_to_protools_via_apple_events({{door_, 1}, {door_, 2}, {door_, 3}}, 4242, 5, 4800, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), format_protools_apple_event_error(true, -1708, std::nullopt, true));
  EXPECT_EQ(events_->sent.size(), 2u);
}

// 2147483647 is the largest signed 32-bit value and passes; one more is refused with the offending
// number in the text. Without a region the stop is the total, so 3000000000 fails, but a region of
// 10 to 20 in the same file fits because its own stop is checked instead.
TEST(ProToolsSpotTiming, ThirtyTwoBitBounds) {
  using Region = std::optional<std::pair<std::int32_t, std::int32_t>>;
  struct Case {
    std::int64_t position;
    std::int64_t total;
    Region region;
    Result<ProToolsSpotTiming> timing;
  };
  const Case cases[] = {
      {2147483647, 100, std::nullopt, ProToolsSpotTiming{2147483647, 0, 100}},
      {2147483648, 100, std::nullopt, err(std::string("Pro Tools Spot start_sample 超出 32-bit 样本位置范围：2147483648"))},
      {0, 3000000000, std::nullopt,
       err(std::string("Pro Tools Spot region_stop_sample 超出 32-bit 样本位置范围：3000000000"))},
      {0, 3000000000, std::pair(10, 20), ProToolsSpotTiming{0, 10, 20}},
      {0, 1000, std::pair(480, 480), err(std::string("Pro Tools 源选区为空，不能 Spot 到时间线。"))},
      {0, 0, std::nullopt, err(std::string("无法读取音频长度，不能 Spot 到时间线。"))},
  };
  for (const auto& c : cases) EXPECT_EQ(protools_spot_timing(c.position, c.total, c.region), c.timing) << c.position;
}

// Seconds times rate, then clamped: 1.0 to 1.5 s at 48000 gives 48000 to 72000, and -1 to 9 s
// becomes 0 to 96000. A start of 3 s is 144000, beyond the end, and is an error, not an empty
// range. The clamp precedes the 32-bit check, so a stop of 1e9 s is reported as the total,
// 4000000000. When both ends are too large the start is the one named.
TEST(ProToolsRegionSamples, SecondsToClampedSamples) {
  using Samples = std::optional<std::pair<std::int32_t, std::int32_t>>;
  struct Case {
    std::optional<std::pair<double, double>> region;
    std::uint32_t rate;
    std::int64_t total;
    Result<Samples> samples;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {std::nullopt, 48000, 96000, Samples{}},
      {std::pair(1.0, 1.5), 48000, 96000, Samples{std::pair(48000, 72000)}},
      {std::pair(-1.0, 9.0), 48000, 96000, Samples{std::pair(0, 96000)}},
      {std::pair(3.0, 4.0), 48000, 96000, err(std::string("Pro Tools 源选区超出音频范围。"))},
      {std::pair(nan, 1.0), 48000, 96000, err(std::string("Pro Tools 源选区时间无效。"))},
      {std::pair(2.0, 1.0), 48000, 96000, err(std::string("Pro Tools 源选区结束时间必须大于开始时间。"))},
      {std::pair(0.0, 1.0), 0, 96000, err(std::string("无法读取音频长度，不能按源选区 Spot 到时间线。"))},
      {std::pair(0.0, 1e9), 48000, 4000000000,
       err(std::string("Pro Tools Spot source_region_stop_sample 超出 32-bit 样本位置范围：4000000000"))},
      {std::pair(50000.0, 1e9), 48000, 4000000000,
       err(std::string("Pro Tools Spot source_region_start_sample 超出 32-bit 样本位置范围：2400000000"))},
  };
  for (const auto& c : cases) EXPECT_EQ(protools_source_region_samples(c.region, c.rate, c.total), c.samples);
}

TEST(ProToolsDestinationNames, ChannelLabelsAndTheByteLimit) {
  EXPECT_EQ(selected_channel_label({0, 1}), "CH1, CH2");
  EXPECT_EQ(channel_file_suffix({0, 1}), "_CH1_CH2");
  EXPECT_EQ(channel_file_suffix({}), "");
  // Sorts and drops duplicates but sets no upper limit, so 900 stays. The function of the same
  // name in ptsl_commands does cut off high indices.
  EXPECT_EQ(normalize_channel_indices(std::vector<std::uint64_t>{1, 0, 1, 900}),
            (std::vector<std::uint64_t>{0, 1, 900}));
  // The character takes three bytes, so the loop ends at 201 bytes, well over the limit of 120.
  std::string chinese;
  while (chinese.size() < 200) chinese += "雨";
  // With true, the stem comes from the original and the extension from the file being copied.
  // "_CH1.wav" takes 8 of the 120 bytes, leaving room for 37 whole characters, or 111 bytes.
  auto name = protools_destination_file_name("/s/" + chinese + ".aif", "/tmp/x.wav", true, {0});
  ASSERT_TRUE(name);
  EXPECT_LE(name->size(), 120u);
  EXPECT_TRUE(utf8::is_valid(*name));
  EXPECT_TRUE(name->ends_with("雨_CH1.wav")) << *name;
  // A cut that would fall inside a character drops all of it: three bytes of "a雨" would split the
  // second character, so "a" is left.
  EXPECT_EQ(truncate_utf8_bytes("a雨", 3), "a");
  EXPECT_EQ(truncate_utf8_bytes("雨", 2), "");
  // The ".L" mark and extension survive the cut, or the two channels of a long name would collide:
  // 120 less the 6 bytes of ".L.wav" leaves 114 letters.
  EXPECT_EQ(limit_protools_destination_file_name(std::string(130, 'a') + "_.L.wav", ".L"),
            std::string(114, 'a') + ".L.wav");
  // With false, the name of the file being copied is used whole and the original's is ignored.
  EXPECT_EQ(protools_destination_file_name("/s/Door.aif", "/s/Door Slam.wav", false, {}), std::string("Door Slam.wav"));
}

TEST(ProToolsSpotTexts, EveryStatus) {
  const std::string automation =
      "请先打开 Pro Tools，然后在 Quillmar 中重新点击一次导入以触发系统授权。macOS 不能手动添加自动化目标；如果之前拒绝过，"
      "请到 系统设置 > 隐私与安全性 > 自动化 中允许 Quillmar 控制 Pro Tools。旧版测试包可能显示为 quillmar_app。";
  const std::string fallback =
      "如果仍失败，请确认 Pro Tools 已打开目标 Session，且当前版本支持 Spot 导入；否则先使用手动导入作为降级路径。";
  const std::string accessibility =
      "当前进程未获得“辅助功能”权限；如果当前 Pro Tools 版本需要 UI 辅助操作，请同时在“辅助功能”中允许 Quillmar。";
  struct Case {
    // False means that no status came back; the text then says that no result was returned and
    // quotes no code.
    bool known;
    std::int64_t code;
    // Trimmed before it is appended as the original error, with route names reworded for the user;
    // a detail of blanks adds nothing.
    std::optional<std::string> detail;
    // When false, the -1708 text gains the accessibility hint after the general advice.
    bool trusted;
    std::string text;
  };
  const Case cases[] = {
      {true, -1743, std::nullopt, true, "macOS 拒绝了 Quillmar 的 Pro Tools 自动化请求。" + automation},
      {true, -1712, std::nullopt, true,
       "Pro Tools 在 30 秒内未响应 Spot 操作。请处理 Pro Tools 弹窗，确认目标 Session 可操作后重试。"},
      {true, -1708, std::nullopt, true, "当前 Pro Tools 未处理 Quillmar 发起的 Spot 操作。" + fallback},
      {true, -1708, std::nullopt, false, "当前 Pro Tools 未处理 Quillmar 发起的 Spot 操作。" + fallback + " " + accessibility},
      {true, -600, std::nullopt, true, "Pro Tools 未运行或已退出。请重新打开 Pro Tools 和目标 Session 后重试。"},
      {true, -50, std::string(" bad Apple Events param "), true,
       "Pro Tools Spot 操作失败（OSErr -50）。" + fallback + " 原始错误：bad Pro Tools 自动化 param"},
      {false, 0, std::string("  "), true, "Pro Tools 未返回 Spot 结果。" + automation + " " + fallback},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_protools_apple_event_error(c.known, c.code, c.detail, c.trusted), c.text) << c.code;
  }
  EXPECT_EQ(format_protools_automation_permission_error(-1744, std::nullopt),
            "macOS 需要用户确认 Quillmar 是否可以控制 Pro Tools。" + automation);
  EXPECT_EQ(format_protools_automation_permission_error(-1743, std::nullopt),
            "macOS 拒绝了 Quillmar 的 Pro Tools 自动化请求。" + automation);
  // The same status reads differently in the two functions: here the user is told to open Pro
  // Tools first, after a failed spot to reopen it.
  EXPECT_EQ(format_protools_automation_permission_error(-600, std::nullopt),
            "Pro Tools 未运行或已退出。请先打开 Pro Tools 和目标 Session 后重试。");
  EXPECT_EQ(format_protools_automation_permission_error(-1, std::string("PTSL x")),
            "请求 Pro Tools 自动化权限失败（OSErr -1）。" + automation + " 原始错误：Pro Tools 脚本服务 x");
}

TEST(ProToolsPermission, NotRunningHereAsksNobody) {
  auto events = std::make_shared<ScriptedEvents>();
  set_protools_apple_events(events);
  auto refused = request_protools_automation_permission_blocking();
  // Reset before the assertion, because a failing ASSERT leaves the test at once and this test has
  // no TearDown to remove the fake.
  set_protools_apple_events(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Pro Tools 未运行。请先打开 Pro Tools 和目标 Session 后重试。");
  EXPECT_EQ(events->permission_asks, 0);
}

}  // namespace
}  // namespace quillmar::protools_commands
