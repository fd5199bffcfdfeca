// The window's update check over the real backend against the fake account service: one
// check per run at start-up, the about page's button in each state with its notices, a
// newer version announced once across runs, the prompt history's rules, and the address
// the accept button and the update button open (through a logging fake opener).
#include "gui/app/update_check.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "core/account/update_info.h"
#include "core/base/text.h"
#include "gui/app/confirmations.h"
#include "gui/app/frame_steps.h"
#include "gui/i18n/i18n.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/support/fake_update_route.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
using State = settings_window::UpdateButtonState;
using quillmar::testing::FakeUpdateRoute;
using quillmar::testing::kUpdateInfoPath;

// Sets both flags, since an announcement needs `enabled` and `has_update` together. Notes,
// announcement and address stay at their defaults, so the dialog's message is the release line
// alone.
backend::UpdateInfo update_to(std::string latest) {
  backend::UpdateInfo info;
  info.enabled = true;
  info.has_update = true;
  info.current_version = "6.1.9";
  info.latest_version = std::move(latest);
  return info;
}

class UpdateCheckAppTest : public testing::LibraryAppTest {
 protected:
  int asset_count() const override { return 5; }

  // The notices and dialog texts are compared word for word in Chinese, so the language is pinned
  // to "zh". It outlives the test, which is why the former one is kept for TearDown to put back.
  void SetUp() override {
    testing::LibraryAppTest::SetUp();
    install_logging_opener();
    language_ = i18n::current_language();
    i18n::set_language("zh");
  }
  void TearDown() override {
    testing::LibraryAppTest::TearDown();
    i18n::set_language(language_);
  }

  // A new run of the window, its backend asking the fake service.
  QuillmarApp& start_run() {
    // Resetting first destroys the old window before the new one is constructed; assigning the new
    // one directly would let the two runs overlap for a moment.
    app_.reset();
    app_ = std::make_unique<QuillmarApp>();
    backend::BackendOptions options = backend_options();
    auth_commands::AccountSettings service = auth_commands::update_check_settings();
    // Replaces just the address and the CA file; the other settings stay as
    // update_check_settings() gives them.
    service.server_url = fake_.base_url();
    service.ca_file = fake_.ca_file();
    options.update_service = service;
    auto built = backend::Backend::create(std::move(options));
    // EXPECT instead of ASSERT, because a function that returns a reference cannot use the bare
    // return of ASSERT. On a failure the window comes back without this backend and the caller's
    // own assertions fail.
    EXPECT_TRUE(built) << built.error();
    if (built) app_->backend = std::move(*built);
    return *app_;
  }

  // Runs just the online part of a frame and draws nothing, on the fixture's repaint handle and
  // clock.
  void online_frame() {
    FrameContext context{*repaint_, clock_->now()};
    run_online_ticks(*app_, context);
  }
  // The condition itself runs the frames, since the tests count on ticks to move the check along.
  // At least one frame runs before the state is read, so a start-up check gets its chance to
  // begin.
  bool frames_until_settled() {
    return quillmar::testing::wait_until([&] {
      online_frame();
      return update_button_state(*app_) != State::busy;
    });
  }

  fs::path history_file() { return *app_update_prompt_history_path(); }

  quillmar::testing::FakeAccountService fake_;
  // Built from `fake_`, so it must stay declared after it: members are constructed in declaration
  // order and destroyed in reverse.
  FakeUpdateRoute route_{fake_};
  std::string language_;
};

TEST_F(UpdateCheckAppTest, ANewerVersionIsAnnouncedOnceAcrossRunsAndAcceptOpensItsPage) {
  // The padding and the capital V are deliberate. The release line shows the version as sent, with
  // its spaces, the notes heading shows it trimmed as "V6.2.0", and the history stores "v6.2.0",
  // trimmed and in lower case.
  route_.answer_data(FakeUpdateRoute::update_data(" V6.2.0 ", "https://example.com/quillmar-6.2"));
  start_run();
  ASSERT_TRUE(frames_until_settled());
  // Further frames after the answer would add requests to the route's log if a run could check
  // more than once.
  for (int i = 0; i < 5; ++i) online_frame();
  EXPECT_EQ(route_.seen().size(), 1u) << "one check per run";
  ASSERT_TRUE(app().modals.confirmation);
  const dialogs::ConfirmationDialog& dialog = *app().modals.confirmation;
  EXPECT_EQ(dialog.title, "应用更新");
  EXPECT_EQ(dialog.confirm_label, "立即更新");
  EXPECT_EQ(dialog.message,
            "Quillmar  V6.2.0  已发布。将打开浏览器下载最新安装包。\n\n版本说明\n新版本 V6.2.0 · 2026-03-01\nSpring release\nFaster search.");
  EXPECT_EQ(quillmar::testing::read_file(history_file()), "[\n  \"v6.2.0\"\n]\n");
  EXPECT_EQ(update_button_state(app()), State::update_available);

  confirm_pending_action(app());
  EXPECT_FALSE(app().modals.confirmation);
  // The opener's log is waited for, as the address may be written after the confirming call has
  // returned.
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), "https://example.com/quillmar-6.2\n");

  // The next run checks again and finds the version already announced.
  start_run();
  ASSERT_TRUE(frames_until_settled());
  // One more frame gives an announcement another chance to appear before its absence is asserted.
  online_frame();
  EXPECT_EQ(route_.seen().size(), 2u);
  EXPECT_FALSE(app().modals.confirmation);
  // The history silences the dialog but not the button, which still offers the update in the later
  // run.
  EXPECT_EQ(update_button_state(app()), State::update_available);
}

TEST_F(UpdateCheckAppTest, TheButtonWaitsForTheStartUpCheckThenChecksAndSaysWhatItFound) {
  // Holding the answer back keeps the check in flight, so the busy state can be tested without
  // racing the service.
  fake_.hold(kUpdateInfoPath);
  start_run();
  online_frame();
  ASSERT_TRUE(fake_.wait_until_held(kUpdateInfoPath));
  EXPECT_EQ(update_button_state(app()), State::busy);
  click_update_button(app());
  EXPECT_FALSE(app().update_check.update_check_rx) << "a click while busy does nothing";
  fake_.release(kUpdateInfoPath);
  ASSERT_TRUE(frames_until_settled());
  EXPECT_EQ(update_button_state(app()), State::idle);
  EXPECT_FALSE(app().update_check.update_status) << "the start-up check says nothing";

  // The service's failure is said in the interface language.
  i18n::set_language("en");
  // The notice is put together from a prefix and the error's own text; both parts must come out in
  // the interface language.
  route_.answer(500, R"({"success":false})");
  click_update_button(app());
  ASSERT_TRUE(frames_until_settled());
  EXPECT_EQ(app().update_check.update_status, "Update check failed: The update check failed: HTTP 500");
  i18n::set_language("zh");

  struct Case {
    int status;
    std::string body;
    std::string notice;
    State after;
  };
  // The cases run in order on one window. The one that ends in update_available has to stay last,
  // since from then on a click opens the page and checks nothing. The first shows that
  // `has_update` with `enabled` false counts as up to date, even with 9.0 on offer.
  const Case cases[] = {
      {200, R"({"success":true,"data":{"enabled":false,"has_update":true,"latest_version":"9.0"}})",
       "已是最新版本（当前 6.1.9）", State::idle},
      {500, R"({"success":false})", "检查更新失败：更新检查失败：HTTP 500", State::idle},
      {200, R"({"success":true,"data":{"enabled":true,"has_update":true,"latest_version":"6.3","url":"http://x.example/"}})",
       "发现新版本 6.3，请在浏览器下载。", State::update_available},
  };
  for (const auto& c : cases) {
    route_.answer(c.status, c.body);
    // A planted notice shows that the click itself clears the old text, before an answer arrives.
    app().update_check.update_status = "old notice";
    click_update_button(app());
    EXPECT_FALSE(app().update_check.update_status) << "a new check clears the notice";
    EXPECT_EQ(update_button_state(app()), State::busy);
    ASSERT_TRUE(frames_until_settled());
    EXPECT_EQ(app().update_check.update_status, c.notice) << c.body;
    EXPECT_EQ(update_button_state(app()), c.after) << c.body;
  }
  // With an update known the button opens the page instead of checking.
  app().modals.confirmation.reset();
  // Counted before the click and compared at the end: opening the page must send no further
  // request.
  const std::size_t checks = route_.seen().size();
  click_update_button(app());
  EXPECT_FALSE(app().update_check.update_check_rx);
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), download_page_url() + "\n") << "the answer's plain http address is not used";
  EXPECT_EQ(route_.seen().size(), checks);
}

// ---- The announcement and its history, without a backend ----

class UpdatePromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    language_ = i18n::current_language();
    i18n::set_language("zh");
  }
  void TearDown() override { i18n::set_language(language_); }
  fs::path history() { return *app_update_prompt_history_path(); }
  // Puts an answer where a finished check would leave it and runs one tick, which decides whether
  // it is announced.
  void answer(backend::UpdateInfo info) {
    app_.update_check.last_update_info = std::move(info);
    tick_update_check(app_);
  }

  // Declared before `app_`, so the temporary home is in place when the window is constructed and
  // is removed after it is gone. The history path lies under this home.
  quillmar::testing::ScopedHome home_;
  QuillmarApp app_;
  std::string language_;
};

TEST_F(UpdatePromptTest, TheHistoryIsReadTolerantly) {
  EXPECT_EQ(history(), home_.home() / ".local/share/quillmar/app_update_prompts.json");
  std::string many = "[";
  // Builds ["0","1",...,"24"], with a comma before each entry but the first: 25 versions, five
  // over the limit.
  for (int i = 0; i < 25; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  many += "]";
  struct Case {
    std::string content;
    std::vector<std::string> versions;
  };
  // Empty text, an object and a list holding a number each read as no history; the number 2
  // discards the valid "1.0" beside it too. In a valid list entries are trimmed and lower-cased,
  // blank ones are dropped, and the first twenty are kept.
  const Case cases[] = {
      {"", {}},
      {"{\"a\":1}", {}},
      {"[\"1.0\", 2]", {}},
      {"[\" V7.0 \", \"  \", \"6.2\"]", {"v7.0", "6.2"}},
      {many, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17",
              "18", "19"}},
  };
  for (const auto& c : cases) {
    quillmar::testing::write_file(history(), c.content);
    EXPECT_EQ(read_prompt_history(history()), c.versions) << c.content;
  }
  EXPECT_TRUE(read_prompt_history(home_.home() / "missing.json").empty());
}

TEST_F(UpdatePromptTest, EachAnnouncementMovesItsVersionToTheFrontOfAtMostTwenty) {
  std::vector<std::string> twenty;
  // Newest first, from 6.20 down to 6.1, so the history is exactly full. Adding 6.21 makes 21
  // entries and pushes the last one out.
  for (int i = 20; i >= 1; --i) twenty.push_back("6." + std::to_string(i));
  ASSERT_TRUE(write_prompt_history(history(), twenty));
  answer(update_to("6.21"));
  ASSERT_TRUE(app_.modals.confirmation);
  auto stored = read_prompt_history(history());
  ASSERT_EQ(stored.size(), 20u);
  EXPECT_EQ(stored.front(), "6.21");
  EXPECT_EQ(stored.back(), "6.2") << "the oldest, 6.1, is forgotten";

  // Announced versions are not announced again, however the answer writes them.
  app_.modals.confirmation.reset();
  answer(update_to(" 6.21 "));
  EXPECT_FALSE(app_.modals.confirmation);
  // 6.20 now stands second, so the lookup has to search the list and not just compare its front.
  answer(update_to("6.20"));
  EXPECT_FALSE(app_.modals.confirmation);
  EXPECT_EQ(read_prompt_history(history()).size(), 20u);
  // The write must leave no temporary neighbour, whose name would carry the process id.
  EXPECT_FALSE(fs::exists(history().string() + ".tmp-" + std::to_string(::getpid())));
}

TEST_F(UpdatePromptTest, ADueAnnouncementWaitsForTheOpenDialogAndNeedsBothFlags) {
  app_.modals.notice = dialogs::NoticeDialog{"t", "m", "ok"};
  // While the notice is open the announcement is held as pending, not dropped; the tick after the
  // notice closes shows it without a new answer.
  answer(update_to("7.0"));
  EXPECT_FALSE(app_.modals.confirmation);
  EXPECT_TRUE(app_.update_check.pending_update_prompt);
  app_.modals.notice.reset();
  tick_update_check(app_);
  ASSERT_TRUE(app_.modals.confirmation);
  EXPECT_EQ(app_.modals.confirmation->message, "Quillmar 7.0 已发布。将打开浏览器下载最新安装包。");

  app_.modals.confirmation.reset();
  // 8.0 has not been announced before, so the cleared flag alone must hold it back. Nothing may be
  // left pending either, or a later tick would show it.
  backend::UpdateInfo off = update_to("8.0");
  off.enabled = false;
  answer(off);
  EXPECT_FALSE(app_.modals.confirmation);
  EXPECT_FALSE(app_.update_check.pending_update_prompt);
}

TEST_F(UpdatePromptTest, AHistoryThatCannotBeWrittenStillAnnouncesOnce) {
  // A plain file in the folder's place makes the write fail whatever the user's permissions are.
  quillmar::testing::write_file(home_.home() / ".local/share/quillmar", "a file where the folder goes");
  answer(update_to("7.0"));
  EXPECT_TRUE(app_.modals.confirmation);
  app_.modals.confirmation.reset();
  // The history on disk could not take 7.0, so the silence here has to come from the window's own
  // memory of it.
  answer(update_to("7.0"));
  EXPECT_FALSE(app_.modals.confirmation) << "the run remembers it";
  EXPECT_FALSE(write_prompt_history(std::nullopt, {"1"}));
}

TEST(UpdatePromptMessage, AnnouncementAndNotesFollowTheReleaseLine) {
  const std::string language = i18n::current_language();
  i18n::set_language("zh");
  // An empty version leaves a double space in the release line and turns the notes heading into
  // the general "发现新版本". The announcement is trimmed and comes before the notes.
  backend::UpdateInfo info = update_to("");
  info.announcement = "  停机维护  ";
  info.notes = "修复";
  EXPECT_EQ(update_prompt_message(info),
            "Quillmar  已发布。将打开浏览器下载最新安装包。\n\n公告\n停机维护\n\n版本说明\n发现新版本\n修复");
  i18n::set_language("en");
  EXPECT_TRUE(update_prompt_message(update_to("7.0")).starts_with("Quillmar 7.0 has been released."));
  i18n::set_language(language);
}

TEST(BrowserUpdateUrl, OnlyCleanHttpsAddressesFromTheServiceAreOpened) {
  struct Case {
    std::string url;
    bool used;
  };
  const Case cases[] = {
      {"https://example.com/dl", true},     {"  https://example.com/dl\n", true},
      {"http://example.com/dl", false},     {"ftp://example.com/dl", false},
      {"https://example.com/a b", false},   {"https://example.com/\u00a0x", false},
      {"https://example.com/\u3000x", false}, {"HTTPS://example.com", false},
      {"https://example.com/\x7f", false},  {"", false},
  };
  for (const auto& c : cases) {
    backend::UpdateInfo info;
    info.url = c.url;
    // A rejected address falls back to the download page, so a usable address comes back in either
    // case.
    EXPECT_EQ(browser_update_url(info), c.used ? std::string(text::trim_unicode_white_space(c.url)) : download_page_url())
        << c.url;
  }
  EXPECT_EQ(browser_update_url(std::nullopt), download_page_url());
  EXPECT_TRUE(download_page_url().starts_with("https://"));
}

}  // namespace
}  // namespace quillmar::app
