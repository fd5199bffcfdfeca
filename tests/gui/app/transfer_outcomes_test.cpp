// A transfer's answer: the notice line, the failure report and the retry request of the
// files left, playback stopped once files arrived, and the error and closed-channel cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/app/transfer_outcomes.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/gui/app/message_lines_support.h"
#include "tests/gui/support/english_interface.h"

namespace quillmar::app {
namespace {

// The fixture's tests play the worker's side of a DAW transfer by hand: start() stores a receiver
// and the matching request in app_.polls.transfers and hands the sender to the test. The test
// sends an answer, or drops the sender, and calls frame(), which polls once. That poll combines
// the answer with last_request and leaves its result in the status line, failure_report and
// retry_request, so the answer has to be sent before the frame that is checked. The last test
// calls the rule for the files left directly, without an application.
class TransferOutcomeTest : public ::testing::Test {
 protected:
  // Starts a "transfer" of `paths` whose answer the test sends.
  Sender<Result<DawImportOutcome>> start(const std::string& target, std::vector<std::string> paths) {
    auto [tx, rx] = bounded_channel<Result<DawImportOutcome>>(1);
    app_.polls.transfers.daw_import_rx = std::move(rx);
    app_.polls.transfers.last_request = DawImportRequest{.daw = target, .paths = std::move(paths)};
    // A structured binding is not moved implicitly on return, so without the move this would ask
    // for a copy of the sender.
    return std::move(tx);
  }
  void frame() {
    FrameContext frame{repaint_, std::chrono::steady_clock::now()};
    poll_daw_import_outcome(app_, frame);
  }
  QuillmarApp app_;
  backend::testing::FakeRepaint repaint_;
};

TEST_F(TransferOutcomeTest, ACancelledTransferReportsTheFailedAndTheUnreachedFilesAndKeepsThemForRetry) {
  app_.settings.selected_daw = DawTarget{"reaper", "Reaper"};
  auto tx = start("reaper", {"/a.wav", "/b.wav", "/c.wav", "/d.wav", "/e.wav"});
  frame();
  EXPECT_EQ(repaint_.last_delay_ms.load(), 120) << "an answer not there yet asks again soon";
  // The counts say how far the worker got: 3 imported and 1 failed make four files reached from
  // the front of the list, /a to /d. Only /e is unreached, and /c comes from the failures, so two
  // files are left.
  DawImportOutcome o{.daw = "reaper", .message = "3 imported", .failures = {{"/c.wav", "bad header"}}, .imported = 3,
                     .failed = 1, .cancelled = true};
  ASSERT_TRUE(tx.send(o));
  // Set by hand before the frame, so that the stopped preview checked below can only be the poll's
  // doing.
  app_.player.transport.is_playing = true;
  frame();
  const auto& t = app_.polls.transfers;
  EXPECT_EQ(app_.status_message, "■ 3 imported");
  ASSERT_TRUE(t.retry_request);
  EXPECT_EQ(t.retry_request->paths, (std::vector<std::string>{"/c.wav", "/e.wav"}));
  EXPECT_EQ(t.failure_report,
            "DAW 导入失败报告\n目标：Reaper\n成功：3\n失败：1\n已取消：是\n"
            "\n/c.wav\n  bad header"
            "\n/e.wav\n  导入取消，尚未处理");
  EXPECT_FALSE(app_.player.transport.is_playing) << "files arrived: the preview stops";
  // The receiver and the request go together once the answer is handled; a later transfer brings
  // its own pair.
  EXPECT_FALSE(t.daw_import_rx);
  EXPECT_FALSE(t.last_request);
}

TEST_F(TransferOutcomeTest, AFullTransferLeavesNoReportAndAWorkerThatEndedReportsEveryFile) {
  // A report from an earlier transfer; a full success has to remove it, not merely add none.
  app_.polls.transfers.failure_report = "old";
  auto tx = start("protools", {"/a.wav", "/a.wav"});
  ASSERT_TRUE(tx.send(DawImportOutcome{.daw = "protools", .message = "done", .imported = 2}));
  frame();  // headless: the window cannot be sent back, which only writes a line
  quillmar::app::testing::expect_player_line(app_, "✓ done");
  EXPECT_FALSE(app_.polls.transfers.failure_report);
  EXPECT_FALSE(app_.polls.transfers.retry_request);

  { auto ended = start("protools", {"/x.wav", "/y.wav"}); }
  // The sender died at the closing brace above without sending, so the poll finds a closed
  // channel. It makes up the error itself and, with no counts to go by, treats all requested files
  // as failed.
  frame();
  quillmar::app::testing::expect_player_line(app_, "✕ DAW 导入后台任务意外中断");
  // The reason stands once for the whole transfer and again under each path. The target name is
  // not derived from the request's id, which is "protools" here.
  EXPECT_EQ(app_.polls.transfers.failure_report,
            "DAW 导入失败报告\n目标：Reaper\n错误：DAW 导入后台任务意外中断\n"
            "\n/x.wav\n  DAW 导入后台任务意外中断\n/y.wav\n  DAW 导入后台任务意外中断");
  EXPECT_EQ(app_.polls.transfers.retry_request->paths, (std::vector<std::string>{"/x.wav", "/y.wav"}));
}

// The report is pasted into a mail or a ticket: in an English window it says the core's
// reasons in English too, a refusal of the whole transfer and one file's failure alike.
TEST_F(TransferOutcomeTest, InEnglishTheReportAndTheLineSayTheCoresReasonsInEnglish) {
  quillmar::testing::EnglishInterface english;
  app_.settings.selected_daw = DawTarget{"premiere", "Premiere Pro"};
  const std::string waited = "等待 Premiere companion 超时。请在 Premiere 中打开 Quillmar Import 面板。";
  const std::string waited_en = "The Premiere companion did not answer in time. Open the Quillmar Import panel in Premiere.";
  auto tx = start("premiere", {"/a.wav"});
  // An error in place of an outcome means the transfer as a whole was refused, so its one reason
  // is also given for the single file.
  ASSERT_TRUE(tx.send(Result<DawImportOutcome>(err(waited))));
  frame();
  EXPECT_EQ(app_.status_message, "✕ " + waited_en);
  EXPECT_EQ(app_.polls.transfers.failure_report,
            "DAW import failure report\nTarget: Premiere Pro\nError: " + waited_en + "\n\n/a.wav\n  " + waited_en);

  // A fresh channel and request: the frame before has already consumed the first pair.
  tx = start("premiere", {"/a.wav", "/b.wav"});
  // Here the reason belongs to one file. 1 imported and 1 failed cover both paths and nothing was
  // cancelled, so /b.wav does not appear in the report.
  ASSERT_TRUE(tx.send(DawImportOutcome{.daw = "premiere", .message = "1", .failures = {{"/a.wav", "文件不存在"}},
                                       .imported = 1, .failed = 1, .cancelled = false}));
  frame();
  ASSERT_TRUE(app_.polls.transfers.failure_report);
  EXPECT_EQ(*app_.polls.transfers.failure_report,
            "DAW import failure report\nTarget: Premiere Pro\nSucceeded: 1\nFailed: 1\nCancelled: No\n"
            "\n/a.wav\n  The file does not exist");
  EXPECT_FALSE(quillmar::testing::has_cjk(*app_.polls.transfers.failure_report));
}

TEST_F(TransferOutcomeTest, AnErrorWithoutAKnownRequestClearsTheReportAndTheRetry) {
  auto tx = start("cubase", {"/a.wav"});
  // Without the request the poll cannot know which files were meant. Keeping the old report or
  // retry would offer files of some other transfer, so both must go while the error line is still
  // shown.
  app_.polls.transfers.last_request.reset();
  app_.polls.transfers.failure_report = "old";
  app_.polls.transfers.retry_request = DawImportRequest{.daw = "cubase", .paths = {"/old.wav"}};
  ASSERT_TRUE(tx.send(Result<DawImportOutcome>(err(std::string("not running")))));
  frame();
  EXPECT_EQ(app_.status_message, "✕ not running");
  EXPECT_FALSE(app_.polls.transfers.failure_report);
  EXPECT_FALSE(app_.polls.transfers.retry_request);
}

TEST_F(TransferOutcomeTest, TheRetryKeepsTheWholeRequestWithOnlyItsPathsReplaced) {
  auto tx = start("resolve", {"/a.wav", "/b.wav"});
  DawImportRequest& asked = *app_.polls.transfers.last_request;
  asked.playback_rate = 1.5;
  asked.reverse = true;
  asked.channel_indices = {1};
  asked.output_directory = "/Transfer";
  asked.resolve_track_index = 3;
  // A copy, because `asked` refers into last_request, which the poll clears; comparing through the
  // reference after the frame would read a request that is gone.
  const DawImportRequest before = asked;
  ASSERT_TRUE(tx.send(DawImportOutcome{.daw = "resolve", .message = "1 of 2", .failures = {{"/b.wav", "offline"}},
                                       .imported = 1, .failed = 1}));
  frame();
  // Comparing whole requests catches a setting lost on the way to the retry, such as the rate of
  // 1.5 or the track index 3.
  DawImportRequest expected = before;
  expected.paths = {"/b.wav"};
  EXPECT_EQ(app_.polls.transfers.retry_request, expected);
}

TEST(TransferItemsLeft, FailuresAndAfterACancelTheUnreachedOnesEachOnce) {
  // "/a" stands at the first and third place, so the cases can tell counting by position from
  // removing duplicates by path.
  const DawImportRequest request{.daw = "nuendo", .paths = {"/a", "/b", "/a", "/c", "/d"}};
  struct Case {
    const char* what;
    DawImportOutcome outcome;
    std::vector<std::string> left;
  };
  // After a cancel the first imported + failed entries count as reached: with 2 imported these are
  // /a and /b, and the later /a, /c and /d remain, although /a was imported once. Without a cancel
  // only the failures are left, and a failed /a is listed once though it was asked for twice.
  const Case cases[] = {
      {"all imported", {.imported = 5}, {}},
      {"one failed", {.failures = {{"/c", "e"}}, .imported = 4, .failed = 1}, {"/c"}},
      {"cancelled after two", {.imported = 2, .cancelled = true}, {"/a", "/c", "/d"}},
      {"a failed path asked twice", {.failures = {{"/a", "e"}}, .imported = 3, .failed = 1}, {"/a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(daw_import_items_left(request, c.outcome), c.left) << c.what;
}

}  // namespace
}  // namespace quillmar::app
