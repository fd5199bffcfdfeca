#pragma once
// What every account test starts from: a fresh home (the account folder inside it), a
// fake account service on loopback HTTPS with one account, settings that trust its
// certificate, and the client's process-wide memory (session copy, registrations,
// cooldowns, clock) as at the start of a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/account/auth_commands.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/test_env.h"

namespace quillmar::testing {

class AccountTest : public ::testing::Test {
 protected:
  static constexpr const char* kEmail = "user@example.com";
  static constexpr const char* kPassword = "Correct-Horse-9";

  AccountTest() {
    auth_commands::reset_auth_memory_for_testing();
    auth_commands::forget_device_registrations_for_testing();
    auth_commands::forget_email_code_cooldowns_for_testing();
    auth_commands::set_clock_for_testing(std::nullopt);
    fake.add_account(kEmail, kPassword);
    settings.server_url = fake.base_url();
    settings.ca_file = fake.ca_file();
  }
  ~AccountTest() override {
    auth_commands::set_clock_for_testing(std::nullopt);
    auth_commands::reset_auth_memory_for_testing();
  }

  std::filesystem::path auth_folder() const { return home.home() / ".local/share/quillmar/Auth"; }

  auth_commands::LoginRequest login_request(bool remember = true, bool automatic = false) const {
    auth_commands::LoginRequest request;
    request.email = kEmail;
    request.password = auth_commands::SecretText(kPassword);
    request.remember_me = remember;
    request.auto_login = automatic;
    return request;
  }

  // Signs in and answers the stored access token.
  std::string sign_in(bool remember = true) {
    auto state = auth_commands::auth_login(settings, login_request(remember));
    EXPECT_TRUE(state.has_value()) << state.error();
    auto token = auth_commands::current_software_access_token();
    EXPECT_TRUE(token.has_value());
    return token.value_or("");
  }

  // Starts the next load from the file, as a new run of the program would.
  void restart() {
    auth_commands::reset_auth_memory_for_testing();
    auth_commands::forget_device_registrations_for_testing();
  }

  ScopedHome home;
  FakeAccountService fake;
  auth_commands::AccountSettings settings;
};

}  // namespace quillmar::testing
