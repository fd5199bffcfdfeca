/*
 * Checks the handle that carries the program's shared managers and its event output, and the small
 * shims that run asynchronous work in place. A builder collects one object per type and an
 * optional event sink; copies of the built handle then look up the same objects from any thread
 * and send named events with JSON payloads into a channel, which the tests read from the other
 * end. The last part checks that blocking jobs and polled operations finish on the calling thread
 * in a single step. Misuse, such as asking for an unregistered type or awaiting twice, ends the
 * process and is checked with death tests.
 */
#include "core/runtime/app_runtime.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/dsp_rack/vst_editor_bridge.h"
#include "core/instruments/synth_mixer.h"
#include "core/runtime/pending_subsystems.h"
#include "core/ai_voice/engine_manager.h"
#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/dsp_rack_library/plugin_scan.h"
#include "core/similarity/ai_search_commands.h"
#include "core/fast_fx/fast_fx_commands.h"
#include "core/folder_watch/watch_events.h"
#include "core/folder_watch/watch_manager.h"
#include "core/import/import_commands.h"
#include "core/playback/playback_manager.h"
#include "core/translate/translation_worker.h"

namespace quillmar::app_runtime {
namespace {

using fast_fx_commands::FastFxManager;
using nlohmann::json;

// Never handed to a builder, so looking it up must find nothing.
struct Unregistered {};

// A payload whose conversion fails, counting how often it was attempted.
struct Unconvertible {
  // Points to a counter in the test, because to_json gets the payload as const and could not
  // change a plain member.
  int* attempts;
};
void to_json(json&, const Unconvertible& payload) {
  // Counted before the throw, so an attempt shows up even though the conversion fails.
  ++*payload.attempts;
  throw std::runtime_error("value out of range");
}

struct Progress {
  int done = 0;
  int total = 0;
};
void to_json(json& out, const Progress& progress) {
  out = json{{"done", progress.done}, {"total", progress.total}};
}

// Stops at the first try_recv without a value, so it returns what is queued at that moment. Call
// it once the sending threads have been joined, or later events are missed.
std::vector<CoreEvent> drain(EventReceiver& receiver) {
  std::vector<CoreEvent> events;
  while (auto event = receiver.try_recv()) events.push_back(std::move(*event));
  return events;
}

TEST(AppHandleTest, CopiesOnEveryThreadReturnTheVerySameObjects) {
  // The test keeps its own pointers to these objects so that it can compare addresses later.
  auto playback = std::make_shared<playback_engine::PlaybackManager>();
  auto rack = std::make_shared<DspRackManager>();
  auto folder_watch = std::make_shared<FolderWatchManager>();
  auto import_control = std::make_shared<ImportControl>();
  auto voice = std::make_shared<ai_voice_commands::AiVoiceEngineManager>();
  auto translation = std::make_shared<TranslationWorkerManager>();
  auto search = std::make_shared<AiSearchEngineManager>();
  AppHandle handle = AppHandle::builder()
                         .manage(playback)
                         .manage(rack)
                         .manage(std::make_shared<SynthMixerManager>())
                         .manage(std::make_shared<FastFxManager>())
                         .manage(std::make_shared<VstEditorTargetState>())
                         .manage(std::make_shared<VstEditorBridgeState>())
                         .manage(folder_watch)
                         .manage(import_control)
                         .manage(voice)
                         .manage(translation)
                         .manage(search)
                         .build();

  constexpr int kThreads = 8;
  std::vector<std::vector<const void*>> seen(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // Each thread gets its own copy of the handle but writes to its own element of seen, so the
      // threads share no data except what the handle leads to.
      threads.emplace_back([copy = handle, &slot = seen[i]] {
        for (int round = 0; round < 100; ++round) {
          // Each round overwrites the slot, so the comparison sees the addresses of the last
          // round; the earlier rounds add concurrent lookups.
          slot = {copy.state<playback_engine::PlaybackManager>().get(), copy.state<DspRackManager>().get(),
                  copy.state<FolderWatchManager>().get(), copy.try_state<ImportControl>().get(),
                  copy.try_state<ai_voice_commands::AiVoiceEngineManager>().get(),
                  copy.try_state<TranslationWorkerManager>().get(),
                  copy.state<AiSearchEngineManager>().get()};
        }
      });
    }
  }
  // The order must match the order of the lookups in the thread body, since the vectors are
  // compared element by element.
  const std::vector<const void*> expected = {playback.get(),  rack.get(),        folder_watch.get(),
                                             import_control.get(), voice.get(), translation.get(),
                                             search.get()};
  for (const auto& slot : seen) EXPECT_EQ(slot, expected);
  // These two were registered from temporaries, so there is no address to compare and only their
  // presence is checked.
  EXPECT_NE(handle.try_state<SynthMixerManager>(), nullptr);
  EXPECT_NE(handle.try_state<FastFxManager>(), nullptr);
}

TEST(AppHandleTest, UnregisteredTypeIsAbsent) {
  AppHandle handle = AppHandle::builder().manage(std::make_shared<ImportControl>()).build();
  EXPECT_EQ(handle.try_state<Unregistered>(), nullptr);
  EXPECT_EQ(handle.try_state<FolderWatchManager>(), nullptr);
  // A default-constructed handle holds no states and must answer in the same way, not crash.
  EXPECT_EQ(AppHandle().try_state<ImportControl>(), nullptr);
  // Asking changes nothing.
  EXPECT_NE(handle.try_state<ImportControl>(), nullptr);
}

TEST(AppHandleDeathTest, StateOfAnUnregisteredTypeIsFatal) {
  // In this style the child process starts the test binary anew and runs this test up to the fatal
  // statement, which avoids forking a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AppHandle handle = AppHandle::builder().manage(std::make_shared<ImportControl>()).build();
  EXPECT_DEATH(handle.state<Unregistered>(), "requested state type not managed");
  EXPECT_DEATH(AppHandle().state<ImportControl>(), "requested state type not managed");
}

TEST(AppHandleTest, SecondRegistrationOfATypeReplacesTheFirst) {
  auto first = std::make_shared<ImportControl>();
  auto second = std::make_shared<ImportControl>();
  // Watches the first object without keeping it alive.
  std::weak_ptr<ImportControl> first_watch = first;
  AppHandleBuilder builder = AppHandle::builder();
  builder.manage(std::move(first)).manage(second);
  AppHandle handle = builder.build();
  // The builder still exists here, so this shows that neither it nor the built handle kept the
  // replaced object.
  EXPECT_TRUE(first_watch.expired());
  EXPECT_EQ(handle.state<ImportControl>(), second);
}

TEST(AppHandleTest, LastCopyReleasesStatesAndTheSink) {
  auto [sender, receiver] = unbounded_channel<CoreEvent>();
  auto control = std::make_shared<ImportControl>();
  std::weak_ptr<ImportControl> control_watch = control;
  {
    // Both moves leave the handle as the only owner of the sender and the control. A sender or
    // pointer left behind in the test would keep the channel open or the object alive.
    AppHandle handle = AppHandle::builder().event_sink(std::move(sender)).manage(std::move(control)).build();
    AppHandle copy = handle;
    EXPECT_FALSE(control_watch.expired());
  }
  EXPECT_TRUE(control_watch.expired());
  EXPECT_EQ(receiver.recv(), std::nullopt);  // no sender left: the channel is closed
}

TEST(EmitTest, EventsArriveInOrderWithJsonPayloads) {
  auto [sender, receiver] = unbounded_channel<CoreEvent>();
  AppHandle handle = AppHandle::builder().event_sink(std::move(sender)).build();

  ASSERT_TRUE(handle.emit(EVENT_PLUGIN_SCAN_PROGRESS, Progress{1, 3}));
  ASSERT_TRUE(handle.emit(EVENT_PLUGIN_SCAN_PROGRESS, Progress{2, 3}));
  ASSERT_TRUE(handle.emit(EVENT_ARTWORK_CHANGED, json{{"source", "import"}, {"updated_count", 4}}));
  ASSERT_TRUE(handle.emit(EVENT_PLUGIN_SCAN_FINISHED, dsp_rack_commands::PluginScanFinishedPayload{}));

  // Emitting puts the event in the channel before it returns, so a drain that does not wait finds
  // all four.
  auto events = drain(receiver);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "quillmar-plugin-scan-progress");
  EXPECT_EQ(events[0].payload, (json{{"done", 1}, {"total", 3}}));
  EXPECT_EQ(events[1].payload["done"], 2);
  EXPECT_EQ(events[2].name, "quillmar-artwork-changed");
  EXPECT_EQ(events[2].payload["updated_count"], 4);
  EXPECT_EQ(events[3].name, "quillmar-plugin-scan-finished");
  EXPECT_TRUE(events[3].payload.is_object());
}

TEST(EmitTest, EachThreadsEventsKeepTheirOrder) {
  auto [sender, receiver] = unbounded_channel<CoreEvent>();
  AppHandle handle = AppHandle::builder().event_sink(std::move(sender)).build();
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([copy = handle, t] {
        for (int i = 0; i < kEach; ++i) {
          // A failed ASSERT in a lambda returns from the lambda only, so it would end this
          // thread's loop and not the test. The missing events then show up in the size check
          // below.
          ASSERT_TRUE(copy.emit(EVENT_IMPORT_PROGRESS, json{{"thread", t}, {"seq", i}}));
        }
      });
    }
  }
  // Holds the next sequence number expected from each thread. Events of different threads may
  // interleave freely, but the third event of thread 2, for example, must carry seq 2, whatever
  // came between.
  std::vector<int> next(kThreads, 0);
  auto events = drain(receiver);
  ASSERT_EQ(events.size(), static_cast<size_t>(kThreads * kEach));
  for (const auto& event : events) {
    int t = event.payload["thread"];
    EXPECT_EQ(event.payload["seq"], next[t]++);
  }
}

// A payload is converted only when there is a sink to receive it, so even one that cannot be
// converted succeeds here and leaves the counter at 0.
TEST(EmitTest, WithoutSinkEverythingSucceedsAndNothingIsConverted) {
  AppHandle handle = AppHandle::builder().manage(std::make_shared<ImportControl>()).build();
  int attempts = 0;
  EXPECT_TRUE(handle.emit(EVENT_IMPORT_PROGRESS, Unconvertible{&attempts}));
  EXPECT_TRUE(handle.emit(EVENT_IMPORT_PROGRESS, ImportProgressDto{}));
  EXPECT_TRUE(AppHandle().emit(EVENT_IMPORT_PROGRESS, Unconvertible{&attempts}));
  EXPECT_EQ(attempts, 0);
  EXPECT_NE(handle.try_state<ImportControl>(), nullptr);
}

TEST(EmitTest, ClosedReceiverStillSucceeds) {
  auto [sender, receiver] = unbounded_channel<CoreEvent>();
  AppHandle handle = AppHandle::builder().event_sink(std::move(sender)).build();
  receiver.close();
  // The payload type has nothing to do with this event name: emit accepts any convertible payload
  // under any name.
  EXPECT_TRUE(handle.emit(EVENT_PLAYBACK_POSITION, dsp_rack_commands::PluginScanProgressPayload{}));
  EXPECT_TRUE(handle.emit(EVENT_AI_VOICE_WORKER_IDLE_SHUTDOWN,
                          json{{"model_id", "m"}, {"reason", "idle_timeout"}}));
}

// The error is a fixed prefix followed by the text of the exception thrown by to_json, which must
// not escape from emit.
TEST(EmitTest, FailedConversionIsAnErrorAndSendsNothing) {
  auto [sender, receiver] = unbounded_channel<CoreEvent>();
  AppHandle handle = AppHandle::builder().event_sink(std::move(sender)).build();
  int attempts = 0;
  auto result = handle.emit(EVENT_MODEL_DOWNLOAD_PROGRESS, Unconvertible{&attempts});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "emit serialize failed: value out of range");
  EXPECT_EQ(attempts, 1);
  // The handle still holds the sender, so the channel is open and merely empty: nothing was queued
  // for the failed event.
  EXPECT_EQ(receiver.try_recv().error(), RecvError::Empty);
}

// Two different types named AssetsChangedDto, from separate namespaces, share one event name. The
// folder watch event sent between them has its own name, which shows that order and names survive
// the mix.
TEST(EmitTest, BothAssetsChangedRecordsArriveUnderOneName) {
  auto [sender, receiver] = unbounded_channel<CoreEvent>();
  AppHandle handle = AppHandle::builder().event_sink(std::move(sender)).build();
  ASSERT_TRUE(handle.emit(EVENT_ASSETS_CHANGED, import_commands::AssetsChangedDto{}));
  ASSERT_TRUE(handle.emit(EVENT_FOLDER_WATCH_CHANGED, FolderWatchChanged{}));
  ASSERT_TRUE(handle.emit(EVENT_ASSETS_CHANGED, folder_watch::AssetsChangedDto{}));
  auto events = drain(receiver);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "quillmar-assets-changed");
  EXPECT_EQ(events[1].name, "quillmar-folder-watch-changed");
  EXPECT_EQ(events[2].name, "quillmar-assets-changed");
  for (const auto& event : events) EXPECT_TRUE(event.payload.is_object());
}

TEST(AsyncShimTest, SpawnBlockingRunsTheJobBeforeReturning) {
  const auto caller = std::this_thread::get_id();
  bool ran = false;
  std::thread::id job_thread;
  // The job returns a Result, and its error passes through the join handle as an ordinary value.
  auto join = async_runtime::spawn_blocking([&]() -> Result<int> {
    ran = true;
    job_thread = std::this_thread::get_id();
    return err("job failed");
  });
  // Checked before await_result, since the job must have run inside spawn_blocking itself. Jobs
  // can therefore capture local variables by reference.
  EXPECT_TRUE(ran);
  EXPECT_EQ(job_thread, caller);
  EXPECT_EQ(join.await_result(), err("job failed"));

  int calls = 0;
  auto void_join = async_runtime::spawn_blocking([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  void_join.await_result();
}

TEST(AsyncShimTest, BlockOnRunsTheOperationOnce) {
  int steps = 0;
  // The callable may return a Poll, as here, or a plain value, as in the next check; block_on
  // unwraps a ready Poll.
  EXPECT_EQ(block_on([&] {
              ++steps;
              return Poll<std::string>::ready("done");
            }),
            "done");
  EXPECT_EQ(steps, 1);
  // A command body awaiting a blocking job completes in its single step.
  EXPECT_EQ(block_on([] {
              auto join = async_runtime::spawn_blocking([] { return 41; });
              return join.await_result() + 1;
            }),
            42);
  EXPECT_EQ(block_on([] { return async_runtime::spawn_blocking([] { return 7; }).poll(); }), 7);
}

TEST(AsyncShimDeathTest, SecondAwaitIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto join = async_runtime::spawn_blocking([] { return std::string("value"); });
  EXPECT_EQ(join.await_result(), "value");
  // The result is handed out once. The fatal call runs in a child process, so the rest of the test
  // goes on unaffected.
  EXPECT_DEATH(join.await_result(), "polled after completion");
  auto moved_from = async_runtime::spawn_blocking([] { return 1; });
  // Moving takes the result along, so the source behaves like a handle that was already awaited
  // while the new one still delivers the value.
  auto taken = std::move(moved_from);
  EXPECT_DEATH(moved_from.await_result(), "polled after completion");
  EXPECT_EQ(taken.await_result(), 1);
}

// Nothing would ever wake a pending operation, so block_on ends the process instead of waiting.
// The parentheses in the pattern are escaped because the message is matched as a regular
// expression.
TEST(AsyncShimDeathTest, PendingOperationIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(block_on([] { return Poll<int>::pending(); }),
               "block_on: future unexpectedly pending \\(skeleton assumes ready\\)");
  EXPECT_DEATH(block_on([] { return Poll<void>::pending(); }), "block_on: future unexpectedly pending");
}

}  // namespace
}  // namespace quillmar::app_runtime
