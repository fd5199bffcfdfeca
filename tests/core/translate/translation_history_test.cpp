// The history files: created, updated by worker events, finalised, failure recorded, and
// the list and load the window asks for.
#include "core/translate/translation_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/core/translate/translate_test_pack.h"
#include "tests/support/test_env.h"

namespace quillmar::translate_commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::write_file;

// Drives the history functions against one job file, job.json, in the history folder of a per-test
// pack. start() creates the file from a request, event() applies one JSON event line to it, and
// read() parses it back from disk, so the assertions see what was stored and not what a call held
// in memory. start() has to run before event() or read(), since both work on an existing file. The
// listing test writes records of its own instead, and the parsing test touches no file.
class TranslationHistoryTest : public ::testing::Test {
 protected:
  fs::path history() const { return pack_.translate() / "history"; }
  fs::path job() const { return history() / "job.json"; }
  // Item 0 is the odd one on purpose: it has a path and a blank target field, while later items
  // have no path and the field "description_tr". With two items the blank one therefore comes
  // first and must be passed over when the job's target field is chosen.
  void start(std::size_t items) {
    TranslationHistoryRequest request{"en", "zh", "description", {}};
    for (std::size_t i = 0; i < items; ++i) {
      request.items.push_back({"a" + std::to_string(i), "text " + std::to_string(i), i == 0 ? " " : "description_tr",
                               i == 0 ? std::optional<std::string>("/lib/a0.wav") : std::nullopt});
    }
    ASSERT_TRUE(initialize_translation_history(job(), "job", request));
  }
  TranslationHistoryFile read() { return read_translation_history_file(job()).value(); }
  // A line that is not JSON makes json::parse throw, so a typing error in a test shows as an
  // exception and not as a refused event.
  void event(const std::string& line) { ASSERT_TRUE(update_translation_history_with_event(job(), json::parse(line))); }

  translate_testing::TranslatePackHome pack_;
};

TEST_F(TranslationHistoryTest, CreatedRunningWithOnePendingItemPerRequestItem) {
  start(2);
  const TranslationHistoryFile file = read();
  EXPECT_EQ(file.id, "job");
  EXPECT_EQ(file.status, "running");
  EXPECT_EQ(file.total, 2u);
  EXPECT_EQ(file.source_field, "description");
  EXPECT_EQ(file.target_field, "description_tr");  // the first field that is not blank
  // Equal stamps show that creation uses one time for both fields; no update has happened yet.
  EXPECT_EQ(file.created_at, file.updated_at);
  ASSERT_EQ(file.items.size(), 2u);
  EXPECT_EQ(file.items[0].path, "/lib/a0.wav");
  EXPECT_EQ(file.items[0].source_text, "text 0");
  // An empty optional is the pending state, distinct from false, which means the item failed.
  EXPECT_EQ(file.items[0].ok, std::nullopt);
  EXPECT_FALSE(fs::exists(history() / "job.json.tmp"));
}

TEST_F(TranslationHistoryTest, TheFileIsPrettyPrintedWithItsKeysInOrder) {
  start(1);
  const std::string text = testing::read_file(job());
  // The quotes belong to the search text: without them "field" could match inside a longer key,
  // with them only the whole key is found.
  const char* keys[] = {"\"id\"", "\"createdAt\"", "\"updatedAt\"", "\"src\"", "\"tgt\"", "\"sourceField\"",
                        "\"targetField\"", "\"total\"", "\"done\"", "\"failed\"", "\"status\"", "\"items\"",
                        "\"path\"", "\"sourceText\"", "\"field\"", "\"resultText\"", "\"ok\"", "\"error\"",
                        "\"provider\"", "\"review\""};
  // Each search starts where the previous key was found, so a key that is written too early is
  // missed and reported. The item keys, from "path" on, thus have to follow "items".
  std::size_t at = 0;
  for (const char* key : keys) {
    const std::size_t found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  EXPECT_TRUE(text.starts_with("{\n  \"id\": \"job\",\n"));
}

TEST_F(TranslationHistoryTest, BatchDoneSettlesItemsAndCompletesTheJob) {
  start(2);
  // Item a1 has neither text nor ok, so it settles as failed with the default message. One done
  // and one failed add up to the total of 2, which completes the job.
  event(R"({"event":"batch_done","request_id":"job","items":[{"id":"a0","text":"门","ok":true},{"id":"a1"}],"total":2})");
  const TranslationHistoryFile file = read();
  EXPECT_EQ(file.done, 1u);
  EXPECT_EQ(file.failed, 1u);
  EXPECT_EQ(file.status, "completed");
  EXPECT_EQ(file.items[0].result_text, "门");
  EXPECT_EQ(file.items[0].provider, "local");
  EXPECT_EQ(file.items[1].ok, false);
  EXPECT_EQ(file.items[1].error, "翻译失败");
}

TEST_F(TranslationHistoryTest, EventsChangeTheStatusAndErrorIsNotReplacedByTheCount) {
  start(1);
  struct Step {
    const char* line;
    const char* status;
  };
  // The steps build on one file, so their order matters. After "error" an item that settles leaves
  // the status alone, even though the counts alone could suggest otherwise, and an unknown id such
  // as "zz" is accepted without effect on it. Only the explicit "done" moves the job on to
  // "completed".
  const Step steps[] = {
      {R"({"event":"paused","done":0,"total":1})", "paused"},
      {R"({"event":"resumed","done":0,"total":1})", "running"},
      {R"({"event":"progress","total":3})", "running"},
      {R"({"event":"error","message":"x"})", "error"},
      {R"({"event":"item_done","id":"a0","text":"t"})", "error"},
      {R"({"event":"item_done","id":"zz","text":"t"})", "error"},
      {R"({"event":"done","results":[]})", "completed"},
  };
  for (const Step& step : steps) {
    event(step.line);
    EXPECT_EQ(read().status, step.status) << step.line;
  }
  // The progress event raised the total from 1 to 3, and neither the later item events nor "done"
  // with no results set it back.
  EXPECT_EQ(read().total, 3u);
  // An empty results list does not wipe what item_done stored earlier.
  EXPECT_EQ(read().items[0].result_text, "t");
}

TEST_F(TranslationHistoryTest, ItemEventsAndReviews) {
  start(2);
  event(R"({"event":"item_failed","id":"a1"})");
  // Reviews arrive after the items are settled. The entry for a0 has no review text and must leave
  // the field empty, while a1 gets its review and keeps its error.
  event(R"({"event":"review_done","items":[{"id":"a1","review":"check"},{"id":"a0"}]})");
  const TranslationHistoryFile file = read();
  EXPECT_EQ(file.items[1].error, "翻译失败");
  EXPECT_EQ(file.items[1].review, "check");
  EXPECT_EQ(file.items[0].review, std::nullopt);
}

TEST_F(TranslationHistoryTest, FinalisingTakesTheResults) {
  start(2);
  // The results come in reverse order with one id the job never had, so they have to be matched by
  // id and not by position. Two results are ok, yet done is 1, because "other" belongs to no item
  // and is not counted.
  ASSERT_TRUE(finalize_translation_history(job(), {{"a1", "description_tr", "雨", true, std::nullopt, "local", "r"},
                                                   {"a0", "description_tr", "", false, "bad", "local", std::nullopt},
                                                   {"other", "x", "y", true, std::nullopt, "local", std::nullopt}}));
  const TranslationHistoryFile file = read();
  EXPECT_EQ(file.status, "completed");
  EXPECT_EQ(file.done, 1u);
  EXPECT_EQ(file.failed, 1u);
  EXPECT_EQ(file.items[1].review, "r");
  EXPECT_EQ(file.items[0].error, "bad");
}

TEST_F(TranslationHistoryTest, AFailureFailsOnlyThePendingItems) {
  start(2);
  // An item_done without an ok member counts as a success, which gives the test one settled and
  // one pending item.
  event(R"({"event":"item_done","id":"a0","text":"门"})");
  record_translation_history_failure(job(), "AI 翻译任务已取消。");
  const TranslationHistoryFile file = read();
  EXPECT_EQ(file.status, "error");
  EXPECT_EQ(file.items[0].ok, true);
  EXPECT_EQ(file.items[1].ok, false);
  EXPECT_EQ(file.items[1].error, "AI 翻译任务已取消。");
  // A missing file is only logged.
  record_translation_history_failure(history() / "none.json", "x");
  // Recording a failure may change a history but must not create one for a job that has none.
  EXPECT_FALSE(fs::exists(history() / "none.json"));
}

TEST_F(TranslationHistoryTest, ListNewestFirstSkippingTemporaryAndBrokenFiles) {
  EXPECT_TRUE(list_translation_histories().value().empty());
  // The stamp is given by the caller and stored as it is, which lets the test fix the order
  // without waiting between writes.
  auto write_job = [&](const std::string& name, std::uint64_t updated) {
    TranslationHistoryFile file;
    file.id = name;
    file.updated_at = updated;
    file.status = "completed";
    ASSERT_TRUE(write_translation_history_file(history() / (name + ".json"), file));
  };
  // The older record is written first, so a list in order of writing would give a before b and
  // fail.
  write_job("a", 5);
  write_job("b", 9);
  // The content is that of a valid record; only the .tmp name can keep it out of the list.
  write_file(history() / "c.json.tmp", testing::read_file(history() / "b.json"));
  // One unreadable file must not make the whole list fail; it is left out and the two good records
  // remain.
  write_file(history() / "d.json", "{not json");
  write_file(history() / "e.txt", "{}");
  auto listed = list_translation_histories();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "b");
  EXPECT_EQ((*listed)[1].id, "a");
}

TEST_F(TranslationHistoryTest, LoadSanitisesTheId) {
  start(1);
  EXPECT_EQ(load_translation_history("  job ").value().id, "job");
  // Blank ids and ids with a slash or backslash are refused by the id check itself. "missing"
  // passes that check and fails later, on reading, hence the different message below.
  for (const char* id : {"../x", "   ", "", "a/b", "a\\b"}) {
    EXPECT_EQ(load_translation_history(id).error(), "invalid translation history id") << id;
  }
  EXPECT_TRUE(load_translation_history("missing").error().starts_with("failed to read translation history "));
}

TEST_F(TranslationHistoryTest, ReadingRefusesWrongTypes) {
  // The first text lacks required members; the second has a negative createdAt, which must be
  // refused and not wrapped into a huge time stamp.
  for (const char* text : {R"({"id":"x"})", R"({"id":"x","createdAt":-1,"updatedAt":0,"src":"en","tgt":"zh",
                            "total":0,"done":0,"failed":0,"status":"running","items":[]})"}) {
    EXPECT_FALSE(parse_translation_history(text)) << text;
  }
}

}  // namespace
}  // namespace quillmar::translate_commands
