/*
 * Runs the start, stop, status, delete, clear and move commands against real child processes that
 * play a fake worker, with engine packs staged under a scoped home. Commands go through a fixture
 * that owns one manager; the tests then compare three views of the result: the manager's registry,
 * the live processes, and the recorded app events. Packs must be staged before a start, while the
 * delete, clear and move tests register workers directly and skip the start path. Fake hosts and a
 * fake trash are registered process-wide, so they are cleared again once used.
 */
#include "core/ai_voice/model_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/ai_voice/ai_voice_command_messages.h"
#include "core/ai_voice/ai_voice_messages.h"
#include "core/ai_voice/worker_process.h"
#include "platform/ai_host.h"
#include "platform/trash.h"
#include "tests/core/ai_voice/ai_voice_test_pack.h"
#include "tests/support/app_event_log.h"
#include "tests/support/test_env.h"
#include "tests/support/unremovable_dir.h"
#include "tests/support/wait.h"

namespace quillmar::ai_voice_commands {
namespace {

namespace fs = std::filesystem;
using ai_voice_testing::child_processes_running;
using ai_voice_testing::proc_entries;
using ai_voice_testing::process_exists;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using testing::AppEventFields;
using testing::read_file;
using testing::write_file;
using namespace std::chrono_literals;

// Gives a braced list of pairs a concrete type. ElementsAre is a variadic template and cannot
// deduce its argument types from bare braces.
AppEventFields event_of(std::vector<std::pair<std::string, std::string>> pairs) { return pairs; }

// The model commands against the fake worker staged into test engine packs.
class ModelCommandsTest : public ::testing::Test {
 protected:
  // The constructor body runs once every member exists, so the handle can share the manager the
  // tests inspect. Unsetting the mode variable keeps a value inherited from the outer environment
  // from changing how the fake worker behaves.
  ModelCommandsTest() {
    app_ = app_runtime::AppHandle::builder().manage(manager_).build();
    limits_.idle_after = 3600s;  // no idle stop unless a test asks for one
    home_.env().unset("QUILLMAR_FAKE_WORKER_MODE");
  }
  // A destructor body runs before the members are destroyed, so the workers are ended while the
  // home and the worker scripts are still in place.
  ~ModelCommandsTest() override { manager_->terminate(); }

  fs::path engine() const { return home_.home() / ".local/share/quillmar/AIEngine"; }
  fs::path pack(const std::string& id) { return ai_voice_testing::make_engine_pack(engine(), id); }
  // Gives -1 when no worker is registered under the id. The lookup uses the normalised id, so a
  // worker started as " qwen3tts " is found as "qwen3tts".
  pid_t pid_of(const std::string& model) {
    auto cell = manager_->find_worker(model);
    return cell ? cell->worker.child.pid() : -1;
  }
  // Passes limits_ as it stands at the call, so a test changes the limits before the start they
  // should affect.
  Result<AiVoiceEngineStatus> start(const std::string& id) { return ai_voice_model_start(id, app_, *manager_, limits_); }
  // A fake worker registered under the id directly, as a start would leave it.
  void register_fake(const std::string& id) {
    // Each id gets its own log file in the home. The ASSERT below returns from this helper only:
    // after a failure the calling test carries on without that worker registered.
    auto worker = build_worker_process(ai_voice_testing::spawn_fake_worker("ready"), home_.home() / (id + ".log"), {});
    ASSERT_TRUE(worker) << worker.error();
    manager_->register_worker(id, std::make_shared<AiVoiceWorkerCell>(std::move(*worker)));
  }
  // The worker processes of either engine still running.
  std::vector<pid_t> engine_children() {
    // Looks for processes by script name instead of asking the manager, so a worker that was
    // started but is no longer registered still counts.
    std::vector<pid_t> found = child_processes_running(".quillmar_voxcpm_worker.py");
    for (pid_t pid : child_processes_running(".quillmar_qwen3tts_worker.py")) found.push_back(pid);
    return found;
  }

  // Members are destroyed in reverse order, so the home, declared first, outlives the scripts, the
  // manager and the app handle.
  testing::ScopedHome home_;
  ai_voice_testing::ScopedFakeWorkerScripts scripts_;
  std::shared_ptr<AiVoiceEngineManager> manager_ = std::make_shared<AiVoiceEngineManager>();
  app_runtime::AppHandle app_;
  AiVoiceLimits limits_;
};

TEST_F(ModelCommandsTest, StartStopsTheOtherEnginesAndWaitsForReady) {
  pack("voxcpm");
  pack("qwen3tts");
  ASSERT_TRUE(start(" qwen3tts "));
  const pid_t qwen = pid_of("qwen3tts");
  ::testing::internal::CaptureStderr();
  auto status = start("VoxCPM");  // capitals are no id of their own: VoxCPM
  // Ends the capture before the assertions below, because a failing ASSERT returns at once and
  // would leave stderr captured.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->running);
  EXPECT_TRUE(status->ready);
  EXPECT_EQ(status->message, messages::RUNNING_VOXCPM);
  EXPECT_THAT(log, HasSubstr("[Quillmar][ai-voice][perf] worker.switch_shutdown from_model=qwen3tts to_model=voxcpm\n"));
  // Checked without waiting: the replaced process must already be gone when the second start
  // returns, not merely asked to stop.
  EXPECT_FALSE(process_exists(qwen));
  EXPECT_FALSE(manager_->is_model_running("qwen3tts"));
  const auto command_line = proc_entries(pid_of("voxcpm"), "cmdline");
  EXPECT_THAT(command_line, Contains("--runtime-mode"));
  EXPECT_THAT(command_line, Contains("cpu"));
  // ElementsAre fixes both the order and the number of events, so stopping the other engine must
  // not add a start or finish record of its own.
  EXPECT_THAT(testing::app_events("ai_voice.model.start"),
              ElementsAre(event_of({{"model", "qwen3tts"}}), event_of({{"model", "voxcpm"}})));
  EXPECT_THAT(testing::app_events("ai_voice.model.finish"),
              ElementsAre(event_of({{"model", "qwen3tts"}, {"status", "success"}}),
                          event_of({{"model", "voxcpm"}, {"status", "success"}})));
}

TEST_F(ModelCommandsTest, ASecondStartReusesTheWorkerAndSchedulesAnIdleCheck) {
  pack("voxcpm");
  ASSERT_TRUE(start("voxcpm"));
  const pid_t pid = pid_of("voxcpm");
  // Copied by value, since the reuse refreshes the worker's own timestamp and the later comparison
  // needs the old one.
  const auto before = manager_->find_worker("voxcpm")->worker.last_activity;
  limits_.idle_after = 0ms;  // the reuse's own idle check stops the worker at once
  auto again = start("voxcpm");
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->running);
  EXPECT_EQ(again->message, messages::RUNNING_VOXCPM);
  EXPECT_EQ(testing::app_events("ai_voice.model.finish").back(),
            event_of({{"model", "voxcpm"}, {"status", "already_running"}}));
  // With a limit of 0 ms the idle check may already have removed the worker, so a missing cell is
  // accepted and its fields are compared only when it is still there.
  auto cell = manager_->find_worker("voxcpm");
  if (cell) {
    EXPECT_EQ(cell->worker.child.pid(), pid) << "no second process";
    EXPECT_GT(cell->worker.last_activity, before);
  }
  // The idle check runs apart from the start call, so the end of the process has to be polled for.
  EXPECT_TRUE(quillmar::testing::wait_until([&] { return !process_exists(pid); }))
      << "the idle check scheduled by the reuse stops the worker";
}

TEST_F(ModelCommandsTest, AStartThatNeverBecomesReadyLeavesNoWorkerAndNoFinishEvent) {
  pack("voxcpm");
  pack("qwen3tts");
  // Bounds the "silent" case, where the start fails only once the wait for an answer runs out.
  limits_.answer_limit = 2s;
  const struct {
    const char* mode;
    std::string message;
  } cases[] = {{"crash", std::string(messages::OUTPUT_CLOSED)}, {"silent", std::string(messages::ANSWER_TIMEOUT)}};
  for (const auto& c : cases) {
    // The previous round leaves its mode set. Without this reset the qwen3tts start, which has to
    // succeed, would run in "crash" mode in the second round.
    home_.env().unset("QUILLMAR_FAKE_WORKER_MODE");
    ASSERT_TRUE(start("qwen3tts"));
    home_.env().set("QUILLMAR_FAKE_WORKER_MODE", c.mode);
    auto status = start("voxcpm");
    ASSERT_FALSE(status) << c.mode;
    EXPECT_EQ(status.error(), c.message) << c.mode;
    EXPECT_FALSE(manager_->is_model_running("voxcpm")) << c.mode;
    EXPECT_FALSE(manager_->is_model_running("qwen3tts")) << c.mode << ": the others were stopped first";
    EXPECT_THAT(child_processes_running(".quillmar_voxcpm_worker.py"), IsEmpty()) << c.mode;
  }
  // Events pile up over both rounds, so this covers the two failed starts together: the successful
  // qwen3tts starts may leave a finish record, voxcpm may not.
  for (const auto& finish : testing::app_events("ai_voice.model.finish")) {
    EXPECT_EQ(testing::event_field(finish, "model"), "qwen3tts");
  }
}

TEST_F(ModelCommandsTest, AnIncompleteEngineIsNotStarted) {
  // An interpreter and a manifest are there but no model files, so the error has to list missing
  // parts of a pack whose folder exists.
  ai_voice_testing::write_wrapper_interpreter(engine() / "voxcpm/runtime/bin/python3");
  write_file(engine() / "voxcpm/manifest.json", "{}");
  auto status = start("voxcpm");
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error(), StartsWith("VoxCPM 未就绪，缺少："));
  EXPECT_THAT(testing::app_events("ai_voice.model.finish"), IsEmpty());
}

TEST_F(ModelCommandsTest, StopMarksTheCancelAndEndsTheWorker) {
  pack("voxcpm");
  ASSERT_TRUE(start("voxcpm"));
  const pid_t pid = pid_of("voxcpm");
  auto stopped = ai_voice_model_stop(" voxcpm ", app_, *manager_);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->running);
  EXPECT_EQ(stopped->message, messages::STOPPED_VOXCPM);
  // The cancel mark outlives the worker: it is still set after the process has ended and the stop
  // has returned.
  EXPECT_TRUE(manager_->is_generation_cancelled("voxcpm"));
  EXPECT_FALSE(process_exists(pid));

  // Stopping an id that was never started is a success, with the same cancel mark and the same
  // pair of events as a real stop.
  auto idle = ai_voice_model_stop("indextts2", app_, *manager_);  // nothing runs
  ASSERT_TRUE(idle) << idle.error();
  EXPECT_EQ(idle->message, messages::STOPPED_INDEXTTS2);
  EXPECT_TRUE(manager_->is_generation_cancelled("indextts2"));
  EXPECT_THAT(testing::app_events("ai_voice.model.stop"),
              ElementsAre(event_of({{"model", "voxcpm"}}), event_of({{"model", "indextts2"}})));
  EXPECT_THAT(testing::app_events("ai_voice.model.stop.finish"),
              ElementsAre(event_of({{"model", "voxcpm"}, {"status", "success"}}),
                          event_of({{"model", "indextts2"}, {"status", "success"}})));
}

TEST_F(ModelCommandsTest, TwoStartsFromTwoThreadsRunOneAfterTheOther) {
  pack("voxcpm");
  pack("qwen3tts");
  for (int round = 0; round < 3; ++round) {
    auto a = std::async(std::launch::async, [&] { return start("voxcpm"); });
    auto b = std::async(std::launch::async, [&] { return start("qwen3tts"); });
    // Both results are collected before any assertion, so the checks below see the state after
    // both starts have finished, whichever ran first.
    const auto first = a.get();
    const auto second = b.get();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    // Comparing two booleans for inequality means exactly one engine is running: true/false and
    // false/true pass, while both running or none running fails.
    EXPECT_NE(manager_->is_model_running("voxcpm"), manager_->is_model_running("qwen3tts"))
        << "the later start stopped the earlier one's worker";
    EXPECT_THAT(engine_children(), SizeIs(1));
    // Ends the surviving worker so the next round begins with none, and relies on the manager
    // accepting new starts after a terminate.
    manager_->terminate();
  }
}

TEST_F(ModelCommandsTest, StatusNormalisesTheIdAndChecksThePlatform) {
  pack("voxcpm");
  pack("qwen3tts");
  const struct {
    platform::AiHostKind host;
    const char* id;
    // Holds the expected last part of engine_dir for an accepted id, or the exact error text when
    // refused is true.
    std::string folder_or_error;
    bool refused = false;
  } cases[] = {
      {platform::AiHostKind::LinuxX64, "VoxCPM", "voxcpm"},
      {platform::AiHostKind::LinuxX64, "", "voxcpm"},
      {platform::AiHostKind::LinuxX64, " sensevoice ", "sensevoice"},
      {platform::AiHostKind::LinuxX64, "voxcpm_mps", std::string(messages::MPS_APPLE_ONLY_LINUX), true},
      {platform::AiHostKind::LinuxX64, " qwen3tts ", std::string(messages::CPU_ONLY_LINUX), true},
      {platform::AiHostKind::LinuxX64, "indextts2", std::string(messages::INDEXTTS2_APPLE_ONLY), true},
      {platform::AiHostKind::LinuxX64, "qwen3-asr", std::string(messages::CPU_ONLY_LINUX), true},
      {platform::AiHostKind::AppleSilicon, " qwen3tts ", "qwen3tts"},
  };
  for (const auto& c : cases) {
    platform::register_ai_host(std::make_shared<platform::FakeAiHost>(c.host));
    auto status = ai_voice_model_status(app_, c.id);
    // Cleared before the assertions, because a failing ASSERT would leave the fake host registered
    // for later tests.
    platform::register_ai_host(nullptr);
    if (c.refused) {
      ASSERT_FALSE(status) << c.id;
      EXPECT_EQ(status.error(), c.folder_or_error) << c.id;
      continue;
    }
    ASSERT_TRUE(status) << c.id << ": " << status.error();
    // Only the folder name is compared, which shows how the id was normalised: "VoxCPM" gives
    // "voxcpm". The sensevoice pack is never staged, so an accepted status does not need an
    // installed engine.
    EXPECT_EQ(fs::path(status->engine_dir).filename(), c.folder_or_error) << c.id;
  }
}

TEST_F(ModelCommandsTest, StatusReportsARunningWorkerAndAbsentOrBrokenEnginesInTheRecord) {
  // An engine that is not installed is an ordinary answer with installed false; errors are kept
  // for ids the host cannot run.
  auto absent = ai_voice_model_status(app_, "voxcpm");
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(absent->installed);
  EXPECT_FALSE(absent->running);

  pack("voxcpm");
  fs::remove_all(engine() / "voxcpm/models");
  auto broken = ai_voice_model_status(app_, "voxcpm");
  ASSERT_TRUE(broken) << broken.error();
  EXPECT_FALSE(broken->ready);
  EXPECT_THAT(broken->missing, Not(IsEmpty()));

  // Staging the pack again puts back the models removed above, which the start needs.
  pack("voxcpm");
  ASSERT_TRUE(start("voxcpm"));
  auto running = ai_voice_model_status(app_, "voxcpm");
  ASSERT_TRUE(running) << running.error();
  EXPECT_TRUE(running->running);
  EXPECT_EQ(running->message, messages::RUNNING_VOXCPM);
}

TEST_F(ModelCommandsTest, DeleteRemovesThePackFolderOfTheId) {
  // Ids and folders are not one to one: " voxcpm_mps " is trimmed and shares the voxcpm folder.
  const struct {
    const char* id;
    const char* folder;
  } cases[] = {{"voxcpm", "voxcpm"},       {" voxcpm_mps ", "voxcpm"},   {"qwen3tts", "qwen3tts"},
               {"indextts2", "indextts2"}, {"sensevoice", "sensevoice"}};
  for (const auto& c : cases) {
    // A lone manifest is enough, so deletion must not depend on the pack being complete. The
    // "keep" folder shows that its neighbours are left alone.
    write_file(engine() / c.folder / "manifest.json", "{}");
    write_file(engine() / "keep/manifest.json", "{}");
    ASSERT_TRUE(ai_voice_delete_model(app_, *manager_, c.id)) << c.id;
    EXPECT_FALSE(fs::exists(engine() / c.folder)) << c.id;
    EXPECT_TRUE(fs::exists(engine() / "keep/manifest.json")) << c.id;
    EXPECT_TRUE(ai_voice_delete_model(app_, *manager_, c.id)) << c.id << ": a missing folder is no failure";
  }
  // The refusal quotes the id as it was passed in, spaces included, and not the trimmed form.
  auto refused = ai_voice_delete_model(app_, *manager_, " qwen3-asr ");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "不支持删除的 AI 语音模型： qwen3-asr ");
}

TEST_F(ModelCommandsTest, DeletingEitherVoxCpmStopsBothVoxCpmWorkersFirst) {
  // Both ids use one folder, so deleting through either has to stop both workers, while qwen3tts
  // keeps running. No pack is staged here, so the stop must happen even when there is no folder to
  // remove.
  for (const char* id : {"voxcpm", "voxcpm_mps"}) {
    register_fake("voxcpm");
    register_fake("voxcpm_mps");
    register_fake("qwen3tts");
    ASSERT_TRUE(ai_voice_delete_model(app_, *manager_, id)) << id;
    EXPECT_FALSE(manager_->is_model_running("voxcpm")) << id;
    EXPECT_FALSE(manager_->is_model_running("voxcpm_mps")) << id;
    EXPECT_TRUE(manager_->is_model_running("qwen3tts")) << id;
    // Ends the qwen3tts worker left running, so the second id starts from an empty registry.
    manager_->terminate();
  }
}

TEST_F(ModelCommandsTest, AFolderThatCannotBeRemovedAnswersTheRemovalError) {
  const fs::path folder = pack("qwen3tts");
  register_fake("qwen3tts");
  // Locked after the pack is staged and released at the end of the scope, before the fixture tears
  // down the home.
  testing::UnremovableDir lock(folder);
  if (!lock.locked()) GTEST_SKIP() << "this environment cannot lock a folder";
  auto deleted = ai_voice_delete_model(app_, *manager_, "qwen3tts");
  ASSERT_FALSE(deleted);
  EXPECT_THAT(deleted.error(), StartsWith("无法删除"));
  EXPECT_THAT(deleted.error(), HasSubstr(folder.string()));
  // Workers are stopped before the removal is tried, and a failed removal does not bring them
  // back.
  EXPECT_FALSE(manager_->is_model_running("qwen3tts")) << "the worker stays stopped";
}

TEST_F(ModelCommandsTest, ClearStopsEveryWorkerAndLeavesAnEmptyAiEngine) {
  // The second round removes the engine folder itself, so clearing must create an empty one and
  // not only empty an existing one.
  for (bool existed : {true, false}) {
    if (existed) {
      pack("voxcpm");
      pack("qwen3tts");
      register_fake("voxcpm");
      register_fake("qwen3tts");
    } else {
      fs::remove_all(engine());
    }
    ASSERT_TRUE(ai_voice_clear_local_data(app_, *manager_)) << existed;
    EXPECT_TRUE(fs::is_directory(engine())) << existed;
    EXPECT_TRUE(fs::is_empty(engine())) << existed;
    EXPECT_FALSE(manager_->is_model_running("voxcpm"));
    EXPECT_FALSE(manager_->is_model_running("qwen3tts"));
  }
}

// Adds a staged voxcpm pack and a fake trash to the base fixture. The base constructor runs first,
// so the home and pack() are ready to use here.
class ModelMoveTest : public ModelCommandsTest {
 protected:
  ModelMoveTest() {
    fs::create_directories(trash_dir_);
    platform::register_trash(trash_);
    pack("voxcpm");
    // Tells this copy of the model from any other: reading the marker after a move shows which
    // files the path leads to.
    write_file(checkpoints() / "marker", "installed");
  }
  // Runs before the base destructor, so the fake trash is unregistered first and the workers are
  // ended after it.
  ~ModelMoveTest() override { platform::register_trash(nullptr); }
  fs::path checkpoints() const { return engine() / "voxcpm/models/checkpoints"; }

  // Declared before trash_, whose initialiser reads this path.
  fs::path trash_dir_ = home_.home() / "trash";
  std::shared_ptr<platform::FakeTrash> trash_ = std::make_shared<platform::FakeTrash>(trash_dir_);
};

TEST_F(ModelMoveTest, ABlankTargetIsRefusedBeforeAnyWorkerStops) {
  register_fake("voxcpm");
  auto moved = ai_voice_migrate_model_directory(app_, *manager_, "voxcpm", "   ");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), messages::MOVE_NEEDS_TARGET);
  EXPECT_TRUE(manager_->is_model_running("voxcpm"));
  // The checkpoints path must still be the original folder, since a refused move changes nothing
  // on disk.
  EXPECT_FALSE(fs::is_symlink(checkpoints()));
}

TEST_F(ModelMoveTest, TheModelMovesUnderTheHomeAndLeavesALink) {
  register_fake("voxcpm");
  register_fake("voxcpm_mps");
  register_fake("qwen3tts");
  fs::create_directories(home_.home() / "elsewhere");
  // Both arguments are trimmed and the tilde becomes the home, so " ~/elsewhere " ends as
  // elsewhere/voxcpm-model under the home. The id voxcpm_mps moves the checkpoints of the shared
  // voxcpm pack, hence both of those workers stop.
  ASSERT_TRUE(ai_voice_migrate_model_directory(app_, *manager_, " voxcpm_mps ", " ~/elsewhere "));
  EXPECT_EQ(fs::read_symlink(checkpoints()), home_.home() / "elsewhere/voxcpm-model");
  // Read through the real target path and not the link, which proves the files themselves arrived
  // there.
  EXPECT_EQ(read_file(home_.home() / "elsewhere/voxcpm-model/marker"), "installed");
  EXPECT_FALSE(manager_->is_model_running("voxcpm"));
  EXPECT_FALSE(manager_->is_model_running("voxcpm_mps"));
  EXPECT_TRUE(manager_->is_model_running("qwen3tts"));
}

TEST_F(ModelMoveTest, ATargetHoldingACompleteModelIsLinked) {
  ai_voice_testing::write_voxcpm_model(home_.home() / "mine/checkpoints");
  write_file(home_.home() / "mine/checkpoints/marker", "mine");
  // The target's own checkpoints folder already holds a full model, so that one is put to use: the
  // marker then reads "mine" where the fixture had written "installed".
  ASSERT_TRUE(ai_voice_migrate_model_directory(app_, *manager_, "VoxCPM", (home_.home() / "mine").string()));
  EXPECT_EQ(read_file(checkpoints() / "marker"), "mine");
  EXPECT_TRUE(fs::is_symlink(checkpoints()));
}

}  // namespace
}  // namespace quillmar::ai_voice_commands
