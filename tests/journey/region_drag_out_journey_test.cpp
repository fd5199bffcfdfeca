// A region chosen on the player's waveform and dragged out of the window onto another
// application, twice, and once more after the window was started again: the region is
// rendered once into the Transfer folder, every drag hands over that one file, and after
// each drop the window follows the pointer again without a press. And a dropped render
// outlives the renders of five other regions and a restart: the same region dragged again
// hands over the same file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/journey/support/drop_target.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/xvfb.h"

namespace quillmar::testing::journey {
namespace {

using namespace std::chrono_literals;

// The names of the files a user sees in the folder (hidden files aside).
std::vector<std::string> visible_files(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(".")) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The player's waveform lanes: the span of its bars.
struct Lanes {
  float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
};
Lanes waveform_lanes(const FrameDump& frame) {
  Lanes lanes;
  const auto player = std::find_if(frame.windows.begin(), frame.windows.end(),
                                   [](const ShownWindow& w) { return w.name == "player"; });
  if (player == frame.windows.end()) throw JourneyError("no player");
  for (const FilledRect& r : frame.rects) {
    if (!player->rect.contains(r.rect) || r.rect.width() > 4 || r.rect.height() < 10) continue;
    lanes.x0 = std::min(lanes.x0, r.rect.min.x);
    lanes.x1 = std::max(lanes.x1, r.rect.max.x);
    lanes.y0 = std::min(lanes.y0, r.rect.min.y);
    lanes.y1 = std::max(lanes.y1, r.rect.max.y);
  }
  return lanes;
}

// The player's waveform box: its largest control.
const DrawnItem* waveform_box(const FrameDump& frame) {
  const DrawnItem* largest = nullptr;
  const auto area = [](const DrawnItem& item) { return item.rect.width() * item.rect.height(); };
  for (const DrawnItem& item : frame.items) {
    if (item.window == "player" && (largest == nullptr || area(item) > area(*largest))) largest = &item;
  }
  return largest;
}

// How many drags out of the window the window's output says reached their target.
int dropped_drags(const std::string& output) {
  static constexpr std::string_view kLine = "[Quillmar][drag] ended files=1 outcome=dropped data_sent=true own_window=false";
  int count = 0;
  for (auto at = output.find(kLine); at != std::string::npos; at = output.find(kLine, at + kLine.size())) ++count;
  return count;
}

// The sound shown in the player with a region chosen by a drag in the upper part of its
// lanes; the same steps choose the same region in every run.
// `grab` is where a drag of the region out of the window starts.
// A drag across the upper part of the lanes from `from` to `to` (fractions of their width)
// chooses that region; `grab` is where a drag of the region out of the window starts.
void drag_region(Journey& journey, float from_part, float to_part, const std::string& shot, ImVec2& grab) {
  const Lanes lanes = waveform_lanes(journey.frame());
  ASSERT_LT(lanes.x0, lanes.x1);
  const float top = lanes.y0 + (lanes.y1 - lanes.y0) * 0.2f;
  const float from = lanes.x0 + (lanes.x1 - lanes.x0) * from_part;
  const float to = lanes.x0 + (lanes.x1 - lanes.x0) * to_part;
  journey.press(ImVec2(from, top));
  for (int step = 1; step <= 5; ++step) journey.move(ImVec2(from + (to - from) * step / 5, top));
  journey.release(ImVec2(to, top));
  journey.screenshot(shot);
  // Grabbed in the lower third of the lanes, a drag takes the sound out.
  grab = ImVec2((from + to) / 2, lanes.y0 + (lanes.y1 - lanes.y0) * 0.9f);
}

void choose_region(Journey& journey, const std::string& shot, ImVec2& grab) {
  journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Door Knock.wav"); });
  journey.click(list_row_target(journey.frame(), "Door Knock.wav"));
  // The whole waveform: its lanes reach across its box (a part of it shows first while
  // the finer peaks load, and the region is taken from where the lanes are).
  journey.wait_until("its whole waveform", [](const FrameDump& f) {
    const DrawnItem* box = waveform_box(f);
    const Lanes lanes = waveform_lanes(f);
    return box != nullptr && waveform_bars(f) >= 50 && lanes.x0 <= box->rect.min.x + 4 && lanes.x1 >= box->rect.max.x - 4;
  });
  drag_region(journey, 0.2f, 0.5f, shot, grab);
}

// Carried to a drop target beside the window (the screen is wider) at a hand's pace and
// let go there; what the target received, drag by drag. The target covers no part of the
// window: uncovered when it closes, the window would draw a frame of its own then, which
// would show where the pointer is even when the window was told nothing of its motion.
void drag_out(Journey& journey, ImVec2 grab, const std::string& shot, std::vector<std::string>& dropped) {
  const int before = dropped_drags(journey.output());
  auto target = JourneyDropTarget::start(journey.display_name(), "1510,200,80,160");
  ASSERT_TRUE(target) << target.error();
  const ImVec2 origin = journey.window_origin();
  journey.press(grab);
  journey.move(ImVec2(grab.x + 30, grab.y - 4));  // past the drag threshold: the drag begins
  journey.screenshot(shot + "-drag");
  const int from_x = static_cast<int>(origin.x + grab.x) + 30;
  const int from_y = static_cast<int>(origin.y + grab.y) - 4;
  // The drag's grab keeps the window's frames from showing the pointer, and the target
  // answers only the drop.
  for (int step = 1; step <= 10; ++step) {
    journey.screen_pointer_to(from_x + (1550 - from_x) * step / 10, from_y + (280 - from_y) * step / 10);
    std::this_thread::sleep_for(20ms);
  }
  journey.screen_release();
  std::vector<std::string> said;
  const auto data = (*target)->received_data(said);
  ASSERT_TRUE(data) << shot << ": " << ::testing::PrintToString(said) << "\n" << journey.output();
  dropped.push_back(*data);
  journey.poll_until("the drag's end", [&] { return dropped_drags(journey.output()) > before; }, 15s);
  (*target)->quit();
  // Back over the window, no button pressed: the pointer's motion reaches it again and the
  // row under it is hovered.
  const DrawnItem* shown = list_row(journey.frame(), "Door Knock.wav");
  ASSERT_NE(shown, nullptr);
  const DrawnItem row = *shown;  // the frame it is in gives way to newer ones
  const ImVec2 over((row.rect.min.x + row.rect.max.x) / 2, (row.rect.min.y + row.rect.max.y) / 2);
  journey.screen_pointer_to(static_cast<int>(origin.x + over.x), static_cast<int>(origin.y + over.y));
  const FrameDump* hovering = journey.try_wait_until([&](const FrameDump& f) {
    return std::fabs(f.mouse.x - std::floor(over.x)) < 1.5f && std::fabs(f.mouse.y - std::floor(over.y)) < 1.5f &&
           f.buttons == 0 && f.hovered == row.id;
  }, 15s);
  journey.screenshot(shot + "-dropped");
  ASSERT_NE(hovering, nullptr) << shot << ": the window saw no motion after the drop; its pointer is at ("
                               << journey.frame().mouse.x << ", " << journey.frame().mouse.y << "), buttons "
                               << journey.frame().buttons << ", hovered " << journey.frame().hovered << "\n" << journey.output();
}

// A window on a three-second door knock (the journey `name`).
JourneyOptions door_knock(std::string name) {
  return {.name = std::move(name), .library_assets = 0, .sounds = {{.path = "Door Knock.wav", .seconds = 3.0}},
          .import_sounds = true};
}

fs::path transfer_folder(const Journey& journey) { return journey.home() / "Documents" / "Quillmar" / "Transfer"; }

// Starts the window and chooses its first region, held still until it is rendered ahead of
// a drag (its render in the Transfer folder).
void start_with_a_region_rendered(Journey& journey, ImVec2& grab) {
  journey.start();
  choose_region(journey, "1-region", grab);
  if (::testing::Test::HasFatalFailure()) return;
  const fs::path transfer = transfer_folder(journey);
  journey.poll_until("the region's render in the Transfer folder", [&] { return !visible_files(transfer).empty(); }, 20s);
}

TEST(RegionDragOutJourney, TheSameRegionDraggedOutTwiceAndAfterARestartIsRenderedOnce) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey(door_knock("region-drag-out"));
  const fs::path transfer = transfer_folder(journey);
  ImVec2 grab;
  start_with_a_region_rendered(journey, grab);
  if (HasFatalFailure()) return;

  std::vector<std::string> dropped;
  drag_out(journey, grab, "2-first", dropped);
  if (HasFatalFailure()) return;
  drag_out(journey, grab, "3-second", dropped);
  if (HasFatalFailure()) return;
  ASSERT_EQ(visible_files(transfer), std::vector<std::string>{"Door Knock.wav"}) << journey.output();
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  EXPECT_EQ(visible_files(transfer), std::vector<std::string>{"Door Knock.wav"});

  // Started again: the same region of the unchanged sound takes the render the last run made.
  journey.start();
  choose_region(journey, "4-region-after-restart", grab);
  if (HasFatalFailure()) return;
  drag_out(journey, grab, "5-after-restart", dropped);
  if (HasFatalFailure()) return;

  ASSERT_EQ(dropped.size(), 3u);
  EXPECT_EQ(dropped[0], dropped[1]) << "both drags hand over the one render";
  EXPECT_EQ(dropped[0], dropped[2]) << "and so does the drag after the restart";
  EXPECT_EQ(visible_files(transfer), std::vector<std::string>{"Door Knock.wav"}) << journey.output();
  const Exit again = journey.quit();
  EXPECT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(visible_files(transfer), std::vector<std::string>{"Door Knock.wav"});
}

// The renders no drag took that the window keeps in the drag folder.
constexpr std::size_t DRAG_RENDERS_KEPT_IN_FOLDER = 4;

TEST(RegionDragOutJourney, ADroppedRenderOutlivesFiveOtherRendersAndARestart) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey(door_knock("region-drag-out-kept"));
  const fs::path transfer = transfer_folder(journey);
  ImVec2 grab;
  start_with_a_region_rendered(journey, grab);
  if (HasFatalFailure()) return;
  std::vector<std::string> dropped;
  drag_out(journey, grab, "2-dropped", dropped);
  if (HasFatalFailure()) return;
  ASSERT_EQ(visible_files(transfer), std::vector<std::string>{"Door Knock.wav"}) << journey.output();

  // Five other regions, each held still until its render is in the folder; no drag takes
  // them, so only the newest four of them stay.
  std::vector<std::string> seen = visible_files(transfer);
  for (int i = 0; i < 5; ++i) {
    const float from = 0.55f + 0.08f * static_cast<float>(i);
    ImVec2 other;
    drag_region(journey, from, from + 0.05f, "3-other-" + std::to_string(i + 1), other);
    if (HasFatalFailure()) return;
    // Its render in the folder, and the oldest of the others gone once there are four.
    const std::size_t expected = 1 + std::min<std::size_t>(static_cast<std::size_t>(i) + 1, DRAG_RENDERS_KEPT_IN_FOLDER);
    journey.poll_until("the render of region " + std::to_string(i + 1), [&] {
      const auto now = visible_files(transfer);
      return now.size() == expected && std::any_of(now.begin(), now.end(), [&](const std::string& name) {
        return std::find(seen.begin(), seen.end(), name) == seen.end();
      });
    }, 20s);
    seen = visible_files(transfer);
  }
  const std::vector<std::string> after_five = visible_files(transfer);
  EXPECT_EQ(after_five.size(), 5u) << ::testing::PrintToString(after_five);
  EXPECT_TRUE(fs::exists(transfer / "Door Knock.wav")) << ::testing::PrintToString(after_five);
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;

  // Started again, the first region dragged out once more: the same file goes.
  journey.start();
  choose_region(journey, "4-region-after-restart", grab);
  if (HasFatalFailure()) return;
  drag_out(journey, grab, "5-after-restart", dropped);
  if (HasFatalFailure()) return;
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[1], dropped[0]) << "the dropped render is handed over again";
  EXPECT_EQ(visible_files(transfer), after_five) << "nothing rendered beside it\n" << journey.output();
  const Exit again = journey.quit();
  EXPECT_EQ(again.exit_code, 0) << again.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
