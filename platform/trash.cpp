/*
 * Moves files to the desktop trash through GIO, loaded at the first move, and turns its errors
 * into text for the user. Callers get their trash from current_trash, which returns a registered
 * replacement if there is one and otherwise the shared GIO one. The replacement is guarded by a
 * mutex, while the GIO function table is filled once and only read afterwards. FakeTrash stands in
 * for tests by renaming files into its own folder.
 */
#include "platform/trash.h"
#include "core/base/system_errors.h"
#include "core/base/user_text.h"

#include <dlfcn.h>
#include <gio/gio.h>

#include <mutex>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace quillmar::platform {
namespace {

// GIO brings eight shared libraries with it, mapped at every start of a program linked to
// it; the trash is its only use, so its four functions are looked up at the first move.
struct GioApi {
  // decltype uses only the header's declarations, so these fields create no link dependency on
  // GIO.
  decltype(&::g_file_new_for_path) file_new_for_path = nullptr;
  decltype(&::g_file_trash) file_trash = nullptr;
  decltype(&::g_object_unref) object_unref = nullptr;
  decltype(&::g_error_free) error_free = nullptr;
  decltype(&::g_io_error_quark) io_error_quark = nullptr;
  std::string load_error;  // empty when every function was found
};

GioApi load_gio_api() {
  GioApi api;
  // GIO's handle also finds GObject's and GLib's functions (its dependencies).
  void* handle = ::dlopen("libgio-2.0.so.0", RTLD_LAZY | RTLD_LOCAL);
  // The handle is never closed, because the function pointers must stay valid for the rest of the
  // run.
  if (handle == nullptr) {
    const char* why = ::dlerror();
    api.load_error = std::string("cannot load GIO: ") + (why != nullptr ? why : "unknown error");
    return api;
  }
  auto find = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, name));
    // Only the first missing function is named. Any pointer may be null once load_error is set, so
    // it has to be checked before a call.
    if (slot == nullptr && api.load_error.empty()) api.load_error = std::string("GIO has no function ") + name;
  };
  find(api.file_new_for_path, "g_file_new_for_path");
  find(api.file_trash, "g_file_trash");
  find(api.object_unref, "g_object_unref");
  find(api.error_free, "g_error_free");
  find(api.io_error_quark, "g_io_error_quark");
  return api;
}

const GioApi& gio() {
  // The static is initialised once even with several threads, and a failed load is remembered too:
  // later moves report the same error without trying again.
  static const GioApi api = load_gio_api();
  return api;
}

}  // namespace

// A code with its own sentence drops the detail; any other code, such as G_IO_ERROR_FAILED, gets
// the general sentence with the detail appended when there is one.
std::string trash_failure_text(int code, std::string_view detail) {
  using system_errors::Cause;
  switch (code) {
    case G_IO_ERROR_NOT_FOUND: return std::string(system_errors::sentence(Cause::not_found));
    case G_IO_ERROR_PERMISSION_DENIED: return std::string(system_errors::sentence(Cause::permission));
    case G_IO_ERROR_READ_ONLY: return std::string(system_errors::sentence(Cause::read_only));
    case G_IO_ERROR_NO_SPACE: return std::string(system_errors::sentence(Cause::no_space));
    case G_IO_ERROR_FILENAME_TOO_LONG: return std::string(system_errors::sentence(Cause::name_too_long));
    case G_IO_ERROR_NOT_SUPPORTED: return "这个位置没有可用的废纸篓。";
    case G_IO_ERROR_NOT_DIRECTORY:
    case G_IO_ERROR_EXISTS: return "系统废纸篓的文件夹无法使用（它的位置被一个文件占着）。";
    default: break;
  }
  // No sentence of ours for the code: GIO's own words stay, as the detail of ours.
  return detail.empty() ? std::string("系统废纸篓未能接收该文件。")
                        : user_text::fill("系统废纸篓未能接收该文件。详情：{}", {detail});
}

namespace {

class GioTrash final : public Trash {
 public:
  Result<void> move_to_trash(const std::filesystem::path& path) const override {
    const GioApi& api = gio();
    if (!api.load_error.empty()) return err(api.load_error);
    GFile* file = api.file_new_for_path(path.c_str());
    GError* error = nullptr;
    const bool moved = api.file_trash(file, nullptr, &error);
    // Released before the result is examined, so success and failure both give up the reference;
    // the error is a separate object.
    api.object_unref(file);
    if (moved) return ok();
    // GIO's code chooses our sentence; its message is only the detail of one it has none for.
    const bool io_error = error != nullptr && error->domain == api.io_error_quark();
    // Error codes are numbered per domain, so a code from another domain could equal an unrelated
    // GIO code. Those are passed as G_IO_ERROR_FAILED and keep their message as detail.
    std::string reason = trash_failure_text(io_error ? error->code : G_IO_ERROR_FAILED,
                                            error != nullptr && error->message != nullptr ? error->message : "");
    // Freed only after the text is built, since the message belongs to the error.
    if (error != nullptr) api.error_free(error);
    return err(std::move(reason));
  }
};

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns a reference to the shared slot, so callers hold registry_mutex for as long as they use
// it.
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
    // The pointer is copied under the lock, so a caller's trash stays alive even if another one is
    // registered meanwhile.
    if (registered()) return registered();
  }
  return desktop_trash();
}

// Paths match as written, without normalisation: "/a/./b" does not match "/a/b". A second call for
// the same path replaces the reason.
void FakeTrash::fail(const std::filesystem::path& path, std::string reason) {
  std::lock_guard lock(mutex_);
  failures_[path] = std::move(reason);
}

Result<void> FakeTrash::move_to_trash(const std::filesystem::path& path) const {
  // Held for the whole move, so two threads cannot choose the same free name.
  std::lock_guard lock(mutex_);
  // Recorded before the failure check, so refused paths appear in asked() too.
  asked_.push_back(path);
  if (auto failure = failures_.find(path); failure != failures_.end()) return err(failure->second);
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  auto target = folder_ / path.filename();
  // rename would replace an existing file, so a free name is sought first: "clip.mov", then
  // "clip.2.mov", then "clip.3.mov". symlink_status does not follow links, so a dangling link
  // counts as taken.
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target, ec)); ++n) {
    target = folder_ / (path.stem().native() + "." + std::to_string(n) + path.extension().native());
  }
  // rename sets ec afresh, so what the earlier calls left in it does not matter. It cannot cross
  // file systems; such a move is reported as an error.
  std::filesystem::rename(path, target, ec);
  if (ec) return err(system_errors::error_text(ec));
  return ok();
}

std::vector<std::filesystem::path> FakeTrash::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

}  // namespace quillmar::platform
