#include "platform/trash.h"

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <system_error>
#include <utility>

namespace quillmar::platform {
namespace {

class GioTrash final : public Trash {
 public:
  Result<void> move_to_trash(const std::filesystem::path& path) const override {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const bool moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (moved) return ok();
    std::string reason = error != nullptr && error->message != nullptr ? error->message : "unknown GIO error";
    if (error != nullptr) g_error_free(error);
    return err(std::move(reason));
  }
};

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const Trash>& registered() {
  static std::shared_ptr<const Trash> trash;
  return trash;
}

}  // namespace

std::shared_ptr<const Trash> desktop_trash() {
  static const auto trash = std::make_shared<const GioTrash>();
  return trash;
}

void register_trash(std::shared_ptr<const Trash> trash) {
  std::lock_guard lock(registry_mutex());
  registered() = std::move(trash);
}

std::shared_ptr<const Trash> current_trash() {
  {
    std::lock_guard lock(registry_mutex());
    if (registered()) return registered();
  }
  return desktop_trash();
}

void FakeTrash::fail(const std::filesystem::path& path, std::string reason) {
  std::lock_guard lock(mutex_);
  failures_[path] = std::move(reason);
}

Result<void> FakeTrash::move_to_trash(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  asked_.push_back(path);
  if (auto failure = failures_.find(path); failure != failures_.end()) return err(failure->second);
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  auto target = folder_ / path.filename();
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target, ec)); ++n) {
    target = folder_ / (path.stem().native() + "." + std::to_string(n) + path.extension().native());
  }
  std::filesystem::rename(path, target, ec);
  if (ec) return err(ec.message());
  return ok();
}

std::vector<std::filesystem::path> FakeTrash::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

}  // namespace quillmar::platform
