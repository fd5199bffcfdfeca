// Connections: a slot only for a connection that showed the token, a deadline for the
// header block, and at most 32 authorised connections in service at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ai-voice-service/server.h"
#include "tests/ai-voice-service/service_client.h"
#include "tests/support/test_env.h"

namespace quillmar::testing::connection_cases {
namespace {

const std::string kAuth = std::string("x-quillmar-ai-token: ") + kServiceToken + "\r\n";

// Asks for the health answer until it has `status` (each try is one whole exchange). The
// minute is only a bound: a busy machine may take seconds to run the service's threads.
long health_until(std::uint16_t port, long status) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  Response r = authorized(port, "GET", "/v1/health");
  while (r.status != status && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r = authorized(port, "GET", "/v1/health");
  }
  return r.status;
}

TEST(ServiceConnectionsTest, IdleConnectionsWithoutTheTokenLockNobodyOut) {
  TempDir dir;
  RunningService service(dir.path() / "root");
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<RawConnection>(service.port()));
    idle.back()->send("GET /v1/health HTTP/1.1\r\n");  // never finished
  }
  // Served at once, while all of them are still open.
  EXPECT_EQ(authorized(service.port(), "GET", "/v1/health").status, 200);
}

TEST(ServiceConnectionsTest, TooManyConnectionsStillSendingHeadersEndTheOldest) {
  TempDir dir;
  RunningService service(dir.path() / "root");
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (std::size_t i = 0; i <= ai_voice_service::MAX_PENDING_CONNECTIONS; ++i) {
    idle.push_back(std::make_unique<RawConnection>(service.port()));
    idle.back()->send("GET /v1/health HTTP/1.1\r\n");
  }
  // Ended without an answer, long before its deadline would have answered it.
  EXPECT_EQ(idle.front()->receive_all(), "");
  EXPECT_EQ(authorized(service.port(), "GET", "/v1/health").status, 200);
}

TEST(ServiceConnectionsTest, AClientTricklingItsHeadersIsCutAtTheDeadline) {
  TempDir dir;
  RunningService service(dir.path() / "root", {{"QUILLMAR_TEST_SERVICE_HEADER_DEADLINE_MS", "400"}});
  RawConnection slow(service.port());
  std::atomic<int> sent{0};
  std::atomic<bool> answered{false};
  // One byte every 50 ms renews any per-read time-out; 200 bytes take ten seconds.
  std::thread trickle([&] {
    const std::string head = "GET /v1/health HTTP/1.1\r\nX-Padding: " + std::string(200, 'a');
    for (char c : head) {
      if (answered.load()) return;
      slow.send(std::string(1, c));
      sent.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const Response r = parse_raw(slow.receive_all());
  answered.store(true);
  trickle.join();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["message"], "failed to read request: Connection timed out") << r.body;
  EXPECT_LT(sent.load(), 150) << "the connection stayed open while bytes kept coming";
}

TEST(ServiceConnectionsTest, The33rdAuthorisedConnectionIsRefusedUntilOneEnds) {
  TempDir dir;
  // The held connections must outlive a slow machine's probing; the read limit is not tested here.
  RunningService service(dir.path() / "root", {{"QUILLMAR_TEST_SERVICE_READ_TIMEOUT_MS", "600000"}});
  const std::string held_head = "POST /v1/generate HTTP/1.1\r\n" + kAuth + "Content-Length: 10\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 32; ++i) {
    held.push_back(std::make_unique<RawConnection>(service.port()));
    held.back()->send(held_head);  // body never sent
  }
  // A probe served before the service has read every held head takes a slot for its
  // moment, and the head read then is refused: that held connection is opened again,
  // until the probe itself finds all 32 slots taken.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  long status = authorized(service.port(), "GET", "/v1/health").status;
  while (status != 429 && std::chrono::steady_clock::now() < give_up) {
    for (auto& connection : held) {
      if (!connection->ended()) continue;
      connection = std::make_unique<RawConnection>(service.port());
      connection->send(held_head);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = authorized(service.port(), "GET", "/v1/health").status;
  }
  ASSERT_EQ(status, 429) << service.errors();
  RawConnection extra(service.port());
  extra.send("GET /v1/health HTTP/1.1\r\n" + kAuth + "\r\n");
  EXPECT_EQ(parse_raw(extra.receive_all()).json(), (nlohmann::json{{"error", "too_many_connections"},
                                                                    {"message", "too many concurrent connections"},
                                                                    {"ok", false}}));
  // A request without the token is still answered: it needs no slot.
  EXPECT_EQ(curl_request(service.port(), "GET", "/v1/health").status, 401);
  // Once a held connection ends, a new one is served again.
  held.front()->close();
  EXPECT_EQ(health_until(service.port(), 200), 200);
}

}  // namespace
}  // namespace quillmar::testing::connection_cases
