/*
 * Runs the single job slot behind the AI settings cards: a start fills either a plan receiver or a
 * download receiver in app.ai_settings, and the frame's poll takes the answer, clears the receiver
 * and writes a message. A manual plan does not end the job; it stays in the slot until a pack is
 * dropped, which turns it into an install answered through the same receiver as an automatic
 * download. The feature and origin kept beside the receivers choose the card and the page that
 * gets the message, so they have to be read before the slot is cleared.
 */
#include "gui/app/model_downloads.h"

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "core/base/utf8.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/app/ai_settings_pages.h"
#include "gui/backend/backend_passthrough.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {

namespace {

namespace as = ai_settings;
namespace ca = dialogs::confirmation_action;
using as::MessageTarget;

// 16 ms between frames moves an easing bar at about 60 steps a second.
constexpr std::chrono::milliseconds kBarRepaint{16};

MessageTarget origin_target(const std::optional<std::string>& origin) {
  return as::target_for_origin(origin ? std::optional<std::string_view>(*origin) : std::nullopt);
}

// Leaves the feature, the origin and both receivers alone: a caller may still need them, as when a
// manual install is cancelled while its pack is being installed.
void end_manual_mode(AiSettingsArea& ai) {
  ai.manual_install_mode = false;
  ai.manual_browser_mode = false;
  ai.manual_plan.reset();
}

// The plan's answer: the plan waits for its pack, or the manual mode ends with the reason.
void take_plan_answer(QuillmarApp& app, Result<model_download::ManualDownloadPlan> answer) {
  AiSettingsArea& ai = app.ai_settings;
  // Mode and target are read up front, because the failure path below clears both before it builds
  // its message.
  const bool browser = ai.manual_browser_mode;
  const MessageTarget target = origin_target(ai.model_download_origin);
  if (app.backend && ai.model_download_feature) {
    app.backend->model_packs().clear_model_download_control(*ai.model_download_feature);
  }
  if (answer) {
    // Copied before the move on the next line empties the answer; the message still needs the
    // name.
    const std::string file_name = answer->file_name;
    ai.manual_plan = std::move(*answer);
    ai.manual_install_mode = true;
    show_ai_message(app, target,
                    i18n::tf(browser ? "浏览器已打开下载链接，请把安装包拖到这里：{}" : "请把下载完成的安装包拖到这里：{}",
                             {file_name}));
    // Feature and origin stay set here. The dropped pack is matched to its card by the feature,
    // and the waiting plan keeps model_download_busy true although no receiver is left.
    return;
  }
  end_manual_mode(ai);
  ai.model_download_feature.reset();
  ai.model_download_origin.reset();
  show_ai_message(app, target,
                  i18n::tf(browser ? "浏览器下载准备失败：{}" : "自定义安装准备失败：{}",
                           {i18n::translate_filled(answer.error())}));
}

void poll_plan(QuillmarApp& app) {
  AiSettingsArea& ai = app.ai_settings;
  if (!ai.model_plan_rx) return;
  auto received = ai.model_plan_rx->try_recv();
  // Empty means the worker is still busy, so the next frame asks again. Another receive error
  // means that it went away without answering, which becomes an error answer below, so the job
  // ends instead of waiting forever.
  if (!received && received.error() == RecvError::Empty) return;
  // Dropped before the answer is handled, so an answer is taken once and the card no longer counts
  // as preparing.
  ai.model_plan_rx.reset();
  Result<model_download::ManualDownloadPlan> answer =
      received ? std::move(*received)
               : err(i18n::translate(ai.manual_browser_mode ? "浏览器下载准备后台任务意外中断，请重试。"
                                                            : "自定义安装准备后台任务意外中断，请重试。"));
  take_plan_answer(app, std::move(answer));
  if (app.backend) app.backend->core().repaint->request_repaint();
}

// What a finished download refreshes, by its origin and feature.
void refresh_after_download(QuillmarApp& app, bool translation, std::string_view feature) {
  // The translation page's origin wins over the feature and refreshes that page alone. Otherwise
  // "voxcpm", "voxcpm_mps" and "sensevoice" are refreshed as a group whichever of them finished,
  // "indextts2" refreshes itself, and another name refreshes nothing.
  if (translation) {
    refresh_translate_status(app);
    return;
  }
  if (feature == "voxcpm" || feature == "voxcpm_mps" || feature == "sensevoice") {
    refresh_voice_status(app, "voxcpm");
    refresh_voice_status(app, "voxcpm_mps");
    refresh_sensevoice_status(app);
  } else if (feature == "indextts2") {
    refresh_voice_status(app, "indextts2");
  }
}

// Closes the job for success and failure alike. Feature and origin are moved out into locals
// first, so the slot is already empty while the cleanup, the refresh and the message still use
// them.
void take_download_answer(QuillmarApp& app, const Result<void>& answer) {
  AiSettingsArea& ai = app.ai_settings;
  const std::string feature = std::exchange(ai.model_download_feature, std::nullopt).value_or(std::string());
  const std::optional<std::string> origin = std::exchange(ai.model_download_origin, std::nullopt);
  end_manual_mode(ai);
  // Forgets the eased position; otherwise a second download of the same feature would start its
  // bar where this one stopped.
  ai.bar_fractions.erase(feature);
  if (app.backend) {
    app.backend->model_packs().clear_model_download_control(feature);
    app.backend->model_packs().clear_model_download_progress(feature);
  }
  const MessageTarget target = origin_target(origin);
  refresh_after_download(app, target == MessageTarget::translation_page, feature);
  show_ai_message(app, target,
                  answer ? i18n::translate("模型安装完成。")
                         : i18n::tf("下载失败：{}", {i18n::translate_filled(answer.error())}));
  if (feature == "voxcpm" && answer) maybe_start_voxcpm_mps_addon_download(app);
}

void poll_download(QuillmarApp& app) {
  AiSettingsArea& ai = app.ai_settings;
  if (!ai.model_download_rx) return;
  auto received = ai.model_download_rx->try_recv();
  if (!received && received.error() == RecvError::Empty) return;
  ai.model_download_rx.reset();
  // A receiver closed without an answer is reported as a failed download, so it goes through the
  // same cleanup as an ordinary error.
  const Result<void> answer =
      received ? std::move(*received) : Result<void>(err(i18n::translate("模型下载后台任务意外中断，请重试。")));
  take_download_answer(app, answer);
}

// With the error code overload a missing or unreadable path simply gives false instead of
// throwing. A symbolic link counts when it leads to a regular file.
bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

}  // namespace

// A waiting plan counts as busy even though nothing runs: after the plan's answer both receivers
// are empty, yet a new start is refused until the pack's install has ended or the manual install
// is cancelled.
bool model_download_busy(const QuillmarApp& app) {
  const AiSettingsArea& ai = app.ai_settings;
  return ai.model_download_rx.has_value() || ai.model_plan_rx.has_value() || ai.manual_plan.has_value();
}

void show_ai_message(QuillmarApp& app, MessageTarget target, std::string text) {
  switch (target) {
    case MessageTarget::voice_page: app.ai_settings.ai_voice_page_status = std::move(text); return;
    case MessageTarget::translation_page: app.ai_settings.translate_page_status = std::move(text); return;
    case MessageTarget::status_message: app.status_message = std::move(text); return;
  }
}

void start_model_download_with_origin(QuillmarApp& app, std::string_view target, as::Origin origin, bool manual,
                                      bool browser) {
  AiSettingsArea& ai = app.ai_settings;
  // Both refusals return before a field is touched, so a second click or an unknown target cannot
  // disturb the job in the slot, and neither writes a message.
  if (model_download_busy(app)) return;
  const std::optional<std::string> feature = as::model_download_feature_for_target(target);
  if (!feature || !app.backend) return;
  ai.model_download_feature = *feature;
  ai.model_download_origin = std::string(as::origin_key(origin));
  ai.manual_install_mode = manual;
  // The browser flag counts only together with `manual`: an automatic download started with
  // `browser` true still stores false.
  ai.manual_browser_mode = manual && browser;
  ai.manual_plan.reset();
  ai.model_plan_rx.reset();
  ai.model_download_rx.reset();
  ai.bar_fractions.erase(*feature);
  backend::ModelPackService& packs = app.backend->model_packs();
  const backend::Repaint repaint = app.backend->core().repaint;
  const MessageTarget shown = as::target_for_origin(as::origin_key(origin));
  // Only one receiver is filled per start. The manual path waits for a plan first; its download
  // receiver is filled later, by the dropped pack.
  if (manual) {
    ai.model_plan_rx = packs.spawn_model_download_manual_plan(*feature, browser, repaint);
    show_ai_message(app, shown, i18n::translate(browser ? "正在打开浏览器下载链接..." : "请把下载完成的安装包拖到这里"));
    return;
  }
  ai.model_download_rx = packs.spawn_model_download(*feature, repaint);
  show_ai_message(app, shown, i18n::translate("正在准备下载模型..."));
}

void poll_model_download(QuillmarApp& app) {
  poll_plan(app);
  poll_download(app);
}

void toggle_model_download_pause(QuillmarApp& app, std::string_view feature) {
  if (!app.backend) return;
  backend::ModelPackService& packs = app.backend->model_packs();
  const MessageTarget target = as::target_for_feature(feature);
  // The service holds the paused state, so nothing is remembered here. The message appears only
  // when the service accepted the change.
  if (packs.model_download_is_paused(feature)) {
    if (packs.resume_model_download(feature)) show_ai_message(app, target, i18n::translate("下载已继续。"));
    return;
  }
  if (packs.pause_model_download(feature)) show_ai_message(app, target, i18n::translate("下载已暂停。"));
}

// Only asks the service to stop. Receiver, feature and origin stay until poll_download takes the
// job's answer, so a new start is still refused in the meantime.
void cancel_model_download(QuillmarApp& app, std::string_view feature) {
  if (!app.backend || !app.backend->model_packs().cancel_model_download(feature)) return;
  show_ai_message(app, as::target_for_feature(feature), i18n::translate("正在取消下载…"));
}

void request_custom_model_location(QuillmarApp& app, std::string_view model_id) {
  dialogs::ConfirmationDialog dialog;
  dialog.title = i18n::translate("自定义模型位置");
  dialog.message = i18n::translate("迁移到非系统盘会导致模型加载速度变慢，稳定性降低，请确定是否要迁移");
  dialog.confirm_label = i18n::translate("继续迁移");
  // The action carries its own copy of the id, because the dialog outlives this call and the
  // caller's view may not.
  dialog.action = ca::MoveAiModelFolder{std::string(model_id)};
  dialog.destructive = false;
  app.modals.confirmation = std::move(dialog);
}

void maybe_start_voxcpm_mps_addon_download(QuillmarApp& /*app*/) {
  // The add-on is an Apple-silicon engine; this platform never runs it, so it is never fetched.
}

std::optional<as::ManualCardView> manual_card_for(const QuillmarApp& app, std::string_view feature) {
  const AiSettingsArea& ai = app.ai_settings;
  // The slot holds one feature, so a card asked for another feature gets none of the three states
  // and is not shown.
  const bool mine = ai.manual_install_mode && ai.model_download_feature == feature;
  const bool preparing = mine && ai.model_plan_rx.has_value();
  const bool installing = mine && ai.model_download_rx.has_value();
  const bool awaiting = mine && ai.manual_plan && ai.manual_plan->feature == feature && !ai.model_download_rx;
  if (!preparing && !installing && !awaiting) return std::nullopt;
  as::ManualCardView card;
  card.preparing = preparing;
  card.installing = installing;
  card.awaiting = awaiting;
  card.browser_mode = ai.manual_browser_mode;
  // A drop is taken while a plan waits, or while one is still being prepared without the browser.
  // Preparing with the browser refuses drops until the plan is in, and a running install always
  // refuses them.
  card.accepts_drops = !installing && (awaiting || (preparing && !ai.manual_browser_mode));
  if (ai.manual_plan) card.plan = as::ManualPlanView{ai.manual_plan->file_name, ai.manual_plan->target_dir,
                                                     ai.manual_plan->version};
  return card;
}

void install_dropped_model_pack(QuillmarApp& app, std::string_view feature, as::Origin origin,
                                const std::vector<std::string>& paths) {
  AiSettingsArea& ai = app.ai_settings;
  const MessageTarget target = as::target_for_origin(as::origin_key(origin));
  const std::string* file = nullptr;
  // Folders and missing files are skipped, and later files are ignored: a folder, a.zip and b.zip
  // dropped together install a.zip.
  for (const std::string& p : paths) {
    if (is_regular_file(p)) {
      file = &p;
      break;
    }
  }
  if (file == nullptr) {
    show_ai_message(app, target, i18n::translate("请拖入有效的安装包文件。"));
    return;
  }
  if (!app.backend) {
    show_ai_message(app, target, i18n::translate("无后端"));
    return;
  }
  ai.model_download_rx =
      app.backend->model_packs().spawn_model_download_manual_install(std::string(feature), *file, app.backend->core().repaint);
  ai.manual_install_mode = true;
  ai.model_download_feature = std::string(feature);
  ai.model_download_origin = std::string(as::origin_key(origin));
  // A pack may be dropped while its plan is still being prepared. Dropping the receiver discards
  // that late answer, which would otherwise put the card back to waiting during the install.
  ai.model_plan_rx.reset();
  const std::string name = std::filesystem::path(*file).filename().string();
  // A file name that is not valid UTF-8 cannot be shown as text, so a general word stands in for
  // it.
  show_ai_message(app, target, i18n::tf("正在安装：{}", {utf8::is_valid(name) ? name : i18n::translate("安装包")}));
}

bool take_dropped_model_pack(QuillmarApp& app, FrameContext& frame) {
  if (frame.dropped_files.empty() || !app.toolbar.settings_window_open) return false;
  const settings_window::SettingsTab tab = app.settings_window.window.tab;
  const std::optional<std::string>& feature = app.ai_settings.model_download_feature;
  if (!feature) return false;
  const bool translation = *feature == "translate";
  // The card must be on the visible tab: "translate" belongs to the translation tab, other
  // features to the voice tab. Until these checks pass the drop list is left as it is for other
  // takers.
  const bool page_shown = translation ? tab == settings_window::SettingsTab::AiTranslation
                                      : tab == settings_window::SettingsTab::AiVoice;
  const std::optional<as::ManualCardView> card = manual_card_for(app, *feature);
  if (!page_shown || !card || !card->accepts_drops) return false;
  const std::vector<std::string> dropped = std::exchange(frame.dropped_files, {});
  // The feature is passed as a copy because the install assigns to the very field this reference
  // points at.
  install_dropped_model_pack(app, std::string(*feature), as::origin_for_feature(*feature), dropped);
  frame.repaint.request_repaint();
  return true;
}

void reopen_manual_download_link(QuillmarApp& app) {
  const auto& plan = app.ai_settings.manual_plan;
  if (!plan || !app.backend) return;
  // Only a secure web address goes to the desktop's opener.
  if (!backend::manual_plan_url_may_open(plan->url)) return;
  if (auto opened = backend::open_url_external(plan->url); !opened) {
    diagnostic_log_commands::write_stderr(fmt::format("[Quillmar][gui] 打开下载链接失败：{}", opened.error()));
  }
}

void cancel_manual_install(QuillmarApp& app) {
  AiSettingsArea& ai = app.ai_settings;
  const MessageTarget target = origin_target(ai.model_download_origin);
  end_manual_mode(ai);
  // Without its receiver a plan still being prepared can no longer bring the manual mode back.
  ai.model_plan_rx.reset();
  // An install already running goes on; its answer still arrives through the poll.
  if (!ai.model_download_rx) {
    ai.model_download_feature.reset();
    ai.model_download_origin.reset();
  }
  show_ai_message(app, target, i18n::translate("已取消手动安装。"));
}

std::optional<as::DownloadProgressView> model_download_progress_view(const QuillmarApp& app, std::string_view feature) {
  if (!app.backend) return std::nullopt;
  const std::optional<backend::ModelDownloadProgress> p = app.backend->model_packs().model_download_progress(feature);
  if (!p) return std::nullopt;
  // The values are matched by position, so their order must follow the fields of
  // DownloadProgressView.
  return as::DownloadProgressView{p->feature,          p->phase, p->message, p->downloaded, p->total,
                                  p->bytes_per_second, p->remaining_seconds};
}

void ease_model_download_bars(QuillmarApp& app, FrameContext& frame) {
  AiSettingsArea& ai = app.ai_settings;
  const double dt = ai.last_bar_frame ? std::chrono::duration<double>(frame.now - *ai.last_bar_frame).count() : 0.0;
  // Stored before the early returns, so idle frames count too. A download that begins after ten
  // quiet minutes is eased by one frame's time, not by 600 seconds.
  ai.last_bar_frame = frame.now;
  const std::optional<std::string>& feature = ai.model_download_feature;
  if (!feature) return;
  const std::optional<as::DownloadProgressView> progress = model_download_progress_view(app, *feature);
  if (!progress) return;
  const auto remembered = ai.bar_fractions.find(*feature);
  const as::EasedFraction eased = as::ease_download_fraction(
      remembered == ai.bar_fractions.end() ? 0.0 : remembered->second,
      as::target_fraction(progress->downloaded, progress->total), progress->phase, dt);
  ai.bar_fractions[*feature] = eased.shown;
  if (eased.repaint) frame.repaint.request_repaint_after(kBarRepaint);
}

}  // namespace quillmar::app
