// The account session as a user meets it: an earlier run signed in with remember-me and
// auto-login; the window's first frame reads the stored session, the background check
// against the fake account service confirms it, and the account menu's header names the
// user and the e-mail: journey-account-menu-*.png.
#include <gtest/gtest.h>

#include "core/account/auth_commands.h"
#include "tests/journey/support/journey.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/test_env.h"

namespace quillmar::testing::journey {
namespace {

constexpr const char* kEmail = "mo.li@example.com";
constexpr const char* kPassword = "Correct-Horse-9";
const Target kAccountButton = Target::icon("user-circle").in_window("toolbar");

// Signs in inside the journey's home as an earlier run of the program would have.
void signed_in_earlier(const fs::path& home, const FakeAccountService& service) {
  ScopedEnv env;
  env.set("HOME", home.string());
  env.set("XDG_DATA_HOME", (home / ".local/share").string());
  env.set("XDG_CONFIG_HOME", (home / ".config").string());
  env.set("XDG_STATE_HOME", (home / ".local/state").string());
  auth_commands::reset_auth_memory_for_testing();
  auth_commands::AccountSettings settings;
  settings.server_url = service.base_url();
  settings.ca_file = service.ca_file();
  auth_commands::LoginRequest request{kEmail, auth_commands::SecretText(kPassword), true, true};
  auto state = auth_commands::auth_login(settings, request);
  ASSERT_TRUE(state.has_value()) << state.error();
  auth_commands::reset_auth_memory_for_testing();
  auth_commands::forget_device_registrations_for_testing();
}

TEST(AccountJourney, AKeptSessionIsCheckedAndTheAccountMenuNamesTheUser) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  FakeAccountService service;
  service.add_account(kEmail, kPassword);
  Journey journey({.name = "account-menu",
                   .library_assets = 20,
                   .prepare = [&](const fs::path& home) { signed_in_earlier(home, service); },
                   .env = {{"QUILLMAR_TEST_ACCOUNT_SERVER_URL", service.base_url()},
                           {"QUILLMAR_TEST_ACCOUNT_CA_FILE", service.ca_file()}}});
  journey.start();
  journey.wait_for(kAccountButton);
  journey.click(kAccountButton);
  journey.wait_for_text("tester");
  journey.wait_for_text(kEmail);
  EXPECT_GE(service.count("/api/me"), 1) << "the background check confirmed the stored session";
  journey.screenshot("1-signed-in");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
