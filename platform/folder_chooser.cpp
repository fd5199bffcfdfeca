#include "platform/folder_chooser.h"

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "core/base/channel.h"

namespace quillmar::platform {
namespace {

std::mutex& dialog_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const FolderChooserDialog>& registered_dialog() {
  static std::shared_ptr<const FolderChooserDialog> dialog;
  return dialog;
}

std::shared_ptr<const FolderChooserDialog> current_dialog() {
  std::lock_guard lock(dialog_mutex());
  return registered_dialog();
}

// Hands `request` (without its answer) to the registered dialog and waits for the answer;
// failures of the asking start with `failed_prefix`.
FolderChoice ask(FolderChooserRequest request, std::string_view failed_prefix) {
  auto failed = [&](std::string_view reason) { return std::string(failed_prefix) + std::string(reason); };
  auto dialog = current_dialog();
  if (!dialog) return err(failed("no folder chooser is available (no graphical session)"));

  auto [tx, rx] = bounded_channel<FolderChoice>(1);
  // The first answer wins; the sender goes with it, so a request the dialog drops
  // without answering disconnects the channel instead of leaving this thread waiting.
  // Only the request holds the sender: this thread keeps none.
  struct Reply {
    std::mutex mutex;
    Sender<FolderChoice> sender;
  };
  auto reply = std::make_shared<Reply>();
  reply->sender = std::move(tx);
  request.answer = [reply = std::move(reply)](FolderChoice choice) {
    std::lock_guard lock(reply->mutex);
    if (!reply->sender) return;
    reply->sender.try_send(std::move(choice));
    reply->sender = Sender<FolderChoice>();
  };
  try {
    (*dialog)(std::move(request));
  } catch (const std::exception& e) {
    return err(failed(e.what()));
  } catch (...) {
    return err(failed("the folder chooser failed"));
  }
  auto answer = rx.recv();
  if (!answer) return err(failed("the folder chooser closed without an answer"));
  return std::move(*answer);
}

}  // namespace

void register_folder_chooser(FolderChooserDialog dialog) {
  auto next = dialog ? std::make_shared<const FolderChooserDialog>(std::move(dialog)) : nullptr;
  std::lock_guard lock(dialog_mutex());
  registered_dialog() = std::move(next);
}

FolderChoice ask_folder_chooser(std::string_view prompt) {
  FolderChooserRequest request;
  request.prompt = std::string(prompt);
  return ask(std::move(request), FOLDER_CHOOSER_FAILED_PREFIX);
}

FolderChoice ask_file_chooser(std::string_view prompt, std::string_view filter_name,
                              std::vector<std::string> extensions) {
  FolderChooserRequest request;
  request.prompt = std::string(prompt);
  request.filter_name = std::string(filter_name);
  request.file_extensions = std::move(extensions);
  return ask(std::move(request), FILE_CHOOSER_FAILED_PREFIX);
}

}  // namespace quillmar::platform
