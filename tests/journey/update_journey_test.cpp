// The update check as a user meets it, against the fake account service in this process:
// the start-up check finds nothing; on the about page the update button checks again, the
// service now has a newer version, the dialog announces it once, and after it is closed the
// page shows the notice and the button that opens the download page:
// journey-update-check-*.png.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/fake_update_route.h"

namespace quillmar::testing::journey {
namespace {


TEST(UpdateJourney, TheAboutPagesCheckFindsANewVersionAnnouncesItOnceAndShowsTheNotice) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  FakeAccountService service;
  FakeUpdateRoute route(service);
  route.answer_data({{"enabled", true}, {"has_update", false}, {"latest_version", "6.1.9"}});
  Journey journey({.name = "update-check",
                   .library_assets = 20,
                   .env = {{"QUILLMAR_TEST_ACCOUNT_SERVER_URL", service.base_url()},
                           {"QUILLMAR_TEST_ACCOUNT_CA_FILE", service.ca_file()}}});
  journey.start();
  journey.wait_for(kSettingsButton);
  journey.click(kSettingsButton);
  journey.wait_for_text("Restore defaults");
  journey.click("About");
  journey.wait_for("Check for updates");
  journey.wait_until("the about card's logo", [](const FrameDump& f) {
    return std::any_of(f.images.begin(), f.images.end(),
                       [](const DrawnImage& i) { return i.name.starts_with("product-logo"); });
  });
  EXPECT_EQ(route.seen().size(), 1u) << "the start-up check";
  journey.screenshot("1-about-page");

  route.answer_data(FakeUpdateRoute::update_data("6.2.0", "https://example.com/quillmar-6.2.0"));
  journey.click("Check for updates");
  const FrameDump& dialog = journey.wait_for_text("App update");
  EXPECT_NE(dialog.text_containing("Quillmar 6.2.0 has been released."), nullptr) << dialog.all_text();
  EXPECT_NE(dialog.text_containing("Release notes"), nullptr) << dialog.all_text();
  journey.screenshot("2-update-dialog");

  journey.click("Cancel");
  journey.wait_for_text_gone("App update");
  const FrameDump& page = journey.wait_for_text("Version 6.2.0 is available; download it in the browser.");
  EXPECT_NE(Target("Update now").item_on(page), nullptr) << page.all_text();
  journey.screenshot("3-about-page-update-available");
  EXPECT_EQ(route.seen().size(), 2u);

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
