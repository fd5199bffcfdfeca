#include "core/ai_voice/engine_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/core/ai_voice/ai_voice_test_pack.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::ai_voice_commands {
namespace {

namespace fs = std::filesystem;
using ai_voice_testing::next_event;
using ai_voice_testing::process_exists;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

class EngineManagerTest : public ::testing::Test {
 protected:
  EngineManagerTest() {
    auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
    core_events_ = std::move(receiver);
    app_ = app_runtime::AppHandle::builder().event_sink(std::move(sender)).manage(manager_).build();
  }

  // A fake worker that has said "ready", registered under the id.
  SharedAiVoiceWorker add(const std::string& id, const std::string& mode = "ready") {
    auto worker = build_worker_process(ai_voice_testing::spawn_fake_worker(mode), dir_.path() / (id + ".log"), app_);
    if (!worker) throw std::runtime_error(worker.error());
    if (mode == "ready" && !next_event(*worker, "ready")) throw std::runtime_error("no ready");
    auto cell = std::make_shared<AiVoiceWorkerCell>(std::move(*worker));
    EXPECT_EQ(manager_->register_worker(id, cell), cell);
    return cell;
  }

  static pid_t pid_of(const SharedAiVoiceWorker& cell) { return cell->worker.child.pid(); }

  std::optional<app_runtime::CoreEvent> idle_event(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto event = core_events_.recv_timeout(100ms);
      if (event && event->name == app_runtime::EVENT_AI_VOICE_WORKER_IDLE_SHUTDOWN) return *event;
    }
    return std::nullopt;
  }

  testing::TempDir dir_;
  std::shared_ptr<AiVoiceEngineManager> manager_ = std::make_shared<AiVoiceEngineManager>();
  Receiver<app_runtime::CoreEvent> core_events_;
  app_runtime::AppHandle app_;
};

TEST_F(EngineManagerTest, RunningTouchAndACrash) {
  EXPECT_FALSE(manager_->is_model_running("voxcpm"));
  auto cell = add("voxcpm");
  EXPECT_TRUE(manager_->is_model_running("voxcpm"));
  EXPECT_FALSE(manager_->is_model_running("VoxCPM")) << "ids are compared exactly";
  const auto before = cell->worker.last_activity;
  manager_->touch_model_activity("voxcpm");
  EXPECT_GT(cell->worker.last_activity, before);
  manager_->touch_model_activity("qwen3tts");  // none registered: nothing happens

  ASSERT_TRUE(write_worker_line(cell->worker, R"({"command":"generate","id":"c","text":"crash"})"));
  cell->worker.child.await_end(30s);
  EXPECT_FALSE(manager_->is_model_running("voxcpm"));
  EXPECT_EQ(manager_->find_worker("voxcpm"), nullptr) << "the dead entry is gone";
}

TEST_F(EngineManagerTest, RegisteringKeepsALiveWorkerAndReplacesADeadOne) {
  auto first = add("qwen3tts");
  auto second_process = build_worker_process(ai_voice_testing::spawn_fake_worker("ready"), dir_.path() / "2.log", app_);
  ASSERT_TRUE(second_process);
  auto second = std::make_shared<AiVoiceWorkerCell>(std::move(*second_process));
  EXPECT_EQ(manager_->register_worker("qwen3tts", second), first) << "the worker registered first stays";
  terminate_worker(first->worker);
  EXPECT_EQ(manager_->register_worker("qwen3tts", second), second);
  EXPECT_FALSE(manager_->remove_worker_if_same("qwen3tts", first));
  EXPECT_TRUE(manager_->remove_worker_if_same("qwen3tts", second));
}

TEST_F(EngineManagerTest, TerminatingOneTheOthersAndAll) {
  auto voxcpm = add("voxcpm");
  auto qwen = add("qwen3tts");
  ::testing::internal::CaptureStderr();
  manager_->terminate_model("indextts2");  // not registered: no line, no change
  manager_->terminate_other_models("voxcpm");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log,
              HasSubstr("[Quillmar][ai-voice][perf] worker.switch_shutdown from_model=qwen3tts to_model=voxcpm\n"));
  EXPECT_THAT(log, Not(HasSubstr("manual_shutdown")));
  EXPECT_FALSE(process_exists(pid_of(qwen)));
  EXPECT_TRUE(manager_->is_model_running("voxcpm"));

  ::testing::internal::CaptureStderr();
  manager_->terminate_other_models("voxcpm");
  manager_->terminate_model("voxcpm");
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[Quillmar][ai-voice][perf] worker.manual_shutdown model=voxcpm\n");
  EXPECT_FALSE(manager_->is_model_running("voxcpm"));

  auto a = add("voxcpm");
  auto b = add("indextts2");
  ::testing::internal::CaptureStderr();
  manager_->terminate();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(process_exists(pid_of(a)));
  EXPECT_FALSE(process_exists(pid_of(b)));
  EXPECT_EQ(manager_->find_worker("voxcpm"), nullptr);
}

TEST_F(EngineManagerTest, TheIdleRule) {
  auto cell = add("voxcpm");
  EXPECT_FALSE(manager_->terminate_model_if_idle("voxcpm", 1h)) << "used less than the threshold ago";
  EXPECT_FALSE(manager_->terminate_model_if_idle("qwen3tts", 0s));
  manager_->mark_generation_busy("voxcpm");
  EXPECT_FALSE(manager_->terminate_model_if_idle("voxcpm", 0s)) << "a running generation keeps its worker";
  EXPECT_TRUE(manager_->is_model_running("voxcpm"));
  manager_->clear_generation_busy("voxcpm");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(manager_->terminate_model_if_idle("voxcpm", 0s));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Quillmar][ai-voice][perf] worker.idle_shutdown model=voxcpm idle_secs=0\n");
  EXPECT_FALSE(process_exists(pid_of(cell)));
  EXPECT_FALSE(manager_->terminate_model_if_idle("voxcpm", 0s)) << "a second timer finds nothing";
}

TEST_F(EngineManagerTest, TheIdleTimerStopsAnIdleWorkerAndSaysSo) {
  auto cell = add("voxcpm");
  spawn_idle_shutdown_timer(app_, "voxcpm", 50ms, 0s);
  auto event = idle_event(60s);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload, (nlohmann::json{{"model_id", "voxcpm"}, {"running", false}, {"reason", "idle_timeout"}}));
  EXPECT_FALSE(manager_->is_model_running("voxcpm"));
  EXPECT_FALSE(process_exists(pid_of(cell)));
}

TEST_F(EngineManagerTest, ASleepingIdleTimerKeepsNoneOfTheProgramAlive) {
  auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
  auto manager = std::make_shared<AiVoiceEngineManager>();
  const std::weak_ptr<AiVoiceEngineManager> watched = manager;
  auto app = app_runtime::AppHandle::builder().event_sink(std::move(sender)).manage(std::move(manager)).build();
  spawn_idle_shutdown_timer(app, "voxcpm", 10min, 0s);
  app = app_runtime::AppHandle();
  EXPECT_TRUE(watched.expired()) << "the timer still holds the engine manager";
  auto next = receiver.try_recv();
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), RecvError::Disconnected) << "the event sink must be closed, not kept open";
}

TEST_F(EngineManagerTest, TheIdleCheckSkipsABusyOrYoungWorkerSilently) {
  add("voxcpm");
  manager_->mark_generation_busy("voxcpm");
  EXPECT_FALSE(run_idle_shutdown_check(app_, "voxcpm", 0s));
  manager_->clear_generation_busy("voxcpm");
  EXPECT_FALSE(run_idle_shutdown_check(app_, "voxcpm", 1h));
  while (auto event = core_events_.try_recv()) {
    EXPECT_NE(event->name, app_runtime::EVENT_AI_VOICE_WORKER_IDLE_SHUTDOWN);
  }
  EXPECT_TRUE(manager_->is_model_running("voxcpm"));
}

TEST_F(EngineManagerTest, CancellationMarks) {
  EXPECT_FALSE(manager_->is_generation_cancelled("voxcpm"));
  manager_->cancel_generation("voxcpm");
  EXPECT_TRUE(manager_->is_generation_cancelled("voxcpm"));
  EXPECT_FALSE(manager_->is_generation_cancelled("qwen3tts"));
  manager_->finish_generation("voxcpm");
  manager_->finish_generation("voxcpm");
  EXPECT_FALSE(manager_->is_generation_cancelled("voxcpm"));
}

TEST(EngineManagerLifetimeTest, DroppingTheManagerTerminatesEveryWorker) {
  testing::TempDir dir;
  pid_t pid = 0;
  {
    AiVoiceEngineManager manager;
    auto worker = build_worker_process(ai_voice_testing::spawn_fake_worker("ready"), dir.path() / "w.log", {});
    ASSERT_TRUE(worker);
    pid = worker->child.pid();
    manager.register_worker("voxcpm", std::make_shared<AiVoiceWorkerCell>(std::move(*worker)));
  }
  EXPECT_FALSE(process_exists(pid));
}

// The window gone, a worker's reader may hold the program's last handle: when the worker
// then ends (killed by the exit's sweep), the reader drops the manager, and the worker with
// it, on its own way out, and must not wait for itself (a join of its own thread throws
// inside a destructor, and the program aborts).
TEST(EngineManagerLifetimeTest, AReaderThatDropsTheLastHandleEndsItsWorkerWithoutWaitingForItself) {
  testing::TempDir dir;
  auto manager = std::make_shared<AiVoiceEngineManager>();
  const std::weak_ptr<AiVoiceEngineManager> watched = manager;
  auto app = app_runtime::AppHandle::builder().manage(manager).build();
  auto worker = build_worker_process(ai_voice_testing::spawn_fake_worker("ready"), dir.path() / "w.log", app);
  ASSERT_TRUE(worker) << worker.error();
  ASSERT_TRUE(next_event(*worker, "ready"));
  const pid_t pid = worker->child.pid();
  manager->register_worker("voxcpm", std::make_shared<AiVoiceWorkerCell>(std::move(*worker)));
  manager.reset();
  app = app_runtime::AppHandle();
  ASSERT_FALSE(watched.expired()) << "the reader holds the program's handle";
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(testing::wait_until([&] { return watched.expired() && !process_exists(pid); }));
}

}  // namespace
}  // namespace quillmar::ai_voice_commands
