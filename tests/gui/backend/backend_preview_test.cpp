/*
 * Checks the player's preview requests, first on handles put together by hand around a real
 * playback manager and then through a whole backend. A queued load runs as a job on a worker, asks
 * the engine to open the sound and sends its outcome through a channel, while a running play
 * reports positions as core events. Shared atomics decide between competing requests: the newest
 * load id, the load the window still wants to hear, and the engine's own generation counter.
 * Requests that write files answer through a receiver with a path or an error text. The fixtures
 * wait for the workers before they take anything down, because running jobs still use those shared
 * objects.
 */
#include "gui/backend/backend_preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
#include <latch>
#include <limits>
#include <thread>

#include "core/audio/audio_downmix_commands.h"
#include "core/audio/decode.h"
#include "core/audio/multichannel_commands.h"
#include "core/fast_fx/fast_fx_commands.h"
#include "core/db/global_db.h"
#include "core/runtime/path_utils.h"
#include "gui/backend/backend_playback_render.h"
#include "gui/backend/request.h"
#include "tests/core/playback/transport_test_support.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/paced_audio_device.h"
#include "tests/support/test_plugin_paths.h"

namespace quillmar::backend {
namespace {

namespace fs = std::filesystem;
namespace af = quillmar::testing::audio_files;
using namespace std::chrono_literals;
using quillmar::testing::wait_until;

// Holds jobs until `run_next` hands them to the backend's workers, for a fixed order of events.
class HeldJobs {
 public:
  // The returned function points back at this object, so the object has to live for as long as the
  // function may be called.
  SpawnWorker spawner() {
    return [this](std::function<void()> job) { held_.push_back(std::move(job)); };
  }
  // Hands over the oldest held job. There must be one, because the front of an empty deque may not
  // be read. The job runs on a worker and not on the test's thread, so its effects still have to
  // be waited for.
  void run_next() {
    auto job = std::move(held_.front());
    held_.pop_front();
    spawn_detached(std::move(job));
  }

 private:
  std::deque<std::function<void()>> held_;
};

// The count covers the whole process, so zero means that the jobs of the test have ended. It suits
// fixtures without a full backend, since a backend keeps some standing workers.
bool workers_idle() { return live_worker_count() == 0; }

// Fixture that joins the preview's functions to the playback manager, library and paced device of
// its base class. The test keeps the receiving ends of two channels: one for the outcomes of
// queued loads, one for the core's events.
class BackendPreviewTest : public playback_engine::testing::PlaybackHomeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PlaybackHomeTest::SetUp());
    auto [events_tx, events_rx] = unbounded_channel<app_runtime::CoreEvent>();
    events_ = std::move(events_rx);
    // The app is given the same library, resolver and manager as the handles below, so a core
    // command and a preview request act on one state.
    app_ = app_runtime::AppHandle::builder()
               .event_sink(std::move(events_tx))
               .manage(shared_db())
               .manage(resolver_)
               .manage(manager_)
               .build();
    auto [audio_tx, audio_rx] = unbounded_channel<AudioLoadOutcome>();
    audio_rx_ = std::move(audio_rx);
    // The counters start at 0. For the load to play, 0 also means that none is wanted, so the
    // tests give their loads ids from 1 upwards.
    handles_ = PreviewHandles{
        .play = PlayHandles{.app = app_,
                            .playback = manager_,
                            .dsp_rack = std::make_shared<DspRackManager>(),
                            .fast_fx = std::make_shared<fast_fx_commands::FastFxManager>(),
                            .play_request_counter = std::make_shared<std::atomic<std::uint64_t>>(0),
                            .last_started_request = std::make_shared<std::atomic<std::uint64_t>>(0),
                            .volume = std::make_shared<std::atomic<double>>(1.0)},
        .db = shared_db(),
        .path_resolver = resolver_,
        .latest_audio_load_request = std::make_shared<std::atomic<std::uint64_t>>(0),
        .play_when_loaded_request = std::make_shared<std::atomic<std::uint64_t>>(0),
        .reverse = std::make_shared<std::atomic<bool>>(false),
        .stretch_algorithm = std::make_shared<SharedText>("pitch-preserving"),
        .audio_tx = std::move(audio_tx),
        .repaint = repaint_};
    device_.emplace(host_);
  }

  // Workers first, since a job may still be using the library or the manager that the base class
  // takes down. The device goes last, so it is still there while the base class cleans up.
  void TearDown() override {
    EXPECT_TRUE(wait_until(workers_idle));
    PlaybackHomeTest::TearDown();
    device_.reset();
  }

  // Seconds become whole frames at the test rate, with a fraction cut off. The file lies in the
  // test's own directory.
  fs::path wav(std::string name, double seconds = 1.0, std::uint16_t channels = 2) {
    const fs::path path = dir_.path() / name;
    af::write_pcm16_wav(path, static_cast<std::size_t>(seconds * playback_engine::testing::kTestRate), channels);
    return path;
  }

  // Gives null when nothing is loaded. The pointer is copied under the manager's lock, so the
  // track stays valid for the caller when another play replaces it.
  std::shared_ptr<playback_engine::SharedTrack> active_track() {
    std::lock_guard lock(manager_->active_mutex);
    return manager_->active ? manager_->active->track() : nullptr;
  }

  // The next outcome, or nothing when none came while every worker ran to its end.
  std::optional<AudioLoadOutcome> next_outcome() {
    std::optional<AudioLoadOutcome> got;
    wait_until([&] {
      if (auto outcome = audio_rx_.try_recv()) got = std::move(*outcome);
      // Idle workers end the wait as well, so a load that ends silently does not cost the full
      // time limit.
      return got || workers_idle();
    });
    // A worker may send its outcome and end between the read and the idle check above. The loop
    // then stops with nothing in hand, and this last read finds the outcome.
    if (!got) {
      if (auto outcome = audio_rx_.try_recv()) got = std::move(*outcome);
    }
    return got;
  }

  // Takes one layer off a reply: nothing when the time ran out or the sender was gone, otherwise
  // the value, which may itself be a result holding an error.
  template <typename T>
  static std::optional<T> answer(Rx<T>& rx) {
    auto got = rx.recv_timeout(quillmar::testing::kPatience);
    if (!got) return std::nullopt;
    return std::move(*got);
  }

  SpawnWorker spawn_ = [](std::function<void()> job) { spawn_detached(std::move(job)); };
  PreviewHandles handles_;
  Receiver<AudioLoadOutcome> audio_rx_;
  Receiver<app_runtime::CoreEvent> events_;
  std::shared_ptr<testing::FakeRepaint> repaint_ = std::make_shared<testing::FakeRepaint>();
  std::optional<quillmar::testing::PacedAudioDevice> device_;
};

TEST_F(BackendPreviewTest, OfTwoQueuedLoadsOnlyTheNewerOutcomeArrivesPausedAtTheStoredVolume) {
  const fs::path first = wav("first.wav");
  const fs::path second = wav("second.wav", 2.0);
  handles_.play.volume->store(0.5);
  // Load 1 stops being the newest as soon as load 2 is queued, and an outcome is passed on only
  // for the newest id.
  queue_audio_load(handles_, spawn_, 1, first.string(), std::nullopt);
  queue_audio_load(handles_, spawn_, 2, second.string(), std::nullopt);

  auto outcome = next_outcome();
  ASSERT_TRUE(outcome);
  // No controls were given with the load, so it stays paused and reports that it is not playing.
  EXPECT_EQ(*outcome, (AudioLoadOutcome{.request_id = 2,
                                        .path = second.string(),
                                        .start_seconds = std::nullopt,
                                        .duration_seconds = 2.0,
                                        .error = std::nullopt,
                                        .playing = false}));
  // The channel may be called empty only after the workers have ended; before that, a late outcome
  // could still arrive.
  ASSERT_TRUE(wait_until(workers_idle));
  EXPECT_FALSE(audio_rx_.try_recv()) << "the older load ends silently";
  // One outcome asks for one frame, and the silent load asks for none.
  EXPECT_EQ(repaint_->immediate.load(), 1u);

  auto track = active_track();
  ASSERT_TRUE(track);
  EXPECT_EQ(track->source_path, second);
  EXPECT_TRUE(track->paused.load()) << "a queued load waits for the window to start it";
  EXPECT_EQ(track->volume_permille.load(), 500u);
}

// A queued load with the window's controls plays as it becomes audible while the window
// still names it as the load to play, at the stored volume and with its controls; a load
// the window has given up on by then (a newer click, noted before the engine is paused)
// is loaded paused and says it is not playing.
TEST_F(BackendPreviewTest, AQueuedLoadThatIsStillWantedPlaysAsItBecomesAudible) {
  const fs::path path = wav("wanted.wav");
  handles_.play.volume->store(0.25);
  // The volume here differs from the stored one on purpose. The track ends up at 250 permille, so
  // the stored 0.25 wins over the 1.0 in the controls. Channel 0 alone gives the mask 1.
  const playback_engine::StartControls controls{.volume = 1.0,
                                                .speed = 1.0,
                                                .channels = {0},
                                                .playback_region = std::nullopt,
                                                .loop_enabled = true};
  struct Case {
    const char* name;
    std::uint64_t wanted;  // the load the window names when the worker runs
    bool playing;
  };
  const Case cases[] = {{"still wanted", 21, true}, {"a newer click came", 22, false}, {"not to play", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldJobs held;
    // The load is named as wanted when it is queued, and the name is changed while the job is
    // held. The job therefore has to read the value when it runs and not when it was queued.
    handles_.play_when_loaded_request->store(21);
    queue_audio_load(handles_, held.spawner(), 21, path.string(), std::nullopt, controls);
    handles_.play_when_loaded_request->store(c.wanted);
    held.run_next();
    auto outcome = next_outcome();
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->duration_seconds) << outcome->error.value_or("");
    EXPECT_EQ(outcome->playing, c.playing);
    auto track = active_track();
    ASSERT_TRUE(track);
    // A load that is no longer wanted is still opened, with the same volume, channels and loop;
    // the pause is the one difference.
    EXPECT_EQ(track->paused.load(), !c.playing);
    EXPECT_EQ(track->volume_permille.load(), 250u);
    EXPECT_EQ(track->channel_mask.load(), 1u);
    EXPECT_TRUE(track->loop_enabled.load());
  }
}

TEST_F(BackendPreviewTest, AQueuedLoadChecksItsIdBeforeItStartsAndCarriesTheSupersededTextOfOtherPlays) {
  HeldJobs held;
  const fs::path path = wav("held.wav");
  queue_audio_load(handles_, held.spawner(), 1, path.string(), std::nullopt);
  queue_audio_load(handles_, held.spawner(), 2, path.string(), std::nullopt);
  held.run_next();  // load 1, no longer the newest: no play, no outcome
  ASSERT_TRUE(wait_until(workers_idle));
  // Still zero: the outdated load left before it reserved a generation, so it could not have
  // pushed aside a newer play.
  EXPECT_EQ(handles_.play.play_request_counter->load(), 0u);

  // A direct play reserves a newer generation before load 2 runs: the engine refuses the
  // load, and as load 2 is still the window's newest, its outcome says why.
  ASSERT_TRUE(audio_play_full(handles_, wav("direct.wav").string(), std::nullopt, StartMode::playing, PlayDirection::forward));
  held.run_next();
  std::optional<AudioLoadOutcome> outcome;
  ASSERT_TRUE(wait_until([&] {
    if (auto got = audio_rx_.try_recv()) outcome = std::move(*got);
    return outcome.has_value();
  }));
  EXPECT_EQ(outcome->request_id, 2u);
  // The refusal reaches the window as the engine's own text, with no duration beside it, and the
  // direct play stays the active one.
  EXPECT_EQ(outcome->error, std::string(playback_engine::kPlaybackSuperseded));
  EXPECT_FALSE(outcome->duration_seconds);
  EXPECT_EQ(active_track()->source_path, dir_.path() / "direct.wav");
}

TEST_F(BackendPreviewTest, StartPositionsOfQueuedLoadsAndReroutes) {
  const fs::path path = wav("start.wav", 2.0);
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> asked;
    std::optional<double> used;
  };
  // A negative, infinite or undefined start is dropped and the load begins at frame 0, as if none
  // had been asked for. Negative zero counts as a valid start and keeps its sign. A start of 0.5 s
  // lands on half the test rate in frames.
  const Case cases[] = {{-1.0, std::nullopt}, {kNaN, std::nullopt}, {kInf, std::nullopt},
                        {std::nullopt, std::nullopt}, {-0.0, -0.0}, {0.5, 0.5}};
  std::uint64_t id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked ? std::to_string(*c.asked) : "none");
    // The id rises with each load, because an outcome is passed on only for the newest one.
    queue_audio_load(handles_, spawn_, ++id, path.string(), c.asked);
    auto outcome = next_outcome();
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->duration_seconds) << outcome->error.value_or("");
    EXPECT_EQ(outcome->start_seconds, c.used);
    if (c.used) {
      // The sign is compared separately, since -0.0 == 0.0 holds and the equality above cannot
      // tell them apart.
      EXPECT_EQ(std::signbit(*outcome->start_seconds), std::signbit(*c.used));
    }
    EXPECT_EQ(active_track()->position_frames.load(),
              static_cast<std::uint64_t>(c.used.value_or(0.0) * playback_engine::testing::kTestRate));
  }

  // A failed load still answers, with the engine's text and no duration.
  queue_audio_load(handles_, spawn_, ++id, (dir_.path() / "missing.wav").string(), 1.0);
  auto failed = next_outcome();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->error && !failed->error->empty());
  EXPECT_FALSE(failed->duration_seconds);
  // The start asked for comes back with the failure too.
  EXPECT_EQ(failed->start_seconds, 1.0);

  // A reroute has no way to say that no start was given, so a value it cannot use becomes 0.0,
  // while 1.25 passes through.
  for (auto [asked, used] : {std::pair{kNaN, 0.0}, {-3.0, 0.0}, {-0.0, 0.0}, {1.25, 1.25}}) {
    EXPECT_EQ(reroute_start_position(asked), used) << asked;
  }
  auto rerouted = spawn_reroute_loaded_audio(handles_, spawn_, path.string(), StartMode::paused, PlayDirection::forward, kNaN);
  auto result = answer(rerouted);
  ASSERT_TRUE(result && *result) << (result ? result->error() : "no answer");
  // The undefined start was replaced on the way through the worker as well, so the track stands at
  // its first frame.
  EXPECT_EQ(active_track()->position_frames.load(), 0u);
}

TEST_F(BackendPreviewTest, APlayReportsItsPositionThroughTheCoreEvents) {
  auto duration = audio_play_full(handles_, wav("play.wav", 2.0).string(), std::nullopt, StartMode::playing, PlayDirection::forward);
  ASSERT_TRUE(duration) << duration.error();
  EXPECT_EQ(*duration, 2.0);
  const std::uint64_t started = handles_.play.last_started_request->load();
  // The two counters agree when the play that reserved the newest generation is also the one that
  // started.
  EXPECT_EQ(started, handles_.play.play_request_counter->load());

  // Positions of this play arrive, labelled with its request id, and move forward.
  double last_position = -1.0;
  int moving = 0;
  // Without this limit the loop would never end if the playhead stood still.
  const auto give_up = std::chrono::steady_clock::now() + quillmar::testing::kPatience;
  while (moving < 2 && std::chrono::steady_clock::now() < give_up) {
    auto event = events_.recv_timeout(1s);
    // A second without an event is no failure; the loop goes on until the limit above. Other
    // events are skipped, and so are positions that do not carry the playing state.
    if (!event || event->name != app_runtime::EVENT_PLAYBACK_POSITION) continue;
    const auto& payload = event->payload;
    if (payload.value("state", "") != "playing") continue;
    EXPECT_EQ(payload.value("requestId", std::uint64_t{0}), started);
    const double position = payload.value("position", -1.0);
    // The first position merely sets the starting point, as the last one is still -1.0 then.
    // Positions 0.1, 0.2 and 0.3 would count two moves, so at least three are needed.
    if (position > last_position && last_position >= 0.0) ++moving;
    last_position = position;
  }
  EXPECT_EQ(moving, 2) << "the playhead moves";
}

// Takes the place of the instrument mixer for set_device_in_step, with the same two methods. With
// a refusal set it answers with that text and keeps its device; otherwise it takes the new name,
// where no name becomes the empty text.
struct FakeInstruments {
  std::string device = "Desk";
  std::optional<std::string> refusal;
  std::vector<std::optional<std::string>> asked;
  SynthMixerManager::OutputState output_state() const { return {device}; }
  Result<void> set_output_device(std::optional<std::string> name) {
    asked.push_back(name);
    if (refusal) return err(*refusal);
    device = name.value_or("");
    return {};
  }
};

TEST_F(BackendPreviewTest, DeviceStretchAndDeviceListKeepTheOutputsInStep) {
  // The instrument output refuses: the preview goes back to the instrument's device.
  FakeInstruments refusing{.device = "Desk", .refusal = "instrument output busy", .asked = {}};
  // The device to go back to is read from the instrument side, so the preview ends on "Desk" and
  // not on the name just asked for.
  auto refused = set_device_in_step(*manager_, refusing, "Studio");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "instrument output busy");
  EXPECT_EQ(manager_->preferred_output_device(), "Desk");
  // An empty name on the instrument side has to become no preference at all on the preview side,
  // not a preference for a device without a name.
  refusing.device.clear();
  EXPECT_FALSE(set_device_in_step(*manager_, refusing, "Studio"));
  EXPECT_EQ(manager_->preferred_output_device(), std::nullopt) << "an empty former device is the default";

  SynthMixerManager instruments;
  // The same step with the real mixer, where both sides accept and end on the same name.
  ASSERT_TRUE(set_device_in_step(*manager_, instruments, "Studio"));
  EXPECT_EQ(manager_->preferred_output_device(), "Studio");
  EXPECT_EQ(instruments.output_state().device_name, "Studio");

  // An unsupported algorithm leaves the stored name as it was.
  ASSERT_TRUE(set_stretch_algorithm(handles_, "varispeed"));
  EXPECT_EQ(handles_.stretch_algorithm->get(), "varispeed");
  auto refused_name = set_stretch_algorithm(handles_, "granular");
  ASSERT_FALSE(refused_name);
  EXPECT_EQ(refused_name.error(), "不支持的拉伸算法：granular");
  EXPECT_EQ(handles_.stretch_algorithm->get(), "varispeed");

  // The list is read on a worker. The paced device is the one entry.
  auto devices_rx = spawn_devices(manager_, spawn_, handles_.repaint);
  auto devices = answer(devices_rx);
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ(devices->front().name, "Desk");
  // Waited for, because the request for a frame may come after the answer. The count is exactly
  // one, so the device and algorithm changes above asked for no frame.
  EXPECT_TRUE(wait_until([&] { return repaint_->immediate.load() == 1; }));
}

TEST_F(BackendPreviewTest, AFinishedPlaybackIsCountedInTheOpenLibrary) {
  const fs::path path = wav("counted.wav");
  // The count is kept per library entry, so the path needs a row before its plays can be recorded.
  insert_asset_row("counted", path.string());
  // Two jobs for the same sound may run at the same time, and neither may lose the other's count.
  record_playback(shared_db(), spawn_, path.string());
  record_playback(shared_db(), spawn_, path.string());
  ASSERT_TRUE(wait_until(workers_idle));
  EXPECT_EQ(number("SELECT s.play_count FROM asset_playback_stats s JOIN assets a ON a.local_id = s.asset_id "
                   "WHERE a.path = '" + path.string() + "'"),
            2);
}

// Fixture for requests that write into the shared temporary folders, which lie outside the test's
// own directory. Files obtained through written() are remembered and removed at the end.
class BackendPreviewFilesTest : public BackendPreviewTest {
 protected:
  void TearDown() override {
    // The base class waits for the workers first, so the files are removed when no job is using
    // them any more.
    BackendPreviewTest::TearDown();
    // The window leaves these files to the temporary-file clean-up; a test cleans its own.
    for (const auto& file : written_) fs::remove(file);
  }

  // The written file's path, kept for clean-up.
  fs::path written(Rx<PreviewFileResult> rx) {
    // The function returns a value, where the fatal assertions of GoogleTest cannot be used. It
    // records a failure and returns an empty path, and the caller's own checks then fail as well.
    auto result = answer(rx);
    if (!result) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    if (!*result) {
      ADD_FAILURE() << result->error();
      return {};
    }
    written_.push_back(**result);
    return **result;
  }

  static std::size_t files_in(std::string_view folder) {
    std::error_code ec;
    const fs::path dir = path_utils::quillmar_temp_subdir(folder);
    // A folder that nobody has created yet counts as empty, so the count can be taken before the
    // first file is written.
    if (!fs::exists(dir, ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  static std::uint16_t channels_of(const fs::path& path) {
    // A file whose header cannot be read gives 0, which no test here expects, so it fails the
    // comparison.
    auto header = audio_convert::probe_audio_header(path);
    return header ? header->channels : 0;
  }

  std::vector<fs::path> written_;
};

TEST_F(BackendPreviewFilesTest, TheMidSideFilePlaysAtOnceAndTheDownmixesAreWritten) {
  const fs::path source = wav("Surf.wav", 1.0, 4);
  handles_.reverse->store(true);
  // The flag is set just for this call. The track's reverse check further down shows that the
  // worker used the value from the time of the request.
  auto ms_rx = spawn_ms_decode_play(handles_, spawn_, wav("Surf MS.wav", 1.0, 2).string());
  handles_.reverse->store(false);  // too late: the request read the flag when it was made
  const fs::path ms = written(std::move(ms_rx));
  EXPECT_EQ(ms.parent_path(), path_utils::quillmar_temp_subdir(audio_downmix_commands::kDownmixTempFolder));
  EXPECT_EQ(ms.filename(), "Surf MS Downmix MS Decode.wav");
  auto track = active_track();
  ASSERT_TRUE(track);
  EXPECT_EQ(track->source_path, ms);
  EXPECT_TRUE(track->reverse.load());
  EXPECT_FALSE(track->paused.load());
  // The mid/side play went through the same counters as a direct play, so its positions can be
  // told from those of older plays.
  EXPECT_EQ(handles_.play.last_started_request->load(), handles_.play.play_request_counter->load());

  const fs::path stereo = written(spawn_stereo_downmix(handles_, spawn_, source.string()));
  EXPECT_EQ(stereo.filename(), "Surf Downmix Stereo.wav");
  EXPECT_EQ(channels_of(stereo), 2);
  // Channels are counted from 0, so a four-channel source has the numbers 0 to 3. The order given
  // here is not ascending, and the result is still a single channel.
  const fs::path mono = written(spawn_mono_downmix_channels(handles_, spawn_, source.string(), {3, 1}));
  EXPECT_EQ(mono.filename(), "Surf Downmix Mono.wav");
  EXPECT_EQ(channels_of(mono), 1);
  // One chosen channel gives a file with two.
  const fs::path dual = written(spawn_dual_mono_from_channels(handles_, spawn_, source.string(), {2}));
  EXPECT_EQ(dual.filename(), "Surf Downmix Dual Mono.wav");
  EXPECT_EQ(channels_of(dual), 2);

  // A downmix plays like any other file.
  auto played = audio_play_full(handles_, mono.string(), std::nullopt, StartMode::playing, PlayDirection::forward);
  ASSERT_TRUE(played) << played.error();
  EXPECT_EQ(*played, 1.0);
  EXPECT_EQ(active_track()->source_path, mono);
}

TEST_F(BackendPreviewFilesTest, FailuresAnswerWithTheirSourcesTextAndWriteNothing) {
  const fs::path source = wav("Wind.wav", 0.5, 2);
  // The folder is shared and may already hold files, so the test compares counts instead of
  // expecting an empty folder.
  const std::size_t before = files_in(audio_downmix_commands::kDownmixTempFolder);
  struct Case {
    std::string name;
    Rx<PreviewFileResult> rx;
    std::string error;
  };
  // All four requests are started before the first answer is read, so none may depend on another
  // having ended.
  std::vector<Case> cases;
  cases.push_back({"blank path", spawn_stereo_downmix(handles_, spawn_, "  "), "素材路径不能为空"});
  cases.push_back({"missing file", spawn_ms_decode_play(handles_, spawn_, (dir_.path() / "gone.wav").string()),
                   "请选择一个有效音频文件。"});
  cases.push_back({"channel out of range", spawn_mono_downmix_channels(handles_, spawn_, source.string(), {0, 512}),
                   "合并为单声道失败："});
  // Two of the three stems cannot be used. The text expected is the one for the empty path, which
  // shows that the first bad stem decides the error.
  cases.push_back({"first unresolvable stem", spawn_multichannel_from_paths(handles_, spawn_, {source.string(), "", "x"}),
                   "素材路径不能为空"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = answer(c.rx);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result) << **result;
    // Only the beginning is compared, because an error may go on with details from the step that
    // failed.
    EXPECT_TRUE(result->error().starts_with(c.error)) << result->error();
  }
  EXPECT_EQ(files_in(audio_downmix_commands::kDownmixTempFolder), before);
}

TEST_F(BackendPreviewFilesTest, AMultichannelFileNobodyReceivesIsDeleted) {
  const std::vector<std::string> stems = {wav("Rain.L.wav", 0.25, 1).string(), wav("Rain.R.wav", 0.25, 1).string()};
  // Two mono stems become one file with two channels, named after the first stem.
  const fs::path file = written(spawn_multichannel_from_paths(handles_, spawn_, stems));
  EXPECT_EQ(file.filename(), "Rain.L Multichannel.wav");
  EXPECT_EQ(channels_of(file), 2);
  // Counted after the first file was received, so that file is part of the number that has to stay
  // the same.
  const std::size_t kept = files_in(multichannel_commands::kMultichannelTempFolder);

  // The worker resolves its paths on the library's detail connection; holding that keeps
  // the worker from writing until the window has dropped the receiver.
  std::latch holding(1);
  std::promise<void> release;
  // Runs on its own thread, since it keeps the connection busy until the release while the test
  // goes on to queue and drop the request.
  auto blocker = std::async(std::launch::async, [&] {
    return db().with_detail_read_connection("test", [&](const db::Connection&) -> Result<void> {
      holding.count_down();
      release.get_future().wait();
      return {};
    });
  });
  // Without this wait the new worker might get the connection first and write its file while the
  // receiver still exists.
  holding.wait();
  { auto dropped = spawn_multichannel_from_paths(handles_, spawn_, stems); }
  // Set after the receiver is gone, so the worker finds nobody to take its answer.
  release.set_value();
  ASSERT_TRUE(blocker.get());
  ASSERT_TRUE(wait_until(workers_idle));
  // The same count as before means that the unclaimed file is not left in the folder.
  EXPECT_EQ(files_in(multichannel_commands::kMultichannelTempFolder), kept);
}

// The same requests through a backend built the way the window builds it.
class BackendPreviewRequestsTest : public testing::BackendTest {
 protected:
  // The backend comes first, as in the window, and the paced device is then attached to the audio
  // host it uses.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(build());
    device_.emplace(audio_host_);
  }
  void TearDown() override {
    // A test may already have dropped the backend. If it is still there, its own workers keep
    // running, so the wait is for their fixed number and not for zero.
    if (backend_) {
      EXPECT_TRUE(wait_until([] { return live_worker_count() == kStandingBackendWorkers; })) << "only the standing workers are left";
      (void)playback_engine::audio_stop(*backend().core().playback);
    }
    BackendTest::TearDown();
    device_.reset();
  }

  std::string wav(std::string name) {
    const fs::path path = home_.home() / name;
    af::write_pcm16_wav(path, playback_engine::testing::kTestRate, 2);
    return path.string();
  }

  std::optional<quillmar::testing::PacedAudioDevice> device_;
};

TEST_F(BackendPreviewRequestsTest, LoadsPlaysAndPositionsGoThroughTheBackendsMembers) {
  const std::string first = wav("first.wav");
  const std::string second = wav("second.wav");
  backend().preview().queue_audio_load(1, first, std::nullopt);
  backend().preview().queue_audio_load(2, second, 0.25);
  // The second load replaces the first unless the first has already ended (a loaded machine
  // may finish it before the second is queued): then the first's outcome comes before.
  std::optional<AudioLoadOutcome> outcome;
  ASSERT_TRUE(wait_until([&] {
    // Takes out all waiting outcomes in one go. The outcome of load 1 is accepted only before that
    // of load 2; if it came later it would replace the kept one and fail the comparison below.
    while (auto got = backend().preview().load_outcomes().try_recv()) {
      if (got->request_id == 1 && !outcome) {
        EXPECT_EQ(got->path, first);
        continue;
      }
      outcome = std::move(*got);
    }
    return outcome.has_value();
  }));
  EXPECT_EQ(*outcome, (AudioLoadOutcome{.request_id = 2,
                                        .path = second,
                                        .start_seconds = 0.25,
                                        .duration_seconds = 1.0,
                                        .error = std::nullopt,
                                        .playing = false}));
  // With just the standing workers left, no load can still send an outcome, so the empty channel
  // is final.
  ASSERT_TRUE(wait_until([] { return live_worker_count() == kStandingBackendWorkers; }));
  EXPECT_FALSE(backend().preview().load_outcomes().try_recv());

  ASSERT_TRUE(backend().preview().set_device("Desk"));
  // One call has to move the instruments and the preview together, so both are read back.
  EXPECT_EQ(backend().core().synth_mixer->output_state().device_name, "Desk");
  EXPECT_EQ(backend().core().playback->preferred_output_device(), "Desk");
  ASSERT_TRUE(backend().preview().set_stretch_algorithm("varispeed"));
  EXPECT_EQ(backend().preview().current_stretch_algorithm(), "varispeed");

  // The mid/side preview plays at once; the window's frames take its positions, which
  // carry the request id of the play that started last.
  auto ms_rx = backend().preview().spawn_ms_decode_play(first);
  auto ms = ms_rx.recv_timeout(quillmar::testing::kPatience);
  ASSERT_TRUE(ms && *ms) << (ms ? ms->error() : "no answer");
  EXPECT_EQ(backend().preview().handles().play.last_started_request->load(), backend().preview().handles().play.play_request_counter->load());
  std::vector<PlaybackUpdate> playing;
  // Positions arrive in batches with the polls. Those at 0 are left out, so the two that are
  // collected come from a playhead that has moved.
  ASSERT_TRUE(wait_until([&] {
    for (auto& update : backend().poll_updates()) {
      if (update.state == "playing" && update.position > 0.0) playing.push_back(update);
    }
    return playing.size() >= 2;
  }));
  EXPECT_EQ(playing.front().duration, 1.0);
  EXPECT_LT(playing.front().position, playing.back().position);
  // This fixture keeps no list of written files, so the test removes the one it caused.
  fs::remove(**ms);
}

// A window closed while a sound is paused (or plays on): dropping the backend ends the
// playback's threads too (they hold the app, which holds the playback), so the program
// can end.
TEST_F(BackendPreviewRequestsTest, DroppingTheBackendWhileASoundIsPausedEndsEveryThread) {
  const std::string path = wav("long.wav");
  auto ms_rx = backend().preview().spawn_ms_decode_play(path);
  auto ms = ms_rx.recv_timeout(quillmar::testing::kPatience);
  ASSERT_TRUE(ms && *ms) << (ms ? ms->error() : "no answer");
  // Waits for a playing position before the pause, so the playback's threads are known to be
  // running when the backend is dropped.
  ASSERT_TRUE(wait_until([&] {
    for (auto& update : backend().poll_updates()) {
      if (update.state == "playing") return true;
    }
    return false;
  }));
  ASSERT_TRUE(playback_engine::audio_pause(*backend().core().playback));
  // The track is still loaded and paused at this point; nothing has stopped it beforehand.
  drop_and_wait();
  fs::remove(**ms);
}

// The player's render through the plug-in rack: the test gain plug-in, its state set to
// twice unity, doubles the sound and leaves the rack's 2 s tail in the file; the same rack
// with its slot bypassed, or switched off, renders the sound dry.
TEST_F(BackendPreviewTest, ThePlayersRenderGoesThroughARackThatPlays) {
  auto catalogue = GlobalDb::open_at(home() / "vst_plugins.db");
  ASSERT_TRUE(catalogue) << catalogue.error();
  VstPluginInput row;
  row.id = "vst3:gain";
  row.format = "vst3";
  row.path = quillmar::testing::test_plugin_bundle("qm_gain").string();
  row.name = "QM Gain";
  row.class_id = quillmar::testing::TEST_GAIN_CLASS_ID;
  row.scan_status = "ok";
  ASSERT_TRUE((*catalogue)->upsert_vst_plugin(row));
  // Two channels of 4800 frames, which gives 9600 samples in the dry file.
  constexpr std::size_t kFrames = 4800;
  const std::string tone = testing::write_tone_folder(home() / "tones", 1, kFrames, [](int) -> std::uint16_t { return 2; })[0];
  // The render looks the plug-in up in this catalogue and is pointed at the test plug-in host to
  // run it.
  const PlaybackRenderRack rack{.db = shared_db(), .catalogue = *catalogue, .locate_helper = [] {
    return std::optional<fs::path>(quillmar::testing::test_plugin_host());
  }};
  PlaybackRenderRequest request{.source_path = tone, .stretch_algorithm = "varispeed",
                                .output_dir = (home() / "renders").string()};
  // Renders the request and decodes the written file back to interleaved samples. After a failure
  // it returns an empty list, which the callers notice by its size or content.
  auto samples_of = [&](const PlaybackRenderRequest& asked) {
    auto written = render_playback_audio(tone, tone, asked, rack);
    EXPECT_TRUE(written) << written.error();
    auto decoded = written ? audio_convert::decode_to_f32_interleaved(written->path) : Result<audio_convert::DecodedAudio>(err(std::string("none")));
    EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error());
    return decoded ? std::vector<float>(decoded->samples.begin(), decoded->samples.end()) : std::vector<float>();
  };
  // No rack state is set yet, so this is the plain sound that the later renders are measured
  // against.
  const std::vector<float> dry = samples_of(request);
  ASSERT_EQ(dry.size(), kFrames * 2);

  dsp_rack_commands::DspRackSlotDto slot;
  slot.id = "slot-1";
  slot.format = "vst3";
  // Path, class and id repeat the catalogue row from above, so the slot names the same plug-in.
  slot.plugin_id = row.id;
  slot.plugin_path = row.path;
  slot.class_id = row.class_id;
  slot.state_base64 = "AAAAAAAA8D8=";  // the gain parameter at 1.0: twice unity
  dsp_rack_commands::DspRackStateDto state;
  state.enabled = true;
  state.slots = {slot};
  request.dsp_rack_state = state;
  const std::vector<float> racked = samples_of(request);
  // (4800 + 96000) frames times two channels are 201600 samples, against 9600 without the rack.
  ASSERT_EQ(racked.size(), (kFrames + 2 * 48000) * 2) << "the sound and the tail";
  float peak = 0.0f;
  for (std::size_t i = 0; i < dry.size(); ++i) {
    // Allows a small difference, since the samples have passed through the plug-in and a file
    // before they are compared.
    ASSERT_NEAR(racked[i], 2.0f * dry[i], 1e-4f) << i;
    peak = std::max(peak, std::fabs(racked[i]));
  }
  // Guards the loop above: a silent sound would pass it too, as twice zero is zero.
  EXPECT_GT(peak, 0.4f);
  EXPECT_TRUE(std::all_of(racked.begin() + static_cast<std::ptrdiff_t>(dry.size()), racked.end(),
                          [](float x) { return std::fabs(x) < 1e-4f; }))
      << "the tail is silence";

  // In each round just one thing silences the rack. In the first the slot is bypassed and the rack
  // is on; in the second the slot is active and the rack is off.
  for (const bool bypass : {true, false}) {
    SCOPED_TRACE(bypass ? "bypassed" : "rack off");
    auto idle = state;
    idle.slots[0].bypassed = bypass;
    idle.enabled = bypass;
    request.dsp_rack_state = idle;
    // Compared sample by sample and without tolerance. The equal length also shows that an idle
    // rack adds no tail.
    EXPECT_EQ(samples_of(request), dry);
  }
}

}  // namespace
}  // namespace quillmar::backend
