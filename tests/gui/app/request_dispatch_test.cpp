// Each kind of request a view pushes reaches the service that serves it, carried out
// against a backend built as the window builds it.
#include "gui/app/request_dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/playback/playback_manager.h"
#include "core/playback/shared_track.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/gui/backend/gated_import.h"
#include "tests/support/gate.h"
#include "tests/support/library_fixture.h"
#include "tests/support/paced_audio_device.h"
#include "tests/support/wait.h"

namespace quillmar::app {
namespace {

namespace rq = requests;
using backend::Rx;
using quillmar::testing::wait_until;

// Sends requests through carry_out and checks that each lands in its service. An answer takes one
// of three shapes: a receiver polled until its first message, a finished result held in the
// variant itself, or monostate for a request whose effect must be looked up in the backend. Two
// tables go through these row by row, each on a single backend, so later rows meet the state
// earlier ones left. Transport and import requests have tests of their own, as they need a playing
// track and a held import worker.
TEST(RequestQueue, HandsOverItsRequestsInPushOrderOnce) {
  rq::RequestQueue queue;
  EXPECT_TRUE(queue.empty());
  queue.push(rq::StopPreview{});
  queue.push(rq::SwitchLibrary{.name = "Field"});
  queue.push(rq::RefreshSidebar{});
  const auto taken = queue.take_all();
  ASSERT_EQ(taken.size(), 3U);
  EXPECT_TRUE(std::holds_alternative<rq::StopPreview>(taken[0]));
  EXPECT_EQ(std::get<rq::SwitchLibrary>(taken[1]).name, "Field");
  EXPECT_TRUE(std::holds_alternative<rq::RefreshSidebar>(taken[2]));
  EXPECT_TRUE(queue.empty());
  // The first take emptied the queue, so no request can be carried out twice.
  EXPECT_TRUE(queue.take_all().empty());
}

// Polls the receiver the answer holds, the way a frame does, until its first message.
template <typename T>
std::optional<T> first_message(RequestAnswer& answer) {
  // get_if gives null when the answer holds another alternative, so a request answered by the
  // wrong service fails its row with nullopt instead of throwing.
  auto* rx = std::get_if<Rx<T>>(&answer);
  if (rx == nullptr) return std::nullopt;
  std::optional<T> got;
  // If nothing arrives in time this fails, and the caller's check fails as well because got is
  // still empty.
  EXPECT_TRUE(wait_until([&] {
    if (auto message = rx->try_recv()) got = std::move(*message);
    return got.has_value();
  }));
  return got;
}

class RequestDispatchTest : public backend::testing::BackendTest {
 protected:
  // Goes to carry_out directly, without the queue, so a failure here points at the dispatch and
  // not at the hand-over.
  RequestAnswer carry(rq::Request request) { return carry_out(backend(), std::move(request)); }
};

// The tables below hold one row per request kind; a new kind needs its row. The player's
// requests are carried out on the application state (player_requests_test.cpp), and so are
// the toolbar's (toolbar_requests_test.cpp), the import overlay's buttons (import_flow_test.cpp),
// the sidebar's (sidebar_actions_test.cpp), the results list's (results_list_test.cpp) and the
// artwork browser's (list_pictures_test.cpp).
static_assert(std::variant_size_v<rq::Request> == 32);

TEST_F(RequestDispatchTest, RequestsWithAChannelOfTheirOwnAnswerFromTheirService) {
  build();
  std::filesystem::create_directories(home_.home() / "Sounds");
  // canonical throws on a missing path, so the folder is created first. The add, switch-off and
  // remove rows all use this one resolved spelling.
  const auto folder = std::filesystem::canonical(home_.home() / "Sounds");
  using WatchStatus = Result<folder_watch::FolderWatchStatus>;
  struct Case {
    const char* name;
    rq::Request request;
    // Takes the answer by non-const reference because polling takes the message out of its
    // receiver.
    std::function<bool(RequestAnswer&)> answered;
  };
  // The folder watch rows form one sequence: watching on, folder added, folder off, pause, resume,
  // rescan, sync, folder removed, watching off. Moving a row breaks its neighbours: the switch-off
  // row expects exactly one watched folder and the remove row expects none left.
  const std::vector<Case> cases = {
      {"list page (query)",
       rq::LoadListPage{.query = backend::ListQueryAssets{}, .list_generation = 41},
       [](RequestAnswer& a) {
         // The generation comes back as it was sent, 41 in and 41 out, so a page can be matched to
         // the list it was asked for.
         auto msg = first_message<backend::LoadPageMsg>(a);
         return msg && msg->result && msg->list_generation == 41 && msg->is_first;
       }},
      {"search folders (query)", rq::SearchDirectories{.text = "rain", .caller_text = "rain?"},
       [](RequestAnswer& a) {
         auto msg = first_message<backend::SearchDirectoriesMsg>(a);
         // The answer carries caller_text and not the text searched for: "rain" is looked up,
         // "rain?" comes back.
         return msg && msg->text == "rain?";
       }},
      {"selected rows (query)", rq::ListSelectedRows{.paths = {"/lib/a.wav"}},
       [](RequestAnswer& a) {
         // Answered at once: the variant holds the result itself, so there is no receiver to poll.
         auto* rows = std::get_if<Result<std::vector<db::AssetRowDto>>>(&a);
         return rows && *rows && rows->value().size() == 1 && rows->value()[0].path == "/lib/a.wav";
       }},
      {"library action (library)", rq::RunLibraryAction{.action = backend::database_action::Refresh{}},
       [](RequestAnswer& a) {
         auto result = first_message<backend::DatabaseActionResult>(a);
         return result && *result && (*result)->databases.has_value();
       }},
      {"switch (library)", rq::SwitchLibrary{.name = "does not exist"},
       [](RequestAnswer& a) { return first_message<backend::DbSwitchMsg>(a).has_value(); }},
      {"sync (library)", rq::SyncLibrary{.direction = backend::SyncDirection::push},
       [](RequestAnswer& a) {
         auto outcome = first_message<backend::DatabaseSyncOutcome>(a);
         // No sync folder has been chosen here, so the expected outcome is the notice asking for
         // one, which is enough to show that the request arrived.
         return outcome && outcome->message == "请先选择同步文件夹。";
       }},
      {"watching on (folder watch)", rq::SetFolderWatchEnabled{.watching = backend::Switch::on},
       [](RequestAnswer& a) {
         auto status = first_message<WatchStatus>(a);
         // Three layers are opened in turn: the optional says a message came, the Result says the
         // service succeeded, and only then may the status be read.
         return status && *status && (*status)->enabled;
       }},
      {"add (folder watch)", rq::AddWatchedFolder{.path = folder.string()},
       [](RequestAnswer& a) {
         auto status = first_message<WatchStatus>(a);
         return status && *status && (*status)->watched_folders.size() == 1;
       }},
      {"one folder off (folder watch)",
       rq::SetWatchedFolderEnabled{.path = folder.string(), .watching = backend::Switch::off},
       [](RequestAnswer& a) {
         auto status = first_message<WatchStatus>(a);
         // Switching one folder off leaves the watcher enabled and the folder listed; only the
         // folder's own flag drops.
         return status && *status && (*status)->enabled && (*status)->watched_folders.size() == 1 &&
                !(*status)->watched_folders[0].enabled;
       }},
      {"pause (folder watch)", rq::PauseFolderWatch{},
       [](RequestAnswer& a) {
         auto status = first_message<WatchStatus>(a);
         return status && *status && (*status)->paused;
       }},
      {"resume (folder watch)", rq::ResumeFolderWatch{},
       [](RequestAnswer& a) {
         auto status = first_message<WatchStatus>(a);
         return status && *status && !(*status)->paused;
       }},
      {"rescan (folder watch)", rq::RescanWatchedFolders{},
       [](RequestAnswer& a) { return first_message<WatchStatus>(a).has_value(); }},
      {"sync pending (folder watch)", rq::SyncPendingFolderWatch{},
       [](RequestAnswer& a) { return first_message<WatchStatus>(a).has_value(); }},
      {"remove (folder watch)", rq::RemoveWatchedFolder{.path = folder.string()},
       [](RequestAnswer& a) {
         auto status = first_message<WatchStatus>(a);
         return status && *status && (*status)->watched_folders.empty();
       }},
      {"watching off (folder watch)", rq::SetFolderWatchEnabled{.watching = backend::Switch::off},
       [](RequestAnswer& a) {
         auto status = first_message<WatchStatus>(a);
         return status && *status && !(*status)->enabled;
       }},
      {"missing artwork (artwork)", rq::ExtractMissingArtwork{},
       [](RequestAnswer& a) {
         auto extracted = first_message<Result<std::uint64_t>>(a);
         // This tests the Result and not the number in it, so a count of zero passes too.
         return extracted && *extracted;
       }},
  };
  // Needs the database that build() opened, and must come before the loop because the selected
  // rows case looks this path up.
  quillmar::testing::insert_asset_row(*backend().core().db, "id:a", "/lib/a.wav");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = carry(c.request);
    EXPECT_TRUE(c.answered(answer));
  }
}

TEST_F(RequestDispatchTest, RequestsWithoutAChannelReachTheirService) {
  build();
  quillmar::testing::insert_asset_row(*backend().core().db, "id:a", "/lib/a.wav");
  struct Case {
    const char* name;
    rq::Request request;
    std::function<bool(backend::Backend&)> reached;
  };
  // These rows get nothing to wait on, so each reads the trace its request leaves: a latest
  // request id, a generation counter or the changed row. The check follows carry at once, so the
  // trace must be there when carry_out returns. The ids 7, 8 and 9 differ, so one that landed in
  // another service's counter would show.
  const std::vector<Case> cases = {
      {"load (preview)", rq::PlayPreview{.request_id = 7, .path = "/lib/a.wav"},
       [](backend::Backend& b) { return b.preview().handles().latest_audio_load_request->load() == 7; }},
      {"metadata (inspector)", rq::ReadInspectorMetadata{.request_id = 8, .path = "/lib/a.wav"},
       [](backend::Backend& b) { return b.inspector().latest_metadata_request() == 8; }},
      {"artwork (inspector)", rq::ReadInspectorArtwork{.request_id = 9, .artwork_hash = "none"},
       [](backend::Backend& b) { return b.inspector().latest_artwork_request() == 9; }},
      {"refresh (sidebar)", rq::RefreshSidebar{},
       [](backend::Backend& b) { return b.sidebar().cells().generation->load() == 1; }},
      {"favourite (library)", rq::SetFavorite{.path = "/lib/a.wav", .favorite = backend::Switch::on},
       [](backend::Backend& b) {
         auto rows = b.query().list_assets_for_paths({"/lib/a.wav"}, backend::MetadataFields::omit);
         return rows && rows->size() == 1 && (*rows)[0].is_favorite;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = carry(c.request);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(answer));
    EXPECT_TRUE(c.reached(backend()));
  }
  // The sidebar's refresh thread pauses on the hand-driven clock; moved on, it publishes
  // its snapshot and ends.
  EXPECT_TRUE(wait_until([&] {
    // Advanced on every poll and not just once, since the thread may reach its pause only after a
    // single advance has gone by.
    clock_->advance(std::chrono::milliseconds(100));
    return backend().sidebar().take_sidebar_snapshot().has_value();
  }));
}

TEST_F(RequestDispatchTest, TransportRequestsReachThePlayingTrack) {
  build();
  std::optional<quillmar::testing::PacedAudioDevice> device(std::in_place, audio_host_);
  const auto path = home_.home() / "tone.wav";
  // Four seconds at 48000 frames each, so the seek to 3 s, frame 144000, lies inside the file.
  quillmar::testing::audio_files::write_pcm16_wav(path, 4 * 48000, 2);
  ASSERT_TRUE(backend().preview().audio_play_full(path.string(), std::nullopt, backend::StartMode::playing,
                                                  backend::PlayDirection::forward));
  std::shared_ptr<playback_engine::SharedTrack> track;
  {
    // The active player is read under its mutex. The shared_ptr copied out keeps the track
    // readable after the lock is gone, even if the manager lets go of it on stop.
    std::lock_guard lock(backend().core().playback->active_mutex);
    ASSERT_TRUE(backend().core().playback->active);
    track = backend().core().playback->active->track();
  }
  struct Step {
    const char* name;
    rq::Request request;
    std::function<bool()> holds;
  };
  // Run in order on one track: resume has to undo the pause, and stop comes last. The seek may be
  // caught at two moments, still pending at exactly frame 144000 or already taken up, when the
  // position has reached that frame or run past it; testing only one of them could miss the other.
  const std::vector<Step> steps = {
      {"pause", rq::PausePreview{}, [&] { return track->paused.load(); }},
      {"resume", rq::ResumePreview{}, [&] { return !track->paused.load(); }},
      {"seek", rq::SeekPreview{.seconds = 3.0},
       [&] { return track->position_frames.load() >= 3 * 48000 || track->pending_seek_frame.load() == 3 * 48000; }},
      {"stop", rq::StopPreview{}, [&] { return track->stopped.load(); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    (void)carry(step.request);
    EXPECT_TRUE(wait_until(step.holds));
  }
  // Ended by hand while the track is still held; at scope exit the steps and the track, declared
  // later, would go first.
  device.reset();
}

TEST_F(RequestDispatchTest, AnImportRequestStartsTheImportAndACancelRequestEndsIt) {
  auto gate = std::make_shared<quillmar::testing::Gate>();
  auto options = default_options();
  // The gated runner holds the import worker inside the import. Without it two short tones could
  // be done before the cancel arrives.
  options.import_runner = backend::testing::gated_import_runner(gate);
  build(std::move(options));
  const auto folder = home_.home() / "Sounds";
  (void)backend::testing::write_tone_folder(folder, 2, 4800, [](int) { return std::uint16_t{1}; });

  (void)carry(rq::ImportPaths{.paths = {folder.string()}});
  // The order matters: wait until the worker is inside, send the cancel while it is held, and only
  // then release it. Released first, the import could finish normally.
  gate->wait_entered(1);
  (void)carry(rq::CancelImport{});
  gate->release();
  std::optional<backend::ImportProgress> shown;
  EXPECT_TRUE(wait_until([&] {
    (void)backend().poll_updates();
    // Overwritten in each round, as the phase may still be an earlier one; the wait goes on until
    // it reads canceled.
    shown = backend().import().import_progress();
    return shown && shown->phase == "canceled";
  }));
}

}  // namespace
}  // namespace quillmar::app
