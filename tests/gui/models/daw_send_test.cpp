// The send strip's and popup's rules: the button's width, the tracks offered, the folder
// the popup shows and the path box's texts, the install label, chip wrapping and where
// the popup stands.
#include "gui/models/daw_send.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/models/app_settings.h"

namespace quillmar::app {
namespace {

using daw_export::DawExportSettingsDto;

TEST(DawSendRules, TheNineTargetsInListOrderAndTheButtonIs88ForAShortLabel) {
  std::vector<std::string> ids;
  for (const auto& row : daw_target_rows()) ids.emplace_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"protools", "logic", "nuendo", "cubase", "reaper", "studioone", "audition",
                                           "resolve", "premiere"}));
  // The constant is an index into this same list, at present 6. Inserting or moving a target
  // before audition means changing the constant too.
  EXPECT_EQ(daw_target_rows()[kDawVideoSeparatorRow].id, "audition");
  EXPECT_EQ(daw_target_rows()[8].destination, "Bin");
  // The width is the label's width plus 38, with a floor of 88. A label of 50 reaches the floor
  // exactly and one of 70 gives 108.
  for (float w : {0.0f, 20.0f, 49.9f, 50.0f}) EXPECT_EQ(daw_send_button_width(w), 88.0f) << w;
  EXPECT_EQ(daw_send_button_width(70.0f), 108.0f);
  EXPECT_EQ(daw_send_hint("cubase", "Cubase"), "粘贴当前选中素材到 Cubase（落选中轨 + 播放头）");
  // An id outside the list is not an error: it gets a general sentence built from the label.
  EXPECT_EQ(daw_send_hint("ardour", "Ardour"), "导入到 Ardour");
}

// Resolve offers tracks when its edit page is open and the count is known; the cut page gives none
// even with five tracks. Premiere ignores the page and falls back to three tracks when the count
// is missing, zero or not yet detected. Other targets get none, even with a count of five.
TEST(DawSendRules, TrackChoicesForTheVideoEditorsOnly) {
  const DawDetection edit_page{"", true, false, 5, "edit"};
  const DawDetection cut_page{"", true, false, 5, "cut"};
  const DawDetection no_count{"", true, false, std::nullopt, ""};
  const DawDetection no_tracks{"", true, false, 0, ""};
  struct Case {
    const char* id;
    std::optional<DawDetection> detection;
    std::size_t count;
  };
  const Case cases[] = {
      {"resolve", edit_page, 5}, {"resolve", cut_page, 0},   {"resolve", no_count, 0}, {"resolve", std::nullopt, 0},
      {"premiere", edit_page, 5}, {"premiere", no_count, 3}, {"premiere", no_tracks, 3}, {"premiere", std::nullopt, 3},
      {"reaper", edit_page, 0},   {"audition", edit_page, 0},
  };
  for (const Case& c : cases) {
    const auto tracks = daw_track_choices(c.id, c.detection);
    EXPECT_EQ(tracks.size(), c.count) << c.id;
    // Track numbers start at 1, not 0. The guard matters because front() on an empty vector is
    // undefined.
    if (!tracks.empty()) { EXPECT_EQ(tracks.front(), 1u) << c.id; }
  }
}

TEST(DawSendRules, TheDisplayedTransferPath) {
  // The expected default comes from the settings function, so the two rows with blank folders hold
  // for whatever directory it returns.
  const std::string fallback = sidebar_tree::default_daw_drag_directory();
  struct Case {
    const char* what;
    const char* id;
    std::optional<std::string> manual;
    std::string drag;
    std::optional<std::string> detected;
    std::optional<std::string> shown;
  };
  // A manual path wins for every target, but one made of spaces counts as absent. After that the
  // two video editors use the drag folder and ignore the detected "/p", while the audio editors do
  // the reverse and show nothing without a detected folder. Paths are trimmed, so " /d " becomes
  // "/d".
  const Case cases[] = {
      {"a manual path first", "logic", " /m ", "/d", "/p", "/m"},
      {"a video editor takes the drag folder", "premiere", std::nullopt, " /d ", "/p", "/d"},
      {"blank manual and drag folder: the default", "premiere", "   ", "", std::nullopt, fallback},
      {"resolve the same", "resolve", std::nullopt, " ", "/p", fallback},
      {"an audio editor takes the detected folder", "reaper", std::nullopt, "/d", " /p ", "/p"},
      {"nothing", "logic", std::nullopt, "/d", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(displayed_daw_transfer_path(c.id, c.manual, c.drag, c.detected), c.shown) << c.what;
  }
}

TEST(DawSendRules, ThePathBoxSaysWhatItKnows) {
  // The third member is the manual path. It is shown even when the target is not connected, as the
  // first row checks.
  const DawExportSettingsDto manual{std::nullopt, std::nullopt, "/m"};
  const DawDetection connected_no_folder{"", true, false, std::nullopt, ""};
  const DawDetection with_folder{"/session/Audio", true, true, std::nullopt, ""};
  const DawDetection gone{"", false, false, std::nullopt, ""};
  // Connected but without a folder. For Reaper that state gives a connection message, while
  // Audition shows the trimmed drag folder instead.
  const DawDetection audition_empty{"", true, true, std::nullopt, ""};
  struct Case {
    const char* id;
    const char* label;
    std::optional<DawExportSettingsDto> settings;
    std::string drag;
    std::optional<DawDetection> detection;
    std::string text;
  };
  // Without a manual path, Reaper's text follows the detection: none yet means fetching, then come
  // the folder, connected, or not connected. Premiere shows the drag folder even before any
  // detection has arrived.
  const Case cases[] = {
      {"reaper", "Reaper", manual, "/d", gone, "/m"},
      {"reaper", "Reaper", std::nullopt, "/d", std::nullopt, "获取中…"},
      {"reaper", "Reaper", std::nullopt, "/d", connected_no_folder, "Reaper 已连接"},
      {"reaper", "Reaper", std::nullopt, "/d", with_folder, "/session/Audio"},
      {"reaper", "Reaper", std::nullopt, "/d", gone, "Reaper 未连接"},
      {"audition", "Audition", std::nullopt, " /d ", audition_empty, "/d"},
      {"premiere", "Premiere", std::nullopt, "/d", std::nullopt, "/d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(daw_path_box_text(c.id, c.label, c.settings, c.drag, c.detection), c.text) << c.id << " → " << c.text;
  }
}

// Stands in for the size formatter that daw_install_label takes as a function pointer. The
// expected labels then contain plain counts such as "10B" and do not depend on how sizes are
// rounded or which units are chosen.
std::string bytes(std::uint64_t n) { return std::to_string(n) + "B"; }

// Progress counts only while installing, so a leftover download record still gives the plain
// install label. A total of 0 means the size is unknown, and the percentage and total are left
// out. An unnamed stage or missing progress gives the general text, as does Premiere whatever its
// stage.
TEST(DawSendRules, TheInstallLabelFollowsTheResolveDownload) {
  struct Case {
    const char* id;
    bool installing;
    std::optional<DawInstallProgress> progress;
    std::string label;
  };
  const Case cases[] = {
      {"resolve", false, DawInstallProgress{"download", 1, 2, 50}, "安装集成"},
      {"resolve", true, DawInstallProgress{"download", 10, 40, 25}, "下载中 25% · 10B / 40B"},
      {"resolve", true, DawInstallProgress{"download", 10, 0, 0}, "下载中 · 10B"},
      {"resolve", true, DawInstallProgress{"verify", 0, 0, 0}, "校验中…"},
      {"resolve", true, DawInstallProgress{"extract", 0, 0, 0}, "解压中…"},
      {"resolve", true, DawInstallProgress{"manifest", 0, 0, 0}, "获取清单…"},
      {"resolve", true, DawInstallProgress{"done", 0, 0, 0}, "即将完成…"},
      {"resolve", true, DawInstallProgress{"", 0, 0, 0}, "安装中…"},
      {"resolve", true, std::nullopt, "安装中…"},
      {"premiere", true, DawInstallProgress{"verify", 0, 0, 0}, "安装中…"},
  };
  for (const Case& c : cases) EXPECT_EQ(daw_install_label(c.id, c.installing, c.progress, &bytes), c.label) << c.label;
}

TEST(DawSendRules, ChipsWrapAndThePopupStaysOnTheScreen) {
  // The arguments are count, chip width, step, available width and row height. The fourth chip
  // starts at 150 and ends at 194, which fits in 222; the fifth would end at 200 + 44 = 244, so it
  // moves to x 0 on the next row.
  const auto rates = wrap_chips(5, 44, 50, 222, 26);
  ASSERT_EQ(rates.size(), 5u);
  EXPECT_EQ(rates[3].y, 0.0f);
  EXPECT_EQ(rates[4].x, 0.0f) << "192k starts a second row";
  EXPECT_EQ(rates[4].y, 26.0f);
  // The third chip ends at 116 + 52 = 168. The fourth would end at 174 + 52 = 226, just 4 past the
  // edge, and wraps.
  const auto depths = wrap_chips(4, 52, 58, 222, 26);
  EXPECT_EQ(depths[2].x, 116.0f);
  EXPECT_EQ(depths[3].x, 0.0f) << "32 starts a second row";
  EXPECT_EQ(depths[3].y, 26.0f);
  // A chip as wide as a longer label moves the ones after it along, and they wrap sooner.
  const auto wide_first = wrap_chips(std::vector<float>{80, 44, 44, 44, 44}, 6, 222, 26);
  ASSERT_EQ(wide_first.size(), 5u);
  EXPECT_EQ(wide_first[1].x, 86.0f);
  EXPECT_EQ(wide_first[2].x, 136.0f);
  EXPECT_EQ(wide_first[3].x, 0.0f) << "the fourth chip would pass the right edge";
  EXPECT_EQ(wide_first[3].y, 26.0f);
  EXPECT_EQ(wide_first[4].x, 50.0f);

  EXPECT_EQ(daw_popup_left(100, 422, 0, 1280), 100.0f);
  // The popup opens at the wanted left edge until its right side would come within 8 of the
  // screen's. Here it is pushed back to 850.
  EXPECT_EQ(daw_popup_left(1100, 422, 0, 1280), 1280.0f - 8.0f - 422.0f);
  // On a screen narrower than the popup the right-hand limit would be 400 − 8 − 422 = −30. The
  // left margin is applied last and wins, so the popup runs off the right side instead.
  EXPECT_EQ(daw_popup_left(300, 422, 0, 400), 8.0f) << "never further left than 8 inside";
}

}  // namespace
}  // namespace quillmar::app
