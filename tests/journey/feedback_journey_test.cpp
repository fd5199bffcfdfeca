// The feedback page and the theme sharing as a user meets them, against the fake account
// service in this process: signed out the page says to sign in first; with a stored session
// the window's session check signs in, the notifications arrive as cards and are marked
// read once the page is open; on the theme page the current theme is saved as a custom one,
// a screenshot is picked in the file dialog and the share goes out with its notice:
// journey-feedback-*.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/account/auth_session.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/fake_forum_routes.h"
#include "tests/support/test_env.h"

namespace quillmar::testing::journey {
namespace {

constexpr const char* kListenerEmail = "listener@example.com";
constexpr const char* kListenerPassword = "quiet rain 7";

std::vector<std::pair<std::string, std::string>> service_env(const FakeAccountService& service) {
  return {{"QUILLMAR_TEST_ACCOUNT_SERVER_URL", service.base_url()},
          {"QUILLMAR_TEST_ACCOUNT_CA_FILE", service.ca_file()}};
}

// Signs in through the core with the window's home, so the window finds a remembered
// session at its start and its session check confirms it.
void sign_in_for_the_window(const FakeAccountService& service, const fs::path& home) {
  ScopedEnv env;
  env.set("HOME", home.string());
  env.set("XDG_DATA_HOME", (home / ".local/share").string());
  env.set("XDG_CONFIG_HOME", (home / ".config").string());
  env.set("XDG_STATE_HOME", (home / ".local/state").string());
  env.set("XDG_CACHE_HOME", (home / ".cache").string());
  auth_commands::AccountSettings settings;
  settings.server_url = service.base_url();
  settings.ca_file = service.ca_file();
  auth_commands::LoginRequest request;
  request.email = kListenerEmail;
  request.password = auth_commands::SecretText(kListenerPassword);
  request.remember_me = true;
  request.auto_login = true;
  auto signed_in = auth_commands::auth_login(settings, std::move(request));
  ASSERT_TRUE(signed_in) << signed_in.error();
}

void open_feedback_page(Journey& journey) {
  journey.wait_for(kSettingsButton);
  journey.click(kSettingsButton);
  journey.wait_for_text("Restore defaults");
  journey.click(Target("Feedback").in_window("Settings - Quillmar"));
  journey.wait_until("the support contact's image", [](const FrameDump& f) {
    return std::any_of(f.images.begin(), f.images.end(),
                       [](const DrawnImage& i) { return i.name.starts_with("bytes://feedback-wechat-qr"); });
  });
}

TEST(FeedbackJourney, SignedOutThePageAsksToSignInFirst) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  FakeAccountService service;
  FakeForumRoutes forum(service);
  Journey journey({.name = "feedback-signed-out", .library_assets = 20, .env = service_env(service)});
  journey.start();
  open_feedback_page(journey);
  const FrameDump& page = journey.wait_for_text("Sign in before sending feedback");
  EXPECT_NE(page.text("Community notifications"), nullptr) << page.all_text();
  EXPECT_NE(page.text("E-mail us"), nullptr);
  journey.screenshot("1-signed-out");
  EXPECT_EQ(forum.list_count(), 0) << "nothing is fetched while signed out";
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

Target in_settings(const char* label) { return Target(label).in_window("Settings - Quillmar"); }

void share_the_current_theme(Journey& journey) {
  journey.click(in_settings("Theme"));
  journey.wait_for(in_settings("Save as theme"));
  journey.click(in_settings("Save as theme"));
  const Target save = Target("Save").in_window("Save as theme");
  journey.wait_for(save);
  journey.click(save);
  journey.wait_for_text_gone("Theme name");
  // The section is the page's last: scrolled into view.
  journey.wheel(in_settings("Default artwork"), -20);
  journey.wait_for_text("Share with the community");
  const FrameDump& section = journey.wait_for_text("Required: what this theme suits.");
  const DrawnText* hint = section.text("Required: what this theme suits.");
  ASSERT_NE(hint, nullptr);
  journey.click(ImVec2(hint->bounds.min.x + 40, hint->bounds.max.y + 24));
  journey.type("A calm dark theme for late-night edits");
  journey.click(in_settings("Choose a theme screenshot"));
  journey.wait_for(Target("night.png").in_window("file-dialog"));
  journey.click(Target("night.png").in_window("file-dialog"));
  journey.click(Target("Open").in_window("file-dialog"));
  // The dialog lists the file too: the section's line counts once the dialog is gone.
  journey.wait_for_text_gone("Open");
  journey.wait_for_text("night.png");
  journey.click(in_settings("Publish theme"));
}

TEST(FeedbackJourney, SignedInTheNotificationsShowAndACustomThemeIsShared) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  FakeAccountService service;
  service.add_account(kListenerEmail, kListenerPassword);
  FakeForumRoutes forum(service);
  forum.set_vote_and_status_notifications();
  const auto prepare = [&](const fs::path& home) {
    sign_in_for_the_window(service, home);
    std::ofstream(home / "night.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "pixels";
  };
  Journey journey({.name = "feedback", .library_assets = 20, .prepare = prepare, .env = service_env(service)});
  journey.start();
  open_feedback_page(journey);
  const FrameDump& cards = journey.wait_until("the notification cards", [](const FrameDump& f) {
    return f.text_containing("Someone voted for your post") != nullptr && f.text("2025-03-01 08:05") != nullptr;
  });
  EXPECT_NE(cards.text_containing("is planned"), nullptr) << cards.all_text();
  EXPECT_EQ(cards.text("Sign in before sending feedback"), nullptr);
  journey.wait_until("the notifications marked read", [&](const FrameDump&) { return forum.mark_read_count() == 1; });
  journey.screenshot("2-signed-in-notifications");

  share_the_current_theme(journey);
  journey.wait_until("the share's post and uploads", [&](const FrameDump&) {
    const auto posts = forum.posts();
    return posts.size() == 1 && posts[0].attachments.size() == 2;
  });
  // The notice line is the page's last: scrolled into view.
  journey.wheel(in_settings("Theme file"), -10);
  journey.wait_for_text("Theme shared; see it in the web community. Number 12");
  journey.screenshot("3-theme-shared");
  const auto posts = forum.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].category, "theme");
  ASSERT_EQ(posts[0].attachments.size(), 2u);
  EXPECT_EQ(posts[0].attachments[0].kind, "theme");
  EXPECT_EQ(posts[0].attachments[1].filename, "night.png");
  EXPECT_EQ(forum.mark_read_count(), 1) << "marked read once";
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
