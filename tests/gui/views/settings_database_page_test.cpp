// The settings window's database page drawn headless (in English, so its texts read back):
// the waveform cache's size text and field, the age buttons and the prune label, the prune
// and clear buttons disabled while the cache is measured or pruned, the sync folder and
// last-sync lines, the sync and folder buttons while a sync or a folder choice runs, and the
// forced-sync offer after a diverged sync. The harness's font reads "…" and "→" back as "?".
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/models/database_page.h"
#include "gui/models/context_menu.h"
#include "gui/views/settings/settings_kit.h"
#include "gui/views/settings/settings_pages.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/gui/support/english_interface.h"

namespace quillmar::views::settings {
namespace {

namespace sw = quillmar::settings_window;
namespace sr = quillmar::settings_window::settings_request;
using quillmar::testing::FrameHarness;
using quillmar::testing::HarnessOptions;
using quillmar::testing::Script;

// The rows sit on the edges of the format: 1023 stays in bytes while 1024 becomes "1.0 KB". 1536 /
// 1024 gives "1.5 KB" with one decimal, but 10 KB and 15 MB have none. TB is the largest unit, so
// 1024 TB and 3072 TB are not scaled further. KB is 64-bit because products such as KB^5 * 3 do
// not fit in 32 bits.
TEST(WaveformCacheSizeTextTest, BytesUpToTerabytes) {
  constexpr std::uint64_t KB = 1024;
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {10 * KB, "10 KB"},
      {15 * KB * KB, "15 MB"},
      {KB * KB * KB * 9 / 2, "4.5 GB"},
      {KB * KB * KB * KB, "1.0 TB"},
      {KB * KB * KB * KB * KB, "1024 TB"},
      {KB * KB * KB * KB * KB * 3, "3072 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(context_menu::format_database_size(c.bytes), c.text) << c.bytes;
}

// A test changes page_ and draws again; draw() builds a fresh view from the members, so nothing
// carries over from one view to the next except what the members and the harness hold. The page
// answers with requests and a click does not alter page_, so a test sets the resulting state
// itself.
class DatabasePageTest : public ::testing::Test {
 protected:

  quillmar::testing::Frame<SettingsRequests> draw(const Script& script = {}) {
    SettingsView view;
    view.settings = &settings_;
    view.window = &window_;
    view.database_page = page_;
    return harness_.draw<SettingsRequests>(
        [](const SettingsView& v, SettingsRequests& q) { draw_database_page(SettingsKit{}, v, q); }, view, script);
  }
  // The requests of a click on the item labelled so (none when it is not drawn).
  std::vector<sw::SettingsRequest> click(const std::string& label) {
    // Two draws: the first, without input, finds where the label stands, and the second clicks the
    // centre of that rectangle. Both use the same page_, so the layout matches.
    const auto before = draw();
    const auto* item = before.item(label);
    // A missing label fails the test here as well as returning no requests, so a check that
    // click(...) is empty also proves that the button was drawn.
    EXPECT_NE(item, nullptr) << label << " in\n" << before.all_text();
    if (item == nullptr) return {};
    return draw(Script().click(item->rect.centre())).requests.take_all();
  }

  sw::DatabasePageData page_{};
  sidebar_tree::AppSettingsKv settings_ = sidebar_tree::AppSettingsKv::defaults();
  sw::SettingsWindowArea window_{};
  quillmar::testing::EnglishInterface english_;
  FrameHarness harness_{HarnessOptions{.display_size = ImVec2(1000, 1400), .add_fonts = {}}};
};

TEST_F(DatabasePageTest, TheCacheRowShowsTheSizeOrWhyNot) {
  EXPECT_NE(draw().text("Unknown"), nullptr) << "nothing measured yet";
  page_.cache_size = sw::WaveformCacheFigures{512, 10};
  EXPECT_NE(draw().text("512 B (10 entries)"), nullptr) << draw().all_text();
  // cache_size is still set at this point: measuring takes precedence and hides the old figures.
  page_.measuring_cache = true;
  const auto measuring = draw();
  EXPECT_NE(measuring.text("Counting?"), nullptr) << measuring.all_text();
  EXPECT_EQ(measuring.text("512 B (10 entries)"), nullptr);
}

TEST_F(DatabasePageTest, AgeButtonsPickTheDaysAndThePruneLabelFollows) {
  EXPECT_NE(draw().item("Clear waveforms older than 30 days"), nullptr) << "30 days at first";
  EXPECT_EQ(click("90 days"), (std::vector<sw::SettingsRequest>{sr::SetWavePruneDays{90}}));
  // The click above only asked for 90 days. The label reads prune_days, so the test has to store
  // the new value before the button can be found under its new name.
  page_.prune_days = 90;
  EXPECT_EQ(click("Clear waveforms older than 90 days"), (std::vector<sw::SettingsRequest>{sr::PruneWaveformCache{}}));
  EXPECT_EQ(click("Clear all"), (std::vector<sw::SettingsRequest>{sr::ClearWaveformCache{}})) << "the shell asks first";
}

TEST_F(DatabasePageTest, PruneAndClearWaitWhileTheCacheIsMeasuredOrPruned) {
  page_.measuring_cache = true;
  EXPECT_TRUE(click("Clear waveforms older than 30 days").empty());
  EXPECT_TRUE(click("Clear all").empty());
  // Measuring is switched off again so that pruning alone must hold the buttons back. The prune
  // button is then looked up by its busy label.
  page_.measuring_cache = false;
  page_.pruning_cache = true;
  page_.cache_message = "Clearing unused waveforms...";
  EXPECT_TRUE(click("Cleaning?").empty());
  EXPECT_TRUE(click("Clear all").empty());
  EXPECT_NE(draw().text("Clearing unused waveforms..."), nullptr) << "the cache's line";
}

TEST_F(DatabasePageTest, TheSyncFolderAndTheLastSync) {
  const auto unset = draw();
  EXPECT_NE(unset.text("Not set"), nullptr) << unset.all_text();
  EXPECT_NE(unset.text("Choose the folder on the data disk that holds the library."), nullptr);
  // An empty time counts as no time at all: the hint to choose a folder stays.
  page_.last_synced_at = "";
  EXPECT_NE(draw().text("Choose the folder on the data disk that holds the library."), nullptr) << "an empty time";
  page_.sync_folder = "/media/disk/Libraries";
  page_.last_synced_at = "2026-03-04 10:20:30";
  page_.database_name = "Rain";
  const auto set = draw();
  EXPECT_NE(set.text("/media/disk/Libraries"), nullptr);
  EXPECT_NE(set.text("Last sync: 2026-03-04 10:20:30"), nullptr) << set.all_text();
  EXPECT_NE(set.text("Rain"), nullptr) << "the current library";
  EXPECT_EQ(click("Choose folder?"), (std::vector<sw::SettingsRequest>{sr::ChooseSyncFolder{}}));
  // The direction travels as a number: 0 copies from the disk to the computer, 1 from the computer
  // to the disk.
  EXPECT_EQ(click("Sync from disk (disk ? computer)"),
            (std::vector<sw::SettingsRequest>{sr::SyncDatabase{0}}));
  EXPECT_EQ(click("Sync to disk (computer ? disk)"), (std::vector<sw::SettingsRequest>{sr::SyncDatabase{1}}));
}

TEST_F(DatabasePageTest, SyncAndFolderButtonsWhileASyncOrAChoiceRuns) {
  page_.syncing = true;
  const auto syncing = draw();
  // Both sync buttons carry the same label while a sync runs, so they are collected by hand rather
  // than through click(). The pointers lead into syncing.items and are valid as long as that
  // drawing lives.
  std::vector<const quillmar::testing::DrawnItem*> busy;
  for (const auto& item : syncing.items) {
    if (item.label == "Syncing?") busy.push_back(&item);
  }
  ASSERT_EQ(busy.size(), 2u) << "both directions read so\n" << syncing.all_text();
  EXPECT_TRUE(draw(Script().click(busy[0]->rect.centre())).requests.empty());
  EXPECT_TRUE(click("Choose folder?").empty()) << "no folder choice during a sync";

  // With syncing cleared, the folder choice alone blocks all three buttons; the sync buttons keep
  // their usual labels meanwhile.
  page_.syncing = false;
  page_.choosing_folder = true;
  EXPECT_TRUE(click("Choosing?").empty());
  EXPECT_TRUE(click("Sync from disk (disk ? computer)").empty());
  EXPECT_TRUE(click("Sync to disk (computer ? disk)").empty());
}

TEST_F(DatabasePageTest, ADivergedSyncOffersTheForcedOne) {
  EXPECT_EQ(draw().item("Force the sync"), nullptr) << "not offered";
  page_.force_sync_offered = true;
  page_.sync_message = "Pushed (the histories diverged; confirm to force the sync)";
  EXPECT_NE(draw().text(*page_.sync_message), nullptr);
  EXPECT_EQ(click("Force the sync"), (std::vector<sw::SettingsRequest>{sr::ForceSyncDatabase{}}));
  // The offer itself stays set, so the button is still drawn and found, but its click asks
  // nothing.
  page_.syncing = true;
  EXPECT_TRUE(click("Force the sync").empty()) << "not while a sync runs";
}

}  // namespace
}  // namespace quillmar::views::settings
