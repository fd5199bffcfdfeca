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

constexpr std::string_view kNoChooser = "no folder chooser is available (no graphical session)";
constexpr std::string_view kClosedUnanswered = "the folder chooser closed without an answer";

// Hands `request` (without its answer) to the registered dialog; its answer, or the
// failure of the asking (starting with `failed_prefix`), arrives on the receiver. A request
// the dialog drops without answering disconnects the receiver.
Receiver<FolderChoice> post(FolderChooserRequest request, std::string_view failed_prefix) {
  auto failed = [&](std::string_view reason) { return std::string(failed_prefix) + std::string(reason); };
  auto [tx, rx] = bounded_channel<FolderChoice>(1);
  auto dialog = current_dialog();
  if (!dialog) {
    tx.try_send(err(failed(kNoChooser)));
    return std::move(rx);
  }
  // The first answer wins; the sender goes with it, so a request the dialog drops
  // without answering disconnects the channel instead of leaving its receiver waiting.
  // Only the request holds the sender.
  struct Reply {
    std::mutex mutex;
    Sender<FolderChoice> sender;
  };
  auto reply = std::make_shared<Reply>();
  reply->sender = std::move(tx);
  request.answer = [reply](FolderChoice choice) {
    std::lock_guard lock(reply->mutex);
    if (!reply->sender) return;
    reply->sender.try_send(std::move(choice));
    reply->sender = Sender<FolderChoice>();
  };
  std::optional<std::string> thrown;
  try {
    (*dialog)(std::move(request));
  } catch (const std::exception& e) {
    thrown = e.what();
  } catch (...) {
    thrown = "the folder chooser failed";
  }
  if (thrown) {
    std::lock_guard lock(reply->mutex);
    if (reply->sender) {
      reply->sender.try_send(err(failed(*thrown)));
      reply->sender = Sender<FolderChoice>();
    }
  }
  return std::move(rx);
}

FolderChoice ask(FolderChooserRequest request, std::string_view failed_prefix) {
  auto rx = post(std::move(request), failed_prefix);
  auto answer = rx.recv();
  if (!answer) return err(std::string(failed_prefix) + std::string(kClosedUnanswered));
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

Receiver<FolderChoice> post_file_question(FolderChooserRequest request) {
  return post(std::move(request), FILE_CHOOSER_FAILED_PREFIX);
}

Receiver<FolderChoice> post_folder_question(std::string_view prompt) {
  FolderChooserRequest request;
  request.prompt = std::string(prompt);
  return post(std::move(request), FOLDER_CHOOSER_FAILED_PREFIX);
}

Receiver<FolderChoices> post_folders_question(std::string_view prompt) {
  auto failed = [](std::string_view reason) { return std::string(FOLDER_CHOOSER_FAILED_PREFIX) + std::string(reason); };
  auto [tx, rx] = bounded_channel<FolderChoices>(1);
  auto dialog = current_dialog();
  if (!dialog) {
    tx.try_send(err(failed(kNoChooser)));
    return std::move(rx);
  }
  // As in `post`: the first answer wins and takes the sender with it.
  struct Reply {
    std::mutex mutex;
    Sender<FolderChoices> sender;
    void give(FolderChoices choices) {
      std::lock_guard lock(mutex);
      if (!sender) return;
      sender.try_send(std::move(choices));
      sender = Sender<FolderChoices>();
    }
  };
  auto reply = std::make_shared<Reply>();
  reply->sender = std::move(tx);
  FolderChooserRequest request;
  request.prompt = std::string(prompt);
  request.multiple = true;
  request.answer_many = [reply](FolderChoices choices) { reply->give(std::move(choices)); };
  request.answer = [reply](FolderChoice choice) {
    if (!choice) {
      reply->give(err(choice.error()));
    } else {
      reply->give(*choice ? std::vector<std::string>{**choice} : std::vector<std::string>{});
    }
  };
  std::optional<std::string> thrown;
  try {
    (*dialog)(std::move(request));
  } catch (const std::exception& e) {
    thrown = e.what();
  } catch (...) {
    thrown = "the folder chooser failed";
  }
  if (thrown) reply->give(err(failed(*thrown)));
  return std::move(rx);
}

std::optional<FolderChoices> poll_folders_answer(Receiver<FolderChoices>& answer) {
  auto got = answer.try_recv();
  if (got) return std::move(*got);
  if (got.error() == RecvError::Disconnected) {
    return err(std::string(FOLDER_CHOOSER_FAILED_PREFIX) + std::string(kClosedUnanswered));
  }
  return std::nullopt;
}

std::optional<FolderChoice> poll_file_answer(Receiver<FolderChoice>& answer) {
  auto got = answer.try_recv();
  if (got) return std::move(*got);
  if (got.error() == RecvError::Disconnected) {
    return err(std::string(FILE_CHOOSER_FAILED_PREFIX) + std::string(kClosedUnanswered));
  }
  return std::nullopt;
}

}  // namespace quillmar::platform
