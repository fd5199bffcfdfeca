#pragma once
// The update-information request: the check runs on a worker and answers once on a
// capacity-one channel, then asks the window for a frame; and the generic request the
// account jobs share for that (a job yielding a value or an error text).
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <utility>

#include "core/account/account_transport.h"
#include "core/base/result.h"
#include "gui/backend/channel.h"
#include "gui/backend/repaint.h"
#include "gui/backend/request.h"

namespace quillmar::backend {

// The update information as the window gets it; has_update is already decided by the
// version rule.
struct UpdateInfo {
  bool enabled = false;
  bool has_update = false;
  std::string current_version;
  std::string latest_version;
  std::string title;
  std::string announcement;
  std::string notes;
  std::string url;
  std::string published_at;
  bool operator==(const UpdateInfo&) const = default;
};

// The nine values by their camelCase keys; a key of the wrong type, or a value that is not
// an object, gives false or an empty text. Never fails.
UpdateInfo update_info_from_value(const nlohmann::json& value);

// Runs `job` (returning Result<T>) on a worker and returns the receiving end of its one
// answer. The answer is followed by a repaint; when the receiver is gone the answer is
// dropped and no frame is asked for. A job that throws sends nothing: the receiver then
// finds the channel disconnected and empty.
template <typename T, typename Job>
  requires std::is_invocable_r_v<Result<T>, std::decay_t<Job>&>
Rx<Result<T>> spawn_runtime_request(Repaint repaint, Job&& job) {
  auto [tx, rx] = answer_once<Result<T>>();
  spawn_detached([tx = std::move(tx), repaint = std::move(repaint),
                  job = std::decay_t<Job>(std::forward<Job>(job))]() mutable {
    Result<T> result = job();
    if (tx.send(std::move(result)) && repaint) repaint->request_repaint();
  });
  return std::move(rx);
}

// The check against `service`, as an UpdateInfo or the check's error text.
Rx<Result<UpdateInfo>> spawn_update_info_request(Repaint repaint, auth_commands::AccountSettings service);

}  // namespace quillmar::backend
