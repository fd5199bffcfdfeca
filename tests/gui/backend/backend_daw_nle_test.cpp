// The video editors' route: with a bridge of the test's own and a socket panel answering
// it, what each file is sent with and what the outcome says; with the real Resolve
// companion under /usr/bin/python3 and the fake scripting module, a file placed on A1.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/audio/wav_writer.h"
#include "core/daw_bridges/nle_bridge.h"
#include "core/daw_bridges/nle_import.h"
#include "gui/backend/backend_daw_nle.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/nle_bridge_client.h"
#include "tests/support/resolve_companion_host.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"
#include "core/runtime/process_utils.h"

namespace quillmar::backend {
namespace {

namespace fs = std::filesystem;
namespace nc = nle_commands;
using json = nlohmann::json;
using quillmar::testing::nle::PanelStandIn;
using testing::BackendTest;

// Runs import_to_nle against two kinds of services: bridged() does real imports over a bridge,
// faked() answers each file from a callback. Both note the options each file was sent with and
// count the requests to bring the application forward, and the tests judge the route by these
// records and by its outcome.
class NleRouteTest : public BackendTest {
 protected:
  // A fatal failure here makes the framework skip the test body, so tests can count on a built
  // backend.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(build()); }

  // Writes the given number of short stereo files into the test's home and returns their paths in
  // order, for routes whose import reads real audio.
  std::vector<std::string> tones(std::size_t count) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < count; ++i) {
      const fs::path path = home_.home() / "Library" / ("Tone " + std::to_string(i + 1) + ".wav");
      fs::create_directories(path.parent_path());
      // Interleaved samples: 4800 frames for 2 channels are 9600 floats, and 4800 frames at 48000
      // Hz last 0.1 s.
      std::vector<float> samples(4800 * 2, 0.1f);
      EXPECT_TRUE(audio_convert::write_wav(path, samples, 48000, 2));
      paths.push_back(path.native());
    }
    return paths;
  }

  // The real session check and import task, on a bridge of this test.
  NleRouteServices bridged(const std::shared_ptr<nc::PremiereBridge>& bridge) {
    NleRouteServices services;
    // The closures hold the shared pointer by value, so the bridge lives as long as the services
    // do. start() runs at each check, also when the test has already started the bridge.
    services.session = [bridge](std::string_view) {
      bridge->start();
      return bridge->session(nc::bridge_host_info(bridge->host()).fallback_source, nc::BRIDGE_LIVENESS);
    };
    services.import_file = [this, bridge](std::string_view daw, playback_engine::PlaybackManager*, const std::string& path,
                                          const nc::NleImportOptionsDto& options,
                                          const std::optional<daw_export::DawExportSettingsDto>& settings) {
      // Noted before the import, so a file that is then refused still counts as sent.
      sent_.push_back(options);
      nc::NleImportInput input{options, path, settings, bridge, std::nullopt};
      // Anything other than "audition" goes to the Premiere import, so a test must name one of
      // these two.
      return daw == "audition" ? nc::import_to_audition(input) : nc::import_to_premiere(input);
    };
    services.activate = [this](std::string_view) -> Result<bool> {
      ++activations_;
      return true;
    };
    return services;
  }

  // Every file answered by `answer` without a panel or a bridge.
  NleRouteServices faked(std::function<Result<nc::NleImportDto>(std::size_t index)> answer) {
    NleRouteServices services;
    // Reports a connected companion, so the route gets as far as its files. Tests of the
    // unconnected case replace this member.
    services.session = [](std::string_view) {
      nc::NleSessionDto session;
      session.companion_connected = true;
      return session;
    };
    services.import_file = [this, answer](std::string_view, playback_engine::PlaybackManager*, const std::string&,
                                          const nc::NleImportOptionsDto& options,
                                          const std::optional<daw_export::DawExportSettingsDto>&) {
      sent_.push_back(options);
      // The index is the file's place among all files sent in this test, from 0. It runs on over
      // several route() calls, because sent_ is not cleared between them.
      return answer(sent_.size() - 1);
    };
    services.activate = [this](std::string_view bundle) -> Result<bool> {
      // Only Resolve is expected to be brought forward; a request for another bundle fails the
      // test.
      EXPECT_EQ(bundle, RESOLVE_BUNDLE_ID);
      ++activations_;
      return true;
    };
    return services;
  }

  // Wraps the request in a route context. An item_count of 0 means the number of paths; a larger
  // one stands for a batch in which some paths did not resolve.
  Result<DawImportOutcome> route(const DawImportRequest& request, const NleRouteServices& services,
                                 std::size_t item_count = 0) {
    std::vector<std::string> cleaned = request.paths;
    DawRouteContext context{{}, backend().app(), nullptr, request, request.paths, cleaned, cancel_, "1-0",
                            item_count ? item_count : cleaned.size()};
    return import_to_nle(context, services);
  }

  // One flag for all routes of a test. An answer callback can set it to cancel while a file is in
  // hand.
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<nc::NleImportOptionsDto> sent_;
  int activations_ = 0;
};

// A successful import. The default empty end_ticks means that the panel reported no end, so there
// is no position to hand to the next file.
nc::NleImportDto placed(std::string end_ticks = "") {
  nc::NleImportDto dto;
  dto.ok = true;
  dto.message = "placed";
  dto.end_ticks = std::move(end_ticks);
  return dto;
}

// A missing companion is not an error of the route: the outcome is a success that carries one
// failure per file, each with the target's own text.
TEST_F(NleRouteTest, NotConnectedFailsEveryFileInsideAnOutcome) {
  const std::pair<const char*, std::string_view> targets[] = {
      {"premiere", PREMIERE_NOT_CONNECTED}, {"audition", AUDITION_NOT_CONNECTED}, {"resolve", RESOLVE_NOT_CONNECTED}};
  for (const auto& [daw, text] : targets) {
    auto services = faked([](std::size_t) { return placed(); });
    services.session = [](std::string_view) { return nc::NleSessionDto{}; };
    auto outcome = route({.daw = daw, .paths = {"/a.wav", "/b.wav"}}, services);
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_EQ(outcome->failures.size(), 2u) << daw;
    EXPECT_EQ(outcome->failures[0].message, text);
    EXPECT_EQ(outcome->failures[1].message, text);
    EXPECT_EQ(outcome->imported, 0u);
  }
  // The records add up over the three targets, so one check after the loop shows that none of them
  // sent a file.
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(activations_, 0);
}

// Resolve's hint to run its script only where the script is installed: after an install
// that failed (or none) the user is sent to the install.
TEST_F(NleRouteTest, ResolveNamesItsScriptOnlyWhenTheScriptIsInstalled) {
  // An unreadable script folder counts as not installed, the same as a plain false.
  const std::pair<Result<bool>, std::string_view> cases[] = {
      {true, RESOLVE_NOT_CONNECTED}, {false, RESOLVE_NOT_INSTALLED}, {err("unreadable folder"), RESOLVE_NOT_INSTALLED}};
  for (const auto& [installed, text] : cases) {
    auto services = faked([](std::size_t) { return placed(); });
    services.session = [](std::string_view) { return nc::NleSessionDto{}; };
    // Copies the bound value into the closure, so the answer given later does not depend on the
    // loop's binding.
    services.installed = [&, answer = installed](std::string_view daw) {
      EXPECT_EQ(daw, "resolve");
      return answer;
    };
    auto outcome = route({.daw = "resolve", .paths = {"/a.wav"}}, services);
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_EQ(outcome->failures.size(), 1u);
    EXPECT_EQ(outcome->failures[0].message, text);
  }
}

// Each file starts where the one before it ended. The first has no position and goes to the
// playhead, the second gets the reported 254016000000, and the third falls back to the playhead
// because the second reported an empty end.
TEST_F(NleRouteTest, PremiereBatchChainsEachFileFromTheLastOnesEnd) {
  // Port 0 leaves the choice of a free port to the system, so the panel is given bound_port() once
  // the bridge has started.
  auto bridge = nc::PremiereBridge::for_host(nc::BridgeHost::Premiere, 0);
  bridge->start();
  std::atomic<int> answered{0};
  PanelStandIn panel(bridge->bound_port(), bridge->token(), [&](const json&) {
    const int n = answered++;
    // The second file reports no end: the third goes to the playhead.
    return json{{"ok", true}, {"end_ticks", n == 0 ? json("254016000000") : json("")}};
  });
  const auto paths = tones(3);
  const auto services = bridged(bridge);
  // The panel is open before the user sends: each file's session check finds it seen.
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return services.session("premiere").companion_connected; }));
  // A region is given although three files are sent, to show that a batch drops it. The track
  // index has to reach each request unchanged.
  auto outcome = route({.daw = "premiere", .paths = paths, .region = std::pair{0.0, 0.05}, .resolve_track_index = 2},
                       services);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->imported, 3u);
  EXPECT_TRUE(outcome->failures.empty())
      << outcome->failures.front().path << ": " << outcome->failures.front().message;
  const auto requests = panel.requests();
  // Fatal, because the lines below index the three requests.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[0]["position_ticks"].is_null());
  EXPECT_EQ(requests[1]["position_ticks"], "254016000000");
  EXPECT_TRUE(requests[2]["position_ticks"].is_null());
  for (const auto& request : requests) EXPECT_EQ(request["track_index"], 2);
  for (const auto& options : sent_) EXPECT_FALSE(options.region) << "no region for a batch";
  // Premiere's files were placed, yet the route did not ask for the application to be brought
  // forward.
  EXPECT_EQ(activations_, 0);
}

// True only when node could be run and exited with 0. A failed start is a false as well, so the
// caller skips its test and does not fail it.
bool have_node() {
  process_utils::Command command("node");
  command.arg("--version");
  auto ran = process_utils::run_command(command);
  return ran && ran->exit_code == 0;
}

TEST_F(NleRouteTest, PremiereBatchThroughTheNodePanel) {
  if (!have_node()) GTEST_SKIP() << "node is not installed (Debian's nodejs; scripts/setup.sh installs it)";
  auto bridge = nc::PremiereBridge::for_host(nc::BridgeHost::Premiere, 0);
  bridge->start();
  const fs::path source(QUILLMAR_SOURCE_DIR);
  // The port leads the panel to this test's bridge. The end_ticks are one per file: a position, an
  // empty one, and a last one that no file follows.
  const json config = {{"panel", "premiere_cep"},
                       {"script", (source / "resources/companions/nle_panels/premiere_cep/index.js").native()},
                       {"csinterface", (source / "resources/companions/nle_panels/CSInterface.js").native()},
                       {"cep_panel", (source / "resources/companions/nle_panels/cep_panel.js").native()},
                       {"port", bridge->bound_port()},
                       {"home", home_.home().native()},
                       {"run_ms", 60000},
                       {"real_time", true},
                       {"end_ticks", {"254016000000", "", "9"}}};
  // Written before the process starts, because the harness is given this path as its argument.
  quillmar::testing::write_file(home_.home() / "panel.json", config.dump());
  process_utils::Command command("node");
  command.arg((source / "tests/core/daw_bridges/nle_panel_harness.js").native()).arg((home_.home() / "panel.json").native());
  auto panel = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Null);
  ASSERT_TRUE(panel) << panel.error();
  const auto services = bridged(bridge);
  // The process needs time to connect, and a file sent before that would be reported as not
  // connected.
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return services.session("premiere").companion_connected; }));
  auto outcome = route({.daw = "premiere", .paths = tones(3)}, services);
  (void)panel->kill();
  (void)panel->wait();
  // Checked only after the panel was killed and waited for, since a failed ASSERT leaves the test
  // at once.
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->imported, 3u);
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_FALSE(sent_[0].position_ticks);
  EXPECT_EQ(sent_[1].position_ticks, "254016000000");
  EXPECT_FALSE(sent_[2].position_ticks) << "an empty end sends the next file to the playhead";
}

// The region goes along only when the batch counts one item. What decides is the item count, not
// the number of paths that resolved.
TEST_F(NleRouteTest, RegionOnlyForOneCleanedPath) {
  auto services = faked([](std::size_t) { return placed(); });
  ASSERT_TRUE(route({.daw = "premiere", .paths = {"/a.wav"}, .region = std::pair{1.0, 2.0}}, services));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].region, (nc::NleRegionDto{1.0, 2.0}));
  // Two cleaned paths of which one resolved.
  ASSERT_TRUE(route({.daw = "premiere", .paths = {"/a.wav"}, .region = std::pair{1.0, 2.0}}, services, 2));
  // The first route's entry is still in the list, so this route's file is at index 1.
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_FALSE(sent_[1].region);
}

// The fake reports an end of "999" for each file, and still the second is sent without a position:
// the chaining from end to start is not applied to Resolve.
TEST_F(NleRouteTest, ResolveGetsItsTrackAndNoPositionAndComesForwardAfterAPlacedFile) {
  auto services = faked([](std::size_t) { return placed("999"); });
  auto outcome = route({.daw = "resolve", .paths = {"/a.wav", "/b.wav"}, .resolve_track_index = 3}, services);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(sent_.size(), 2u);
  for (const auto& options : sent_) {
    EXPECT_FALSE(options.position_ticks);
    EXPECT_EQ(options.resolve_track_index, 3u);
  }
  // Two files were placed and Resolve came forward once: it happens per batch, not per file.
  EXPECT_EQ(activations_, 1);

  auto refused = faked([](std::size_t) -> Result<nc::NleImportDto> { return err(std::string("no")); });
  ASSERT_TRUE(route({.daw = "resolve", .paths = {"/a.wav"}}, refused));
  // The count still holds the 1 from the first route, so an unchanged 1 means that the refused
  // batch added nothing.
  EXPECT_EQ(activations_, 1) << "nothing placed, nothing brought forward";
}

// The flag is set while the second file is in hand. That file is finished and counted, the third
// is never sent, and the outcome says cancelled without listing the third as a failure.
TEST_F(NleRouteTest, CancelDuringTheSecondOfThree) {
  auto services = faked([this](std::size_t index) {
    if (index == 1) cancel_->store(true);
    return placed();
  });
  auto outcome = route({.daw = "audition", .paths = {"/a.wav", "/b.wav", "/c.wav"}}, services);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(sent_.size(), 2u);
  EXPECT_EQ(outcome->imported, 2u);
  EXPECT_TRUE(outcome->failures.empty());
  EXPECT_TRUE(outcome->cancelled);
}

// The answer arrives but its ok is not set, so the file is refused. A message of spaces counts as
// none and the fixed text takes its place.
TEST_F(NleRouteTest, RefusedFileWithABlankMessage) {
  auto services = faked([](std::size_t) {
    nc::NleImportDto dto;
    dto.message = "  ";
    return dto;
  });
  auto outcome = route({.daw = "premiere", .paths = {"/a.wav"}}, services);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->failures.size(), 1u);
  EXPECT_EQ(outcome->failures[0].message, "导入失败");
}

// Uses the default services end to end, replacing only the bringing forward.
TEST_F(NleRouteTest, ResolveTransferPlacesTheFileOnA1) {
  quillmar::testing::ResolveCompanionHost resolve(home_.home(), quillmar::testing::ResolveCompanionHost::edit_state(1),
                                                  QUILLMAR_RESOLVE_FAKE_DIR);
  ASSERT_TRUE(resolve.running());
  // A loaded machine can keep the first ping past its 2 s: the companion is warm first.
  ASSERT_TRUE(quillmar::testing::wait_until([] { return nc::detect_resolve_session().companion_connected; }));
  auto services = default_nle_route_services();
  // Answers that Resolve could not be brought forward. The outcome must still show the file as
  // imported and no failure.
  services.activate = [this](std::string_view) -> Result<bool> {
    ++activations_;
    return false;
  };
  const auto paths = tones(1);
  auto outcome = route({.daw = "resolve", .paths = paths}, services);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->imported, 1u);
  ASSERT_TRUE(outcome->failures.empty()) << outcome->failures[0].message;
  const auto appended = resolve.calls("AppendToTimeline");
  ASSERT_EQ(appended.size(), 1u);
  // The indexes go to the first call, its first argument and the first entry in that. The request
  // named no track, and the file went to track 1.
  EXPECT_EQ(appended[0][0][0]["trackIndex"], 1);
  EXPECT_EQ(activations_, 1);
}

// Checks the options of one file as JSON. The second argument says whether the file belongs to a
// batch, and true drops the region even though the request has one.
TEST(NleRouteOptions, MembersOfOneFile) {
  DawImportRequest request{.daw = "premiere", .paths = {"/a.wav"}, .region = std::pair{0.5, 1.5}};
  request.channel_indices = {1};
  request.output_directory = "/out";
  const json options = nle_item_options(request, false, std::string("7"));
  EXPECT_EQ(options["region"], (json{{"start_time", 0.5}, {"end_time", 1.5}}));
  EXPECT_EQ(options["position_ticks"], "7");
  EXPECT_EQ(options["channel_indices"], json::array({1}));
  EXPECT_EQ(options["output_directory"], "/out");
  // A value that was not given is present as null. The object is const, and reading an absent key
  // from a const object is not allowed by the JSON library.
  EXPECT_TRUE(options["resolve_track_index"].is_null());
  EXPECT_TRUE(nle_item_options(request, true, std::nullopt)["region"].is_null());
  // A NaN would be stored as a number, not as null, so the null checked below has to come from
  // nle_item_options itself.
  request.playback_rate = std::nan("");
  EXPECT_TRUE(nle_item_options(request, false, std::nullopt)["playback_rate"].is_null());
  EXPECT_EQ(nle_route_label("resolve"), "DaVinci Resolve");
  EXPECT_EQ(nle_route_label("audition"), "Adobe Audition");
  // An id that is not known gets Premiere's label, not an empty text or an error.
  EXPECT_EQ(nle_route_label("other"), "Premiere Pro");
}

}  // namespace
}  // namespace quillmar::backend
