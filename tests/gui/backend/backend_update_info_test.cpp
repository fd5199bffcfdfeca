// The update-information request: the generic one-answer request (the answer and then a
// repaint; no repaint for a receiver that has gone; a job that throws leaves the channel
// disconnected), the reader of the answer's JSON form, and a failed check arriving as its
// text.
#include "gui/backend/backend_update_info.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/gate.h"
#include "tests/support/https_loopback.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

using testing::FakeRepaint;

TEST(RuntimeRequest, DeliversOnceThenAsksForAFrame) {
  auto repaint = std::make_shared<FakeRepaint>();
  auto rx = spawn_runtime_request<int>(repaint, [] { return Result<int>(7); });
  auto answer = rx.recv_timeout(std::chrono::seconds(10));
  ASSERT_TRUE(answer);
  EXPECT_EQ(**answer, 7);
  // The worker puts the answer in the channel before it asks for the frame, so an answer in hand
  // does not mean the frame was asked for. Once no worker is left, the count is final.
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return live_worker_count() == 0; }));
  EXPECT_EQ(repaint->immediate.load(), 1u);

  // An error the job returns is an answer like a value: the receive succeeds, and the text sits
  // one level further in, in the Result.
  auto failed = spawn_runtime_request<int>(repaint, [] { return Result<int>(err("不行")); });
  auto text = failed.recv_timeout(std::chrono::seconds(10));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->error(), "不行");
}

TEST(RuntimeRequest, AGoneReceiverGetsNoFrameAndAThrowingJobLeavesTheChannelDisconnected) {
  auto repaint = std::make_shared<FakeRepaint>();
  quillmar::testing::Gate gate;
  {
    // The receiver goes at the end of this block while the job is held at the gate, so the send
    // finds nobody. The job holds the gate by reference and must end before the test body does.
    auto dropped = spawn_runtime_request<int>(repaint, [&gate] {
      gate.pass();
      return Result<int>(1);
    });
  }
  gate.release();
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return live_worker_count() == 0; }));
  EXPECT_EQ(repaint->immediate.load(), 0u);

  // The exception ends the job without an answer; the receiver learns it as Disconnected, not by
  // waiting out the ten seconds.
  auto thrown = spawn_runtime_request<int>(repaint, []() -> Result<int> { throw std::runtime_error("boom"); });
  auto answer = thrown.recv_timeout(std::chrono::seconds(10));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), RecvError::Disconnected);
  EXPECT_EQ(repaint->immediate.load(), 0u);
}

TEST(UpdateInfoFromValue, TakesOnlyValuesOfTheRightType) {
  // Each field is judged alone: "yes" is no boolean and leaves has_update false, 5 and null leave
  // empty strings, and their neighbours are still read.
  const auto info = update_info_from_value(nlohmann::json::parse(
      R"({"enabled":true,"hasUpdate":"yes","currentVersion":"6.1.9","latestVersion":"7.0","title":5,)"
      R"("announcement":"a","notes":"n","url":"u","publishedAt":null})"));
  EXPECT_TRUE(info.enabled);
  EXPECT_FALSE(info.has_update);
  EXPECT_EQ(info.current_version, "6.1.9");
  EXPECT_EQ(info.latest_version, "7.0");
  EXPECT_EQ(info.title, "");
  EXPECT_EQ(info.announcement, "a");
  EXPECT_EQ(info.published_at, "");
  // Valid JSON whose top level is no object gives the default value and does not throw.
  for (const char* other : {"[1,2]", "\"text\"", "null", "3"}) {
    EXPECT_EQ(update_info_from_value(nlohmann::json::parse(other)), UpdateInfo{}) << other;
  }
}

TEST(UpdateInfoRequest, ACheckThatCannotConnectArrivesAsItsTextWithAFrame) {
  auto repaint = std::make_shared<FakeRepaint>();
  auth_commands::AccountSettings closed;
  closed.server_url = "https://127.0.0.1:" + std::to_string(quillmar::testing::unused_loopback_port());
  auto rx = spawn_update_info_request(repaint, closed);
  auto answer = rx.recv_timeout(std::chrono::seconds(20));
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_TRUE(answer->error().starts_with("无法连接更新服务器：")) << answer->error();
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return live_worker_count() == 0; }));
  EXPECT_EQ(repaint->immediate.load(), 1u);
}

}  // namespace
}  // namespace quillmar::backend
