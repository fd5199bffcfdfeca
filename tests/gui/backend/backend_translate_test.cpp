// The translation service: the events file's lines as a table, the tail over a real file
// written while it runs, and the requests over a real backend with the real translate
// worker on the stub model.
#include "gui/backend/backend_translate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/translate/translation_settings.h"
#include "core/translate/translation_worker.h"
#include "tests/core/translate/translate_test_pack.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

namespace fs = std::filesystem;
using Item = TranslateProgressItem;
using Update = TranslateProgressUpdate;

// Checks the translation progress path one layer at a time: single event lines, then a tail that
// follows a growing file on its own thread, then whole batches through a built backend. A JSON
// line becomes an Update, the tail sends updates over a channel, and a batch hands its caller one
// receiver for progress and one for the result. The tail runs until a done or error event or until
// its stop flag is set, so its fixture sets the flag and joins. The service fixture installs its
// model pack before it builds the backend.
struct LineCase {
  const char* line;
  std::optional<Update> expected;
};

TEST(TranslateProgressLines, EachLineGivesTheUpdateOfItsEvent) {
  // A total counts only as a whole number that is not negative: 3 is kept, -1 and 2.5 are dropped
  // while the event still comes through. A missing or non-string id voids a single-item event, but
  // in batch_done it skips just that entry, so three entries give two items. ok is taken as true
  // when absent there.
  const std::vector<LineCase> cases = {
      {R"({"event":"progress","total":3,"done":1})", Update{"progress", 3, {}}},
      {R"({"event":"paused"})", Update{"paused", std::nullopt, {}}},
      {R"({"event":"resumed","total":-1})", Update{"resumed", std::nullopt, {}}},
      {R"({"event":"progress","total":2.5})", Update{"progress", std::nullopt, {}}},
      {R"({"event":"done","message":"x"})", Update{"done", std::nullopt, {}}},
      {R"({"event":"error","message":"boom"})", Update{"error", std::nullopt, {}}},
      {R"({"event":"item_done","id":"/a.wav","text":"门"})",
       Update{"item_done", std::nullopt, {Item{"/a.wav", "门", std::nullopt, std::nullopt, true}}}},
      {R"({"event":"item_revised","id":"/a.wav","review":"better"})",
       Update{"item_revised", std::nullopt, {Item{"/a.wav", "", std::nullopt, "better", true}}}},
      {R"({"event":"item_failed","id":"/b.wav"})",
       Update{"item_failed", std::nullopt, {Item{"/b.wav", std::nullopt, "翻译失败", std::nullopt, false}}}},
      {R"({"event":"item_failed","id":"/b.wav","error":"model"})",
       Update{"item_failed", std::nullopt, {Item{"/b.wav", std::nullopt, "model", std::nullopt, false}}}},
      {R"({"event":"item_done","text":"门"})", std::nullopt},
      {R"({"event":"item_done","id":7})", std::nullopt},
      {R"({"event":"batch_done","items":[{"id":"a","text":"1","ok":false,"error":"e"},{"text":"2"},{"id":"c","text":"3"}]})",
       Update{"batch_done", std::nullopt,
              {Item{"a", "1", "e", std::nullopt, false}, Item{"c", "3", std::nullopt, std::nullopt, true}}}},
      {R"({"event":"review_done","items":"none"})", Update{"review_done", std::nullopt, {}}},
      {R"({"event":"batch_started","total":3})", std::nullopt},
      {R"({"total":3})", std::nullopt},
      {"", std::nullopt},
      {"plain text", std::nullopt},
      {R"({"event":"progress")", std::nullopt},
  };
  for (const LineCase& c : cases) EXPECT_EQ(translate_progress_from_line(c.line), c.expected) << c.line;
}

// The target column is the field's name with _tr added, and a row's path serves as both id and
// path. The refusal ends with the field as given, so the caller can see which one was meant.
TEST(TranslateBatchRequest, TheFieldChoosesTheTargetColumnAndAnyOtherIsRefused) {
  const std::vector<TranslateBatchRow> rows = {{"/l/a.wav", "door"}, {"/l/b.wav", "rain"}};
  auto request = build_translate_batch_request(rows, "keywords", "en", "zh");
  ASSERT_TRUE(request) << request.error();
  ASSERT_EQ(request->items.size(), 2u);
  EXPECT_EQ(request->items[1].id, "/l/b.wav");
  EXPECT_EQ(request->items[1].path, "/l/b.wav");
  EXPECT_EQ(request->items[1].text, "rain");
  EXPECT_EQ(request->items[1].field, "keywords_tr");
  EXPECT_EQ(request->source_field, "keywords");
  EXPECT_EQ(request->src, "en");
  EXPECT_EQ(request->tgt, "zh");
  EXPECT_FALSE(request->write_to_database);
  EXPECT_FALSE(request->glossary_path);

  auto refused = build_translate_batch_request(rows, "title", "en", "zh");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "当前字段不支持翻译：title");
}

TEST(TranslateSettingsRules, TheBatchSizeIsClampedAndTheHistoryLabelNamesItsField) {
  for (auto [given, stored] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {1, 1}, {200, 200}, {500, 200}}) {
    EXPECT_EQ(clamp_translation_batch_size(given), stored) << given;
  }
  // The source field is named first, then the target field, and a general word stands in when both
  // are absent; the numbers are done and total.
  EXPECT_EQ(translation_history_label("description", "description_tr", 2, 3), "description · 2/3");
  EXPECT_EQ(translation_history_label(std::nullopt, "filename_tr", 0, 1), "filename_tr · 0/1");
  EXPECT_EQ(translation_history_label(std::nullopt, std::nullopt, 4, 5), "字段 · 4/5");
}

// The tail on its own thread over a file this test writes.
class TranslateTailTest : public ::testing::Test {
 protected:
  void start() {
    auto [tx, rx] = unbounded<Update>();
    updates_ = std::move(rx);
    tail_ = std::thread([this, tx = std::move(tx)] {
      tail_translation_events(events_, tx, stop_, TailTiming{std::chrono::milliseconds(5)});
      // Set only after the tail has returned, when its updates are all in the channel; tests can
      // poll it where join() could hang.
      ended_.store(true);
    });
  }
  // The stream closes on return, which flushes it, so the tail can see the whole text. Binary mode
  // keeps line endings exactly as a test writes them.
  void append(const std::string& text) {
    std::ofstream out(events_, std::ios::binary | std::ios::app);
    out << text;
  }
  std::vector<std::string> drained_events() {
    std::vector<std::string> names;
    while (auto update = updates_.try_recv()) names.push_back(update->event);
    return names;
  }
  // A std::thread that is still joinable when destroyed ends the program, so the tail is stopped
  // and joined even after a failed assertion. A test that joined by itself skips the join.
  void TearDown() override {
    stop_->store(true);
    if (tail_.joinable()) tail_.join();
  }

  quillmar::testing::TempDir dir_;
  // Built from dir_, which must therefore stay declared before it.
  fs::path events_ = dir_.path() / "r.events.jsonl";
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> ended_{false};
  Rx<Update> updates_;
  std::thread tail_;
};

TEST_F(TranslateTailTest, TheLinesArriveInOrderAndDoneEndsTheTail) {
  // Written before the start, so the tail has to begin at the top of the file. The first line ends
  // in a carriage return and line feed, which must not spoil its JSON.
  append("{\"event\":\"progress\",\"total\":2}\r\n"
         "{\"event\":\"item_done\",\"id\":\"/a.wav\",\"text\":\"门\"}\n"
         "{\"event\":\"item_failed\",\"id\":\"/b.wav\"}\n"
         "{\"event\":\"done\"}\n");
  start();
  tail_.join();  // ends by itself, without the stop flag
  std::vector<Update> got;
  while (auto update = updates_.try_recv()) got.push_back(*update);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (Update{"progress", 2, {}}));
  EXPECT_EQ(got[1].items, std::vector<Item>{(Item{"/a.wav", "门", std::nullopt, std::nullopt, true})});
  EXPECT_EQ(got[2].items, std::vector<Item>{(Item{"/b.wav", std::nullopt, "翻译失败", std::nullopt, false})});
  EXPECT_EQ(got[3].event, "done");
}

// A read can stop in the middle of a line. The cut half must be kept and joined to what follows:
// handled at once it would be bad JSON, and the item would be lost.
TEST_F(TranslateTailTest, ALineCutByTheReadIsHandledWholeOnceItsLineFeedArrives) {
  start();
  append("{\"event\":\"item_done\",\"id\":\"/a.wav\",");
  // The tail has read the cut line (the file exists and was read at least twice since).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(drained_events().empty());
  append("\"text\":\"门\"}\n{\"event\":\"error\"}\n");
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return ended_.load(); }));
  std::vector<Update> got;
  while (auto update = updates_.try_recv()) got.push_back(*update);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].items, std::vector<Item>{(Item{"/a.wav", "门", std::nullopt, std::nullopt, true})});
  EXPECT_EQ(got[1].event, "error");
}

TEST_F(TranslateTailTest, AFileNeverMadeGivesNothingAndTheStopEndsTheTail) {
  start();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(ended_.load()) << "a silent file is waited for, not given up on";
  stop_->store(true);
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return ended_.load(); }));
  EXPECT_TRUE(drained_events().empty());
}

TEST_F(TranslateTailTest, TheStopStillReadsWhatWasWrittenBeforeIt) {
  start();
  // The second line has no line feed and neither event ends the tail, so only the last read after
  // the stop can deliver it. append() returns before the flag is set, so the text is in the file
  // by then.
  append("{\"event\":\"progress\"}\n{\"event\":\"batch_done\",\"items\":[]}");
  stop_->store(true);
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return ended_.load(); }));
  EXPECT_EQ(drained_events(), (std::vector<std::string>{"progress", "batch_done"}))
      << "the last read handles the line without its line feed too";
}

// The service of a real backend, with the translation pack of the tests in its home.
class TranslationServiceTest : public testing::BackendTest {
 protected:
  // Pack, word table and environment have to be in place before build(), so that whatever the
  // backend starts can find them.
  void SetUp() override {
    translate_testing::make_translate_pack(translate());
    quillmar::testing::write_file(home_.home() / "ct2_table.json", R"({"door": "门", "rain": "雨"})");
    home_.env().set("STUB_CT2_TABLE", (home_.home() / "ct2_table.json").string());
    ASSERT_NO_FATAL_FAILURE(build());
  }
  void TearDown() override {
    (void)translate_commands::set_active_translation_control_path(std::nullopt);
    // An override replaces the base's TearDown, so this call is what drops the backend and waits
    // for its threads.
    testing::BackendTest::TearDown();
  }
  fs::path translate() const { return home_.home() / ".local/share/quillmar/AIEngine/translate"; }
  const TranslationService& service() { return backend().translation(); }

  // The batch's result, and every progress update (the channel closes after the last).
  struct Finished {
    Result<std::vector<TranslateResultItem>> result;
    std::vector<Update> updates;
  };
  // The result is received first and the progress after it until that channel closes, so a sender
  // kept open would block the test here. A result channel that closes without an answer becomes an
  // error.
  static Finished finish(TranslateBatchReceivers receivers) {
    Finished out{receivers.result.recv().value_or(err(std::string("no answer"))), {}};
    while (auto update = receivers.progress.recv()) out.updates.push_back(std::move(*update));
    return out;
  }
};

TEST_F(TranslationServiceTest, ABatchTranslatesWithEveryUpdateBeforeItsResult) {
  auto receivers = service().spawn_translate_batch(
      {{"/l/a.wav", "wind"}, {"/l/b.wav", "rain"}, {"/l/a.wav", "door"}}, "description", "en", "zh");
  // The result is there first; the updates it waited for are all in their channel.
  auto result = receivers.result.recv();
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << result->error();
  // Draining with try_recv does not wait, so an update sent after the result could be missing
  // here; finding done as the last one supports the promised order.
  std::vector<Update> updates;
  while (auto update = receivers.progress.try_recv()) updates.push_back(std::move(*update));
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back().event, "done");
  // Summed over the batch_done events, since rows may be split over several. A path given twice
  // counts twice, hence 3.
  std::size_t listed = 0;
  for (const Update& update : updates) {
    if (update.event == "batch_done") listed += update.items.size();
  }
  EXPECT_EQ(listed, 3u);

  const auto& items = **result;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, "/l/a.wav");
  EXPECT_EQ(items[0].source_text, "door") << "the later row's text wins for a path given twice";
  EXPECT_EQ(items[2].source_text, "door");
  EXPECT_EQ(items[1].source_text, "rain");
  EXPECT_EQ(items[1].text, "雨");
  EXPECT_TRUE(items[1].ok);

  const auto histories = service().list_translation_histories();
  ASSERT_EQ(histories.size(), 1u);
  EXPECT_EQ(histories[0].total, 3u);
  EXPECT_EQ(histories[0].label, "description · " + std::to_string(histories[0].done) + "/3");
  const auto replay = service().load_translation_history(histories[0].id);
  ASSERT_EQ(replay.size(), 3u);
  EXPECT_EQ(replay[1].id, "/l/b.wav");
  EXPECT_EQ(replay[1].source_text, "rain");
  EXPECT_EQ(replay[1].text, "雨");
  EXPECT_TRUE(service().load_translation_history("no-such-history").empty());
}

// The message is the one build_translate_batch_request gives. finish() returning at all shows that
// the progress channel was closed too.
TEST_F(TranslationServiceTest, AFieldWithoutTargetColumnAnswersAtOnceWithoutProgress) {
  auto finished = finish(service().spawn_translate_batch({{"/l/a.wav", "door"}}, "title", "en", "zh"));
  ASSERT_FALSE(finished.result);
  EXPECT_EQ(finished.result.error(), "当前字段不支持翻译：title");
  EXPECT_TRUE(finished.updates.empty());
}

TEST_F(TranslationServiceTest, ACoreFailureIsTheResultAndTheProgressCloses) {
  // Removed after build(), so the backend starts with a complete pack and only the batch meets the
  // missing model.
  fs::remove_all(translate() / "models");
  auto finished = finish(service().spawn_translate_batch({{"/l/a.wav", "door"}}, "description", "en", "zh"));
  ASSERT_FALSE(finished.result);
  EXPECT_NE(finished.result.error().find("AI 翻译模型"), std::string::npos) << finished.result.error();
  EXPECT_TRUE(finished.updates.empty());
}

TEST_F(TranslationServiceTest, SettingsStoreTheClampedBatchSizeAndTheLanguagePair) {
  // The order matters: 200 comes last, and the check after set_translation_languages expects
  // exactly that stored size.
  for (auto [given, stored] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {500, 200}, {200, 200}}) {
    auto saved = service().set_translation_settings("zh", "en", given);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->batch_size, stored) << given;
    EXPECT_EQ(translate_commands::read_settings().value().batch_size, stored);
  }
  auto pair = service().set_translation_languages("en", "zh");
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(pair->source, "en");
  EXPECT_EQ(pair->target, "zh");
  const auto settings = translate_commands::read_settings().value();
  EXPECT_EQ(settings.batch_size, 200u) << "the languages alone leave the batch size";
  EXPECT_EQ(settings.source_language, "en");
}

TEST_F(TranslationServiceTest, PauseWithoutARunningBatchWritesNothing) {
  EXPECT_EQ(service().set_translation_paused(true), std::nullopt);
  // Pausing must not even create the folder when there is no batch to pause.
  EXPECT_FALSE(fs::exists(translate() / "progress"));
}

TEST_F(TranslationServiceTest, TheStatusAndReadinessFollowTheInstalledPackAndItsDeletion) {
  const auto status = service().translation_engine_status();
  EXPECT_TRUE(status.installed);
  EXPECT_TRUE(status.ready);
  EXPECT_TRUE(status.path);
  EXPECT_TRUE(service().ai_translate_ready().ready);

  // The recv() waits for the deletion's answer, so the status below is read after the pack is
  // gone.
  auto deleted = backend().translation().spawn_delete_translation_model().recv();
  ASSERT_TRUE(deleted);
  ASSERT_TRUE(*deleted) << deleted->error();
  const auto gone = service().translation_engine_status();
  EXPECT_FALSE(gone.ready);
  const auto readiness = service().ai_translate_ready();
  EXPECT_FALSE(readiness.ready);
  EXPECT_FALSE(readiness.missing.empty());
}

}  // namespace
}  // namespace quillmar::backend
