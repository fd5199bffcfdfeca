#pragma once
// The update-information route of the fake account service: GET /api/app/update-info
// answers the body and status a test sets (by default a successful envelope saying no
// update), and keeps each request's query and headers.
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/fake_account_service.h"

namespace quillmar::testing {

inline constexpr const char* kUpdateInfoPath = "/api/app/update-info";

class FakeUpdateRoute {
 public:
  explicit FakeUpdateRoute(FakeAccountService& service);

  // The reply: status and raw body.
  void answer(int status, std::string body);
  // A successful envelope carrying `data` (the server's field names).
  void answer_data(const nlohmann::json& data, int status = 200);
  // A newer version announced: enabled, has_update, latest_version and the rest given.
  static nlohmann::json update_data(const std::string& latest, const std::string& url = "https://example.com/dl");

  struct Seen {
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers;  // names in lower case
  };
  std::vector<Seen> seen() const;

 private:
  struct State {
    std::mutex mutex;
    int status = 200;
    std::string body = R"({"success":true,"data":{"enabled":true,"has_update":false}})";
    std::vector<Seen> seen;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quillmar::testing
