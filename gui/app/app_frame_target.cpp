#include "gui/app/app_frame_target.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

#include "core/db/app_db.h"
#include "gui/app/action_notices.h"
#include "gui/app/ai_voice_window.h"
#include "gui/app/app_exit.h"
#include "gui/app/artwork_crop.h"
#include "gui/app/confirmations.h"
#include "gui/app/database_actions.h"
#include "gui/app/file_dialog.h"
#include "gui/app/frame.h"
#include "gui/app/saved_tabs.h"
#include "gui/app/import_flow.h"
#include "gui/app/list_pages.h"
#include "gui/app/settings_folder_watch.h"
#include "gui/app/startup.h"
#include "gui/app/theme_font.h"
#include "gui/i18n/i18n.h"
#include "gui/models/list_road.h"

namespace quillmar::app {
namespace {

// The state over the library of `context`, with the window's in-app file dialog.
std::unique_ptr<QuillmarApp> build_app(const StartupContext& context) {
  auto app = new_quillmar_app(context);
  app->artwork_crop.texture_hooks = context.toolkit.cover_textures;
  app->file_dialog = std::make_shared<FileDialogHost>();
  register_file_dialog(app->file_dialog, context.repaint);
  return app;
}

class QuillmarFrameTarget final : public FrameTarget {
 public:
  explicit QuillmarFrameTarget(std::unique_ptr<QuillmarApp> app, std::optional<StartupContext> context = std::nullopt)
      : app_(std::move(app)), context_(std::move(context)) {}
  void ui(FrameContext& frame) override {
#ifdef QUILLMAR_TEST_HOOKS
    pick_test_notice_choice(frame);
    run_ai_voice_test_scene(*app_, frame);
#endif
    run_frame(*app_, frame);
    if (auto request = std::exchange(app_->notices.reopen, std::nullopt)) reopen(*request, frame);
  }
  void while_hidden(FrameContext& frame) override {
    // No frame to wait for while nothing is drawn.
    start_search_directories_after_frame(*app_);
    run_hidden_steps(*app_, frame);
  }
  void frame_shown() override { start_search_directories_after_frame(*app_); }
  // The theme's root surface: the panels cover the window, so it shows only in gaps.
  ClearColour clear_color() const override {
    const theme::Color32 c = theme::unmultiply(app_->theme.theme.surface_root);
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f};
  }
  void on_exit() override {
    // Questions still open fail now, so no worker waits for a dialog that is gone.
    unregister_file_dialog();
    if (app_->file_dialog) app_->file_dialog->drop_all();
    run_exit(*app_);
  }

 private:
  // The window starts again on another library: the old state ends as at a close (its
  // backend first, so one library is open at a time), then start-up runs on the library
  // asked for. The window's fonts are already in.
  void reopen(const LibraryReopen& request, FrameContext& frame) {
    if (!context_) return;
    on_exit();
    app_.reset();
    StartupContext context = *context_;
    context.library_path = request.library;
    context.toolkit.install_fonts = {};
    app_ = build_app(context);
    frame.repaint.request_repaint();
  }

#ifdef QUILLMAR_TEST_HOOKS
  // Test builds only: QUILLMAR_TEST_NOTICE_CHOICE=<n> picks the n-th choice of the first
  // notice that offers choices, once, a few frames after it shows, so the smoke test sees
  // the window start again on the library picked.
  void pick_test_notice_choice(FrameContext& frame) {
    const char* which = std::getenv("QUILLMAR_TEST_NOTICE_CHOICE");
    if (which == nullptr || *which == '\0' || test_choice_picked_) return;
    const dialogs::ActionNotice* notice = shown_action_notice(*app_);
    if (notice == nullptr || notice->choices.empty()) return;
    if (++test_choice_frames_ < 3) {
      frame.repaint.request_repaint();
      return;
    }
    test_choice_picked_ = true;
    const auto index = static_cast<std::size_t>(std::atoi(which));
    if (index < notice->choices.size()) carry_out_notice_action(*app_, notice->choices[index].action, frame.now);
  }
  int test_choice_frames_ = 0;
  bool test_choice_picked_ = false;
#endif

  std::unique_ptr<QuillmarApp> app_;
  std::optional<StartupContext> context_;
};

#ifdef QUILLMAR_TEST_HOOKS
// Test builds only: QUILLMAR_TEST_DIALOG opens one of the library actions' dialogs at
// start, so the smoke test can see it.
void open_test_dialog(QuillmarApp& app, const backend::Repaint& repaint) {
  const char* which = std::getenv("QUILLMAR_TEST_DIALOG");
  if (which == nullptr || *which == '\0') return;
  const std::string name(which);
  if (name == "delete-database") {
    confirm_delete_database(app, "Field Recordings 2024");
  } else if (name == "prompt-error") {
    prompt_create_database(app);
    // The name the library refuses, confirmed: the prompt stays with the reason.
    app.text_prompt->text = "Foley/Doors";
    confirm_text_prompt(app);
  } else if (name == "recovery") {
    dialogs::DatabaseRecoveryDialog dialog;
    dialog.deleted_mode = true;
    const std::string folder = "/home/user/.local/share/quillmar/Deleted Databases/";
    dialog.entries = {{"Field Recordings 2024", folder + "Field Recordings 2024.db", 734003200, 1765000000000},
                      {"Ambience Library", folder + "Ambience Library.db", 52428800, 1763000000000},
                      {"Old Imports", folder + "Old Imports.db", 1023, std::nullopt}};
    dialog.selected = dialog.entries.front().path;
    app.modals.recovery_dialog = std::move(dialog);
  } else if (name == "delete-saved-tab") {
    // The first saved tab the library holds, asked about before its deletion.
    confirm_delete_saved_library_tab(app, 0);
  } else if (name == "folder-watch-prompt") {
    // Seven changes the watcher queued while the window was open.
    app.folder_watch.sync_prompt = 7;
  } else if (name == "sync-conflict") {
    app.db_sync.pending_conflict = dialogs::SyncNameConflict{"Library", backend::SyncDirection::push};
  } else if (name == "file-dialog") {
    // The question opens in the home's "Sounds" folder when there is one.
    const char* home = std::getenv("HOME");
    const std::filesystem::path sounds = std::filesystem::path(home != nullptr ? home : "") / "Sounds";
    if (home != nullptr && std::filesystem::is_directory(sounds)) {
      app.file_dialog = std::make_shared<FileDialogHost>(FileDialogOptions{.places = {}, .start_directory = sounds});
      register_file_dialog(app.file_dialog, repaint);
    }
    platform::FolderChooserRequest request;
    request.prompt = i18n::translate("选择要导入的音频");
    request.filter_name = i18n::translate("音频文件");
    request.file_extensions = {"wav", "flac", "mp3"};
    static Receiver<platform::FolderChoice> answer = platform::post_file_question(std::move(request));
  } else if (name == "message-lines") {
    // Both message lines as a search and a failed device switch leave them.
    app.search_notice = format_search_notice("rain", {}, 12);
    app.status_message = i18n::tf("切换输出设备失败: {}", {"USB Audio CODEC"});
  } else if (name == "import-folders") {
    // The import's folder question in the home's "Sounds" folder, two of its folders chosen.
    const char* home = std::getenv("HOME");
    const std::filesystem::path sounds = std::filesystem::path(home != nullptr ? home : "") / "Sounds";
    if (home == nullptr || !std::filesystem::is_directory(sounds)) return;
    app.file_dialog = std::make_shared<FileDialogHost>(FileDialogOptions{.places = {}, .start_directory = sounds});
    register_file_dialog(app.file_dialog, repaint);
    choose_folders_to_import(app);
    if (!app.file_dialog->open_next()) return;
    std::vector<std::string> folders;
    for (const auto& entry : app.file_dialog->state()->entries) {
      if (entry.is_directory && folders.size() < 2) folders.push_back(entry.name);
    }
    for (const auto& folder : folders) app.file_dialog->apply(dialogs::file_dialog_answer::ToggleChosen{folder});
  }
}
#endif

}  // namespace

std::unique_ptr<FrameTarget> build_app_frame_target(backend::Repaint repaint,
                                                    std::shared_ptr<const clock::SteadyClock> clock,
                                                    ToolkitHooks toolkit) {
  StartupContext context;
  context.toolkit = std::move(toolkit);
  context.repaint = std::move(repaint);
  context.clock = std::move(clock);
  context.toolkit.apply_theme = [](const theme::Theme& theme, theme::Color32 accent) {
    theme.apply_with_accent(nullptr, accent);
  };
  auto app = build_app(context);
#ifdef QUILLMAR_TEST_HOOKS
  open_test_dialog(*app, context.repaint);
  apply_folder_watch_test_preset(*app);
  open_test_artwork_crop(*app);
  // Test builds only: QUILLMAR_TEST_THEME_FONT chooses the interface font at start.
  if (const char* font = std::getenv("QUILLMAR_TEST_THEME_FONT"); font && *font) choose_theme_font(*app, font);
#endif
  return std::make_unique<QuillmarFrameTarget>(std::move(app), std::move(context));
}

std::unique_ptr<FrameTarget> wrap_app(std::unique_ptr<QuillmarApp> app) {
  return std::make_unique<QuillmarFrameTarget>(std::move(app));
}

UpgradeGate::Runner upgrade_runner() {
  return [](const Sender<db::DatabaseUpgradeProgressDto>& progress) -> Result<void> {
#ifdef QUILLMAR_TEST_HOOKS
    // Test builds only: holds the upgrade back so a test can see its overlay.
    if (const char* hold = std::getenv("QUILLMAR_TEST_UPGRADE_HOLD_MS"); hold && *hold) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(hold)));
    }
    // Test builds only: the upgrade stops for good after it has said (as the window shows)
    // QUILLMAR_TEST_UPGRADE_STOP_AT_PERCENT, so a test can kill the window there. Its records
    // pass through a channel of one place that nothing reads after that one: the next record
    // takes the place, and the upgrade waits at the one after it.
    if (const char* stop = std::getenv("QUILLMAR_TEST_UPGRADE_STOP_AT_PERCENT"); stop && *stop) {
      auto [relay, relayed] = make_channel<db::DatabaseUpgradeProgressDto>(1);
      const auto stop_at = static_cast<uint64_t>(std::atoll(stop));
      std::thread([relayed = std::move(relayed), progress, stop_at]() mutable {
        while (auto record = relayed.recv()) {
          const bool last = record->phase == db::UPGRADE_PHASE_MIGRATING && record->processed >= stop_at;
          (void)progress.send(std::move(*record));
          // Kept open and never read again: the upgrade waits for room until it is killed.
          if (last) static_cast<void>(new Receiver<db::DatabaseUpgradeProgressDto>(std::move(relayed)));
          if (last) return;
        }
      }).detach();
      return db::AppDb::upgrade_default_database_with_progress(relay);
    }
#endif
    return db::AppDb::upgrade_default_database_with_progress(progress);
  };
}

}  // namespace quillmar::app
