/*
 * Fetches update information, shows the outcome of manual checks and announces new versions in a
 * dialog. Start-up and manual requests have separate receivers, but both store a successful answer
 * in the same last-answer field, from which the button state and the announcement are derived. An
 * announcement passes through a pending field, where it waits until no other dialog is open, and
 * its version is recorded at the moment the dialog is shown. The history is loaded before the
 * first decision, so versions from earlier runs stay quiet.
 */
#include "gui/app/update_check.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/runtime/app_metadata.h"
#include "gui/backend/backend_passthrough.h"
#include "gui/i18n/i18n.h"
#include "platform/folders.h"

#ifndef QUILLMAR_DOWNLOAD_PAGE_URL
// The build may define its own address; this value applies only when it does not.
#define QUILLMAR_DOWNLOAD_PAGE_URL "https://download.quillmar.invalid/"
#endif

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
namespace dlc = diagnostic_log_commands;
using backend::UpdateInfo;

bool update_available(const std::optional<UpdateInfo>& info) { return info && info->enabled && info->has_update; }

// Spaces, C0 and C1 controls, DEL and Unicode white space make an address unusable.
bool has_unsafe_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, i);
    if (!d.valid) return true;
    const char32_t c = d.code_point;
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || text::is_unicode_white_space(c)) return true;
    i += d.length;
  }
  return false;
}

void take_startup_answer(UpdateCheckArea& u) {
  auto answer = u.startup_update_rx->try_recv();
  // While the channel is empty the receiver stays for the next frame; an answer or a lost worker
  // goes on and releases it.
  if (!answer && answer.error() == RecvError::Empty) return;
  u.startup_update_rx.reset();
  // A failed start-up check, or a worker that ended without answering, says nothing.
  if (answer && *answer) u.last_update_info = std::move(**answer);
}

void take_manual_answer(UpdateCheckArea& u) {
  auto answer = u.update_check_rx->try_recv();
  if (!answer && answer.error() == RecvError::Empty) return;
  u.update_check_rx.reset();
  // A worker that ended without answering is turned into an ordinary error, so both kinds of
  // failure share the message below. A failure returns early and keeps the last good answer.
  Result<UpdateInfo> result = answer ? std::move(*answer) : Result<UpdateInfo>(err(i18n::translate("更新检查任务意外结束")));
  if (!result) {
    u.update_status = i18n::tf("检查更新失败：{}", {i18n::translate_filled(result.error())});
    return;
  }
  if (result->enabled && result->has_update) {
    u.update_status = i18n::tf("发现新版本 {}，请在浏览器下载。", {result->latest_version});
  } else {
    std::string current = text::trimmed(result->current_version);
    // When the service leaves the current version blank, the application's own version fills the
    // message.
    if (current.empty()) current = app_metadata::app_version();
    u.update_status = i18n::tf("已是最新版本（当前 {}）", {current});
  }
  // The move comes last because the messages above still read the versions from the result.
  u.last_update_info = std::move(*result);
}

// A due announcement waits while another dialog is up.
bool dialog_open(const QuillmarApp& app) {
  return app.modals.confirmation.has_value() || app.modals.notice.has_value() || app.text_prompt.has_value();
}

void decide_announcement(UpdateCheckArea& u) {
  if (!u.last_update_info) {
    u.pending_update_prompt.reset();
    return;
  }
  const std::string key = prompt_version_key(u.last_update_info->latest_version);
  const auto& seen = u.prompted_update_versions;
  // The key is compared with the history, so "V1.4" is not due when "v1.4" has been announced. A
  // version without a key cannot be looked up and counts as unseen.
  const bool due = update_available(u.last_update_info) &&
                   (key.empty() || std::find(seen.begin(), seen.end(), key) == seen.end());
  if (!due) {
    u.pending_update_prompt.reset();
  } else if (!u.pending_update_prompt) {
    // This is a copy, since the button and its click go on reading the last answer.
    u.pending_update_prompt = u.last_update_info;
  }
}

void record_announced(UpdateCheckArea& u, const std::string& key) {
  auto& list = u.prompted_update_versions;
  // Removing the key before putting it in front keeps the list free of a second copy and newest
  // first: adding "1.1" to ["1.2", "1.1"] gives ["1.1", "1.2"]. The resize then drops the oldest.
  std::erase(list, key);
  list.insert(list.begin(), key);
  if (list.size() > kPromptHistoryLimit) list.resize(kPromptHistoryLimit);
  // A failed write is only logged; the list in memory still stops a repeat during this run.
  if (auto written = write_prompt_history(app_update_prompt_history_path(), list); !written) {
    dlc::write_stderr("failed to persist app update prompt history: " + written.error());
  }
}

void announce(QuillmarApp& app) {
  UpdateCheckArea& u = app.update_check;
  if (!u.pending_update_prompt || dialog_open(app)) return;
  const UpdateInfo info = std::move(*u.pending_update_prompt);
  u.pending_update_prompt.reset();
  // The version is recorded when the dialog is shown, not when it is accepted, so declining also
  // counts as announced.
  if (const std::string key = prompt_version_key(info.latest_version); !key.empty()) record_announced(u, key);
  dialogs::ConfirmationDialog dialog;
  dialog.title = i18n::translate("应用更新");
  dialog.message = update_prompt_message(info);
  dialog.confirm_label = i18n::translate("立即更新");
  dialog.action = dialogs::confirmation_action::OpenUrl{browser_update_url(info)};
  app.modals.confirmation = std::move(dialog);
}

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

void tick_startup_update_info(QuillmarApp& app) {
  UpdateCheckArea& u = app.update_check;
  // The flag stays set after the receiver is released, which limits this to one request per run.
  // Without a backend it stays unset, so a later frame tries again.
  if (!u.startup_update_rx && !u.startup_update_requested) {
    if (!app.backend) return;
    u.startup_update_requested = true;
    u.startup_update_rx = app.backend->spawn_get_update_info(app.backend->core().repaint);
  }
  if (u.startup_update_rx) take_startup_answer(u);
}

void tick_update_check(QuillmarApp& app) {
  UpdateCheckArea& u = app.update_check;
  if (!u.prompt_history_loaded) {
    u.prompted_update_versions = read_prompt_history(app_update_prompt_history_path());
    u.prompt_history_loaded = true;
  }
  // The manual answer is taken before the decision, so a version it finds can be announced in the
  // same frame.
  if (u.update_check_rx) take_manual_answer(u);
  decide_announcement(u);
  announce(app);
}

settings_window::UpdateButtonState update_button_state(const QuillmarApp& app) {
  using State = settings_window::UpdateButtonState;
  const UpdateCheckArea& u = app.update_check;
  // Either request makes the button busy, and a click in that state returns early, so a running
  // manual request is never replaced.
  if (u.update_check_rx || u.startup_update_rx) return State::busy;
  return update_available(u.last_update_info) ? State::update_available : State::idle;
}

void click_update_button(QuillmarApp& app) {
  using State = settings_window::UpdateButtonState;
  UpdateCheckArea& u = app.update_check;
  const State state = update_button_state(app);
  if (state == State::busy || !app.backend) return;
  if (state == State::update_available) {
    if (auto opened = backend::open_url_external(browser_update_url(u.last_update_info)); !opened) {
      dlc::write_stderr(fmt::format("[Quillmar][gui] 打开链接失败：{}", opened.error()));
    }
    return;
  }
  // The previous notice is cleared so that it does not stand beside the new check as if it were
  // its result.
  u.update_status.reset();
  u.update_check_rx = app.backend->spawn_get_update_info(app.backend->core().repaint);
}

std::string download_page_url() { return QUILLMAR_DOWNLOAD_PAGE_URL; }

std::string browser_update_url(const std::optional<UpdateInfo>& info) {
  if (info) {
    const std::string_view url = text::trim_unicode_white_space(info->url);
    // Only secure addresses from the service are opened; a plain http one could be
    // rewritten on the way to a page that is not ours.
    if (url.starts_with("https://") && !has_unsafe_character(url)) return std::string(url);
  }
  return download_page_url();
}

std::optional<fs::path> app_update_prompt_history_path() {
  auto data = platform::user_data_dir();
  if (!data) return std::nullopt;
  return *data / "quillmar" / "app_update_prompts.json";
}

std::string prompt_version_key(std::string_view version) {
  // " V1.4.0 " becomes "v1.4.0"; a leading v is kept, so "1.4.0" is a different key.
  return text::ascii_lowercase(text::trim_unicode_white_space(version));
}

std::vector<std::string> read_prompt_history(const std::optional<fs::path>& path) {
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  // Parsing without exceptions turns malformed JSON into a discarded value, which fails the array
  // test and gives an empty list.
  const nlohmann::json value = nlohmann::json::parse(in, nullptr, false);
  if (!value.is_array()) return {};
  std::vector<std::string> versions;
  for (const auto& item : value) {
    // One entry that is not a string rejects the whole file, including the entries already read.
    if (!item.is_string()) return {};
    std::string key = prompt_version_key(item.get<std::string>());
    if (!key.empty() && versions.size() < kPromptHistoryLimit) versions.push_back(std::move(key));
  }
  return versions;
}

Result<void> write_prompt_history(const std::optional<fs::path>& path, const std::vector<std::string>& versions) {
  if (!path) return err(i18n::translate("无法解析更新提示配置目录"));
  std::error_code made;
  fs::create_directories(path->parent_path(), made);
  if (made) return err(made.message());
  // The temporary file sits in the target's own folder so that the rename stays within one file
  // system, and the process id keeps two running instances from sharing it.
  const fs::path temp = path->string() + ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return err(system_error_text(errno));
    out << nlohmann::json(versions).dump(2) << '\n';
    // Flushing pushes buffered data out, so that a write error such as a full disk shows in the
    // test below, before the old history is replaced.
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      return err(system_error_text(errno));
    }
  }
  std::error_code renamed;
  fs::rename(temp, *path, renamed);
  if (renamed) {
    // The clean-up has its own error code, so the reason for the failed rename is still there to
    // return.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return err(renamed.message());
  }
  return {};
}

std::string update_prompt_message(const UpdateInfo& info) {
  std::string message = i18n::tf("Quillmar {} 已发布。将打开浏览器下载最新安装包。", {info.latest_version});
  if (const std::string announcement = text::trimmed(info.announcement); !announcement.empty()) {
    message += "\n\n" + i18n::translate("公告") + "\n" + announcement;
  }
  const std::string notes = text::trimmed(info.notes);
  // Without notes the version heading, date and title are left out too, even when they are filled
  // in.
  if (notes.empty()) return message;
  const std::string latest = text::trimmed(info.latest_version);
  // The heading for version 1.4 published "May 3" reads "新版本 1.4 · May 3"; a blank version falls
  // back to a general heading.
  std::string first = latest.empty() ? i18n::translate("发现新版本") : i18n::tf("新版本 {}", {latest});
  if (const std::string published = text::trimmed(info.published_at); !published.empty()) first += " · " + published;
  std::string lines = first;
  if (const std::string title = text::trimmed(info.title); !title.empty()) lines += "\n" + title;
  lines += "\n" + notes;
  return message + "\n\n" + i18n::translate("版本说明") + "\n" + lines;
}

}  // namespace quillmar::app
