// Signing in from the window, in English and Japanese, against the fake account service in
// this process: the account menu's "Sign In…" opens the form; a wrong password is refused in
// the form; the right one with auto sign-in closes it and the menu names the account; the
// next start checks the kept session and keeps it; "Sign Out" signs out; with the service
// stopped, a sign-in ends in the network failure in the form: journey-sign-in-*.png. Signed
// in from the form, the notifications are read, a feedback with a screenshot is posted and a
// theme shared: journey-sign-in-community-*.png. A new account is registered through the
// form and its password recovered and reset: journey-account-form-*.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <memory>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/fake_forum_routes.h"

namespace quillmar::testing::journey {
namespace {

constexpr const char* kEmail = "mo.li@example.com";
constexpr const char* kPassword = "Correct-Horse-9";
constexpr const char* kForm = "account-form-overlay";
const Target kAccountButton = Target::icon("user-circle").in_window("toolbar");

class SignInJourney : public ::testing::TestWithParam<Language> {
 protected:
  std::string t(std::string_view source) const { return in_language(GetParam().name, source); }

  // Clicks into the field under its label and types.
  void fill(Journey& journey, std::string_view label, std::string_view text) {
    const FrameDump& f = journey.wait_for(Target(t(label)).in_window(kForm));
    const DrawnText* shown = nullptr;
    for (const DrawnText& line : f.texts) {
      if (line.window.starts_with(kForm) && line.text == t(label)) shown = &line;
    }
    ASSERT_NE(shown, nullptr) << f.all_text();
    journey.click(ImVec2(shown->bounds.min.x + 60, shown->bounds.max.y + 20));
    journey.type(text);
  }

  void open_menu_entry(Journey& journey, std::string_view source) {
    journey.wait_for(kAccountButton);
    journey.click(kAccountButton);
    click_reading(journey, "", t(source));
  }

  void submit(Journey& journey) { click_reading(journey, kForm, t("登录")); }

  // The password typed into the open sign-in form and sent; once the form has closed the
  // account menu is opened and names the account (left open).
  void sign_in(Journey& journey, std::string_view email, std::string_view password) {
    fill(journey, "密码", password);
    submit(journey);
    journey.wait_for_text_gone(t("记住我"));
    journey.click(kAccountButton);
    journey.wait_for_text(email);
  }

  // "退出登录" in the open account menu; the service is asked, and the menu shows
  // "未登录" again. The sign-out's answer asks for no frame of its own: the menu is opened
  // again until a frame has taken it (each time it shows one account or the other).
  void sign_out(Journey& journey, const FakeAccountService& service) {
    click_reading(journey, "", t("退出登录"));
    journey.poll_until("the sign-out", [&] { return service.count("/api/logout") == 1; });
    bool signed_out = false;
    for (int attempt = 0; attempt < 10 && !signed_out; ++attempt) {
      journey.click(kAccountButton);
      const FrameDump& menu = journey.wait_until("the account menu", [&](const FrameDump& f) {
        return f.text(t("未登录")) != nullptr || item_reading(f, "", t("退出登录")) != nullptr;
      }, 10s);
      signed_out = menu.text(t("未登录")) != nullptr;
      if (!signed_out) journey.click(kAccountButton);
    }
    ASSERT_TRUE(signed_out) << journey.frame().all_text();
  }
};

TEST_P(SignInJourney, SignInKeepTheSessionSignOutAndTheServiceDown) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  auto service = std::make_unique<FakeAccountService>();
  service->add_account(kEmail, kPassword);
  Journey journey({.name = "sign-in-" + GetParam().code,
                   .library_assets = 20,
                   .language = GetParam().name,
                   .env = {{"QUILLMAR_TEST_ACCOUNT_SERVER_URL", service->base_url()},
                           {"QUILLMAR_TEST_ACCOUNT_CA_FILE", service->ca_file()}}});
  journey.start();
  open_menu_entry(journey, "登录…");
  journey.wait_for_text(t("记住我"));
  fill(journey, "邮箱", kEmail);
  fill(journey, "密码", "not-the-password");
  // Remember me and auto sign-in come ticked: an unset choice counts as on.
  submit(journey);
  // The service's own words may hold characters the interface's bake lacks: they are drawn
  // as the replacement until the bake on demand lands, so the refusal is read once it has.
  const FrameDump& refused = journey.wait_until("the refusal in the form", [](const FrameDump& f) {
    return f.text("INVALID_CREDENTIALS: 邮箱或密码错误") != nullptr;
  });
  EXPECT_NE(refused.text(t("记住我")), nullptr) << "the form stays open";
  // In the user's language first; the service's own text, in one language only, after it.
  const DrawnText* own = refused.text(t("邮箱或密码不正确"));
  const DrawnText* service_text = refused.text("INVALID_CREDENTIALS: 邮箱或密码错误");
  ASSERT_TRUE(own && service_text) << refused.all_text();
  EXPECT_LT(own->bounds.max.y, service_text->bounds.min.y + 1.0f);
  journey.screenshot("1-wrong-password");

  sign_in(journey, kEmail, kPassword);
  EXPECT_NE(item_reading(journey.frame(), "", t("退出登录")), nullptr) << journey.frame().all_text();
  journey.screenshot("2-signed-in");
  journey.click(kAccountButton);
  EXPECT_EQ(journey.quit().exit_code, 0);

  // The next start: the kept session is checked online and the menu names the account.
  const auto checks_made = [&] { return service->count("/api/me") + service->count("/api/token/renew"); };
  const int checks = checks_made();
  journey.start();
  journey.poll_until("the session check", [&] { return checks_made() > checks; });
  journey.wait_for(kAccountButton);
  journey.click(kAccountButton);
  journey.wait_for_text(kEmail);
  journey.screenshot("3-kept-after-restart");

  sign_out(journey, *service);
  journey.screenshot("4-signed-out");
  journey.click(kAccountButton);

  // The service stopped: the sign-in ends in the network failure, shown in the form.
  service.reset();
  open_menu_entry(journey, "登录…");
  fill(journey, "密码", kPassword);
  submit(journey);
  std::string failure = t("无法连接授权服务器：{}");
  failure = failure.substr(0, failure.find("{}"));
  const FrameDump& down = journey.wait_until("the network failure in the form", [&](const FrameDump& f) {
    return f.text_containing(failure) != nullptr;
  });
  EXPECT_NE(down.text(kEmail), nullptr) << "the last e-mail is filled in";
  // The cause is ours, chosen by libcurl's code and said in the window's language: no
  // libcurl words ("Couldn't connect", "Connection refused") in either window.
  const std::string cause = t("服务器没有接受连接，它可能未运行或无法访问。");
  std::string form_text;
  for (const DrawnText& line : down.texts) {
    if (line.window.starts_with(kForm)) form_text += line.text;
  }
  std::erase(form_text, ' ');
  std::string wanted = t("无法连接授权服务器：{}");
  wanted.replace(wanted.find("{}"), 2, cause);
  std::erase(wanted, ' ');
  EXPECT_NE(form_text.find(wanted), std::string::npos) << form_text;
  for (std::string_view english : {"Couldn't", "Connectionrefused", "Failedtoconnect"}) {
    EXPECT_EQ(form_text.find(english), std::string::npos) << english << ": " << form_text;
  }
  journey.screenshot("5-service-down");
  EXPECT_EQ(journey.quit().exit_code, 0);
}

// Signed in from the form, the rest of the community journey in the same language: the
// feedback page shows the notifications and marks them read, a feedback with a screenshot is
// posted, and the current theme is saved and shared.
// Signed in through the form, the community pages: the notifications read, a feedback with
// an image posted, a theme shared (journey-sign-in-community-*.png).
class SignInCommunityJourney : public SignInJourney {
 protected:
  std::string settings_window() const { return t("设置 - Quillmar"); }
  Target in_settings(std::string_view source) const { return Target(t(source)).in_window(settings_window()); }
  // Clicks `down` points under a label of the settings window (its field).
  void below(Journey& journey, std::string_view source, float down) {
    const FrameDump& f = journey.wait_for(in_settings(source));
    const DrawnText* shown = f.text(t(source));
    ASSERT_NE(shown, nullptr) << t(source);
    journey.click(ImVec2(shown->bounds.min.x + 60, shown->bounds.max.y + down));
  }
  void pick_file(Journey& journey, const char* name) {
    journey.wait_for(Target(name).in_window("file-dialog"));
    journey.click(Target(name).in_window("file-dialog"));
    journey.click(Target(t("打开")).in_window("file-dialog"));
    // The dialog lists the file too: the page's line counts once the dialog is gone.
    journey.wait_for_text_gone(t("打开"));
  }
  // The start of a message up to its placeholder, as one drawn run: a Japanese text is
  // drawn in runs that change where the script does (at "Web", at a number).
  std::string before_the_name(std::string_view source) const {
    std::string text = t(source);
    text = text.substr(0, text.find("{}"));
    if (!text.empty() && static_cast<unsigned char>(text[0]) >= 0x80) {
      const auto latin = std::find_if(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
      text.erase(latin, text.end());
    }
    return text;
  }

  void read_notifications(Journey& journey, const FakeForumRoutes& forum) {
    const std::string settings_window = this->settings_window();
  journey.click(kSettingsButton);
  journey.wait_for_text(t("恢复默认"));
  journey.click(in_settings("建议与反馈"));
  const std::string voted = before_the_name("有人给你的帖子「{}」投了一票");
  const std::string planned = before_the_name("你的帖子「{}」已进入计划");
  const FrameDump& cards = journey.wait_until("the notification cards", [&](const FrameDump& f) {
    return f.text_containing(voted) != nullptr && f.text_containing(planned) != nullptr &&
           f.text("2025-03-01 08:05") != nullptr;
  });
  EXPECT_NE(cards.text_containing("Search feels slow"), nullptr) << cards.all_text();
  EXPECT_EQ(cards.text(t("请先登录 Quillmar 后再提交反馈")), nullptr) << "signed in from the form";
  journey.poll_until("the notifications marked read", [&] { return forum.mark_read_count() == 1; });
  // Read: the unread count's badges ("1" beside the page's name and on the toolbar's
  // settings button) are gone, and the support contact's image is in.
  journey.wait_until("the page read, its image shown", [&](const FrameDump& f) {
    const bool badge = std::any_of(f.texts.begin(), f.texts.end(), [&](const DrawnText& d) {
      return d.text == "1" && (d.window.starts_with(settings_window) || d.window.starts_with("toolbar"));
    });
    return !badge && std::any_of(f.images.begin(), f.images.end(), [](const DrawnImage& i) {
      return i.name.starts_with("bytes://feedback-wechat-qr");
    });
  });
  journey.screenshot("1-notifications");

  }

  void post_feedback(Journey& journey, const FakeForumRoutes& forum) {
  // The form lies below the support contacts: scrolled into view.
  journey.wheel(in_settings("社区通知"), -6);
  journey.click(in_settings("Bug 反馈"));
  // Below each label its hint, then the field.
  below(journey, "简单描述", 40.0f);
  journey.type("Search feels slow");
  below(journey, "详细描述", 44.0f);
  journey.type("Typing a word takes a second to list the sounds.");
  // The notification cards above push the image's button below the page's edge.
  journey.wheel(in_settings("详细描述"), -6);
  journey.wait_for(in_settings("选择图片"));
  journey.click(in_settings("选择图片"));
  pick_file(journey, "shot.png");
  journey.wait_for(in_settings("提交反馈"));
  journey.click(in_settings("提交反馈"));
  journey.wait_until("the post and its image", [&](const FrameDump&) {
    const auto posts = forum.posts();
    return posts.size() == 1 && posts[0].attachments.size() == 1;
  });
  const std::string feedback_sent = before_the_name("反馈已提交，可在网页社区查看。编号 {}");
  journey.wait_until("the notice", [&](const FrameDump& f) { return f.text_containing(feedback_sent) != nullptr; });
  journey.screenshot("2-feedback-posted");

  }

  void share_theme(Journey& journey, const FakeForumRoutes& forum) {
  journey.click(in_settings("主题设置"));
  const FrameDump& theme_page = journey.wait_until("the theme page", [&](const FrameDump& f) {
    return f.text(t("另存为主题")) != nullptr || f.text(t("主题文件")) != nullptr;
  });
  // The page opens where the feedback page was scrolled to: back to its top.
  if (theme_page.text(t("另存为主题")) == nullptr) journey.wheel(in_settings("主题文件"), 30);
  journey.wait_for(in_settings("另存为主题"));
  journey.click(in_settings("另存为主题"));
  const Target save = Target(t("保存")).in_window(t("另存为主题"));
  journey.wait_for(save);
  journey.click(save);
  journey.wait_for_text_gone(t("主题名称"));
  // The share section is the page's last: scrolled into view.
  journey.wheel(in_settings("默认图片"), -20);
  journey.wait_for_text(t("分享到社区"));
  below(journey, "主题介绍", 44.0f);
  journey.type("A calm dark theme for late-night edits");
  journey.click(in_settings("选择主题截图"));
  pick_file(journey, "night.png");
  journey.wait_for_text("night.png");
  journey.click(in_settings("发布主题分享"));
  journey.wait_until("the share's post and uploads", [&](const FrameDump&) {
    const auto posts = forum.posts();
    return posts.size() == 2 && posts[1].attachments.size() == 2;
  });
  // The notice line is the page's last: scrolled into view.
  journey.wheel(in_settings("主题文件"), -10);
  const std::string theme_shared = before_the_name("主题已分享，可在网页社区查看。编号 {}");
  journey.wait_until("the share's notice", [&](const FrameDump& f) { return f.text_containing(theme_shared) != nullptr; });
  journey.screenshot("3-theme-shared");

  }
};

TEST_P(SignInCommunityJourney, FromTheFormNotificationsAreReadAFeedbackWithAnImageIsPostedAndAThemeShared) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  FakeAccountService service;
  service.add_account(kEmail, kPassword);
  FakeForumRoutes forum(service);
  forum.set_vote_and_status_notifications();
  const auto prepare = [](const fs::path& home) {
    for (const char* name : {"shot.png", "night.png"})
      std::ofstream(home / name, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "pixels";
  };
  Journey journey({.name = "sign-in-community-" + GetParam().code,
                   .library_assets = 20,
                   .prepare = prepare,
                   .language = GetParam().name,
                   .env = {{"QUILLMAR_TEST_ACCOUNT_SERVER_URL", service.base_url()},
                           {"QUILLMAR_TEST_ACCOUNT_CA_FILE", service.ca_file()}}});
  journey.start();
  open_menu_entry(journey, "登录…");
  fill(journey, "邮箱", kEmail);
  fill(journey, "密码", kPassword);
  submit(journey);
  journey.wait_for_text_gone(t("记住我"));


  read_notifications(journey, forum);
  post_feedback(journey, forum);
  share_theme(journey, forum);

  const auto posts = forum.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].attachments[0].filename, "shot.png");
  EXPECT_EQ(posts[0].attachments[0].kind, "image");
  EXPECT_EQ(posts[1].category, "theme");
  ASSERT_EQ(posts[1].attachments.size(), 2u);
  EXPECT_EQ(posts[1].attachments[0].kind, "theme");
  EXPECT_EQ(posts[1].attachments[1].filename, "night.png");
  EXPECT_EQ(forum.mark_read_count(), 1) << "marked read once";
  EXPECT_EQ(journey.quit().exit_code, 0);
}

// A new account through the form: the e-mail code sent and read from the service's mail,
// registered, signed in; then the password forgotten: recovered by code, reset, and signed
// in with the new one: journey-account-form-*.png.
class AccountFormJourney : public SignInJourney {
 protected:
  // Registration and the e-mail code ask for no frame when their answer comes: the pointer
  // moves (as a resting hand moves it) until a frame has taken it.
  const FrameDump& nudge_until(Journey& journey, std::string_view what, const std::function<bool(const FrameDump&)>& seen) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (const FrameDump* f = journey.try_wait_until(seen, 500ms)) return *f;
      journey.nudge();
    }
    return journey.wait_until(what, seen);
  }
};

TEST_P(AccountFormJourney, RegisterAndSignInThenRecoverResetAndSignInWithTheNewPassword) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  constexpr const char* kNewEmail = "an.yu@example.com";
  constexpr const char* kFirstPassword = "Quiet-Rain-2027";
  constexpr const char* kSecondPassword = "Loud-Thunder-88";
  FakeAccountService service;
  Journey journey({.name = "account-form-" + GetParam().code,
                   .library_assets = 20,
                   .language = GetParam().name,
                   .env = {{"QUILLMAR_TEST_ACCOUNT_SERVER_URL", service.base_url()},
                           {"QUILLMAR_TEST_ACCOUNT_CA_FILE", service.ca_file()}}});
  journey.start();
  open_menu_entry(journey, "登录…");
  click_reading(journey, kForm, t("注册账号"));
  journey.wait_for(Target(t("昵称")).in_window(kForm));
  fill(journey, "邮箱", kNewEmail);
  fill(journey, "昵称", "An Yu");
  fill(journey, "密码", kFirstPassword);
  click_reading(journey, kForm, t("发送验证码"));
  journey.poll_until("the code's mail", [&] { return service.code_for(kNewEmail, "register").has_value(); });
  nudge_until(journey, "the code sent", [&](const FrameDump& f) { return f.text(t("验证码已发送")) != nullptr; });
  fill(journey, "验证码", *service.code_for(kNewEmail, "register"));
  journey.screenshot("1-register");
  click_reading(journey, kForm, t("注册"));
  journey.poll_until("the new account", [&] { return service.has_account(kNewEmail); });
  const FrameDump& registered = nudge_until(journey, "the sign-in page after the registration", [&](const FrameDump& f) {
    return f.text(t("注册成功，请登录")) != nullptr && f.text(t("记住我")) != nullptr;
  });
  EXPECT_NE(registered.text(kNewEmail), nullptr) << "the new address stays filled in";
  journey.screenshot("2-registered");
  sign_in(journey, kNewEmail, kFirstPassword);
  journey.screenshot("3-signed-in");

  sign_out(journey, service);
  journey.click(kAccountButton);

  open_menu_entry(journey, "登录…");
  click_reading(journey, kForm, t("忘记密码？"));
  journey.wait_for_text(t("找回密码"));
  click_reading(journey, kForm, t("发送验证码"));
  journey.wait_for(Target(t("新密码")).in_window(kForm));
  ASSERT_TRUE(service.code_for(kNewEmail, "recover").has_value());
  fill(journey, "验证码", *service.code_for(kNewEmail, "recover"));
  fill(journey, "新密码", kSecondPassword);
  journey.screenshot("4-reset");
  click_reading(journey, kForm, t("重置密码"));
  journey.wait_for_text(t("记住我"));
  EXPECT_EQ(service.password_of(kNewEmail), kSecondPassword);
  journey.screenshot("5-password-reset");
  sign_in(journey, kNewEmail, kSecondPassword);
  EXPECT_EQ(service.count("/api/login"), 2);
  EXPECT_EQ(journey.quit().exit_code, 0);
}

const auto kLanguages = ::testing::ValuesIn(both_languages());
const auto kLanguageName = [](const auto& info) { return info.param.code; };
INSTANTIATE_TEST_SUITE_P(Languages, SignInJourney, kLanguages, kLanguageName);
INSTANTIATE_TEST_SUITE_P(Languages, SignInCommunityJourney, kLanguages, kLanguageName);
INSTANTIATE_TEST_SUITE_P(Languages, AccountFormJourney, kLanguages, kLanguageName);

}  // namespace
}  // namespace quillmar::testing::journey
