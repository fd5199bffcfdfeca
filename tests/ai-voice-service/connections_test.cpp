// At most 32 connections in service: the next is answered 429 at once, unread.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/ai-voice-service/service_client.h"
#include "tests/support/test_env.h"

namespace quillmar::testing::connection_cases {
namespace {

TEST(ServiceConnectionsTest, The33rdConcurrentConnectionIsRefusedUntilOneCloses) {
  TempDir dir;
  RunningService service(dir.path() / "root");
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 32; ++i) {
    held.push_back(std::make_unique<RawConnection>(service.port()));
    held.back()->send("GET /v1/health HTTP/1.1\r\n");  // never finished
  }
  // Connections are counted as they are accepted, in order, so the 33rd finds 32 in service.
  RawConnection extra(service.port());
  const Response refused = parse_raw(extra.receive_all());
  ASSERT_EQ(refused.status, 429);
  EXPECT_EQ(refused.json(), (nlohmann::json{{"error", "too_many_connections"},
                                            {"message", "too many concurrent connections"},
                                            {"ok", false}}));
  // Once a served connection ends (its thread answers the cut request and goes), a new one
  // is served again.
  held.front()->close();
  Response served;
  for (int attempt = 0; attempt < 200 && served.status != 200; ++attempt) {
    served = authorized(service.port(), "GET", "/v1/health");
    if (served.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(served.status, 200);
}

}  // namespace
}  // namespace quillmar::testing::connection_cases
