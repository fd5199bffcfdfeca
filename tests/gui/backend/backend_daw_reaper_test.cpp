// The Reaper route: with a stand-in Reaper and the real companion under lua5.4, what each
// file of a batch is sent with and where it lands; with recorded collaborators, when the
// clipboard paste stands in and what its outcome says; the paste's settings as a table.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/annotations/projects.h"
#include "core/audio/wav_writer.h"
#include "core/daw_bridges/reaper_commands.h"
#include "gui/backend/backend_daw_reaper.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/reaper_stand_in.h"
#include "tests/support/test_env.h"

namespace quillmar::backend {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using quillmar::testing::CompanionHostOptions;
using quillmar::testing::ReaperCompanionHost;
using quillmar::testing::ReaperStandIn;
using testing::BackendTest;

void write_tone(const fs::path& path, std::size_t frames) {
  std::vector<float> samples(frames * 2, 0.1f);
  ASSERT_TRUE(audio_convert::write_wav(path, samples, 48000, 2));
}

// The options each file was sent with, around the real import.
struct SentOptions {
  std::optional<daw_commands::DawDragRegionDto> region;
  // Absent when the route names no track, as for a single file or the first one of a batch.
  std::optional<std::int64_t> track;
  // Absent for a single file. In a batch, -1 asks for the cursor, and a later file gets the end of
  // the item before it.
  std::optional<double> position;
};

class ReaperRouteTest : public BackendTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(build()); }

  fs::path library() const { return home_.home() / "Library"; }

  std::vector<std::string> tones(std::initializer_list<std::pair<const char*, std::size_t>> files) {
    fs::create_directories(library());
    std::vector<std::string> paths;
    for (const auto& [name, frames] : files) {
      const fs::path path = library() / name;
      // The ASSERT inside write_tone leaves that function alone, so after a failed write the path
      // is still added and the test goes on with its failure recorded.
      write_tone(path, frames);
      paths.push_back(path.native());
    }
    return paths;
  }

  ReaperRouteServices recorded(ReaperRouteServices services) {
    // The original callable is copied before the member is replaced, so the wrapper can pass the
    // call on to it.
    auto inner = services.import_file;
    services.import_file = [this, inner](playback_engine::PlaybackManager* playback, const std::string& path,
                                         const reaper_commands::ReaperImportOptionsDto& options,
                                         const std::optional<daw_export::DawExportSettingsDto>& settings) {
      // Noted before the import runs, so a file whose import fails is counted in sent_ as well.
      sent_.push_back({options.region, options.track, options.position_seconds});
      return inner(playback, path, options, settings);
    };
    auto detect = services.detect_session;
    services.detect_session = [this, detect] {
      ++detections_;
      return detect();
    };
    return services;
  }

  Result<DawImportOutcome> route(const DawImportRequest& request, const ReaperRouteServices& services,
                                 std::vector<DawImportFailure> failures = {}, bool cancel = false) {
    auto flag = std::make_shared<std::atomic<bool>>(cancel);
    std::vector<std::string> cleaned = request.paths;
    // Failures handed in stand for paths that were dropped before the route. They belong to the
    // cleaned paths and the item count but not to the requested paths, so the route does not try
    // them again.
    for (const auto& f : failures) cleaned.push_back(f.path);
    // The failures are moved from here, so the loop that reads their paths has to come first.
    DawRouteContext context{std::move(failures), backend().app(), nullptr, request, request.paths, cleaned, flag,
                            "1-0", cleaned.size()};
    return import_to_reaper(context, services);
  }

  std::map<std::string, db::ProjectRecordDto> projects() {
    auto listed = db::list_projects(*backend().core().db);
    EXPECT_TRUE(listed) << listed.error();
    std::map<std::string, db::ProjectRecordDto> by_id;
    // EXPECT_TRUE does not stop the function, so this check keeps a failed listing from being
    // dereferenced.
    if (listed) {
      for (auto& p : *listed) by_id[p.id] = p;
    }
    return by_id;
  }

  std::vector<SentOptions> sent_;
  int detections_ = 0;
};

class ReaperProcessRoute : public ReaperRouteTest {
 protected:
  quillmar::testing::ReaperProcessTurn turn_;
};

TEST_F(ReaperProcessRoute, OneFileCarriesItsRegionAndNoPlace) {
  const auto paths = tones({{"Rain.wav", 48000}});
  ReaperStandIn reaper(library().parent_path() / "bin");
  ReaperCompanionHost host(library().parent_path());
  DawImportRequest request{.daw = "reaper", .paths = paths, .region = std::pair{0.25, 0.5}};
  auto outcome = route(request, recorded(default_reaper_route_services()));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->imported, 1u);
  EXPECT_EQ(outcome->failed, 0u);
  EXPECT_EQ(outcome->message, "已导入 Reaper 时间线。");
  ASSERT_EQ(sent_.size(), 1u);
  ASSERT_TRUE(sent_[0].region);
  EXPECT_EQ(sent_[0].region->start_time, 0.25);
  EXPECT_EQ(sent_[0].region->end_time, 0.5);
  // A lone file leaves track and position unset, which differs from the -1 position that opens a
  // batch.
  EXPECT_FALSE(sent_[0].track);
  EXPECT_FALSE(sent_[0].position);
  const auto project = host.project();
  ASSERT_EQ(project.items.size(), 1u);
  EXPECT_NE(project.items[0].file, paths[0]) << "the region was rendered and staged";
  // No project folder reported: filed under the fallbacks.
  const auto filed = projects();
  ASSERT_TRUE(filed.contains("reaper-scripting"));
  EXPECT_EQ(filed.at("reaper-scripting").name, "Reaper Scripting");
}

TEST_F(ReaperProcessRoute, ABatchIsLaidEndToEndOnTheFirstFilesTrack) {
  // The lengths are deliberately uneven: 4,801 frames at 48 kHz are 0.1000208 seconds. A position
  // rounded to milliseconds somewhere on the way would fail the exact comparisons below.
  const auto paths = tones({{"A.wav", 4801}, {"B.wav", 9601}, {"C.wav", 2401}});
  ReaperStandIn reaper(library().parent_path() / "bin");
  const fs::path media = library().parent_path() / "Project" / "Media";
  fs::create_directories(media);
  // With two tracks and the second one selected (index 1), items on track 1 show that the
  // selection was followed and not the first track.
  ReaperCompanionHost host(library().parent_path(), CompanionHostOptions{.tracks = 2, .selected = 1,
                                                                         .project_path = media.native()});
  // The region would cut a file to 480 frames. A batch ignores it, as the loop below checks.
  DawImportRequest request{.daw = "reaper", .paths = paths, .region = std::pair{0.0, 0.01}};
  auto outcome = route(request, recorded(default_reaper_route_services()));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->imported, 3u);
  EXPECT_EQ(outcome->message, "Reaper 导入完成：成功 3，失败 0");

  const auto project = host.project();
  ASSERT_EQ(project.items.size(), 3u);
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(sent_[0].position, -1.0);
  EXPECT_FALSE(sent_[0].track);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(sent_[i].region) << "never a region in a batch";
    EXPECT_EQ(project.items[i].track, 1) << i;
    if (i > 0) {
      // The sent number and the host's index are different values for the same track, -1 against
      // 1, so they are not compared with each other.
      EXPECT_EQ(sent_[i].track, -1) << "the first file's track";
      // Compared as exact doubles: the end of the previous item is sent on unrounded, which leaves
      // neither a gap nor an overlap between clips.
      EXPECT_EQ(sent_[i].position, project.items[i - 1].position + project.items[i - 1].length) << i;
      EXPECT_EQ(project.items[i].position, *sent_[i].position) << i;
    }
  }
  // The session's folder: filed under it, the imported name inside it.
  const auto filed = projects();
  ASSERT_TRUE(filed.contains(media.native()));
  ASSERT_EQ(filed.at(media.native()).files.size(), 3u);
  EXPECT_EQ(filed.at(media.native()).audio_dir, media.native());
}

TEST_F(ReaperProcessRoute, AFailedFirstFileLeavesTheNextAtTheCursor) {
  auto paths = tones({{"B.wav", 4800}});
  // This path is put in front and no file is written for it, so the batch begins with an import
  // that fails.
  paths.insert(paths.begin(), (library() / "missing.wav").native());
  ReaperStandIn reaper(library().parent_path() / "bin");
  ReaperCompanionHost host(library().parent_path());
  DawImportRequest request{.daw = "reaper", .paths = paths};
  auto outcome = route(request, recorded(default_reaper_route_services()));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->imported, 1u);
  ASSERT_EQ(outcome->failures.size(), 1u);
  EXPECT_EQ(outcome->failures[0].message, "请选择一个有效音频文件。");
  ASSERT_EQ(sent_.size(), 2u);
  // A failed file leaves no end position and no track to go on from, so the second file is sent
  // just as a first one would be.
  EXPECT_EQ(sent_[1].position, -1.0);
  EXPECT_FALSE(sent_[1].track);
}

// --- With recorded collaborators ---

struct FakeReaper {
  // Counts calls, not deliveries: it goes up before import_ok is looked at.
  int imports = 0;
  int pastes = 0;
  bool trusted = true;
  bool import_ok = false;
  Result<json> paste = json{{"ok", true}, {"message", ""}};
  std::vector<std::string> pasted_paths;
  json paste_options;
  std::optional<daw_export::DawExportSettingsDto> paste_settings;

  // The lambdas hold a pointer to this object, so it must live as long as the services. In the
  // tests both are used within the same scope.
  ReaperRouteServices services() {
    ReaperRouteServices s;
    s.detect_session = [] {
      reaper_commands::ReaperSessionDto session;
      // This folder turns up twice in the results: as the paste's transfer path and as the id of
      // the project record.
      session.audio_dir = "/Session/Media";
      return session;
    };
    s.import_file = [this](playback_engine::PlaybackManager*, const std::string& path,
                           const reaper_commands::ReaperImportOptionsDto&,
                           const std::optional<daw_export::DawExportSettingsDto>&) -> Result<reaper_commands::ReaperImportDto> {
      ++imports;
      if (!import_ok) return err("script said no: " + fs::path(path).filename().native());
      reaper_commands::ReaperImportDto dto;
      dto.ok = true;
      dto.message = "placed";
      return dto;
    };
    s.clipboard_trusted = [this] { return trusted; };
    s.spot_via_clipboard = [this](playback_engine::PlaybackManager*, const std::vector<std::string>& paths,
                                  std::string_view bundle, const json& options,
                                  const std::optional<daw_export::DawExportSettingsDto>& settings, int mode) {
      ++pastes;
      // Checked inside the callback. A mismatch is recorded as a failure, but the paste still
      // answers and the route runs to its end.
      EXPECT_EQ(bundle, "com.cockos.reaper");
      EXPECT_EQ(mode, 0);
      pasted_paths = paths;
      paste_options = options;
      paste_settings = settings;
      return paste;
    };
    return s;
  }
};

TEST_F(ReaperRouteTest, TheClipboardStandsInOnlyWhenNothingArrived) {
  struct Case {
    const char* what;
    bool import_ok;
    bool trusted;
    bool cancel;
    int pastes;
  };
  // The paste needs three things at once: no delivery by script, a trusted clipboard and no
  // cancel. The last three rows each take one away. import_ok answers for both files alike, so in
  // the second row both arrive.
  const Case cases[] = {{"nothing arrived, trusted", false, true, false, 1},
                        {"one arrived", true, true, false, 0},
                        {"not trusted", false, false, false, 0},
                        {"cancelled", false, true, true, 0}};
  for (const auto& c : cases) {
    FakeReaper fake;
    fake.import_ok = c.import_ok;
    fake.trusted = c.trusted;
    DawImportRequest request{.daw = "reaper", .paths = {"/lib/a.wav", "/lib/b.wav"}};
    auto outcome = route(request, fake.services(), {}, c.cancel);
    ASSERT_TRUE(outcome) << c.what;
    EXPECT_EQ(fake.pastes, c.pastes) << c.what;
    if (c.cancel) {
      EXPECT_TRUE(outcome->cancelled);
      EXPECT_EQ(outcome->message, "DAW 导入已取消。");
      // The flag is set before the route starts, so not even the first file is tried.
      EXPECT_EQ(fake.imports, 0);
    }
  }
}

TEST_F(ReaperRouteTest, APasteCountsEveryPathAndDropsTheScriptsFailures) {
  FakeReaper fake;
  const std::vector<DawImportFailure> unresolved = {{"/lib/gone.wav", "素材根未连接"}};
  DawImportRequest request{.daw = "reaper", .paths = {"/lib/a.wav", "/lib/b.wav"}, .output_directory = "/out"};
  auto outcome = route(request, fake.services(), unresolved);
  ASSERT_TRUE(outcome) << outcome.error();
  // Both script imports failed first. The paste then delivers the two files together, so they
  // count as imported and their script errors disappear from the failures.
  EXPECT_EQ(outcome->imported, 2u);
  EXPECT_EQ(outcome->failures, unresolved) << "only the failures handed in";
  EXPECT_EQ(outcome->message, "Reaper 导入完成：成功 2，失败 1；gone.wav：素材根未连接");
  EXPECT_EQ(fake.pasted_paths, request.paths);
  EXPECT_EQ(fake.paste_options, (json{{"outputDirectory", "/out"}}));
  ASSERT_TRUE(fake.paste_settings);
  // The request has no export settings, so they are made up from the session's audio folder alone.
  EXPECT_EQ(fake.paste_settings->transfer_path, "/Session/Media");
  EXPECT_TRUE(projects().contains("/Session/Media"));

  // One file: the paste's message, else the count.
  for (const auto& [message, shown] : {std::pair{"pasted it", "pasted it"}, std::pair{" ", "已粘贴到 Reaper（1 个）。"}}) {
    FakeReaper one;
    one.paste = json{{"ok", true}, {"message", message}};
    DawImportRequest single{.daw = "reaper", .paths = {"/lib/a.wav"}, .region = std::pair{1.0, 2.0}};
    auto pasted = route(single, one.services());
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->message, shown);
    EXPECT_EQ(pasted->imported, 1u);
    // A single file keeps its region in a paste, passed on as JSON with startTime and endTime.
    EXPECT_EQ(one.paste_options.at("region"), (json{{"startTime", 1.0}, {"endTime", 2.0}}));
  }
}

TEST_F(ReaperRouteTest, AFailedPasteLeavesTheScriptsOutcome) {
  // A paste can fail in two ways: as an error result, or as a record whose ok is false. Both leave
  // the two script failures standing.
  for (const Result<json>& paste : {Result<json>(err(std::string("no paste"))), Result<json>(json{{"ok", false}})}) {
    FakeReaper fake;
    fake.paste = paste;
    DawImportRequest request{.daw = "reaper", .paths = {"/lib/a.wav", "/lib/b.wav"}};
    auto outcome = route(request, fake.services());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->imported, 0u);
    ASSERT_EQ(outcome->failures.size(), 2u);
    EXPECT_EQ(outcome->failures[1].message, "script said no: b.wav");
  }
}

TEST_F(ReaperRouteTest, NoResolvedPathNeedsNoSession) {
  FakeReaper fake;
  auto services = recorded(fake.services());
  DawImportRequest request{.daw = "reaper", .paths = {}};
  auto outcome = route(request, services, {{"/lib/gone.wav", "素材根未连接"}});
  ASSERT_TRUE(outcome);
  // With no path left to send, the route ends before it looks for a session, and the failure
  // handed in is still reported.
  EXPECT_EQ(detections_, 0);
  EXPECT_EQ(fake.imports, 0);
  EXPECT_EQ(outcome->failed, 1u);
}

TEST(ReaperClipboardExportSettings, Cases) {
  using daw_export::DawExportSettingsDto;
  struct Case {
    const char* what;
    std::optional<DawExportSettingsDto> settings;
    std::string audio_dir;
    std::optional<DawExportSettingsDto> expected;
  };
  // Two rules are at work. A transfer path that is not blank is kept, otherwise the trimmed
  // session folder fills it, so " /S " becomes "/S". Rate and bit depth pass through unchanged.
  // When neither side has a folder the settings stay as they were, and absent settings stay
  // absent.
  const Case cases[] = {
      {"own transfer path wins", DawExportSettingsDto{48000, 24, "/mine"}, "/S", DawExportSettingsDto{48000, 24, "/mine"}},
      {"blank path takes the session's, rate kept", DawExportSettingsDto{96000, std::nullopt, "  "}, " /S ",
       DawExportSettingsDto{96000, std::nullopt, "/S"}},
      {"no settings, the session's folder", std::nullopt, "/S", DawExportSettingsDto{std::nullopt, std::nullopt, "/S"}},
      {"no folder anywhere", DawExportSettingsDto{44100, 16, std::nullopt}, " ", DawExportSettingsDto{44100, 16, std::nullopt}},
      {"nothing at all", std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    DawImportRequest request{.daw = "reaper", .paths = {"/a.wav"}, .export_settings = c.settings};
    EXPECT_EQ(reaper_clipboard_export_settings(request, c.audio_dir), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace quillmar::backend
