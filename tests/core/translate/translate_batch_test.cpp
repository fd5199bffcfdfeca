// Batch runs against the real translate worker (stub model, real processes and files) and
// against small scripted workers for the outcomes the real one does not produce.
#include "core/translate/translate_batch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/translate/translation_settings.h"
#include "core/translate/translation_worker.h"
#include "tests/core/translate/translate_test_pack.h"
#include "tests/support/library_test.h"
#include "tests/support/test_env.h"

namespace quillmar::translate_commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

// A worker that answers the command line with the events of `body` (Python, with `req` the
// parsed command and `emit(event, **members)`), then the shutdown event.
std::string scripted_worker(const std::string& body) {
  // The body is pasted at module top level, so its lines must start unindented and end in a
  // newline. emit looks up req when it is called, not when it is defined, so it may stand above
  // the line that reads the command. A body that calls sys.exit ends the script before the
  // shutdown line is printed.
  return "import json, sys\n"
         "def emit(event, **members):\n"
         "    print(json.dumps(dict(event=event, request_id=req.get('id'), **members), ensure_ascii=False), flush=True)\n"
         "req = json.loads(sys.stdin.readline())\n" +
         body +
         "print(json.dumps({'event': 'shutdown', 'request_id': None}), flush=True)\n";
}

// Writes the result file from the request's items (`text` T-<id>) and announces it.
const char* RESULT_FILE_BODY =
    "items = [dict(id=i['id'], field=i['field'], text='T-' + i['id'], ok=True, provider='local') for i in req['items']]\n"
    "json.dump(dict(request_id=req['id'], items=items, failed=0), open(req['output_path'], 'w'))\n"
    "emit('done', results=items, failed=0)\n"
    "emit('generated', output_path=req['output_path'])\n";

// Polls every 10 ms for up to 60 seconds and returns as soon as the condition holds. The steady
// clock keeps the deadline independent of changes to the system time. A timeout returns false
// instead of failing by itself, so callers wrap the call in ASSERT_TRUE.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Gives each test a complete pack in its own home, a database, and an app whose events land in a
// channel the test can drain. The app and the test share one worker manager, so terminate() and
// busy() called from a test act on the run that the app started.
class TranslateBatchTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp only returns from that function; the wrapper makes
    // this one stop too, before it builds on a home that is not there.
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    translate_testing::make_translate_pack(translate());
    // "wind" is left out of the table on purpose of the checks below: three_items() uses it as its
    // third text, and the first test compares the wording of the first two results only.
    write_file(table(), R"({"door": "门", "rain": "雨"})");
    env().set("STUB_CT2_TABLE", table().string());
    // The sender goes into the app as its event sink, and the receiver stays here for emitted() to
    // read.
    auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
    events_ = std::move(receiver);
    app_ = app_runtime::AppHandle::builder().event_sink(std::move(sender)).manage(manager_).manage(shared_db()).build();
    AiTranslationSettings settings;
    // One item per batch makes the event order predictable: three items give three separate
    // batches, which the expected event list below relies on.
    settings.batch_size = 1;
    ASSERT_TRUE(write_settings(settings));
  }
  void TearDown() override {
    // Stops a worker that a test may have left behind, then clears the active control path, which
    // is reached through a free function and so would carry over into the next test.
    manager_->terminate();
    (void)set_active_translation_control_path(std::nullopt);
  }

  fs::path translate() const { return home() / ".local/share/quillmar/AIEngine/translate"; }
  fs::path table() const { return home() / "ct2_table.json"; }
  // Overwrites the script that SetUp copied into the pack. Call it before starting a run; the
  // following runs use the new script until it is replaced again.
  void replace_worker(const std::string& script) { write_file(translate() / "app/quillmar_translate_worker.py", script); }

  // All requests go from English to Chinese. write_to_database keeps its default here, and the
  // database test turns it on itself.
  static TranslateAssetBatchRequest request_of(std::vector<TranslateItem> items) {
    TranslateAssetBatchRequest request;
    request.items = std::move(items);
    request.src = "en";
    request.tgt = "zh";
    request.source_field = "description";
    return request;
  }
  // Only the first item carries a file path. Ids are in request order, which lets the tests check
  // that results come back in that same order.
  static TranslateAssetBatchRequest three_items() {
    return request_of({{"a", "door", "description_tr", "/lib/a.wav"},
                       {"b", "rain", "description_tr", std::nullopt},
                       {"c", "wind", "description_tr", std::nullopt}});
  }

  // The run on a thread of its own; its request id and events file once it has them.
  struct Started {
    // A future from std::async waits for its thread when destroyed. A Started held in a test body
    // is therefore finished before the fixture goes away, which keeps the captured this valid.
    std::future<Result<std::vector<TranslateResult>>> result;
    std::string id;
    fs::path events;
  };
  Started start(TranslateAssetBatchRequest request) {
    auto [sender, receiver] = unbounded_channel<std::pair<std::string, fs::path>>();
    Started started;
    // The request is copied and the sender moved into the lambda, so the thread does not depend on
    // locals of start(), which returns while the run is still going.
    started.result = std::async(std::launch::async, [this, request, sender = std::move(sender)] {
      return translate_asset_batch_local(app_, request, &sender);
    });
    // Blocks until the run reports its id and events file, so callers can look up its history at
    // once. If nothing arrives within 60 seconds, both members stay empty and the Started is
    // returned all the same.
    auto pair = receiver.recv_timeout(std::chrono::seconds(60));
    if (pair) std::tie(started.id, started.events) = *pair;
    return started;
  }
  fs::path history_of(const std::string& id) const { return translate() / "history" / (id + ".json"); }
  // A history that cannot be read gives an empty status, so a polling caller simply tries again.
  std::string history_status(const std::string& id) const {
    auto file = read_translation_history_file(history_of(id));
    return file ? file->status : std::string();
  }
  // Holds the run before its first batch: the control file says paused once the run owns
  // the worker, and the worker answers `paused` before it translates anything.
  void pause_before_first_batch(const Started& run) {
    // There are two layers to check: the call itself may fail, and a successful call may hold no
    // path because no run owns the worker yet. Pausing has to wait for the path, since that is the
    // control file of the active run.
    ASSERT_TRUE(eventually([] {
      auto active = active_translation_control_path();
      return active && active->has_value();
    }));
    ASSERT_TRUE(set_translation_paused(true));
    // Setting the flag is only a request. The history turning to "paused" shows that the worker's
    // answer has come back and been recorded.
    ASSERT_TRUE(eventually([&] { return history_status(run.id) == "paused"; })) << "the worker never paused";
  }
  // Takes what is queued at this moment without waiting, and removes it. Call it after
  // result.get(), when the run has finished sending; a second call returns only events that
  // arrived since.
  std::vector<json> emitted() {
    std::vector<json> out;
    while (auto event = events_.try_recv()) {
      EXPECT_EQ(event->name, "quillmar-translation-progress");
      out.push_back(event->payload);
    }
    return out;
  }

  std::shared_ptr<TranslationWorkerManager> manager_ = std::make_shared<TranslationWorkerManager>();
  app_runtime::AppHandle app_;
  Receiver<app_runtime::CoreEvent> events_;
};

// Follows a successful run through each place it leaves a trace: the returned results, the emitted
// events, the events file, the history and the control file.
TEST_F(TranslateBatchTest, TheRealWorkerTranslatesWithEventsInOrderAndTheHistoryCompleted) {
  Started run = start(three_items());
  auto results = run.result.get();
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ((*results)[0].id, "a");
  EXPECT_EQ((*results)[1].id, "b");
  EXPECT_EQ((*results)[2].id, "c");
  EXPECT_TRUE((*results)[0].ok);
  EXPECT_EQ((*results)[0].provider, "local");
  // The stub model's table answered for the two words it knows.
  EXPECT_EQ((*results)[0].text, "门");
  EXPECT_EQ((*results)[1].text, "雨");

  std::vector<std::string> kinds;
  for (const json& event : emitted()) kinds.push_back(event.at("event"));
  // With a batch size of 1, each of the three items yields batch_started, batch_done and progress,
  // which makes 9 events. done, generated and shutdown follow once, for 12 in total.
  const std::vector<std::string> expected = {"batch_started", "batch_done", "progress", "batch_started", "batch_done",
                                             "progress",      "batch_started", "batch_done", "progress", "done",
                                             "generated",     "shutdown"};
  EXPECT_EQ(kinds, expected);
  // The events file holds every line of the run, the final shutdown included.
  const std::vector<std::string> lines = testing::split_lines(read_file(run.events));
  // Fatal, because lines.back() below needs at least one line.
  ASSERT_EQ(lines.size(), expected.size());
  EXPECT_EQ(json::parse(lines.back()).at("event"), "shutdown");

  const TranslationHistoryFile history = read_translation_history_file(history_of(run.id)).value();
  EXPECT_EQ(history.status, "completed");
  EXPECT_EQ(history.done, 3u);
  EXPECT_EQ(history.items[0].result_text, (*results)[0].text);
  // The finished run has given up its claim on the worker, so no control path is active, while its
  // control file stays on disk in the unpaused state.
  EXPECT_FALSE(active_translation_control_path().value().has_value());
  EXPECT_EQ(read_file(translate() / "progress" / (run.id + ".control.json")), R"({"paused":false})");
}

// The first run is held by the pause, so it surely still owns the worker when the second one asks
// for it.
TEST_F(TranslateBatchTest, PauseHoldsTheRunAndASecondRunIsRefusedWithoutTouchingIt) {
  Started first = start(three_items());
  ASSERT_NO_FATAL_FAILURE(pause_before_first_batch(first));
  const auto active = active_translation_control_path().value();

  // Called directly on this thread, since a refused run returns without waiting for the first. The
  // refusal still leaves a history and a control file under an id of its own.
  auto second = translate_asset_batch_local(app_, request_of({{"x", "door", "filename_tr", std::nullopt}}));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "已有 AI 翻译任务正在运行。");
  EXPECT_EQ(active_translation_control_path().value(), active);
  auto histories = list_translation_histories().value();
  ASSERT_EQ(histories.size(), 2u);
  // The order of the two histories is not assumed: the refused one is whichever does not have the
  // first run's id.
  const std::string refused = histories[0].id == first.id ? histories[1].id : histories[0].id;
  const TranslationHistoryFile refused_history = read_translation_history_file(history_of(refused)).value();
  EXPECT_EQ(refused_history.status, "error");
  EXPECT_EQ(refused_history.items[0].error, "已有 AI 翻译任务正在运行。");
  EXPECT_TRUE(fs::exists(translate() / "progress" / (refused + ".control.json")));

  // The run must be resumed before get(), which would otherwise wait on a paused worker.
  ASSERT_TRUE(set_translation_paused(false));
  auto results = first.result.get();
  ASSERT_TRUE(results) << results.error();
  std::vector<std::string> kinds;
  for (const json& event : emitted()) kinds.push_back(event.at("event"));
  // Guards the three indexed reads. "paused" coming before the first batch_started confirms that
  // the hold took effect before any translation.
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds[0], "paused");
  EXPECT_EQ(kinds[1], "resumed");
  EXPECT_EQ(kinds[2], "batch_started");
}

// Terminating while the run is held before its first batch means that no item has a result yet, so
// all three must end up failed with the cancel message.
TEST_F(TranslateBatchTest, StopDuringARunCancelsItAndFailsThePendingItems) {
  Started run = start(three_items());
  ASSERT_NO_FATAL_FAILURE(pause_before_first_batch(run));
  manager_->terminate();
  auto results = run.result.get();
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error(), "AI 翻译任务已取消。");
  const TranslationHistoryFile history = read_translation_history_file(history_of(run.id)).value();
  EXPECT_EQ(history.status, "error");
  for (const TranslationHistoryItem& item : history.items) {
    EXPECT_EQ(item.ok, false);
    EXPECT_EQ(item.error, "AI 翻译任务已取消。");
  }
  EXPECT_FALSE(manager_->busy());
}

TEST_F(TranslateBatchTest, WorkerOutcomesBecomeTheRunsMessage) {
  // Messages about the worker's exit point to both log files, joined by " 和 ".
  const std::string logs = (translate() / "logs/quillmar_translate_worker.stdout.log").string() + " 和 " +
                           (translate() / "logs/quillmar_translate_worker.stderr.log").string();
  // An empty message marks a body that must succeed.
  struct Case {
    std::string body;
    std::string message;
  };
  // In order: exiting with status 0 but no "generated" event is a failure; a non-zero exit fails
  // the run even though the result file was written and announced; of two errors the last one
  // wins, shown as "message: detail"; an empty detail adds no colon; an absent message gets a
  // default text; an error with another request id and a line that is not JSON are both ignored,
  // so the run succeeds.
  const Case cases[] = {
      {"emit('done', results=[], failed=0)\n", "AI 翻译 worker 未返回完成事件，退出状态：exit status: 0。请查看日志：" + logs},
      {std::string(RESULT_FILE_BODY) + "sys.stdout.flush(); sys.exit(1)\n",
       "AI 翻译 worker 异常退出：exit status: 1。请查看日志：" + logs},
      {"emit('error', message='first', detail=None)\nemit('error', message='翻译失败', detail='Traceback: x')\n",
       "翻译失败: Traceback: x"},
      {"emit('error', message='翻译失败', detail='')\n", "翻译失败"},
      {"emit('error', detail='d')\n", "AI 翻译 worker 执行失败: d"},
      {"print(json.dumps(dict(event='error', request_id='someone-else', message='x')), flush=True)\n"
       "print('not json', flush=True)\n" + std::string(RESULT_FILE_BODY),
       ""},
  };
  for (const Case& c : cases) {
    replace_worker(scripted_worker(c.body));
    auto results = translate_asset_batch_local(app_, three_items());
    if (c.message.empty()) {
      EXPECT_TRUE(results) << results.error();
    } else {
      ASSERT_FALSE(results) << c.body;
      EXPECT_EQ(results.error(), c.message);
    }
  }
}

// The item lacks its provider, so the file is valid JSON but not a valid result. The worker exits
// normally and announces the file, yet the history must read "error", not "completed".
TEST_F(TranslateBatchTest, AResultWithoutProviderFailsTheRunAndTheHistory) {
  replace_worker(scripted_worker(
      "json.dump(dict(items=[dict(id='a', field='f', text='t', ok=True)]), open(req['output_path'], 'w'))\n"
      "emit('generated', output_path=req['output_path'])\n"));
  Started run = start(three_items());
  auto results = run.result.get();
  ASSERT_FALSE(results);
  EXPECT_TRUE(results.error().starts_with("failed to parse translate result: ")) << results.error();
  EXPECT_EQ(history_status(run.id), "error");
}

// Three mappings are checked: field "name" is written to filename_tr; the blank path of the second
// item makes its id, "/lib/b.wav", serve as the path; and "keywords" is no target column, so the
// third row stays untouched although its path matches.
TEST_F(TranslateBatchTest, TheDatabaseWriteChoosesColumnsAndPaths) {
  insert_asset_row("id-a", "/lib/a.wav");
  insert_asset_row("id-b", "/lib/b.wav");
  insert_asset_row("id-c", "/lib/c.wav");
  replace_worker(scripted_worker(RESULT_FILE_BODY));
  TranslateAssetBatchRequest request = request_of({{"a", "door", "name", "/lib/a.wav"},
                                                   {"/lib/b.wav", "rain", "description_tr", "  "},
                                                   {"c", "wind", "keywords", "/lib/c.wav"}});
  request.write_to_database = true;
  auto results = translate_asset_batch_local(app_, request);
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(rows("SELECT id, filename_tr, description_tr, keywords_tr FROM assets WHERE id LIKE 'id-%' ORDER BY id"),
            (std::vector<std::string>{"id-a|T-a|NULL|NULL", "id-b|NULL|T-/lib/b.wav|NULL", "id-c|NULL|NULL|NULL"}));
}

// Parts are taken away one at a time, so each call meets the next refusal. The empty request is
// checked while the pack is still complete.
TEST_F(TranslateBatchTest, APackWithoutItsPartsIsRefused) {
  EXPECT_EQ(translate_asset_batch_local(app_, request_of({})).error(), "EmptyItems: translate items is empty");
  fs::remove(translate() / "app/quillmar_translate_worker.py");
  EXPECT_EQ(translate_asset_batch_local(app_, three_items()).error(),
            "AI 翻译组件缺少翻译 worker，请重新安装 AI 翻译组件。");
  // With no script under app, a dot-named one in the pack's root folder is used instead. It stays
  // there for the last call, so only the missing runtime can cause that refusal.
  write_file(translate() / ".quillmar_translate_worker.py", scripted_worker(RESULT_FILE_BODY));
  EXPECT_TRUE(translate_asset_batch_local(app_, three_items()));
  fs::remove_all(translate() / "runtime");
  EXPECT_EQ(translate_asset_batch_local(app_, three_items()).error(),
            "AI 翻译组件缺少 Python runtime，请重新安装 AI 翻译组件。");
}

}  // namespace
}  // namespace quillmar::translate_commands
