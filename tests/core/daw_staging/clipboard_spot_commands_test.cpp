// The clipboard spot's driver and routes against a desktop of fakes: the options record,
// the driver's errors in their order, the paste's steps (trust, target, activation, keys,
// the target's read, the clipboard put back) and the open route.
#include "core/daw_staging/clipboard_spot_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/user_text.h"
#include "core/runtime/path_utils.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/test_env.h"

namespace quillmar::clipboard_spot_commands {
namespace {

namespace fs = std::filesystem;
namespace af = testing::audio_files;
using json = nlohmann::json;
using namespace std::chrono_literals;

class FakeApps final : public platform::RunningApps {
 public:
  std::vector<platform::RunningApp> running{};
  int active_after = 0;  // is_active answers true from this many asks on (-1: never)
  int asks = 0;
  int activations = 0;
  std::vector<platform::RunningApp> running_applications() override { return running; }
  Result<bool> activate(std::int32_t) override {
    ++activations;
    return true;
  }
  bool is_active(std::int32_t) override { return active_after >= 0 && ++asks > active_after; }
  std::vector<std::string> window_titles(std::int32_t) override { return {}; }
  std::optional<std::string> open_files_listing(std::int32_t) override { return std::nullopt; }
};

class FakeKeys final : public platform::SyntheticKeys {
 public:
  int pastes = 0;
  // Whose read of the list the clipboard awaited when the keys went out.
  std::shared_ptr<platform::FakeClipboardFiles> clipboard{};
  std::optional<std::int32_t> reader_at_keys{};
  Result<void> post_paste() override {
    ++pastes;
    reader_at_keys = clipboard->expected_reader;
    return {};
  }
};

class FakeOpener final : public platform::AppOpener {
 public:
  std::vector<std::string> opened{};
  Result<bool> open_with_bundle_id(std::string_view, const std::string& file) override {
    opened.push_back(file);
    return true;
  }
  Result<bool> open_with_application(const std::string&, const std::string&) override { return false; }
  std::optional<std::string> application_path(std::string_view) override { return std::nullopt; }
};

struct Desk {
  std::shared_ptr<platform::FakeClipboardFiles> clipboard = std::make_shared<platform::FakeClipboardFiles>();
  std::shared_ptr<FakeKeys> keys = std::make_shared<FakeKeys>();
  std::shared_ptr<FakeApps> apps = std::make_shared<FakeApps>();
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  bool trusted = true;
  Desk() { keys->clipboard = clipboard; }
  std::chrono::milliseconds slept{0};
  ClipboardSpotDesktop desktop() {
    ClipboardSpotDesktop d;
    d.clipboard = clipboard;
    d.keys = keys;
    d.apps = apps;
    d.opener = opener;
    d.accessibility_trusted = [this] { return trusted; };
    d.sleep = [this](std::chrono::milliseconds length) { slept += length; };
    return d;
  }
};

const platform::ClipboardSnapshot kUsersClipboard{{{{{"UTF8_STRING", "UTF8_STRING", 8, "hello"}}}}};

TEST(ClipboardSpotOptions, ObjectArrayAndDefaults) {
  auto defaults = ClipboardSpotOptionsDto::deserialize(json::object());
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, ClipboardSpotOptionsDto{});
  EXPECT_EQ(defaults->playback_rate, 1.0);
  EXPECT_EQ(defaults->fade_in_ms, 3.0);
  EXPECT_EQ(defaults->fade_curve, "linear");

  const json object = {{"region", {{"startTime", 1.0}, {"endTime", 2.5}}},
                       {"channelIndices", {1, 0}},
                       {"playbackRate", 2.0},
                       {"reverse", true},
                       {"stretchAlgorithm", "pitch-preserving"},
                       {"fadeInMs", 5},
                       {"fadeOutMs", nullptr},
                       {"fadeCurve", "exp"},
                       {"outputDirectory", "/out"},
                       {"unknown", 7}};
  auto read = ClipboardSpotOptionsDto::deserialize(object);
  ASSERT_TRUE(read) << read.error();
  ClipboardSpotOptionsDto expected;
  expected.region = daw_commands::DawDragRegionDto{1.0, 2.5};
  expected.channel_indices = std::vector<std::uint64_t>{1, 0};
  expected.playback_rate = 2.0;
  expected.reverse = true;
  expected.stretch_algorithm = "pitch-preserving";
  expected.fade_in_ms = 5.0;
  expected.fade_curve = "exp";
  expected.output_directory = "/out";
  EXPECT_EQ(*read, expected);

  const json array = {{{"startTime", 1.0}, {"endTime", 2.5}}, {1, 0}, 2.0, true, "pitch-preserving", 5, nullptr, "exp",
                      "/out"};
  auto from_array = ClipboardSpotOptionsDto::deserialize(array);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, expected);

  EXPECT_FALSE(ClipboardSpotOptionsDto::deserialize(json::array({1, 2})));
  EXPECT_FALSE(ClipboardSpotOptionsDto::deserialize(json{{"reverse", "yes"}}));
  EXPECT_FALSE(ClipboardSpotOptionsDto::deserialize(json{{"channelIndices", {-1}}}));
  EXPECT_FALSE(ClipboardSpotOptionsDto::deserialize(json("text")));
}

TEST(ClipboardSpotDriver, FailsInOrderAndKeepsWhatWasStaged) {
  testing::ScopedHome home;
  EXPECT_EQ(prepare_and_spot(nullptr, {" ", ""}, "", {}, std::nullopt, ClipboardSpotMode::Paste).error(), NOTHING_CHOSEN);
  EXPECT_EQ(prepare_and_spot(nullptr, {"/a.wav"}, "  ", {}, std::nullopt, ClipboardSpotMode::Paste).error(), NO_TARGET);

  const fs::path first = home.home() / "lib" / "first.wav";
  fs::create_directories(first.parent_path());
  af::write_pcm16_wav(first, 4800, 1);
  af::write_bytes(home.home() / "lib" / "notes.txt", "x");
  const std::string missing = (home.home() / "lib" / "second.wav").string();
  Desk desk;
  desk.apps->running = {{"com.steinberg.cubase13", std::nullopt, 42}};
  ClipboardSpotOptionsDto options;
  options.region = daw_commands::DawDragRegionDto{0.0, 0.05};  // a render, so the first is staged
  auto failed = spot_blocking({{first.string()}, {missing}}, "com.steinberg.cubase", options, std::nullopt,
                              ClipboardSpotMode::Paste, desk.desktop());
  EXPECT_EQ(failed.error(), "文件不存在：" + missing);
  const fs::path transfer = path_utils::default_quillmar_documents_root() / "Transfer";
  EXPECT_EQ(std::distance(fs::directory_iterator(transfer), fs::directory_iterator()), 1) << "the first stays staged";
  EXPECT_TRUE(desk.clipboard->written.empty()) << "nothing pasted";

  const std::string text = (home.home() / "lib" / "notes.txt").string();
  EXPECT_EQ(spot_blocking({{text}}, "com.steinberg.cubase", {}, std::nullopt, ClipboardSpotMode::Paste, desk.desktop())
                .error(),
            "暂不支持的音频格式：" + text);
  EXPECT_EQ(spot_blocking({}, "com.steinberg.cubase", {}, std::nullopt, ClipboardSpotMode::Paste, desk.desktop()).error(),
            NOTHING_TO_IMPORT);
}

TEST(ClipboardSpotDriver, APasteOfThreeFilesReportsThemSent) {
  testing::ScopedHome home;
  std::vector<SpotItem> items;
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    const fs::path path = home.home() / "lib" / name;
    fs::create_directories(path.parent_path());
    af::write_pcm16_wav(path, 480, 1);
    items.push_back({path.string()});
  }
  Desk desk;
  desk.clipboard->held = kUsersClipboard;
  desk.apps->running = {{"com.steinberg.nuendo12", std::nullopt, 7}};
  auto result = spot_blocking(items, "com.steinberg.nuendo", {}, std::nullopt, ClipboardSpotMode::Paste, desk.desktop());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->message, "已把 3 个文件粘贴到目标 DAW。");
  EXPECT_EQ(result->pasted_paths, (std::vector<std::string>{items[0].path, items[1].path, items[2].path}));
  nlohmann::ordered_json expected;
  expected["ok"] = true;
  expected["message"] = result->message;
  expected["pasted_paths"] = result->pasted_paths;
  EXPECT_EQ(to_json_value(*result).dump(), expected.dump());
  ASSERT_EQ(desk.clipboard->written.size(), 1u);
  EXPECT_EQ(desk.clipboard->written[0], result->pasted_paths);
  EXPECT_EQ(desk.keys->pastes, 1);
  EXPECT_EQ(desk.clipboard->held, kUsersClipboard);
}

TEST(ClipboardSpotPaste, EachStepFailsWithItsTextAndGivesTheClipboardBack) {
  struct Case {
    const char* what;
    bool trusted;
    bool running;
    int active_after;
    bool reads;
    std::string error;  // empty: success
    int keys;
    bool restored;
  };
  const Case cases[] = {
      {"not trusted", false, true, 0, true, std::string(NO_ACCESSIBILITY), 0, false},
      {"not running", true, false, 0, true, user_text::fill(TARGET_NOT_RUNNING, {"Reaper"}), 0, false},
      {"never in front", true, true, -1, true, std::string(TARGET_NOT_ACTIVE), 0, true},
      {"in front late", true, true, 40, true, "", 1, true},
      {"never read", true, true, 0, false, std::string(TARGET_DID_NOT_READ), 1, true},
      {"pasted", true, true, 0, true, "", 1, true},
  };
  for (const auto& c : cases) {
    Desk desk;
    desk.trusted = c.trusted;
    desk.clipboard->held = kUsersClipboard;
    desk.clipboard->reads = c.reads;
    desk.apps->active_after = c.active_after;
    if (c.running) desk.apps->running = {{"com.cockos.reaper", std::nullopt, 9}};
    auto pasted = macos_clipboard_spot(" com.cockos.reaper ", {"/x.wav"}, desk.desktop());
    if (c.error.empty()) {
      EXPECT_TRUE(pasted) << c.what << ": " << pasted.error();
    } else {
      EXPECT_EQ(pasted ? std::string() : pasted.error(), c.error) << c.what;
    }
    EXPECT_EQ(desk.keys->pastes, c.keys) << c.what;
    // Only the target's own read after the keys may end the wait.
    EXPECT_EQ(desk.keys->reader_at_keys, c.keys > 0 ? std::optional<std::int32_t>(9) : std::nullopt) << c.what;
    EXPECT_EQ(desk.clipboard->written.size(), c.restored ? 1u : 0u) << c.what;
    EXPECT_EQ(desk.clipboard->restored.size(), c.restored ? 1u : 0u) << c.what;
    EXPECT_EQ(desk.clipboard->held, kUsersClipboard) << c.what;
  }
}

// A refusal names the application the user has to open, whichever version's bundle it has.
TEST(ClipboardSpotApps, TargetsAreNamedAsTheirUsersKnowThem) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"com.steinberg.cubase", "Cubase"},          {" com.steinberg.cubase13 ", "Cubase"},
      {"com.steinberg.nuendo", "Nuendo"},          {"com.presonus.studioone", "Studio One / Studio Pro"},
      {"com.fender.studioapp", "Studio One / Studio Pro"}, {"org.example.editor", "org.example.editor"},
  };
  for (const auto& [bundle, name] : cases) EXPECT_EQ(target_name(bundle), name) << bundle;
  Desk desk;
  auto pasted = macos_clipboard_spot("com.steinberg.cubase", {"/x.wav"}, desk.desktop());
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), "Cubase 未运行。请先打开它并打开工程。");
}

TEST(ClipboardSpotApps, MatchByPrefixWithStudioOnesTwoIdentifiers) {
  const std::vector<platform::RunningApp> running = {{"com.presonus.studioone6", std::nullopt, 1},
                                                     {"com.fender.studioapp", std::nullopt, 2},
                                                     {"com.steinberg.cubase13", std::nullopt, 3},
                                                     {"com.steinberg.cubase12", std::nullopt, 4}};
  EXPECT_EQ(first_running_app_matching("  com.presonus.studioone ", running)->pid, 2) << "the Fender one first";
  EXPECT_EQ(first_running_app_matching("com.steinberg.cubase", running)->pid, 3);
  EXPECT_EQ(first_running_app_matching("com.steinberg.nuendo", running), std::nullopt);
  EXPECT_EQ(platform::linux_process_name("com.cockos.reaper"), "reaper");
  EXPECT_EQ(platform::linux_process_name("com.steinberg.cubase"), std::nullopt);
  EXPECT_TRUE(clipboard_spot_accessibility_trusted());
  EXPECT_TRUE(open_accessibility_settings().error().starts_with("无法打开系统设置："));
}

TEST(ClipboardSpotStudioOne, CopiesIntoTheSongsMediaFolderAndOpensThere) {
  testing::ScopedHome home;
  const fs::path song = home.home() / "Songs" / "Chase";
  const fs::path source = home.home() / "lib" / "hit.wav";
  fs::create_directories(source.parent_path());
  af::write_pcm16_wav(source, 480, 1);
  Desk desk;
  EXPECT_EQ(spot_blocking({{source.string()}}, "com.presonus.studioone", {}, std::nullopt,
                          ClipboardSpotMode::StudioOneOpen, desk.desktop())
                .error(),
            STUDIOONE_NOT_RUNNING);
  EXPECT_FALSE(fs::exists(song)) << "no song folder known: nothing copied";
  daw_export::DawExportSettingsDto settings;
  settings.transfer_path = (song / "Media").string();
  desk.apps->running = {{"com.presonus.studioone", std::nullopt, 5}};
  auto opened = spot_blocking({{source.string()}}, "com.presonus.studioone", {}, settings,
                              ClipboardSpotMode::StudioOneOpen, desk.desktop());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->pasted_paths, std::vector<std::string>{(song / "Media" / "hit.wav").string()});
  EXPECT_EQ(opened->message, "已导入 1 个文件到目标 DAW。");
  EXPECT_EQ(desk.opener->opened, opened->pasted_paths);
  EXPECT_TRUE(desk.clipboard->written.empty()) << "the open route leaves the clipboard alone";
}

}  // namespace
}  // namespace quillmar::clipboard_spot_commands
