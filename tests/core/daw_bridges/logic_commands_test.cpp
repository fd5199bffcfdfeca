// Logic Pro's route against a desktop of fakes: detection from the front document and the
// window titles, the audio folder, the Logic-ready WAV's numbers, the region name, every
// error text, the permission events, and the spot event as the fake receives it; and on
// this desktop, where Logic Pro never runs.
#include "core/daw_bridges/logic_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/test_env.h"

namespace quillmar::logic_commands {
namespace {

namespace fs = std::filesystem;
namespace af = testing::audio_files;

// Reports just the processes a test puts in `running`. Activation succeeds, and there are no
// window titles or open files here, so what detection learns about a project has to come from the
// hooks in Desk.
class FakeApps final : public platform::RunningApps {
 public:
  std::vector<platform::RunningApp> running{};
  std::vector<platform::RunningApp> running_applications() override { return running; }
  Result<bool> activate(std::int32_t) override { return true; }
  bool is_active(std::int32_t) override { return true; }
  std::vector<std::string> window_titles(std::int32_t) override { return {}; }
  std::optional<std::string> open_files_listing(std::int32_t) override { return std::nullopt; }
};

// Holds the state behind one fake desktop. A test changes the fields between calls and the next
// call sees the new values, because the hooks read them when they are called.
struct Desk {
  std::shared_ptr<FakeApps> apps = std::make_shared<FakeApps>();
  std::shared_ptr<platform::FakeAppleEvents> events = std::make_shared<platform::FakeAppleEvents>();
  std::optional<std::string> front;
  std::vector<LogicWindow> windows;
  std::vector<std::string> found;
  int searches = 0;
  // The hooks capture `this`, so the Desk must outlive the desktop it hands out. The apps and
  // events objects are shared, which lets a test read afterwards what was sent through them.
  LogicDesktop desktop() {
    LogicDesktop d;
    d.apps = apps;
    d.events = events;
    d.front_document_path = [this] { return front; };
    d.windows = [this] { return windows; };
    d.find_by_name = [this](std::string_view) {
      ++searches;
      return found;
    };
    return d;
  }
};

// Gives the four bytes in the machine's own byte order, copied as they lie in memory, for
// comparison with the raw bytes of an event parameter.
std::string int32_bytes(std::int32_t value) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &value, 4);
  return out;
}

// The log writes "apple_events" as the route's label "ptspot2".
bool daw_event_seen(std::string_view event, std::string_view field) {
  (void)diagnostic_log_commands::flush_async_log_writer(std::chrono::seconds(10));
  for (const auto& line : diagnostic_log_commands::recent_app_events()) {
    // The space after the name makes the match exact: "ptspot2.permission " does not match a line
    // for "ptspot2.permission.error". The flush above is needed because the log is written by
    // another thread.
    if (line.find(std::string("event=") + std::string(event) + " ") != std::string::npos &&
        line.find(field) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(LogicDetection, FromTheFrontDocumentElseTheWindowTitles) {
  // The home folder is replaced for the test, so the lookup in Music/Logic finds the folders
  // created here and not real projects.
  testing::ScopedHome home;
  const fs::path music = home.home() / "Music" / "Logic" / "Chase.logicx";
  fs::create_directories(music);
  const fs::path elsewhere = home.home() / "Projects" / "Trailer.logicx";
  fs::create_directories(elsewhere);
  Desk desk;
  EXPECT_EQ(detect_logic_session(desk.desktop()), (LogicSessionDto{false, 0, "", "not_running"}));
  desk.apps->running = {{"com.apple.logic10", std::nullopt, 77}};
  // With the process running but no document or title to go on, the session reports the pid and
  // leaves the audio folder empty.
  EXPECT_EQ(detect_logic_session(desk.desktop()), (LogicSessionDto{true, 77, "", "process"}));

  // The surrounding spaces are trimmed. /P/Song.logicx is not created by this test, so the folder
  // is derived from the text of the path and not from what is on disk.
  desk.front = " /P/Song.logicx ";
  EXPECT_EQ(detect_logic_session(desk.desktop()), (LogicSessionDto{true, 77, "/P/Song.logicx/Media/Audio Files", "document_path"}));

  // This is how AppleScript spells "no value". It counts as no document, in capitals too, and
  // detection moves on to the window titles.
  desk.front = "MISSING VALUE";
  // Of the titles with pid 77, two name no project. The last one loses its quotes and the part
  // from the dash on, which leaves "Chase", and that matches the folder in Music/Logic.
  desk.windows = {{12, "Chase - Tracks"}, {77, "Logic Pro"}, {77, "选取项目"}, {77, "\"Chase - Tracks\""}};
  EXPECT_EQ(detect_logic_session(desk.desktop()),
            (LogicSessionDto{true, 77, (music / "Media" / "Audio Files").string(), "window_title"}));
  EXPECT_EQ(desk.searches, 0) << "found in Music/Logic without a search";

  // An en dash separates the name as a hyphen does. Trailer is not in Music/Logic, so the search
  // by name runs. Its empty result and the path that does not exist are passed over, and the third
  // one is used.
  desk.windows = {{77, "Trailer \u2013 Mixer"}};
  desk.found = {"", "/gone/Trailer.logicx", elsewhere.string()};
  EXPECT_EQ(detect_logic_session(desk.desktop()).audio_dir, (elsewhere / "Media" / "Audio Files").string());
  EXPECT_EQ(to_json_value(LogicSessionDto{true, 5, "/a", "process"}).dump(),
            R"({"running":true,"pid":5,"audio_dir":"/a","source":"process"})");
}

TEST(LogicDetection, AudioFolderFromAProjectPath) {
  // The extension matches in either case and keeps its spelling. A path that already ends in the
  // audio folder is returned unchanged, so nothing is appended twice. Other project types and
  // blank text give an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"/P/Song.logicx", "/P/Song.logicx/Media/Audio Files"},
      {"/P/Song.LOGICX", "/P/Song.LOGICX/Media/Audio Files"},
      {"/P/Song.logicx/Media/audio files", "/P/Song.logicx/Media/audio files"},
      {"/P/Song.band", ""},
      {"  ", ""},
  };
  for (const auto& [project, folder] : cases) EXPECT_EQ(logic_audio_dir_from_project_path(project), folder) << project;
}

TEST(LogicReadyWav, SixteenBitNumbersAndTheChecksBeforeWriting) {
  testing::TempDir dir;
  // Three stereo frames. Values are clamped to the range -1 to 1 and scaled by 32767, so 2.0
  // becomes 32767 and -3.0 becomes -32767. 0.50001 scales to about 16383.83 and must round to
  // 16384; cutting off the fraction would give 16383.
  auto written = write_logic_spot_wav({1.0f, -1.0f, 0.50001f, 0.0f, 2.0f, -3.0f}, 48000, 2, dir.path());
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(written->filename().string().starts_with("quillmar-logic-"));
  const std::string bytes = af::read_bytes(*written);
  // A 44-byte header and six samples of two bytes each.
  ASSERT_EQ(bytes.size(), 44u + 12u);
  // Offset 34 of this header holds the bits per sample, low byte first. The length is passed to
  // the string explicitly because the second byte is zero and would otherwise end it.
  EXPECT_EQ(bytes.substr(34, 2), std::string("\x10\x00", 2)) << "16 bits";
  std::vector<std::int16_t> values(6);
  std::memcpy(values.data(), bytes.data() + 44, 12);
  EXPECT_EQ(values, (std::vector<std::int16_t>{32767, -32767, 16384, 0, 32767, -32767}));

  testing::TempDir empty;
  // Five samples cannot be divided between two channels. This check and the two below come before
  // the file is created, which is why the folder is still empty at the end.
  EXPECT_EQ(write_logic_spot_wav({0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 48000, 2, empty.path()).error(),
            "Logic Pro 导入失败：采样数据长度和声道数不匹配。");
  EXPECT_EQ(write_logic_spot_wav({}, 48000, 1, empty.path()).error(), "Logic Pro 导入失败：音频没有可写入的采样。");
  EXPECT_EQ(write_logic_spot_wav({0.1f}, 0, 1, empty.path()).error(), "Logic Pro 导入失败：采样率或声道数无效。");
  EXPECT_TRUE(fs::is_empty(empty.path())) << "nothing written";
}

TEST(LogicNames, RegionNameAndFrames) {
  EXPECT_EQ(logic_region_name("/lib/Door Slam.wav", "x.wav"), "Door Slam");
  // The byte 0xff is never valid in UTF-8, so the source's own name cannot be used and the second
  // name, without its extension, takes its place.
  EXPECT_EQ(logic_region_name("/lib/\xff.wav", "Render_rev.wav"), "Render_rev");
  // The stem is a space and a dot. Cleaning removes both, the second name is empty, and the fixed
  // default is used.
  EXPECT_EQ(logic_region_name("/lib/ ..wav", ""), "Quillmar Audio") << "nothing left after cleaning";
  EXPECT_EQ(logic_spot_frames(0), 0);
  EXPECT_EQ(logic_spot_frames(48000), 48000);
  // The frame count travels as a signed 32-bit number. Three billion is held at the largest such
  // value; a plain conversion would turn it into -1294967296.
  EXPECT_EQ(logic_spot_frames(3'000'000'000ULL), 2147483647);
}

TEST(LogicErrors, EveryCodeHasItsText) {
  const std::string hint =
      "请先打开 Logic Pro，然后在 Quillmar 中重新点击一次导入以触发系统授权。如果之前拒绝过，请到 系统设置 > 隐私与安全性 > "
      "自动化 中允许 Quillmar 控制 Logic Pro。";
  // Each row gives a code, its text when the spot event fails, and its text when the permission
  // request fails. The codes -1712 and -1708 have their own wording only for the spot, and the
  // general text with the number for permission. -50 stands for a code without an entry, so it
  // gets the general text in both.
  const std::tuple<int, std::string, std::string> cases[] = {
      {-1744, "macOS 需要用户确认 Quillmar 是否可以控制 Logic Pro。" + hint,
       "macOS 需要用户确认 Quillmar 是否可以控制 Logic Pro。" + hint},
      {-1743, "macOS 拒绝了 Quillmar 的 Logic Pro 自动化请求。" + hint, "macOS 拒绝了 Quillmar 的 Logic Pro 自动化请求。" + hint},
      {-1712, "Logic Pro 在超时时间内未响应 Spot 操作。请确认工程可操作后重试。",
       "请求 Logic Pro 自动化权限失败（OSErr -1712）。" + hint},
      {-1708, "当前 Logic Pro 未处理 Quillmar 发起的 Spot 操作。请确认已打开工程，且版本仍支持该导入方式。",
       "请求 Logic Pro 自动化权限失败（OSErr -1708）。" + hint},
      {-600, "Logic Pro 未运行或已退出。请重新打开 Logic Pro 和目标工程后重试。",
       "Logic Pro 未运行或已退出。请先打开 Logic Pro 和目标工程后重试。"},
      {-50, "Logic Pro Spot 操作失败（OSErr -50）。" + hint, "请求 Logic Pro 自动化权限失败（OSErr -50）。" + hint},
  };
  for (const auto& [code, spot, permission] : cases) {
    EXPECT_EQ(format_logic_apple_event_error(code, std::nullopt), spot) << code;
    // A blank detail counts as none, so no original error text is added. A detail with content is
    // trimmed and appended, as the last check shows.
    EXPECT_EQ(format_logic_permission_error(code, " "), permission) << code;
  }
  EXPECT_EQ(format_logic_permission_error(-600, " 创建 Logic Pro 目标描述失败 "),
            "Logic Pro 未运行或已退出。请先打开 Logic Pro 和目标工程后重试。 原始错误：创建 Logic Pro 目标描述失败");
}

TEST(LogicSpotEvent, TheParameterTableByteForByte) {
  Desk desk;
  // The expected reference comes from the same fake that the call will use, so the test does not
  // depend on how the fake builds it.
  const std::string reference = desk.events->file_reference("/A/x.wav").value();
  ASSERT_TRUE(spot_to_logic_via_apple_events("/A/x.wav", 77, 3, 96000, "Door", desk.desktop()));
  ASSERT_EQ(desk.events->sent.size(), 1u);
  const platform::AppleEvent& event = desk.events->sent[0];
  EXPECT_EQ(event.event_class, "aUeV");
  EXPECT_EQ(event.event_id, "Spt2");
  // The event is addressed by application signature. The pid 77 passed to the call does not appear
  // in the target, unlike in the permission request, which is addressed by pid.
  EXPECT_EQ(event.target, (platform::AppleEventDescriptor{"sign", "EMAG"}));
  EXPECT_EQ(event.send_mode, 0x13);
  // A Mac tick is a sixtieth of a second, so this waits about 83 seconds.
  EXPECT_EQ(event.timeout_ticks, 5000);
  // The order is part of the check. sPmo and sPve are declared "long" but carry a single byte,
  // while the other numbers carry four. sPtn holds the track, 3, sPsp the frame count, 96000, and
  // sPrg the region name.
  const std::vector<platform::AppleEventParameter> expected = {
      {"sPmo", "long", std::string("\x02", 1)}, {"sPfi", "fsrf", reference},
      {"sPve", "long", std::string("\x01", 1)}, {"sPtn", "long", int32_bytes(3)},
      {"sPss", "long", int32_bytes(0)},         {"sPst", "long", int32_bytes(0)},
      {"sPsp", "long", int32_bytes(96000)},     {"sPrg", "utf8", "Door"},
  };
  EXPECT_EQ(event.parameters, expected);

  // Here the event is delivered and the reply carries an error code, which has to fail the call
  // just as a failed send does. A reply with code 0 is a success.
  desk.events->reply = platform::AppleEventReply{-1708, std::nullopt};
  EXPECT_EQ(spot_to_logic_via_apple_events("/A/x.wav", 77, 0, 0, "Door", desk.desktop()).error(),
            format_logic_apple_event_error(-1708, std::nullopt));
  desk.events->reply = platform::AppleEventReply{0, std::nullopt};
  EXPECT_TRUE(spot_to_logic_via_apple_events("/A/x.wav", 77, 0, 0, "Door", desk.desktop()));
  // Now the send itself fails and there is no reply. The code goes through the same text function.
  desk.events->reply = std::unexpected(-1712);
  EXPECT_EQ(spot_to_logic_via_apple_events("/A/x.wav", 77, 0, 0, "Door", desk.desktop()).error(),
            format_logic_apple_event_error(-1712, std::nullopt));
  EXPECT_EQ(spot_to_logic_via_apple_events("/A/x.wav", 0, 0, 0, "Door", desk.desktop()).error(), "Logic Pro 未运行。");
}

TEST(LogicImport, IntoTheProjectsAudioFolderWithThePermissionEvents) {
  testing::ScopedHome home;
  const fs::path source = home.home() / "lib" / "Door Slam.wav";
  fs::create_directories(source.parent_path());
  af::write_pcm16_wav(source, 4800, 2);
  // The project folder is not created here, so the import has to create Media/Audio Files itself
  // before it writes the file.
  const fs::path project = home.home() / "P" / "Song.logicx";
  Desk desk;
  desk.apps->running = {{"com.apple.logic10", std::nullopt, 77}};
  desk.front = project.string();

  // Permission is refused first. Both imports use the same fake, so the count of one sent event
  // further down also shows that the refused import sent none.
  desk.events->permission = -1743;
  auto refused = import_to_logic_blocking(source.string(), {}, std::nullopt, std::nullopt, desk.desktop());
  EXPECT_EQ(refused.error(), format_logic_permission_error(-1743, std::nullopt));
  EXPECT_TRUE(daw_event_seen("ptspot2.permission.error", "status=\"denied\""));
  ASSERT_EQ(desk.events->permission_asks.size(), 1u);
  // The request names the process by the bytes of its pid, and the event class and id are joined
  // into one text, "aUeV" followed by "Spt2".
  EXPECT_EQ(desk.events->permission_asks[0].first, (platform::AppleEventDescriptor{"kpid", int32_bytes(77)}));
  EXPECT_EQ(desk.events->permission_asks[0].second, "aUeVSpt2");

  desk.events->permission = 0;
  LogicImportOptionsDto options;
  options.track = 4;
  auto imported = import_to_logic_blocking(source.string(), options, std::nullopt, std::nullopt, desk.desktop());
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_TRUE(daw_event_seen("ptspot2.permission", "status=\"granted\""));
  EXPECT_EQ(imported->message, "已导入到 Logic Pro：Door Slam");
  EXPECT_EQ(fs::path(imported->imported_path).parent_path(), project / "Media" / "Audio Files");
  EXPECT_EQ(imported->total_frames, 4800u);
  EXPECT_EQ(imported->sample_rate, 48000u);
  ASSERT_EQ(desk.events->sent.size(), 1u);
  // Index 3 is the sPtn parameter and index 6 is sPsp in the table checked above: the chosen track
  // and the number of frames in the source.
  EXPECT_EQ(desk.events->sent[0].parameters[3].bytes, int32_bytes(4));
  EXPECT_EQ(desk.events->sent[0].parameters[6].bytes, int32_bytes(4800));
  const std::string staged = af::read_bytes(imported->imported_path);
  EXPECT_EQ(staged.substr(34, 2), std::string("\x10\x00", 2)) << "always 16-bit";
}

TEST(LogicImport, OnThisDesktopLogicProNeverRuns) {
  testing::ScopedHome home;
  const fs::path source = home.home() / "a.wav";
  af::write_pcm16_wav(source, 480, 1);
  // Uses the real desktop object for this platform. That the application is not running is logged
  // as a permission error event, even though no one was asked for permission.
  EXPECT_EQ(import_to_logic_blocking(source.string(), {}, std::nullopt, std::nullopt, linux_logic_desktop()).error(),
            "Logic Pro 未运行。请先打开 Logic Pro 和目标工程后重试。");
  EXPECT_TRUE(daw_event_seen("ptspot2.permission.error", "daw=\"logic\""));
  EXPECT_EQ(detect_logic_session(), (LogicSessionDto{false, 0, "", "not_running"}));
  // Logic Pro is not running here either, yet the message is about the file, so the source is
  // checked before the application.
  EXPECT_EQ(import_to_logic_blocking((home.home() / "none.wav").string(), {}, std::nullopt, std::nullopt,
                                     linux_logic_desktop())
                .error(),
            "请选择一个有效音频文件。");
}

}  // namespace
}  // namespace quillmar::logic_commands
