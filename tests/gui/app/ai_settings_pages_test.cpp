// The AI settings pages over the real backend and core, against a loopback HTTPS server that
// serves the manifest and the packs: the cards' buttons while nothing, a download and
// another job run; one download, plan or install at a time; pause, resume and cancel (the
// partial file gone); a pack dropped on the custom-install card, and one whose digest
// differs refused; the messages by origin and feature; the maintenance poll (delete, move,
// clear) behind the confirmations, a clear leaving a linked model folder alone; the VoxCPM
// CPU profile stored; the translation page's settings and batch size.
#include "gui/app/ai_settings_pages.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/base/hash.h"
#include "core/model_packs/manifest.h"
#include "gui/app/confirmations.h"
#include "gui/app/model_downloads.h"
#include "tests/gui/app/event_app_support.h"
#include "tests/support/https_loopback.h"
#include "tests/support/targz_writer.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
namespace as = ai_settings;
using as::AiCommand;
using as::AiCommandKind;
using as::CardAction;
using quillmar::testing::TarEntry;

// The version goes into both manifest.json and app/worker.py, so packs made for two versions
// differ in their bytes and therefore in their SHA-256. The tests use this to get a well-formed
// pack that is still not the published one.
std::vector<TarEntry> engine_pack(const std::string& version) {
  return {{"manifest.json", TarEntry::Type::file, "{\"version\":\"" + version + "\"}"},
          {"app/worker.py", TarEntry::Type::file, version},
          {"runtime/bin/python3", TarEntry::Type::file, "#!/bin/sh\n"}};
}

// Tests act on the app from their own thread while server_ answers on other threads. A test
// publishes packs, sends commands through click() or carry(), then calls settle() so that the
// results of the background jobs reach app_->ai_settings before they are checked.
class AiSettingsPagesTest : public testing::EventAppTest {
 protected:
  void SetUp() override {
    // The manifest is dumped at each request, so a pack published after the app was built is still
    // found by the next plan or download. The lock is needed because this handler does not run on
    // the test's thread.
    server_.on_get("/manifests/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(manifest_.dump(), "application/json");
    });
    backend::BackendOptions options = default_options();
    backend::ModelPackSeams seams;
    // Host and CA file both come from the loopback server, so the model jobs fetch from it over
    // HTTPS and can verify its certificate.
    seams.jobs.server = model_download::ModelServer{server_.host(), server_.ca_file()};
    options.model_packs = std::move(seams);
    build_app(std::move(options));
  }

  // Serves `bytes` as the feature's pack and lists it (with a wrong digest when asked).
  void publish(const std::string& feature, const std::string& bytes, bool wrong_digest = false) {
    // Held while the bytes and their manifest entry change, so a handler that takes the same mutex
    // cannot read one without the other.
    std::lock_guard lock(mutex_);
    packs_[feature] = bytes;
    // For example, publish("sensevoice", ...) with 1 MiB of bytes lists version "sensevoice-1", a
    // URL ending in /sensevoice.tar.gz and size 1048576.
    manifest_["models"][feature] = {
        {"version", feature + "-1"},
        {model_download::PLATFORM_KEY_LINUX_X64,
         {{"url", server_.url("/" + feature + ".tar.gz")},
          {"size", bytes.size()},
          {"sha256", wrong_digest ? std::string(64, '0') : hash::sha256_hex(bytes)}}}};
    // The feature name is captured by value because the handler is called long after publish() has
    // returned. The bytes are looked up at request time.
    server_.on_get("/" + feature + ".tar.gz", [this, feature](const httplib::Request&, httplib::Response& res) {
      // The bytes are copied out under the lock and the copy is captured by the content provider.
      // The mutex is thus free while a slow pack streams, and the manifest can still be served.
      const std::string body = [&] {
        std::lock_guard inner(mutex_);
        return packs_.at(feature);
      }();
      res.status = 200;
      // A slow pack streams in 4 KiB pieces 10 ms apart, so a test sees it mid-download.
      res.set_content_provider(body.size(), "application/gzip",
                               [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // Returning false makes httplib end the transfer, so a slow
                                 // stream stops at its next piece once TearDown() sets the flag.
                                 if (stop_) return false;
                                 if (slow_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                 // The last piece is whatever is left: a body of 10000 bytes goes
                                 // out as 4096, 4096 and 1808. Without the min the write would run
                                 // past the end of the string.
                                 const std::size_t n = std::min<std::size_t>(4096, body.size() - offset);
                                 sink.write(body.data() + offset, n);
                                 return true;
                               });
    });
  }
  // Packs are written to one scratch path under the test's home and read back. Callers keep the
  // returned bytes, since the next call uses the same path again.
  std::string pack_bytes(const std::vector<TarEntry>& entries) {
    const fs::path file = home_.home() / "pack.tar.gz";
    quillmar::testing::write_tar_gz(file, entries);
    return quillmar::testing::read_file(file);
  }
  // The flag is set before the base class tears down, so that a stream still in progress gives up
  // early instead of sending the rest of its pieces.
  void TearDown() override {
    stop_ = true;
    EventAppTest::TearDown();
  }

  void carry(AiCommand command) { carry_out_ai_command(*app_, command); }
  // The command goes straight to carry_out_ai_command, whether or not the card's button is
  // enabled. Tests can therefore also check that an action is refused behind a disabled button.
  void click(const std::string& card, CardAction action) {
    carry({.kind = AiCommandKind::card_button, .card_id = card, .action = action});
  }
  // The result refers into `page`, so the page must outlive its use; a temporary page is fine
  // within one full expression. An unknown id records a failure and falls back to the first card,
  // which needs at least one card on the page.
  const as::ModelCardView& voice_card(const as::AiVoicePageData& page, std::string_view id) {
    for (const auto& card : page.cards) {
      if (card.id == id) return card;
    }
    ADD_FAILURE() << "no card " << id;
    return page.cards.front();
  }
  // Enabled state is folded into the text, as in "刷新 (off)", so one vector comparison checks the
  // order, the wording and the state of the buttons together.
  static std::vector<std::string> labels(const as::ModelCardView& card) {
    std::vector<std::string> out;
    for (const auto& b : card.buttons) out.push_back(b.label + (b.enabled ? "" : " (off)"));
    return out;
  }
  // Polls the download, the plan and the maintenance task until none runs.
  bool settle() {
    // Job results change the settings state only when they are polled, so the polls run inside the
    // wait. The receivers are looked at after the polls, which means the final messages are
    // already set when this returns true. It returns false if the jobs do not end in time, so
    // callers assert on it.
    return quillmar::testing::wait_until([&] {
      (void)app_->backend->poll_updates();
      poll_model_download(*app_);
      poll_ai_settings_maintenance(*app_);
      return !app_->ai_settings.model_download_rx && !app_->ai_settings.model_plan_rx &&
             !app_->ai_settings.ai_maintenance_rx;
    });
  }
  fs::path engine() const { return home_.home() / ".local/share/quillmar/AIEngine"; }
  // Only the window state is set, which is what take_dropped_model_pack looks at when it decides
  // whether the card's page is shown.
  void settings_window_open_on(settings_window::SettingsTab tab) {
    app_->toolbar.settings_window_open = true;
    app_->settings_window.window.tab = tab;
  }

  quillmar::testing::ScopedHome home_;
  quillmar::testing::LoopbackHttpsServer server_;
  // Guards manifest_ and packs_, which the test's thread writes and the server's handlers read.
  std::mutex mutex_;
  nlohmann::json manifest_ = {{"models", nlohmann::json::object()}};
  std::map<std::string, std::string> packs_;
  // Read for each piece sent, so it may be switched while a pack is streaming; atomic because the
  // reader is a server thread.
  std::atomic<bool> slow_ = false;
  std::atomic<bool> stop_ = false;
};

// The 1 MiB body goes out as 256 pieces of 4096 bytes, at least 2.56 seconds in all, which leaves
// time to pause, resume and cancel. The bytes are no real archive; the download is cancelled, so
// they need not unpack.
TEST_F(AiSettingsPagesTest, ADownloadBlocksEveryOtherCardAndPausesResumesAndCancels) {
  publish("sensevoice", std::string(1024 * 1024, 'p'));
  slow_ = true;
  as::AiVoicePageData page = ai_voice_page_data(*app_);
  EXPECT_EQ(labels(voice_card(page, "sensevoice")),
            (std::vector<std::string>{"下载模型", "浏览器下载", "自定义安装", "自定义模型位置 (off)", "刷新",
                                      "删除模型 (off)"}));
  EXPECT_TRUE(page.clear_enabled);

  click("sensevoice", CardAction::download);
  EXPECT_EQ(app_->ai_settings.ai_voice_page_status, "正在准备下载模型...");
  // Waits for the download phase and for the first bytes, because an earlier pause or cancel would
  // hit the preparation instead of a running transfer.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    (void)app_->backend->poll_updates();
    const auto p = model_download_progress_view(*app_, "sensevoice");
    return p && p->phase == "download" && p->downloaded > 0;
  }));
  page = ai_voice_page_data(*app_);
  EXPECT_EQ(labels(voice_card(page, "sensevoice")), (std::vector<std::string>{"暂停", "取消"}));
  EXPECT_EQ(labels(voice_card(page, "voxcpm")),
            (std::vector<std::string>{"下载模型 (off)", "浏览器下载 (off)", "自定义安装 (off)",
                                      "自定义模型位置 (off)", "刷新 (off)", "删除模型 (off)"}));
  EXPECT_FALSE(page.clear_enabled);
  ASSERT_TRUE(voice_card(page, "sensevoice").progress);

  // A second start, from any card or the translation page, is refused.
  click("voxcpm", CardAction::download);
  // The calls do not pass through a button, so the refusal has to come from the start itself. The
  // feature still being "sensevoice" afterwards shows that the running job's state was not
  // overwritten.
  start_model_download_with_origin(*app_, "translate", as::Origin::translation, true, false);
  EXPECT_EQ(app_->ai_settings.model_download_feature, "sensevoice");
  EXPECT_FALSE(app_->ai_settings.model_plan_rx);

  click("sensevoice", CardAction::pause_resume);
  EXPECT_EQ(app_->ai_settings.ai_voice_page_status, "下载已暂停。");
  EXPECT_EQ(labels(voice_card(ai_voice_page_data(*app_), "sensevoice"))[0], "继续");
  // Pause and cancel of another feature reach nothing and say nothing.
  app_->ai_settings.ai_voice_page_status.reset();
  // The voice page's message was cleared just before, so any new one would show. Both pages are
  // checked because "translate" would report on the translation page.
  toggle_model_download_pause(*app_, "voxcpm");
  cancel_model_download(*app_, "translate");
  EXPECT_FALSE(app_->ai_settings.ai_voice_page_status);
  EXPECT_FALSE(app_->ai_settings.translate_page_status);
  // One action serves both directions. The answer "下载已继续。" also proves that the toggle for
  // "voxcpm" left the pause alone; had it flipped it, this click would have paused again.
  click("sensevoice", CardAction::pause_resume);
  EXPECT_EQ(app_->ai_settings.ai_voice_page_status, "下载已继续。");

  // Cancelling only asks the job to stop. The job then ends with an error, which the poll shows
  // behind the usual "下载失败：" prefix, so the final message appears only after settle().
  click("sensevoice", CardAction::cancel);
  EXPECT_EQ(app_->ai_settings.ai_voice_page_status, "正在取消下载…");
  ASSERT_TRUE(settle());
  EXPECT_EQ(app_->ai_settings.ai_voice_page_status, "下载失败：下载已取消。");
  EXPECT_FALSE(app_->ai_settings.model_download_feature);
  EXPECT_FALSE(model_download_progress_view(*app_, "sensevoice"));
  // The iterator throws if the folder does not exist, so the check also relies on the download
  // having created it. Only direct entries are looked at.
  for (const auto& entry : fs::directory_iterator(engine())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
  }
  // Idle again: the cards' buttons are back.
  EXPECT_TRUE(voice_card(ai_voice_page_data(*app_), "voxcpm").buttons[0].enabled);
}

TEST_F(AiSettingsPagesTest, ACustomInstallTakesTheDroppedPackAndRefusesOneThatDiffers) {
  // The same bytes are published here and dropped at the end, so that their size and digest match
  // the manifest.
  const std::string good = pack_bytes(engine_pack("t1"));
  publish("translate", good);
  settings_window_open_on(settings_window::SettingsTab::AiTranslation);
  click("translate", CardAction::custom_install);
  EXPECT_EQ(app_->ai_settings.translate_page_status, "请把下载完成的安装包拖到这里");
  ASSERT_TRUE(manual_card_for(*app_, "translate"));
  EXPECT_TRUE(manual_card_for(*app_, "translate")->accepts_drops) << "a custom install takes drops while preparing";
  ASSERT_TRUE(settle());
  ASSERT_TRUE(app_->ai_settings.manual_plan);
  // The first message has no file name because the plan had not arrived; once it is there, the
  // name is appended.
  EXPECT_EQ(app_->ai_settings.translate_page_status,
            "请把下载完成的安装包拖到这里：" + app_->ai_settings.manual_plan->file_name);
  const as::AiTranslationPageData page = translation_page_data(*app_);
  ASSERT_TRUE(page.card.manual);
  EXPECT_TRUE(page.card.manual->awaiting);
  EXPECT_EQ(page.card.manual->plan->version, "translate-1");

  // Dropped folders are not packs.
  FrameContext ctx = context();
  // The home folder exists, so it is refused for being a folder and not for being missing. The
  // card still takes the drop and keeps waiting, which is why the next drop needs no new click.
  ctx.dropped_files = {home_.home().string()};
  EXPECT_TRUE(take_dropped_model_pack(*app_, ctx));
  EXPECT_EQ(app_->ai_settings.translate_page_status, "请拖入有效的安装包文件。");
  EXPECT_TRUE(ctx.dropped_files.empty()) << "the import never sees a drop the card took";

  // A pack that is not the manifest's is refused by the install.
  const fs::path wrong = home_.home() / "Downloads/translate.tar.gz";
  // The file carries the same name as the published pack, so its content is all that differs.
  quillmar::testing::write_file(wrong, pack_bytes(engine_pack("other")));
  ctx.dropped_files = {wrong.string()};
  // Taking the drop only starts the install. The mismatch is found by the job and reported after
  // settle().
  ASSERT_TRUE(take_dropped_model_pack(*app_, ctx));
  EXPECT_EQ(app_->ai_settings.translate_page_status, "正在安装：translate.tar.gz");
  EXPECT_TRUE(manual_card_for(*app_, "translate")->installing);
  ASSERT_TRUE(settle());
  ASSERT_TRUE(app_->ai_settings.translate_page_status);
  EXPECT_TRUE(app_->ai_settings.translate_page_status->starts_with("下载失败：")) << *app_->ai_settings.translate_page_status;
  // A failed install leaves the manual mode, so the second attempt below has to click again and
  // wait for a new plan.
  EXPECT_FALSE(app_->ai_settings.manual_install_mode);
  EXPECT_TRUE(fs::exists(wrong)) << "the user's file is theirs";

  // Again with the right pack: installed.
  click("translate", CardAction::custom_install);
  ASSERT_TRUE(settle());
  quillmar::testing::write_file(wrong, good);
  ctx.dropped_files = {wrong.string()};
  ASSERT_TRUE(take_dropped_model_pack(*app_, ctx));
  ASSERT_TRUE(settle());
  EXPECT_EQ(app_->ai_settings.translate_page_status, "模型安装完成。");
  EXPECT_TRUE(fs::exists(engine() / "translate/manifest.json"));
  EXPECT_FALSE(app_->ai_settings.ai_voice_page_status) << "the translation page's messages stay on it";
}

TEST_F(AiSettingsPagesTest, CancellingAManualInstallReturnsToIdleAndTheDropGoesToTheImportAgain) {
  publish("translate", pack_bytes(engine_pack("t1")));
  settings_window_open_on(settings_window::SettingsTab::AiTranslation);
  click("translate", CardAction::custom_install);
  ASSERT_TRUE(settle());
  // The plan has arrived and no job is running, so this cancel takes effect at once and needs no
  // settle().
  carry({.kind = AiCommandKind::manual_cancel, .card_id = "translate"});
  EXPECT_EQ(app_->ai_settings.translate_page_status, "已取消手动安装。");
  EXPECT_FALSE(model_download_busy(*app_));
  EXPECT_FALSE(manual_card_for(*app_, "translate"));
  FrameContext ctx = context();
  ctx.dropped_files = {"/tmp/x.wav"};
  // The translation page is still open, so the drop is declined because the manual mode has ended.
  // The list must stay untouched for the import to receive the file.
  EXPECT_FALSE(take_dropped_model_pack(*app_, ctx));
  EXPECT_EQ(ctx.dropped_files.size(), 1u);
}

TEST_F(AiSettingsPagesTest, AFailedPlanEndsTheManualModeAtOnce) {
  // Nothing is published: the manifest lacks the feature.
  click("translate", CardAction::custom_install);
  ASSERT_TRUE(settle());
  ASSERT_TRUE(app_->ai_settings.translate_page_status);
  EXPECT_TRUE(app_->ai_settings.translate_page_status->starts_with("自定义安装准备失败："))
      << *app_->ai_settings.translate_page_status;
  EXPECT_FALSE(app_->ai_settings.manual_install_mode);
  EXPECT_FALSE(translation_page_data(*app_).card.manual);
}

TEST_F(AiSettingsPagesTest, TheMoveAsksFirstAndTheMaintenancePollRefreshesAndSaysSo) {
  // The click only stores a pending confirmation, which is inspected and never confirmed. The real
  // move below is started directly with its target path.
  click("voxcpm", CardAction::custom_location);
  ASSERT_TRUE(app_->modals.confirmation);
  EXPECT_EQ(app_->modals.confirmation->title, "自定义模型位置");
  EXPECT_EQ(app_->modals.confirmation->confirm_label, "继续迁移");
  EXPECT_FALSE(app_->modals.confirmation->destructive);
  EXPECT_EQ(app_->modals.confirmation->action,
            dialogs::ConfirmationAction(dialogs::confirmation_action::MoveAiModelFolder{"voxcpm"}));

  // The speech-recognition model moved to the chosen place: a link stays in its folder.
  const fs::path model = engine() / "sensevoice/models/sensevoice-small";
  for (const char* name : {"config.yaml", "configuration.json", "model.pt", "tokens.json",
                           "chn_jpn_yue_eng_ko_spectok.bpe.model", "am.mvn"}) {
    quillmar::testing::write_file(model / name, name);
  }
  const fs::path target = home_.home() / "elsewhere";
  fs::create_directories(target);
  start_ai_model_move(*app_, "sensevoice", target.string());
  // The key joins the action and the feature; the poll uses it to choose which status to refresh.
  EXPECT_EQ(app_->ai_settings.ai_maintenance_key, "migrate:sensevoice");
  EXPECT_EQ(app_->ai_settings.ai_voice_page_status, "正在迁移模型…");
  EXPECT_TRUE(ai_settings_blocked(*app_));
  // Set by hand so that the check after settle() proves that the poll cleared it; otherwise it
  // could pass on a flag that was never set.
  app_->ai_settings.ai_voice_page_refreshed = true;
  ASSERT_TRUE(settle());
  EXPECT_EQ(app_->ai_settings.ai_voice_page_status, "模型已迁移到自定义位置。");
  EXPECT_FALSE(app_->ai_settings.ai_voice_page_refreshed) << "the page reads every status again";
  EXPECT_TRUE(fs::is_symlink(model));
  EXPECT_EQ(app_->ai_settings.sensevoice_status.status_line, "已就绪") << "refreshed by the key";

  // Clearing the AI data removes the link as a link: the folder it points to stays.
  app_->modals.confirmation.reset();
  carry({.kind = AiCommandKind::clear_ai_data});
  ASSERT_TRUE(app_->modals.confirmation);
  EXPECT_EQ(app_->modals.confirmation->title, "清除本机 AI 数据");
  EXPECT_TRUE(app_->modals.confirmation->destructive);
  confirm_pending_action(*app_);
  EXPECT_EQ(app_->ai_settings.ai_maintenance_key, "all");
  ASSERT_TRUE(settle());
  EXPECT_EQ(app_->ai_settings.ai_voice_page_status, "本机 AI 数据已清除。");
  // symlink_status does not follow the link, so this shows that the link itself is gone. Calling
  // exists(model) would have asked about the folder behind it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(model)));
  EXPECT_TRUE(fs::exists(target)) << "the model kept elsewhere survives";
  // The folder was created by the test, so its existence alone proves little. Finding a regular
  // file at any depth shows that the moved model was kept, wherever the move placed it under the
  // target.
  bool target_has_files = false;
  for (const auto& e : fs::recursive_directory_iterator(target)) target_has_files |= e.is_regular_file();
  EXPECT_TRUE(target_has_files);
}

TEST_F(AiSettingsPagesTest, DeletingModelsGoesThroughTheConfirmationAndTheMessageFindsItsPage) {
  // A single file is enough to make the model folder exist. The check afterwards covers only
  // translate/model, while for VoxCPM the whole feature folder has to be gone.
  quillmar::testing::write_file(engine() / "translate/model/weights.bin", "w");
  click("translate", CardAction::delete_model);
  ASSERT_TRUE(app_->modals.confirmation);
  EXPECT_EQ(app_->modals.confirmation->title, "删除 AI 翻译模型");
  confirm_pending_action(*app_);
  EXPECT_EQ(app_->ai_settings.translate_page_status, "正在删除 AI 翻译模型…");
  ASSERT_TRUE(settle());
  EXPECT_EQ(app_->ai_settings.translate_page_status, "AI 翻译模型已删除。");
  EXPECT_FALSE(fs::exists(engine() / "translate/model"));

  quillmar::testing::write_file(engine() / "voxcpm/manifest.json", "{}");
  click("voxcpm", CardAction::delete_model);
  ASSERT_TRUE(app_->modals.confirmation);
  EXPECT_EQ(app_->modals.confirmation->message, "确定删除本机的 VoxCPM 服务和模型吗？外部关联的原始模型目录不会被删除。");
  confirm_pending_action(*app_);
  // A second task waits for the first: nothing starts.
  clear_ai_data_now(*app_);
  // Nothing has been polled since the first task started, so it still holds the slot even if its
  // worker is done. A clear that had started would have changed the key to "all".
  EXPECT_EQ(app_->ai_settings.ai_maintenance_key, "voxcpm");
  ASSERT_TRUE(settle());
  EXPECT_EQ(app_->ai_settings.ai_voice_page_status, "AI 语音模型已删除。");
  EXPECT_FALSE(fs::exists(engine() / "voxcpm"));
}

TEST_F(AiSettingsPagesTest, TheCpuProfileIsStoredUnderAppSettings) {
  // Cleared first, so that a mark left from setting up the app is not taken for one made by the
  // command.
  app_->ui_state.dirty_ui_keys.clear();
  carry({.kind = AiCommandKind::set_cpu_performance, .value = "balanced"});
  EXPECT_TRUE(app_->ui_state.dirty_ui_keys.empty()) << "the same value changes nothing";
  carry({.kind = AiCommandKind::set_cpu_performance, .value = "high_performance"});
  EXPECT_EQ(app_->settings.settings.ai_voice_cpu_performance, "high_performance");
  EXPECT_EQ(app_->ui_state.dirty_ui_keys.count("app-settings"), 1u);
  EXPECT_EQ(app_->ai_settings.ai_voice_page_status, "CPU 性能档位已更新，下次生成时生效。");
  EXPECT_EQ(ai_voice_page_data(*app_).cpu_performance, "high_performance");
}

TEST_F(AiSettingsPagesTest, TheTranslationPageReadsOnceValidatesAndSaves) {
  translation_page_first_visit(*app_);
  EXPECT_TRUE(app_->ai_settings.translate_settings_loaded);
  EXPECT_EQ(app_->ai_settings.translate_source_display, "English");
  EXPECT_EQ(app_->ai_settings.translate_target_display, "中文");
  EXPECT_EQ(app_->ai_settings.translate_batch_text, "50");

  // Choosing one side of the language pair sets the other: English as the target moves the source
  // from English to 中文.
  carry({.kind = AiCommandKind::set_target_language, .value = "English"});
  EXPECT_EQ(app_->ai_settings.translate_source_display, "中文");
  // 0 and 201 lie just outside the range; the others are a negative number, a fraction and an
  // empty text. The message is cleared for each value so that the previous refusal cannot satisfy
  // the check.
  for (const char* bad : {"0", "201", "-5", "1.5", ""}) {
    app_->ai_settings.translate_page_status.reset();
    carry({.kind = AiCommandKind::edit_batch_size, .value = bad});
    carry({.kind = AiCommandKind::apply_translation_settings});
    EXPECT_EQ(app_->ai_settings.translate_page_status, "批次大小必须是 1 到 200 之间的整数。") << bad;
  }
  // Covers the upper bound and the trimming of spaces together: " 200 " is accepted and the field
  // is rewritten as "200". Editing only changes the text; validation and saving happen on apply.
  carry({.kind = AiCommandKind::edit_batch_size, .value = " 200 "});
  carry({.kind = AiCommandKind::apply_translation_settings});
  EXPECT_EQ(app_->ai_settings.translate_page_status, "翻译设置已保存。");
  EXPECT_EQ(app_->ai_settings.translate_batch_text, "200");
  EXPECT_EQ(app_->workflow.source_lang, "zh");
  EXPECT_EQ(app_->workflow.target_lang, "en");
  EXPECT_TRUE(app_->workflow.language_pair_loaded);

  // Read again after "刷新": the stored values come back.
  click("translate", CardAction::refresh);
  EXPECT_EQ(app_->ai_settings.translate_page_status, "已刷新状态");
  // The refresh makes this visit read the settings again, so the values compared are the stored
  // ones and not leftovers of the edit.
  translation_page_first_visit(*app_);
  EXPECT_EQ(app_->ai_settings.translate_source_display, "中文");
  EXPECT_EQ(app_->ai_settings.translate_batch_text, "200");

  carry({.kind = AiCommandKind::open_translation_results});
  EXPECT_TRUE(app_->workflow.open);
  EXPECT_TRUE(app_->workflow.translation_mode);
}

// A browser download's card takes no drop while its link is being opened, then takes the
// pack once the plan is there; a custom install takes one from the start.
TEST_F(AiSettingsPagesTest, TheBrowserDownloadsDropZoneOpensWithThePlan) {
  // The state of a browser download is set by hand, so no browser is opened and the test decides
  // when the plan arrives.
  AiSettingsArea& ai = app_->ai_settings;
  ai.model_download_feature = "translate";
  ai.model_download_origin = "translation";
  ai.manual_install_mode = true;
  ai.manual_browser_mode = true;
  // The test keeps the sending end, so the plan stays pending until deliver() is called, and the
  // preparing state can be examined without a race.
  auto [tx, rx] = backend::answer_once<Result<model_download::ManualDownloadPlan>>();
  ai.model_plan_rx = std::move(rx);
  const auto preparing = manual_card_for(*app_, "translate");
  ASSERT_TRUE(preparing);
  EXPECT_TRUE(preparing->preparing);
  EXPECT_FALSE(preparing->accepts_drops);
  EXPECT_EQ(as::manual_card_drop_text(*preparing), "正在打开浏览器下载链接...");
  EXPECT_EQ(as::manual_card_state_text(*preparing), "正在打开浏览器");
  EXPECT_FALSE(manual_card_for(*app_, "voxcpm")) << "only the card of its feature";

  backend::deliver(tx, Result<model_download::ManualDownloadPlan>(
                           model_download::ManualDownloadPlan{"translate", "https://example.invalid/t.tar.gz",
                                                              "t.tar.gz", "t-1", "/x/AIEngine/translate"}));
  // The delivered plan sits in the receiver until this poll moves the card from preparing to
  // awaiting.
  poll_model_download(*app_);
  EXPECT_EQ(ai.translate_page_status, "浏览器已打开下载链接，请把安装包拖到这里：t.tar.gz");
  const auto awaiting = manual_card_for(*app_, "translate");
  ASSERT_TRUE(awaiting);
  EXPECT_TRUE(awaiting->awaiting);
  EXPECT_TRUE(awaiting->accepts_drops);
  EXPECT_EQ(as::manual_card_state_text(*awaiting), "等待拖入安装包");

  // The drop is taken only while the card's page is shown.
  FrameContext ctx = context();
  const fs::path pack = home_.home() / "Downloads/t.tar.gz";
  quillmar::testing::write_file(pack, "not the manifest's pack");
  ctx.dropped_files = {pack.string()};
  // The settings window has not been opened yet, and next it is open on the wrong tab. Both
  // refusals must leave the file in ctx, because the third call takes the same drop.
  EXPECT_FALSE(take_dropped_model_pack(*app_, ctx));
  settings_window_open_on(settings_window::SettingsTab::AiVoice);
  EXPECT_FALSE(take_dropped_model_pack(*app_, ctx));
  settings_window_open_on(settings_window::SettingsTab::AiTranslation);
  EXPECT_TRUE(take_dropped_model_pack(*app_, ctx));
  EXPECT_EQ(ai.translate_page_status, "正在安装：t.tar.gz");
  ASSERT_TRUE(settle());
  ASSERT_TRUE(ai.translate_page_status);
  EXPECT_TRUE(ai.translate_page_status->starts_with("下载失败：")) << *ai.translate_page_status;
}

// A plan or download whose worker went away without an answer ends as its error, so the
// next one can start.
TEST_F(AiSettingsPagesTest, AVanishedWorkerIsTheJobsError) {
  AiSettingsArea& ai = app_->ai_settings;
  ai.model_download_feature = "sensevoice";
  ai.model_download_origin = "voice";
  {
    // `tx` is destroyed at the end of this block without sending anything, while the receiver
    // lives on in the settings state. The poll then finds a receiver that can never be answered,
    // as after a lost worker.
    auto [tx, rx] = backend::answer_once<Result<void>>();
    ai.model_download_rx = std::move(rx);
  }
  poll_model_download(*app_);
  EXPECT_EQ(ai.ai_voice_page_status, "下载失败：模型下载后台任务意外中断，请重试。");
  EXPECT_FALSE(model_download_busy(*app_));
  ai.model_download_feature = "translate";
  ai.model_download_origin = "translation";
  ai.manual_install_mode = true;
  {
    auto [tx, rx] = backend::answer_once<Result<model_download::ManualDownloadPlan>>();
    ai.model_plan_rx = std::move(rx);
  }
  poll_model_download(*app_);
  EXPECT_EQ(ai.translate_page_status, "自定义安装准备失败：自定义安装准备后台任务意外中断，请重试。");
  // The manual mode must end with the lost plan; otherwise the card would go on waiting for a pack
  // that has no plan.
  EXPECT_FALSE(ai.manual_install_mode);
  {
    auto [tx, rx] = backend::answer_once<Result<void>>();
    ai.ai_maintenance_rx = std::move(rx);
  }
  // The key decides where the message goes: "translate" sends it to the translation page.
  ai.ai_maintenance_key = "translate";
  poll_ai_settings_maintenance(*app_);
  EXPECT_EQ(ai.translate_page_status, "操作失败：AI 数据维护后台任务意外中断");
}

// The first visit reads every status once; VoxCPM in its managed folder without the shared
// speech-recognition model starts that model's download, once.
TEST_F(AiSettingsPagesTest, TheFirstVisitFetchesTheMissingSpeechRecognitionModelForVoxcpm) {
  // These two paths are enough for VoxCPM to count as installed in the managed folder, while no
  // sensevoice folder exists.
  quillmar::testing::write_file(engine() / "voxcpm/runtime/bin/python3", "#!/bin/sh\n");
  fs::create_directories(engine() / "voxcpm/models/checkpoints");
  publish("sensevoice", std::string(1024 * 1024, 'p'));
  slow_ = true;
  ai_voice_page_first_visit(*app_);
  EXPECT_TRUE(app_->ai_settings.ai_voice_page_refreshed);
  EXPECT_TRUE(app_->ai_settings.voxcpm_status.installed);
  EXPECT_EQ(app_->ai_settings.model_download_feature, "sensevoice");
  EXPECT_EQ(app_->ai_settings.ai_voice_page_status, "检测到共享 SenseVoiceSmall 缺失，正在自动下载语音识别依赖...");
  app_->ai_settings.ai_voice_page_status.reset();
  // The message was cleared beforehand, so a second automatic start would be visible here.
  ai_voice_page_first_visit(*app_);
  EXPECT_FALSE(app_->ai_settings.ai_voice_page_status) << "once per visit's flag";
  // The published bytes are no real archive, so the download is cancelled instead of being left to
  // finish.
  cancel_model_download(*app_, "sensevoice");
  ASSERT_TRUE(settle());

  // A VoxCPM kept outside the managed folder is not completed automatically.
  app_->ai_settings.ai_voice_page_refreshed = false;
  // The speech-recognition model is still missing after the cancel and the flag is down again, so
  // the absent managed VoxCPM folder is what keeps the download from starting.
  fs::remove_all(engine() / "voxcpm");
  ai_voice_page_first_visit(*app_);
  EXPECT_FALSE(app_->ai_settings.model_download_feature);
}

}  // namespace
}  // namespace quillmar::app
