// The database page's folder-watch and artwork rows and the folder-watch dialog drawn
// headless (in English): the change banner, what each control asks, controls disabled while
// an action runs or while watching is off (with the reason on hover), the folder cards'
// words and the removal's confirmation, Escape; the artwork count, load, reload and progress.
// The harness's font has no "…": it reads back as "?".
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <variant>

#include "gui/i18n/i18n.h"
#include "gui/style/style_registry.h"
#include "gui/views/settings/settings_pages.h"
#include "gui/views/settings/settings_window_view.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/gui/support/english_interface.h"

namespace quillmar::views::settings {
namespace {

namespace sw = quillmar::settings_window;
using Kind = sw::FolderWatchCommandKind;
using quillmar::testing::FrameHarness;
using quillmar::testing::Script;

// The switch sets both enabled and running. Two of the three folders are enabled, which is where
// the "2 folders enabled" of the status line comes from, and each folder has a different state, so
// that the cards can be told apart by their words.
sw::FolderWatchStatusRow three_folders(bool switch_on) {
  sw::FolderWatchStatusRow s;
  s.enabled = switch_on;
  s.running = switch_on;
  s.pending_count = 3;
  // The values are matched to the row's fields by position: path, enabled, state and last change
  // come first, and the error text "gone" is last. A field inserted in the struct would shift
  // them.
  s.folders = {{"/sounds/Ambience", true, "ok", "2026-12-18 16:42", std::nullopt, std::nullopt},
               {"/sounds/Doors", true, "missing", std::nullopt, std::nullopt, "gone"},
               {"/sounds/Old", false, "unused", std::nullopt, std::nullopt, std::nullopt}};
  return s;
}

// Tests set fw_ and art_, draw, and compare the commands that come back. The drawing changes
// neither of them, so every step of an action (the dialog opening, a removal waiting, a sync
// running) is put in place by the test. The busy flags stay set until a test clears them, so later
// checks in the same test build on earlier ones.
class SettingsDatabaseRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // draw() draws the whole settings window, which shows the page of the selected tab; the rows
    // under test are on this one.
    window_.tab = sw::SettingsTab::Database;
  }

  quillmar::testing::Frame<SettingsRequests> draw(const Script& script = {}) {
    SettingsView v;
    v.theme = &theme_;
    v.style = style::StyleCtx{registry_, hits_, style::Page::Settings, false};
    v.settings = &settings_;
    v.window = &window_;
    v.shortcuts = &shortcuts_;
    v.folder_watch_page = fw_;
    v.artwork_page = art_;
    return harness_.draw<SettingsRequests>([](const SettingsView& s, SettingsRequests& q) { draw_settings_window(s, q); },
                                           v, script);
  }
  // The artwork rows alone: the whole page is taller than the window.
  quillmar::testing::Frame<SettingsRequests> draw_artwork(const Script& script = {}) {
    SettingsView v;
    v.theme = &theme_;
    v.settings = &settings_;
    v.window = &window_;
    v.artwork_page = art_;
    return harness_.draw<SettingsRequests>(
        [](const SettingsView& s, SettingsRequests& q) { draw_database_artwork_rows(SettingsKit{}, s, q); }, v, script);
  }
  // Keeps the folder-watch commands and drops every other kind of request. An empty result
  // therefore means that no folder-watch command was asked, not that nothing was.
  std::vector<sw::FolderWatchCommand> commands(const SettingsRequests& requests) {
    std::vector<sw::FolderWatchCommand> out;
    for (const auto& r : requests.all()) {
      if (const auto* c = std::get_if<sw::FolderWatchCommand>(&r)) out.push_back(*c);
    }
    return out;
  }
  std::vector<sw::ArtworkCommand> artwork(const SettingsRequests& requests) {
    std::vector<sw::ArtworkCommand> out;
    for (const auto& r : requests.all()) {
      if (const auto* c = std::get_if<sw::ArtworkCommand>(&r)) out.push_back(*c);
    }
    return out;
  }
  // What clicking the item labelled so asks (none when it is not drawn).
  std::optional<std::vector<sw::FolderWatchCommand>> click(std::string_view label, std::size_t nth = 0) {
    // The outcome has three forms: nullopt when no such item is drawn, an empty list when the
    // click asks nothing, and otherwise the commands. Comparing with an empty list thus also
    // proves that the disabled button is still there, since nullopt does not equal it.
    const auto before = draw();
    std::size_t seen = 0;
    for (const auto& item : before.items) {
      // seen grows only on a matching label, because the || stops at the first mismatch. For
      // click("Rescan", 1) the first match compares 0 with 1 and is skipped, and the second
      // compares 1 with 1 and is clicked.
      if (item.label != label || seen++ != nth) continue;
      return commands(draw(Script().click(item.rect.centre())).requests);
    }
    return std::nullopt;
  }

  theme::Theme theme_ = theme::Theme::load_preset("morning-mist");
  // Members are initialised in the order of their declaration, so theme_ has to stay above the
  // registry that is built from it.
  std::shared_ptr<style::SharedRegistry> registry_ =
      std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(theme_));
  style::SharedHitList hits_ = std::make_shared<style::HitList>();
  sidebar_tree::AppSettingsKv settings_ = sidebar_tree::AppSettingsKv::defaults();
  sw::SettingsWindowArea window_{};
  shortcuts::ShortcutSettings shortcuts_ = shortcuts::ShortcutSettings::defaults();
  sw::FolderWatchPageData fw_{};
  sw::ArtworkScanPageData art_{};
  quillmar::testing::EnglishInterface english_;
  FrameHarness harness_;
};

TEST_F(SettingsDatabaseRowsTest, TheBannerTheSwitchAndTheButtonLine) {
  EXPECT_EQ(draw().all_text().find("folder changes detected"), std::string::npos) << "no banner without changes";
  fw_.pending_count = 3;
  fw_.status = three_folders(true);
  fw_.switch_on = true;
  fw_.message = "Watched folder updated";
  auto frame = draw();
  const std::string all = frame.all_text();
  EXPECT_NE(all.find("3 folder changes detected, not synced yet."), std::string::npos);
  EXPECT_NE(all.find("Status: Watching; 2 folders enabled; 3 changes to sync"), std::string::npos);
  EXPECT_NE(all.find("Watched folder updated"), std::string::npos);
  EXPECT_EQ(click("Sync Now"), (std::vector<sw::FolderWatchCommand>{{Kind::SyncNow}}));
  EXPECT_EQ(click("Manage watched folders?"), (std::vector<sw::FolderWatchCommand>{{Kind::OpenDialog}}));
  // The switch is on, so its click asks for the opposite, false. fw_.switch_on itself stays true.
  EXPECT_EQ(click("Watch folders"), (std::vector<sw::FolderWatchCommand>{{Kind::SetWatching, {}, false}}));

  // A sync running: the accent line and its bar's numbers; "Sync now" waits.
  fw_.syncing = true;
  fw_.page_busy = true;
  // The fraction is handed in next to the counts and has to agree with them: 3 / 12 = 0.25.
  fw_.sync_progress = sw::FolderWatchSyncProgress{3, 12, 0.25f, 1.5f};
  frame = draw();
  EXPECT_NE(frame.all_text().find("Processing folder changes?"), std::string::npos);
  EXPECT_EQ(click("Sync Now"), std::vector<sw::FolderWatchCommand>{});
  // An action running: the switch waits too.
  fw_.action_busy = true;
  EXPECT_EQ(click("Watch folders"), std::vector<sw::FolderWatchCommand>{});
}

TEST_F(SettingsDatabaseRowsTest, TheDialogsControlsWaitWhileAnActionRuns) {
  fw_.dialog_open = true;
  fw_.status = three_folders(true);
  fw_.switch_on = true;
  // Idle: each control asks.
  EXPECT_EQ(click("Add watched folder?"), (std::vector<sw::FolderWatchCommand>{{Kind::AddFolder}}));
  EXPECT_EQ(click("Pause watching"), (std::vector<sw::FolderWatchCommand>{{Kind::PauseOrResume, {}, false}}));
  EXPECT_EQ(click("Rescan all"), (std::vector<sw::FolderWatchCommand>{{Kind::Rescan}}));
  EXPECT_EQ(click("Clean up stale folders"), (std::vector<sw::FolderWatchCommand>{{Kind::Cleanup}}));
  // Index 1 is the second card, and the command carries that folder's path; "Rescan all" sends the
  // same kind with no path.
  EXPECT_EQ(click("Rescan", 1), (std::vector<sw::FolderWatchCommand>{{Kind::Rescan, "/sounds/Doors"}}));
  // Delete only asks for the confirmation. The removal proper is a separate command, sent by
  // "Confirm removal".
  EXPECT_EQ(click("Delete", 0), (std::vector<sw::FolderWatchCommand>{{Kind::AskRemove, "/sounds/Ambience"}}));
  // Busy: nothing that would start another action, the folder switches and removals too.
  fw_.action_busy = true;
  for (const char* label : {"Add watched folder?", "Pause watching", "Rescan all", "Clean up stale folders", "Rescan",
                            "Delete"}) {
    EXPECT_EQ(click(label), std::vector<sw::FolderWatchCommand>{}) << label;
  }
  const auto frame = draw();
  std::vector<sw::FolderWatchCommand> switched;
  for (const auto& item : frame.items) {
    // The folder switches are drawn without a label, so click() cannot name them; every unlabelled
    // item is clicked in turn and the commands are gathered.
    if (!item.label.empty()) continue;
    const auto after = commands(draw(Script().click(item.rect.centre())).requests);
    switched.insert(switched.end(), after.begin(), after.end());
  }
  EXPECT_EQ(switched, std::vector<sw::FolderWatchCommand>{}) << "the folder switches wait as well";
  // Closing is not held back by a running action.
  EXPECT_EQ(click("Close"), (std::vector<sw::FolderWatchCommand>{{Kind::CloseDialog}}));
}

TEST_F(SettingsDatabaseRowsTest, TheDialogWithWatchingOffCardsRemovalAndEscape) {
  fw_.dialog_open = true;
  fw_.status = three_folders(false);
  auto frame = draw();
  const std::string all = frame.all_text();
  EXPECT_NE(all.find("Status: Off; 2 folders enabled; 3 changes to sync"), std::string::npos);
  for (const char* word : {"/sounds/Ambience", "OK", "Last change: 2026-12-18 16:42", "Folder missing", "gone",
                           "Disabled"}) {
    EXPECT_NE(all.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(click("Rescan all"), std::vector<sw::FolderWatchCommand>{}) << "watching is off";
  EXPECT_EQ(click("Pause watching"), std::vector<sw::FolderWatchCommand>{});
  const auto* rescan_all = frame.item("Rescan all");
  ASSERT_NE(rescan_all, nullptr);
  // The same move given twice keeps the pointer resting on the disabled button, and the reason is
  // then searched for among the drawn texts. rescan_all and rescan_one point into frame's items,
  // so they must be used before frame is assigned again below.
  const auto hovered = draw(Script().move_to(rescan_all->rect.centre()).move_to(rescan_all->rect.centre()));
  EXPECT_NE(hovered.all_text().find("Turn folder watching on first"), std::string::npos);
  const auto* rescan_one = frame.item("Rescan");
  ASSERT_NE(rescan_one, nullptr);
  const auto hovered_one = draw(Script().move_to(rescan_one->rect.centre()).move_to(rescan_one->rect.centre()));
  EXPECT_NE(hovered_one.all_text().find("Turn folder watching on first"), std::string::npos);

  // The folder waiting for its removal shows the confirmation.
  fw_.pending_removal = "/sounds/Doors";
  frame = draw();
  EXPECT_NE(frame.item("Confirm removal"), nullptr);
  EXPECT_EQ(click("Confirm removal"), (std::vector<sw::FolderWatchCommand>{{Kind::ConfirmRemove, "/sounds/Doors"}}));
  EXPECT_EQ(click("Cancel"), (std::vector<sw::FolderWatchCommand>{{Kind::CancelRemove, "/sounds/Doors"}}));
  // Escape closes the dialog even while a removal waits for its answer; it does not send
  // CancelRemove.
  EXPECT_EQ(commands(draw(Script().key(ImGuiKey_Escape)).requests),
            (std::vector<sw::FolderWatchCommand>{{Kind::CloseDialog}}));

  // No folders: the empty text; no status: the unreadable line.
  fw_.status->folders.clear();
  EXPECT_NE(draw().all_text().find("No watched folders yet"), std::string::npos);
  fw_.status.reset();
  EXPECT_NE(draw().all_text().find("Could not read the folder watching status"), std::string::npos);
}

// A drive below a watched folder that is away: the page lists it with its sounds and since
// when, and says what to do; the folder's card in the dialog says "Drive offline" instead
// of "OK", with the same line; the other cards say nothing of it.
TEST_F(SettingsDatabaseRowsTest, ADriveAwayIsShownOnThePageAndOnItsFoldersCard) {
  fw_.status = three_folders(true);
  fw_.switch_on = true;
  fw_.status->offline_drives = {{"/sounds/Ambience/Field Drive", 12, "2026-12-18 17:05", {"/sounds/Ambience"}}};
  // The folder's own state remains "ok"; this flag is what replaces the word on its card.
  fw_.status->folders[0].drive_offline = true;
  const std::string line = "Drive offline: /sounds/Ambience/Field Drive (12 sounds, since 2026-12-18 17:05)";
  const std::string hint = "Reconnect the drive: watching resumes by itself and catches up on what changed while it was away.";
  auto page = draw().all_text();
  EXPECT_NE(page.find(line), std::string::npos) << page;
  EXPECT_NE(page.find(hint), std::string::npos) << page;
  // With an empty time the line drops its "since" part and ends after the count of sounds.
  fw_.status->offline_drives[0].since.clear();
  page = draw().all_text();
  EXPECT_NE(page.find("Drive offline: /sounds/Ambience/Field Drive (12 sounds)"), std::string::npos) << page;
  // The time is put back because the dialog is compared with the full line below.
  fw_.status->offline_drives[0].since = "2026-12-18 17:05";

  fw_.dialog_open = true;
  const auto dialog = draw();
  const std::string all = dialog.all_text();
  std::size_t lines = 0;
  for (const auto& text : dialog.texts) lines += text.text == line ? 1 : 0;
  EXPECT_GE(lines, 1u) << all;
  const auto* word = dialog.text("Drive offline");
  ASSERT_NE(word, nullptr) << all;
  const auto* ambience = dialog.text("/sounds/Ambience");
  const auto* doors = dialog.text("/sounds/Doors");
  ASSERT_NE(ambience, nullptr);
  ASSERT_NE(doors, nullptr);
  // y grows downwards and the cards follow the order of the folders, so a word below the Ambience
  // path and above the Doors path belongs to the first card.
  EXPECT_GT(word->pos.y, ambience->pos.y);
  EXPECT_LT(word->pos.y, doors->pos.y) << "on the Ambience card";
  // Ambience is the one folder in the "ok" state, so no other card could draw this word.
  EXPECT_EQ(dialog.text("OK"), nullptr) << "the folder whose drive is away is not OK";
}

TEST_F(SettingsDatabaseRowsTest, ArtworkCountLoadReloadAndProgress) {
  // Counts the artwork commands that a click on the load button sends. Both labels are accepted
  // because the button is renamed while covers load. The 99 stands for a button that was not drawn
  // and cannot be mistaken for the 0 or 1 the checks expect.
  const auto load = [&] {
    const auto before = draw_artwork();
    for (const auto& item : before.items) {
      if (item.label == "Load artwork" || item.label == "Loading?") {
        return artwork(draw_artwork(Script().click(item.rect.centre())).requests).size();
      }
    }
    return std::size_t{99};
  };
  EXPECT_NE(draw_artwork().all_text().find("Unknown"), std::string::npos);
  EXPECT_EQ(load(), 0U) << "no count yet";
  art_.missing_count = 0;
  EXPECT_NE(draw_artwork().all_text().find("Sounds without artwork"), std::string::npos);
  EXPECT_EQ(load(), 0U) << "nothing to load";
  art_.missing_count = 5;
  EXPECT_EQ(load(), 1U);
  // missing_count is still 5 here: a finished scan disables loading even though sounds without
  // artwork remain. "Reload artwork" goes on working in this state.
  art_.scan_done = true;
  EXPECT_NE(draw_artwork().all_text().find("No artwork to extract"), std::string::npos);
  EXPECT_EQ(load(), 0U) << "a scan found nothing more";
  const auto before = draw_artwork();
  const auto* reload = before.item("Reload artwork");
  ASSERT_NE(reload, nullptr);
  EXPECT_EQ(artwork(draw_artwork(Script().click(reload->rect.centre())).requests),
            (std::vector<sw::ArtworkCommand>{{sw::ArtworkCommandKind::ReloadAll}}));
  art_.counting = true;
  EXPECT_NE(draw_artwork().all_text().find("Counting?"), std::string::npos);
  // The button's place comes from the earlier drawing, which before keeps alive; the click lands
  // there while the count runs and must ask nothing.
  EXPECT_EQ(artwork(draw_artwork(Script().click(reload->rect.centre())).requests), std::vector<sw::ArtworkCommand>{});
  art_.counting = false;
  art_.extracting = true;
  // Covers done, then the total: 30 / 120 is the 25% in the progress text.
  art_.progress = std::pair<std::uint64_t, std::uint64_t>{30, 120};
  art_.message = "Loading artwork…";
  const std::string all = draw_artwork().all_text();
  EXPECT_NE(all.find("Loading covers 30/120 (25%)"), std::string::npos);
  EXPECT_NE(all.find("Loading?"), std::string::npos);
  art_.extracting = false;
  art_.message = "Loaded 40 covers";
  EXPECT_NE(draw_artwork().all_text().find("Loaded 40 covers"), std::string::npos);
}

}  // namespace
}  // namespace quillmar::views::settings
