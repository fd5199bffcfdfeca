// The Logic Pro, Cubase, Nuendo and Studio One routes with recorded core calls: what each
// file or paste is sent with, how failures, cancels and refusals end, and what the project
// history records.
#include "gui/backend/backend_daw_clipboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/annotations/projects.h"
#include "tests/gui/backend/backend_test_support.h"

namespace quillmar::backend {
namespace {

using json = nlohmann::json;
using clipboard_spot_commands::ClipboardSpotMode;
using clipboard_spot_commands::ClipboardSpotOptionsDto;
using testing::BackendTest;

// Gives the route tests a real backend, because the routes write project history to its database,
// while the calls to the audio programs are replaced by the fakes below.
class DawBranchTest : public BackendTest {
 protected:
  // A fatal failure inside build() only returns from build(). The macro turns it into a stop of
  // SetUp, so the test body does not run on a half-built backend.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(build()); }

  // Builds what a route receives from its dispatcher. Without a cancel flag it gets a new one set
  // to false. Both path lists are the request's own, and the total is their length.
  DawRouteContext context(const DawImportRequest& request, std::shared_ptr<std::atomic<bool>> cancel = nullptr) {
    if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
    return DawRouteContext{{}, backend().app(), nullptr, request, request.paths, request.paths, cancel, "1-0",
                           request.paths.size()};
  }
  // Reads the recorded projects back from the database, keyed by id. A failed read is reported and
  // gives an empty map, so later contains() checks fail as well.
  std::map<std::string, db::ProjectRecordDto> projects() {
    auto listed = db::list_projects(*backend().core().db);
    EXPECT_TRUE(listed) << listed.error();
    std::map<std::string, db::ProjectRecordDto> by_id;
    if (listed) {
      for (auto& p : *listed) by_id[p.id] = p;
    }
    return by_id;
  }
};

// ---- Logic Pro ----

struct FakeLogic {
  // Every attempt is listed, including one that then fails, since the path is stored before the
  // failure is decided.
  std::vector<std::string> imported;
  std::vector<logic_commands::LogicImportOptionsDto> options;
  std::string failing;  // the file name that fails
  std::function<void()> after_import;
  int activations = 0;
  // The lambdas hold a pointer to this fake, so it must outlive the returned services and stay
  // where it is.
  LogicRouteServices services() {
    LogicRouteServices s;
    s.decoded_snapshot = [](playback_engine::PlaybackManager*, const std::string&)
        -> Result<std::optional<playback_engine::PlaybackDecodedSnapshot>> { return std::nullopt; };
    s.import_file = [this](const std::string& path, const logic_commands::LogicImportOptionsDto& o,
                           const std::optional<playback_engine::PlaybackDecodedSnapshot>&,
                           const std::optional<daw_export::DawExportSettingsDto>&) -> Result<json> {
      imported.push_back(path);
      options.push_back(o);
      // The hook runs after the attempt is recorded but before its result is returned, which lets
      // a test cancel while a file is in progress.
      if (after_import) after_import();
      // The check for empty is needed because every path ends with the empty text: without it a
      // fake with no failing name would fail all files.
      if (!failing.empty() && path.ends_with(failing)) return err("Logic Pro 在超时时间内未响应 Spot 操作。");
      return json{{"ok", true}, {"message", "已导入到 Logic Pro：x"}};
    };
    s.activate = [this](std::string_view bundle) {
      EXPECT_EQ(bundle, "com.apple.logic10");
      ++activations;
      return Result<bool>(true);
    };
    return s;
  }
};

TEST_F(DawBranchTest, LogicSendsEachFileAndTheSecondFailing) {
  FakeLogic fake;
  fake.failing = "b.wav";
  DawImportRequest request{.daw = "logic", .paths = {"/lib/a.wav", "/lib/b.wav", "/lib/c.wav"}};
  auto ctx = context(request);
  auto outcome = import_to_logic(ctx, fake.services());
  ASSERT_TRUE(outcome) << outcome.error();
  // The failure of b.wav does not end the run: c.wav is still sent, which gives 2 imported out of
  // 3.
  EXPECT_EQ(fake.imported, request.paths);
  EXPECT_EQ(outcome->imported, 2u);
  EXPECT_EQ(outcome->message, "Logic Pro 导入完成：成功 2，失败 1；b.wav：Logic Pro 在超时时间内未响应 Spot 操作。");
  // Logic Pro is brought to the front once for the whole batch, not once per file.
  EXPECT_EQ(fake.activations, 1);
  // The fakes supply no project folder, so the history entry uses this fixed id.
  EXPECT_TRUE(projects().contains("logic-apple-events"));
}

TEST_F(DawBranchTest, LogicDropsTheRegionForTwoFilesAndStopsAtACancel) {
  FakeLogic fake;
  DawImportRequest two{.daw = "logic", .paths = {"/lib/a.wav", "/lib/b.wav"}, .region = std::pair{1.0, 2.0}};
  auto ctx = context(two);
  ASSERT_TRUE(import_to_logic(ctx, fake.services()));
  ASSERT_EQ(fake.options.size(), 2u);
  EXPECT_FALSE(fake.options[0].region) << "two items: no region";
  // The count argument decides, not the request's own list: the same two-path request keeps its
  // region when asked for 1 item.
  EXPECT_EQ(logic_option_object(two, 1).at("region"), (json{{"startTime", 1.0}, {"endTime", 2.0}}));
  EXPECT_EQ(logic_option_object(two, 2).size(), 9u);

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  FakeLogic cancelling;
  // The route and this hook share one flag, so storing true here acts like a cancel during the
  // first file.
  cancelling.after_import = [cancel] { cancel->store(true); };
  DawImportRequest three{.daw = "logic", .paths = {"/lib/a.wav", "/lib/b.wav", "/lib/c.wav"}};
  auto cancel_ctx = context(three, cancel);
  auto outcome = import_to_logic(cancel_ctx, cancelling.services());
  ASSERT_TRUE(outcome);
  // The file in progress is finished and counted as a success. The flag is seen before b.wav, so
  // b.wav and c.wav are not sent.
  EXPECT_EQ(cancelling.imported.size(), 1u);
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_EQ(outcome->imported, 1u);
  // Files left out by a cancel are not failures. The message marks the cancel separately.
  EXPECT_EQ(outcome->failed, 0u);
  EXPECT_EQ(outcome->message, "Logic Pro 导入完成：成功 1，失败 0（已取消）");
}

// ---- The paste targets ----

struct FakePaste {
  bool trusted = true;
  int settings_opened = 0;
  // The folder of the open project. Empty stands for a project that could not be found, which
  // leads to the fallback ids.
  std::optional<std::string> folder;
  // Two kinds of bad ending can be set: an object with ok=false is a refusal, and an error in the
  // Result is a call that failed outright.
  Result<json> answer = json{{"ok", true}, {"message", ""}};
  std::vector<std::string> pasted;
  std::string bundle;
  std::optional<ClipboardSpotOptionsDto> options;
  std::optional<daw_export::DawExportSettingsDto> settings;
  // Optional, like the options and settings above, so that "not called" can be told from a call
  // with a default value.
  std::optional<ClipboardSpotMode> mode;
  ClipboardRouteServices services() {
    ClipboardRouteServices s;
    s.trusted = [this] { return trusted; };
    s.open_accessibility_settings = [this] {
      ++settings_opened;
      return Result<void>();
    };
    s.project_folder = [this](std::string_view) { return folder; };
    // A paste carries all paths in one call, and the fake keeps only the latest call.
    s.spot = [this](playback_engine::PlaybackManager*, const std::vector<std::string>& paths, std::string_view b,
                    const ClipboardSpotOptionsDto& o, const std::optional<daw_export::DawExportSettingsDto>& e,
                    ClipboardSpotMode m) {
      pasted = paths;
      bundle = std::string(b);
      options = o;
      settings = e;
      mode = m;
      return answer;
    };
    s.activate = [](std::string_view) { return Result<bool>(true); };
    return s;
  }
};

TEST_F(DawBranchTest, CubaseUntrustedFailsEveryFileAndOpensTheSettingsOnce) {
  FakePaste fake;
  fake.trusted = false;
  DawImportRequest request{.daw = "cubase", .paths = {"/lib/a.wav", "/lib/b.wav"}};
  auto ctx = context(request);
  auto outcome = import_to_clipboard_daw(ctx, fake.services());
  ASSERT_TRUE(outcome);
  // The permission is missing for the whole batch, so the settings open once for two files, while
  // each file still gets its own failure entry.
  EXPECT_EQ(fake.settings_opened, 1);
  EXPECT_TRUE(fake.pasted.empty());
  EXPECT_EQ(outcome->imported, 0u);
  ASSERT_EQ(outcome->failures.size(), 2u);
  EXPECT_EQ(outcome->failures[0].message,
            "需要“辅助功能”权限才能导入到 Cubase。请在系统设置 › 隐私与安全性 › 辅助功能中允许 Quillmar。");
}

TEST_F(DawBranchTest, ThePasteOptionsPerTargetAndCount) {
  DawImportRequest one{.daw = "nuendo", .paths = {"/lib/a.wav"}, .output_directory = "/out"};
  DawImportRequest two{.daw = "nuendo", .paths = {"/lib/a.wav", "/lib/b.wav"}, .output_directory = "/out"};
  // One file carries the full set of options. Two files keep only what holds for the batch, here
  // the output directory.
  EXPECT_EQ(clipboard_daw_option_object(one).size(), 9u);
  EXPECT_EQ(clipboard_daw_option_object(two), (json{{"outputDirectory", "/out"}}));
  EXPECT_EQ(studioone_option_object(one).size(), 8u);
  // Studio One's options leave the output directory out even for one file, so two files give an
  // empty object.
  EXPECT_FALSE(studioone_option_object(one).contains("outputDirectory"));
  EXPECT_EQ(studioone_option_object(two), json::object());
  // JSON has no NaN. The library would keep it in memory as a number, so is_null() shows that the
  // option builder itself put null there.
  DawImportRequest odd{.daw = "cubase", .paths = {"/lib/a.wav"}, .playback_rate = std::nan("")};
  EXPECT_TRUE(clipboard_daw_option_object(odd).at("playbackRate").is_null()) << "not finite: null";
}

TEST_F(DawBranchTest, NuendoPastesIntoItsProjectAndRecordsTheAudioFolder) {
  FakePaste fake;
  fake.folder = "/Projects/Film";
  DawImportRequest request{.daw = "nuendo", .paths = {"/lib/a.wav"}};
  auto ctx = context(request);
  auto outcome = import_to_clipboard_daw(ctx, fake.services());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(fake.bundle, "com.steinberg.nuendo");
  EXPECT_EQ(fake.mode, ClipboardSpotMode::Paste);
  EXPECT_EQ(outcome->message, "已粘贴到 Nuendo（1 个）。");
  EXPECT_EQ(outcome->imported, 1u);
  const auto recorded = projects();
  ASSERT_TRUE(recorded.contains("/Projects/Film"));
  // The project is keyed by its folder, and the audio folder is derived from it: /Projects/Film
  // gives /Projects/Film/Audio.
  EXPECT_EQ(recorded.at("/Projects/Film").audio_dir, "/Projects/Film/Audio");

  FakePaste none;
  DawImportRequest cubase{.daw = "cubase", .paths = {"/lib/b.wav"}};
  auto cubase_ctx = context(cubase);
  ASSERT_TRUE(import_to_clipboard_daw(cubase_ctx, none.services()));
  EXPECT_EQ(none.bundle, "com.steinberg.cubase");
  EXPECT_TRUE(projects().contains("cubase-scripting")) << "the label's fallback";

  FakePaste refused;
  // A message of blanks counts as no message, so the general text is shown in its place.
  refused.answer = json{{"ok", false}, {"message", " "}};
  DawImportRequest twice{.daw = "cubase", .paths = {"/lib/a.wav", "/lib/b.wav"}};
  auto refused_ctx = context(twice);
  auto failed = import_to_clipboard_daw(refused_ctx, refused.services());
  ASSERT_TRUE(failed);
  // One refused paste covers both paths, so both are counted as failed.
  EXPECT_EQ(failed->failed, 2u);
  EXPECT_EQ(failed->failures[0].message, "导入失败");

  FakePaste broken;
  broken.answer = err(std::string("Cubase 未运行。请先打开它并打开工程。"));
  auto broken_ctx = context(twice);
  // A call that fails outright ends the route with its own error, where the refusal above still
  // gave an outcome with a failure list.
  EXPECT_EQ(import_to_clipboard_daw(broken_ctx, broken.services()).error(), "Cubase 未运行。请先打开它并打开工程。");
}

TEST_F(DawBranchTest, StudioOneTakesTheSongFromTheTransferPathAndAdjustsTheSettings) {
  FakePaste fake;
  // Deliberately a different song from the transfer path below, so the recorded project shows
  // which of the two was used.
  fake.folder = "/Songs/Front";
  daw_export::DawExportSettingsDto settings;
  settings.transfer_path = "/Songs/Chase/Media";
  settings.bit_depth = 16;
  DawImportRequest request{.daw = "studioone", .paths = {"/lib/a.wav"}, .export_settings = settings};
  auto ctx = context(request);
  auto outcome = import_to_studioone(ctx, fake.services());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(fake.mode, ClipboardSpotMode::StudioOneOpen);
  EXPECT_EQ(fake.bundle, "com.presonus.studioone");
  EXPECT_EQ(fake.settings, settings) << "a transfer folder given: unchanged";
  EXPECT_EQ(outcome->message, "已导入到 Studio One（1 个）。");
  // The song is the parent of the transfer folder: /Songs/Chase/Media gives /Songs/Chase, and the
  // front song is ignored.
  EXPECT_EQ(projects().at("/Songs/Chase").audio_dir, "/Songs/Chase/Media");

  FakePaste front;
  front.folder = "/Songs/Front";
  DawImportRequest plain{.daw = "studioone", .paths = {"/lib/a.wav"}};
  auto plain_ctx = context(plain);
  ASSERT_TRUE(import_to_studioone(plain_ctx, front.services()));
  ASSERT_TRUE(front.settings);
  // Without any settings, new ones are made that carry nothing but the front song's Media folder.
  EXPECT_EQ(*front.settings, (daw_export::DawExportSettingsDto{std::nullopt, std::nullopt, "/Songs/Front/Media"}));

  daw_export::DawExportSettingsDto rate_only;
  rate_only.sample_rate = 48000;
  // Missing parts are filled in and given ones kept: the rate stays 48000 and only the folder is
  // added.
  EXPECT_EQ(studioone_export_settings(rate_only, "/S/Media"),
            (daw_export::DawExportSettingsDto{48000, std::nullopt, "/S/Media"}));
  // With no media folder to add, the settings come back as they were, and absent settings stay
  // absent.
  EXPECT_EQ(studioone_export_settings(rate_only, ""), rate_only);
  EXPECT_EQ(studioone_export_settings(std::nullopt, ""), std::nullopt);
}

TEST_F(DawBranchTest, TheRouteTableOffersTheFourTargets) {
  const DawRouteTable table = default_daw_routes();
  for (const char* daw : {"logic", "cubase", "nuendo", "studioone", "reaper"}) {
    const DawRouteEntry* entry = find_daw_route(table, daw);
    // An ASSERT, because the next line dereferences the entry and an unknown name gives a null
    // pointer.
    ASSERT_NE(entry, nullptr) << daw;
    EXPECT_TRUE(entry->ready) << daw;
  }
}

}  // namespace
}  // namespace quillmar::backend
