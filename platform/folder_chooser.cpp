#include "platform/folder_chooser.h"

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "core/base/channel.h"
#include "core/base/user_text.h"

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

// The first answer wins; the sender goes with it, so a request the dialog drops without
// answering disconnects the channel instead of leaving its receiver waiting. Only the
// request holds the reply.
template <typename Answer>
struct FirstAnswer {
  std::mutex mutex;
  Sender<Answer> sender;
  void give(Answer answer) {
    std::lock_guard lock(mutex);
    if (!sender) return;
    sender.try_send(std::move(answer));
    sender = Sender<Answer>();
  }
};

// Hands `request` to the registered dialog once `wire(request, reply)` has pointed its
// answers at the reply; its answer, or the failure of the asking (`failed_text`
// filled with the reason), arrives on the receiver. A request the dialog drops without answering
// disconnects the receiver.
template <typename Answer, typename Wire>
Receiver<Answer> post_request(FolderChooserRequest request, std::string_view failed_text, Wire wire) {
  auto failed = [&](std::string_view reason) { return user_text::fill(failed_text, {reason}); };
  auto [tx, rx] = bounded_channel<Answer>(1);
  auto dialog = current_dialog();
  if (!dialog) {
    tx.try_send(err(failed(kNoChooser)));
    return std::move(rx);
  }
  auto reply = std::make_shared<FirstAnswer<Answer>>();
  reply->sender = std::move(tx);
  wire(request, reply);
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

// A question for one answer (a folder or a file), as `post_request`.
Receiver<FolderChoice> post(FolderChooserRequest request, std::string_view failed_text) {
  return post_request<FolderChoice>(
      std::move(request), failed_text,
      [](FolderChooserRequest& asked, const std::shared_ptr<FirstAnswer<FolderChoice>>& reply) {
        asked.answer = [reply](FolderChoice choice) { reply->give(std::move(choice)); };
      });
}

// The answer of a posted question once it is there; a question dropped unanswered fails
// as it would have failed a waiting caller.
template <typename Answer>
std::optional<Answer> poll_answer(Receiver<Answer>& answer, std::string_view failed_text) {
  auto got = answer.try_recv();
  if (got) return std::move(*got);
  if (got.error() == RecvError::Disconnected) return err(user_text::fill(failed_text, {kClosedUnanswered}));
  return std::nullopt;
}

FolderChoice ask(FolderChooserRequest request, std::string_view failed_text) {
  auto rx = post(std::move(request), failed_text);
  auto answer = rx.recv();
  if (!answer) return err(user_text::fill(failed_text, {kClosedUnanswered}));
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
  return ask(std::move(request), FOLDER_CHOOSER_FAILED);
}

FolderChoice ask_file_chooser(std::string_view prompt, std::string_view filter_name,
                              std::vector<std::string> extensions) {
  FolderChooserRequest request;
  request.prompt = std::string(prompt);
  request.filter_name = std::string(filter_name);
  request.file_extensions = std::move(extensions);
  return ask(std::move(request), FILE_CHOOSER_FAILED);
}

Receiver<FolderChoice> post_file_question(FolderChooserRequest request) {
  return post(std::move(request), FILE_CHOOSER_FAILED);
}

Receiver<FolderChoice> post_folder_question(std::string_view prompt) {
  FolderChooserRequest request;
  request.prompt = std::string(prompt);
  return post(std::move(request), FOLDER_CHOOSER_FAILED);
}

namespace {

// A question for several answers; a dialog that can choose only one answers with it.
Receiver<FolderChoices> post_many(FolderChooserRequest request, std::string_view failed_text) {
  request.multiple = true;
  return post_request<FolderChoices>(
      std::move(request), failed_text,
      [](FolderChooserRequest& asked, const std::shared_ptr<FirstAnswer<FolderChoices>>& reply) {
        asked.answer_many = [reply](FolderChoices choices) { reply->give(std::move(choices)); };
        asked.answer = [reply](FolderChoice choice) {
          if (!choice) {
            reply->give(err(choice.error()));
          } else {
            reply->give(*choice ? std::vector<std::string>{**choice} : std::vector<std::string>{});
          }
        };
      });
}

}  // namespace

Receiver<FolderChoices> post_folders_question(std::string_view prompt) {
  FolderChooserRequest request;
  request.prompt = std::string(prompt);
  return post_many(std::move(request), FOLDER_CHOOSER_FAILED);
}

Receiver<FolderChoices> post_files_question(FolderChooserRequest request) {
  return post_many(std::move(request), FILE_CHOOSER_FAILED);
}

std::optional<FolderChoices> poll_files_answer(Receiver<FolderChoices>& answer) {
  return poll_answer(answer, FILE_CHOOSER_FAILED);
}

std::optional<FolderChoices> poll_folders_answer(Receiver<FolderChoices>& answer) {
  return poll_answer(answer, FOLDER_CHOOSER_FAILED);
}

std::optional<FolderChoice> poll_file_answer(Receiver<FolderChoice>& answer) {
  return poll_answer(answer, FILE_CHOOSER_FAILED);
}

}  // namespace quillmar::platform
