#include "tests/support/fake_update_route.h"

#include <httplib.h>

#include <cctype>

namespace quillmar::testing {

FakeUpdateRoute::FakeUpdateRoute(FakeAccountService& service) {
  service.on_get(kUpdateInfoPath, [state = state_](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state->mutex);
    Seen seen;
    for (const auto& [name, value] : req.params) seen.query[name] = value;
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      seen.headers[lower] = value;
    }
    state->seen.push_back(std::move(seen));
    res.status = state->status;
    res.set_content(state->body, "application/json");
  });
}

void FakeUpdateRoute::answer(int status, std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->status = status;
  state_->body = std::move(body);
}

void FakeUpdateRoute::answer_data(const nlohmann::json& data, int status) {
  answer(status, nlohmann::json{{"success", true}, {"data", data}}.dump());
}

nlohmann::json FakeUpdateRoute::update_data(const std::string& latest, const std::string& url) {
  return {{"enabled", true},  {"has_update", true}, {"latest_version", latest},
          {"title", "Spring release"}, {"announcement", ""}, {"notes", "Faster search."},
          {"url", url},       {"published_at", "2026-03-01"}};
}

std::vector<FakeUpdateRoute::Seen> FakeUpdateRoute::seen() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

}  // namespace quillmar::testing
