#include "platform/trash.h"

#include <gio/gio.h>

#include <mutex>
#include <string>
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

}  // namespace quillmar::platform
