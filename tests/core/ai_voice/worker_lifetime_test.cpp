/*
 * Drives persistent workers through their whole life as real child processes that run a fake
 * script: start, reuse, failure, cancellation, kill and idle stop. A request goes from generate()
 * to the manager's worker for that model, which is started if none is registered, and comes back
 * as an output path or an error message. Tests then ask the manager, the process table and the
 * files whether the state agrees with that answer. The text of a request steers the fake worker's
 * behaviour, and an environment variable steers its start, so that variable and the limits are set
 * before the call that uses them. Threads from std::async share the fixture with the test body,
 * and each is joined through its future.
 */
#include "core/ai_voice/worker_lifetime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/ai_voice/ai_voice_messages.h"
#include "core/ai_voice/generation_driver.h"
#include "tests/core/ai_voice/ai_voice_test_pack.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::ai_voice_commands {
namespace {

namespace fs = std::filesystem;
using ai_voice_testing::child_processes_running;
using ai_voice_testing::proc_entries;
using ai_voice_testing::process_exists;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::StartsWith;
using testing::read_file;
using testing::write_file;
using namespace std::chrono_literals;

// Persistent workers on the fake worker, staged into test engine packs.
class WorkerLifetimeTest : public ::testing::Test {
 protected:
  WorkerLifetimeTest() {
    // The channel comes first because the app handle takes the sending end; the receiver stays
    // here so that tests can count the idle events.
    auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
    core_events_ = std::move(receiver);
    // The manager under test is also handed to the app handle, so code that gets only the handle
    // works on the same registry of workers.
    app_ = app_runtime::AppHandle::builder().event_sink(std::move(sender)).manage(manager_).build();
    limits_.idle_after = 3600s;  // no idle stop unless a test asks for one
  }
  // The body runs before any member is destroyed, so the workers are stopped while the home folder
  // and the fake scripts they use still exist.
  ~WorkerLifetimeTest() override { manager_->terminate(); }

  fs::path engine() const { return home_.home() / ".local/share/quillmar/AIEngine"; }
  // Writes the pack each time it is called, unlike engine(), which only computes a path. Tests
  // that look into a pack later use the returned path or build it from engine().
  fs::path pack(const std::string& id) { return ai_voice_testing::make_engine_pack(engine(), id); }
  fs::path out(const std::string& name) const { return home_.home() / name; }

  Result<std::string> generate(const std::string& model, const std::string& id, const std::string& text,
                               const fs::path& output) {
    // The id in the command and the id passed for the wait must be the same, because the answer is
    // matched by it.
    nlohmann::json command{{"command", "generate"}, {"id", id}, {"text", text}, {"output_path", output.string()}};
    return run_ai_voice_worker_generate(*manager_, app_, model, id, command, std::nullopt, limits_);
  }
  pid_t pid_of(const std::string& model) {
    auto cell = manager_->find_worker(model);
    // Gives -1 when no worker is registered. A test that sends a signal to this pid first asserts
    // that the start succeeded, since kill() takes -1 as every process it may signal.
    return cell ? cell->worker.child.pid() : -1;
  }
  // The idle shutdowns reported until `limit` has passed or, with `first_only`, the first.
  int idle_events_within(std::chrono::milliseconds limit, bool first_only = false) {
    int count = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Waits in slices of 50 ms, so the call may overrun its limit by about one slice. Events with
    // another name are taken from the channel and dropped without being counted.
    while (std::chrono::steady_clock::now() < deadline && !(first_only && count > 0)) {
      auto event = core_events_.recv_timeout(50ms);
      if (event && event->name == app_runtime::EVENT_AI_VOICE_WORKER_IDLE_SHUTDOWN) ++count;
    }
    return count;
  }
  // One idle shutdown, however long a loaded machine takes to run the check; then none more
  // in a few idle periods.
  void expect_one_idle_shutdown(std::chrono::nanoseconds idle_after) {
    EXPECT_EQ(idle_events_within(testing::kPatience, true), 1);
    // An idle period of 300 ms gives a quiet window of 900 ms, long enough for a wrongly repeated
    // check to show itself.
    EXPECT_EQ(idle_events_within(std::chrono::duration_cast<std::chrono::milliseconds>(3 * idle_after)), 0)
        << "the worker is stopped once";
  }
  // The result of the wait is dropped: if the file never appears, the assertions after the call
  // report it.
  static void wait_until_exists(const fs::path& path) {
    (void)testing::wait_until([&] { return fs::exists(path); });
  }

  // Declared first and so destroyed last, after the manager and the app handle that work on files
  // in it.
  testing::ScopedHome home_;
  ai_voice_testing::ScopedFakeWorkerScripts scripts_;
  std::shared_ptr<AiVoiceEngineManager> manager_ = std::make_shared<AiVoiceEngineManager>();
  Receiver<app_runtime::CoreEvent> core_events_;
  app_runtime::AppHandle app_;
  AiVoiceLimits limits_;
};

TEST_F(WorkerLifetimeTest, StartGenerateAndReuse) {
  pack("qwen3tts");
  auto first = generate("qwen3tts", "quillmar-qwen3tts-1", "你好", out("a.wav"));
  ASSERT_TRUE(first) << first.error() << read_file(engine() / "qwen3tts/logs/quillmar_worker.stderr.log");
  EXPECT_EQ(*first, out("a.wav").string());
  EXPECT_TRUE(fs::exists(out("a.wav")));
  // Taken between the two requests; the same pid after the second one shows that the running
  // worker was reused and not replaced.
  const pid_t pid = pid_of("qwen3tts");
  auto second = generate("qwen3tts", "quillmar-qwen3tts-2", "再来", out("b.wav"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, out("b.wav").string());
  EXPECT_EQ(pid_of("qwen3tts"), pid);
  EXPECT_THAT(read_file(engine() / "qwen3tts/logs/quillmar_worker.stdout.log"),
              ::testing::HasSubstr("quillmar-qwen3tts-2"));
}

TEST_F(WorkerLifetimeTest, TwoSimultaneousStartsLeaveOneWorker) {
  pack("qwen3tts");
  auto start = [&] { return ensure_ai_voice_worker_running(*manager_, app_, "qwen3tts", std::nullopt, false, limits_); };
  auto a = std::async(std::launch::async, start);
  auto b = std::async(std::launch::async, start);
  // Both callers must succeed, including the one that finds the start already under way or done.
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_TRUE(manager_->is_model_running("qwen3tts"));
  // Matching exactly one process, with the registered pid, shows that no second worker was left
  // running outside the manager's knowledge.
  EXPECT_THAT(child_processes_running(".quillmar_qwen3tts_worker.py"), ElementsAre(pid_of("qwen3tts")));
}

TEST_F(WorkerLifetimeTest, AnErrorForAnotherRequestDoesNotEndTheWait) {
  pack("qwen3tts");
  // The call must pass over an error that carries another request's id and go on to its own
  // answer.
  auto result = generate("qwen3tts", "mine", "other_error", out("a.wav"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, out("a.wav").string());
}

TEST_F(WorkerLifetimeTest, WorkerFailuresBecomeTheirMessages) {
  pack("qwen3tts");
  const struct {
    std::string text;
    std::string message;
  } cases[] = {{"fail", "合成失败"}, {"no_output_path", std::string(messages::NO_OUTPUT_FILE)}};
  for (const auto& c : cases) {
    auto result = generate("qwen3tts", "r-" + c.text, c.text, out("x.wav"));
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.message);
    // A failed request ends only itself. The worker stays registered, so the next case finds it
    // still running.
    EXPECT_TRUE(manager_->is_model_running("qwen3tts")) << c.text;
  }
}

TEST_F(WorkerLifetimeTest, AWorkerKilledMidGenerationClosesTheWait) {
  pack("qwen3tts");
  // Started ahead of the request so that the pid is known before the generation blocks in its own
  // thread.
  ASSERT_TRUE(ensure_ai_voice_worker_running(*manager_, app_, "qwen3tts", std::nullopt, false, limits_));
  const pid_t pid = pid_of("qwen3tts");
  auto pending = std::async(std::launch::async, [&] { return generate("qwen3tts", "r1", "stall", out("p.wav")); });
  // The file appears once the worker has taken up the request. Killing it earlier could hit the
  // time before the command was sent, which is a different path.
  wait_until_exists(out("p.wav"));
  ::kill(pid, SIGKILL);
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), messages::OUTPUT_CLOSED);
  EXPECT_TRUE(fs::exists(out("p.wav")));  // only a cancelled request deletes its output
  // The dead worker must also leave the registry; otherwise the next request would be sent to a
  // process that no longer exists.
  EXPECT_FALSE(manager_->is_model_running("qwen3tts"));
  EXPECT_EQ(manager_->find_worker("qwen3tts"), nullptr);
}

TEST_F(WorkerLifetimeTest, AWorkerKilledDuringStartIsNotLeftRegistered) {
  pack("qwen3tts");
  // This mode keeps the start waiting for its ready event, which leaves time to kill the process
  // in the middle of it.
  home_.env().set("QUILLMAR_FAKE_WORKER_MODE", "silent");
  auto start = std::async(std::launch::async, [&] {
    return ensure_ai_voice_worker_running(*manager_, app_, "qwen3tts", std::nullopt, false, limits_);
  });
  // Filled by the condition of the wait itself; the pid comes from the process table because the
  // start has not returned yet.
  std::vector<pid_t> started;
  (void)testing::wait_until([&] { return !(started = child_processes_running(".quillmar_qwen3tts_worker.py")).empty(); });
  // Also covers a wait that ran out: with an empty list the test ends here, before front() is
  // used.
  ASSERT_EQ(started.size(), 1u);
  ::kill(started.front(), SIGKILL);
  auto result = start.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), messages::OUTPUT_CLOSED);
  EXPECT_EQ(manager_->find_worker("qwen3tts"), nullptr);
}

TEST_F(WorkerLifetimeTest, StartUpFailuresFailTheStartAndRegisterNothing) {
  pack("qwen3tts");
  const struct {
    const char* mode;
    std::string_view message;
  } cases[] = {{"error", "语音服务异常退出"}, {"crash", messages::OUTPUT_CLOSED}};
  for (const auto& c : cases) {
    // Set anew in each pass. The failed start before it left no worker, so each pass starts a
    // fresh process that sees the new mode.
    home_.env().set("QUILLMAR_FAKE_WORKER_MODE", c.mode);
    auto result = ensure_ai_voice_worker_running(*manager_, app_, "qwen3tts", std::nullopt, true, limits_);
    ASSERT_FALSE(result) << c.mode;
    EXPECT_EQ(result.error(), c.message);
    EXPECT_EQ(manager_->find_worker("qwen3tts"), nullptr);
  }
}

TEST_F(WorkerLifetimeTest, ProgressWithoutAnAnswerTimesOut) {
  pack("qwen3tts");
  // Time runs a thousand times faster for the wait: its 900 s pass in under a second.
  const auto origin = std::chrono::steady_clock::now();
  // Stretches the time since origin, not the clock reading itself, so the clock starts at the real
  // time and only moves forward: 10 ms after origin it reads 10 s later.
  limits_.now = [origin] { return origin + (std::chrono::steady_clock::now() - origin) * 1000; };
  auto result = generate("qwen3tts", "r1", "forever", out("f.wav"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), messages::ANSWER_TIMEOUT);
  // Running out of time gives up the wait but does not stop the worker.
  EXPECT_TRUE(manager_->is_model_running("qwen3tts"));
}

TEST_F(WorkerLifetimeTest, CancelBeforeTheStartStartsNothing) {
  pack("qwen3tts");
  // No worker exists yet, so the cancellation has to be remembered until the next request, which
  // then ends with it.
  manager_->cancel_generation("qwen3tts");
  auto result = generate("qwen3tts", "r1", "你好", out("a.wav"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), messages::CANCELLED);
  EXPECT_EQ(manager_->find_worker("qwen3tts"), nullptr);
  // The missing log folder shows that the request was turned away before the start had prepared
  // anything on disk.
  EXPECT_FALSE(fs::exists(engine() / "qwen3tts/logs"));
}

TEST_F(WorkerLifetimeTest, CancelDuringTheWaitDeletesTheNamedOutput) {
  pack("qwen3tts");
  auto pending = std::async(std::launch::async, [&] { return generate("qwen3tts", "r1", "stall", out("p.wav")); });
  // Makes sure that the cancellation meets a request in progress and that there is a file to
  // delete; without the wait, the check for its absence could pass by itself.
  wait_until_exists(out("p.wav"));
  manager_->cancel_generation("qwen3tts");
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), messages::CANCELLED);
  EXPECT_FALSE(fs::exists(out("p.wav")));
  // Cancelling ends the request and not the process, so the loaded worker remains for the next
  // one.
  EXPECT_TRUE(manager_->is_model_running("qwen3tts"));
}

TEST_F(WorkerLifetimeTest, ASecondRequestWaitsForTheFirstOnesAnswer) {
  pack("qwen3tts");
  ASSERT_TRUE(ensure_ai_voice_worker_running(*manager_, app_, "qwen3tts", std::nullopt, false, limits_));
  auto first = std::async(std::launch::async, [&] { return generate("qwen3tts", "first", "slow:300", out("1.wav")); });
  // Gives the first request a head start. The checks below hold whichever request goes first,
  // since each must receive its own output path.
  std::this_thread::sleep_for(50ms);
  auto second = std::async(std::launch::async, [&] { return generate("qwen3tts", "second", "你好", out("2.wav")); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, out("1.wav").string());
  EXPECT_EQ(*b, out("2.wav").string());
}

TEST_F(WorkerLifetimeTest, TheIdleCheckStopsAnIdleWorkerOnce) {
  pack("qwen3tts");
  // Must be set before the start, because the limits are passed along with that call.
  limits_.idle_after = 300ms;
  ASSERT_TRUE(ensure_ai_voice_worker_running(*manager_, app_, "qwen3tts", std::nullopt, false, limits_));
  // Read while the worker is still registered; after the idle stop the manager can no longer give
  // the pid.
  const pid_t pid = pid_of("qwen3tts");
  expect_one_idle_shutdown(limits_.idle_after);
  EXPECT_EQ(manager_->find_worker("qwen3tts"), nullptr);
  EXPECT_FALSE(process_exists(pid));
}

TEST_F(WorkerLifetimeTest, TheIdleCheckNeverStopsABusyWorker) {
  pack("qwen3tts");
  // The generation lasts several times this period, so a check that looked only at the time since
  // the start would stop the worker in the middle of it.
  limits_.idle_after = 200ms;
  // The start's check falls due while the generation runs; only the check its answer
  // schedules may stop the worker.
  auto result = generate("qwen3tts", "long", "slow:900", out("l.wav"));
  ASSERT_TRUE(result) << result.error();
  expect_one_idle_shutdown(limits_.idle_after);
}

TEST_F(WorkerLifetimeTest, TheEnvironmentOfTheStartedWorkers) {
  const fs::path qwen = pack("qwen3tts");
  const fs::path index = pack("indextts2");
  // The three cache variables of this worker are expected to point into its model folder, while
  // those of qwen3tts point to .hf-cache in the pack.
  fs::create_directories(index / "models/checkpoints/hf_cache");
  home_.env().set("PYTHONPATH", "/parent/path");
  home_.env().set("PYTHONHOME", "/parent/home");
  home_.env().set("QUILLMAR_AI_VOICE_SERVICE_TOKEN", "secret");
  // Both workers have to be alive together, as /proc is read for each of them in the loop below.
  // Starting the second must therefore leave the first one running.
  ASSERT_TRUE(ensure_ai_voice_worker_running(*manager_, app_, "qwen3tts", std::nullopt, false, limits_));
  ASSERT_TRUE(ensure_ai_voice_worker_running(*manager_, app_, "indextts2", std::nullopt, false, limits_));
  const std::string qwen_cache = (qwen / ".hf-cache").string();
  const std::string index_model = fs::canonical(index / "models/checkpoints").string();
  const std::string index_cache = index_model + "/hf_cache";
  const struct {
    std::string id;
    fs::path pack;
    // Entries in present are compared whole, as name and value; those in absent are prefixes
    // ending in '=', so they match the variable with any value.
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"qwen3tts",
       qwen,
       {"QUILLMAR_TEST_WRAPPER_PYTHONPATH=<unset>", "QUILLMAR_TEST_WRAPPER_PYTHONHOME=" + (qwen / "runtime/python").string(),
        "PYTHONNOUSERSITE=1", "PYTHONUNBUFFERED=1", "TOKENIZERS_PARALLELISM=false", "PYTORCH_ENABLE_MPS_FALLBACK=1",
        "HF_HOME=" + qwen_cache, "HF_HUB_CACHE=" + qwen_cache, "TRANSFORMERS_CACHE=" + qwen_cache},
       {"QUILLMAR_AI_VOICE_SERVICE_TOKEN=", "QUILLMAR_VOXCPM_RUNTIME_MODE=", "QUILLMAR_AI_CPU_PROFILE="}},
      {"indextts2",
       index,
       {"QUILLMAR_TEST_WRAPPER_PYTHONPATH=" + index_model,
        "QUILLMAR_TEST_WRAPPER_PYTHONHOME=" + (index / "runtime/python").string(), "PYTHONNOUSERSITE=1",
        "PYTHONUNBUFFERED=1", "TOKENIZERS_PARALLELISM=false", "HF_HUB_OFFLINE=1", "TRANSFORMERS_OFFLINE=1",
        "HF_HOME=" + index_cache, "HF_HUB_CACHE=" + index_cache, "TRANSFORMERS_CACHE=" + index_cache},
       {"QUILLMAR_AI_VOICE_SERVICE_TOKEN=", "PYTORCH_ENABLE_MPS_FALLBACK="}},
  };
  for (const auto& c : cases) {
    const pid_t pid = pid_of(c.id);
    const std::string script = (c.pack / (c.id == "qwen3tts" ? ".quillmar_qwen3tts_worker.py" : ".quillmar_indextts2_worker.py")).string();
    const std::string model = fs::canonical(c.pack / "models/checkpoints").string();
    // Four arguments and no more: unlike the VoxCPM worker, these get no --runtime-mode.
    EXPECT_THAT(proc_entries(pid, "cmdline"), ElementsAre("/usr/bin/python3", script, "--model-dir", model)) << c.id;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), c.pack) << c.id;
    const auto env = proc_entries(pid, "environ");
    for (const std::string& entry : c.present) EXPECT_THAT(env, Contains(entry)) << c.id;
    for (const std::string& prefix : c.absent) EXPECT_THAT(env, Not(Contains(StartsWith(prefix)))) << c.id;
  }
}

TEST_F(WorkerLifetimeTest, APackWithoutItsOwnPythonRunsWithoutAPythonHome) {
  // Built by hand instead of through pack(), so that the interpreter lies in .venv and the pack
  // has no runtime/python folder to serve as PYTHONHOME.
  const fs::path qwen = engine() / "qwen3tts";
  write_file(qwen / "manifest.json", "{}");
  ai_voice_testing::write_wrapper_interpreter(qwen / ".venv/bin/python");
  ai_voice_testing::write_qwen3tts_model(qwen / "models/checkpoints");
  home_.env().set("PYTHONHOME", "/parent/home");
  // The parent sets both variables so that the checks prove their removal; unset here, they would
  // be missing from the worker anyway.
  home_.env().set("PYTHONNOUSERSITE", "1");
  ASSERT_TRUE(ensure_ai_voice_worker_running(*manager_, app_, "qwen3tts", std::nullopt, false, limits_));
  const auto env = proc_entries(pid_of("qwen3tts"), "environ");
  EXPECT_THAT(env, Contains("QUILLMAR_TEST_WRAPPER_PYTHONHOME=<unset>"));
  EXPECT_THAT(env, Not(Contains(StartsWith("PYTHONNOUSERSITE="))));
}

TEST_F(WorkerLifetimeTest, TheStagedCopyIsRewrittenOnlyWhenItDiffers) {
  const fs::path qwen = pack("qwen3tts");
  const fs::path script = qwen / ".quillmar_qwen3tts_worker.py";
  const std::string fake = read_file(ai_voice_testing::fake_worker_script());
  write_file(script, fake);
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // Dated back after the write, which would otherwise reset the time. With a day's difference, a
  // rewrite shows even on a file system with coarse timestamps.
  fs::last_write_time(script, old_time);
  ASSERT_TRUE(ensure_ai_voice_worker_running(*manager_, app_, "qwen3tts", std::nullopt, false, limits_));
  EXPECT_EQ(fs::last_write_time(script), old_time);
  // With a worker still running, the next call would have nothing to start and so no reason to
  // look at the script.
  manager_->terminate_model("qwen3tts");
  // One added character is enough to differ, so the comparison must be by content; the script then
  // has to be the fake one again.
  write_file(script, fake + "#");
  ASSERT_TRUE(ensure_ai_voice_worker_running(*manager_, app_, "qwen3tts", std::nullopt, false, limits_));
  EXPECT_EQ(read_file(script), fake);
}

TEST_F(WorkerLifetimeTest, UnknownOrUnreadyEnginesAreRefused) {
  pack("qwen3tts");
  // One missing model file makes the whole pack unready, and the message names the group of files,
  // not the single one.
  fs::remove(engine() / "qwen3tts/models/checkpoints/config.json");
  const struct {
    const char* id;
    std::string message;
  } cases[] = {{"VoxCPM", "不支持的 AI 语音引擎：VoxCPM"}, {"qwen3tts", "Qwen3-TTS 未就绪，缺少：模型文件"}};
  // An unknown id is refused with the id repeated as it was given; a known one gets as far as the
  // check of its pack.
  for (const auto& c : cases) {
    auto result = ensure_ai_voice_worker_running(*manager_, app_, c.id, std::nullopt, false, limits_);
    ASSERT_FALSE(result) << c.id;
    EXPECT_EQ(result.error(), c.message);
  }
}

TEST(PersistentWorkerSwitchTest, AnyValueTurnsPersistentWorkersOff) {
  testing::ScopedEnv env;
  // Cleared explicitly, as the shell that runs the tests may have it set.
  env.unset("QUILLMAR_AI_VOICE_DISABLE_PERSISTENT_WORKER");
  EXPECT_TRUE(persistent_ai_voice_workers_enabled());
  env.set("QUILLMAR_AI_VOICE_DISABLE_PERSISTENT_WORKER", "");
  EXPECT_FALSE(persistent_ai_voice_workers_enabled());
}

}  // namespace
}  // namespace quillmar::ai_voice_commands
