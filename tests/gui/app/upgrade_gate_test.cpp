// The start-up gate of a library that needs a schema upgrade: the upgrade runs on its own
// thread, the overlay's percentage eases, and the outcome decides whether the window's
// state is built, the error stays on screen, or a lost thread is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/base/channel.h"
#include "core/base/clock.h"
#include "gui/app/shared_app.h"
#include "gui/app/upgrade_gate.h"
#include "gui/app/upgrade_overlay.h"
#include "gui/i18n/i18n.h"
#include "tests/gui/support/english_interface.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/support/wait.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using app::GateState;
using Progress = db::DatabaseUpgradeProgressDto;

// Records an immediate request as a delay of 0 ms, so one list shows both the order of the
// requests and how long each was willing to wait.
struct GateRepaints final : backend::RepaintHandle {
  void request_repaint() override { asked.push_back(0ms); }
  void request_repaint_after(std::chrono::milliseconds delay) override { asked.push_back(delay); }
  std::vector<std::chrono::milliseconds> asked;
};

// An empty tag: as a step of the script it makes the runner throw instead of returning an outcome.
struct Throw {};
using Step = std::variant<Progress, Result<void>, Throw>;

// An upgrade the test plays step by step: each progress record is sent and acknowledged
// before the test goes on, an outcome ends the run, Throw ends it abnormally.
class ScriptedUpgrade {
 public:
  ScriptedUpgrade() {
    auto [steps_tx, steps_rx] = make_channel<Step>(0);
    auto [acks_tx, acks_rx] = make_channel<int>(0);
    steps_tx_ = std::move(steps_tx);
    acks_rx_ = std::move(acks_rx);
    // runner() hands out copies, and the shared pointer lets them all draw from the one receiver.
    // A test can therefore play a second upgrade from the same script once the first has ended.
    runner_ = [steps = std::make_shared<Receiver<Step>>(std::move(steps_rx)),
               acks = acks_tx](const Sender<Progress>& progress) -> Result<void> {
      // When no further step can come, the loop ends and the run returns success instead of
      // waiting on.
      while (auto step = steps->recv()) {
        if (auto* record = std::get_if<Progress>(&*step)) {
          progress.send(*record);
          // Acknowledged after the progress was sent on, so when report() returns the record is
          // already on its way to the gate and the next step can be checked without waiting.
          acks.send(1);
        } else if (auto* outcome = std::get_if<Result<void>>(&*step)) {
          return *outcome;
        } else {
          // Leaves the runner by an exception, so the gate gets no outcome at all, which is
          // different from an outcome that holds an error.
          throw std::runtime_error("upgrade thread failed");
        }
      }
      return {};
    };
  }
  app::UpgradeGate::Runner runner() const { return runner_; }
  // `total` stays at its default; the tests below expect 40 processed records to read as 40
  // percent.
  void report(std::uint64_t processed, bool finished = false, std::optional<std::string> error = {}) {
    Progress p;
    p.phase = "migrating";
    p.message = "migrating";
    p.processed = processed;
    p.finished = finished;
    p.error = std::move(error);
    steps_tx_.send(p);
    acks_rx_.recv();
  }
  // Unlike report(), nothing is acknowledged here. The gate may learn the outcome some frames
  // later, so tests step until it settles.
  void end(Result<void> outcome) { steps_tx_.send(std::move(outcome)); }
  void fail_abnormally() { steps_tx_.send(Throw{}); }

 private:
  Sender<Step> steps_tx_;
  Receiver<int> acks_rx_;
  app::UpgradeGate::Runner runner_;
};

db::DatabaseUpgradePlanDto plan_needing_upgrade() {
  db::DatabaseUpgradePlanDto plan;
  plan.needs_upgrade = true;
  plan.database_path = "/home/u/library.db";
  plan.current_version = 3;
  plan.target_version = 9;
  plan.estimated_minutes = 2;
  return plan;
}

// The outcome arrives from another thread, so the number of steps it takes is not fixed. If the
// wait runs out, `running` comes back and the caller's comparison fails.
GateState step_until_settled(app::UpgradeGate& gate, GateRepaints& repaint) {
  GateState state = GateState::running;
  wait_until([&] { return (state = gate.step(repaint)) != GateState::running; });
  return state;
}

TEST(EasedPercentTest, ClimbsOnePointDropsAtOnceAndJumpsWhenDone) {
  struct Case {
    int displayed, target;
    bool done;
    int next;
  };
  // While running, 0 towards 40 shows 1 and 39 shows 40, but 40 towards 30 falls to 30 in one
  // frame. Once done, 12 jumps straight to 80 and does not climb there.
  const Case cases[] = {{0, 40, false, 1}, {39, 40, false, 40}, {40, 40, false, 40},
                        {40, 30, false, 30}, {12, 80, true, 80},  {90, 100, true, 100}};
  for (const Case& c : cases) {
    EXPECT_EQ(app::eased_percent(c.displayed, c.target, c.done), c.next) << c.displayed << "->" << c.target;
  }
}

TEST(TargetPercentTest, IsTheShareOfTheTotalClampedToAHundred) {
  struct Case {
    std::uint64_t processed, total;
    int percent;
  };
  // 250 of 100 is held at 100, 1 of 3 is cut down to 33, and a total of 0 gives 0 instead of
  // dividing by it.
  const Case cases[] = {{0, 100, 0}, {40, 100, 40}, {250, 100, 100}, {1, 3, 33}, {5, 0, 0}};
  for (const Case& c : cases) {
    Progress p;
    p.processed = c.processed;
    p.total = c.total;
    EXPECT_EQ(app::target_percent(p), c.percent) << c.processed << "/" << c.total;
  }
}

TEST(UpgradeGateTest, TheBarClimbsOnePointPerFrameAndDropsAtOnce) {
  ScriptedUpgrade upgrade;
  GateRepaints repaint;
  app::UpgradeGate gate(plan_needing_upgrade(), upgrade.runner(), std::chrono::steady_clock::now());
  EXPECT_EQ(gate.progress().phase, "preparing");
  upgrade.report(40);
  // From 0 to a target of 40 takes forty frames at one point each; the frame after them must not
  // overshoot.
  for (int frame = 1; frame <= 40; ++frame) {
    ASSERT_EQ(gate.step(repaint), GateState::running);
    ASSERT_EQ(gate.displayed_percent(), frame);
  }
  gate.step(repaint);
  EXPECT_EQ(gate.displayed_percent(), 40);
  upgrade.report(30);
  gate.step(repaint);
  EXPECT_EQ(gate.displayed_percent(), 30);
  // A finished record alone does not make the gate succeed; the outcome has to follow. Being done
  // lets the bar jump from 30 to 90 in one step.
  upgrade.report(90, /*finished=*/true);
  upgrade.end({});
  EXPECT_EQ(step_until_settled(gate, repaint), GateState::succeeded);
  EXPECT_EQ(gate.displayed_percent(), 90);
  // While it ran the gate asked for a frame every 100 ms; its success asks for one now.
  EXPECT_EQ(repaint.asked.front(), 100ms);
  EXPECT_EQ(repaint.asked.back(), 0ms);
}

TEST(UpgradeGateTest, AFailureKeepsTheOverlayWithTheErrorAndStopsPolling) {
  ScriptedUpgrade upgrade;
  GateRepaints repaint;
  app::UpgradeGate gate(plan_needing_upgrade(), upgrade.runner(), std::chrono::steady_clock::now());
  // No progress came before this outcome, so the gate itself has to write the message, the error
  // and the finished mark that the overlay shows.
  upgrade.end(err("disk I/O error"));
  EXPECT_EQ(step_until_settled(gate, repaint), GateState::failed);
  EXPECT_EQ(gate.progress().message, "数据库升级失败，请关闭程序后重试。");
  EXPECT_EQ(gate.progress().error, "disk I/O error");
  EXPECT_TRUE(gate.progress().finished);
  // The step that learns of the failure asks for one more frame. Later steps ask for none, so a
  // window left on the error does not keep redrawing.
  EXPECT_EQ(repaint.asked.back(), 250ms);
  repaint.asked.clear();
  EXPECT_EQ(gate.step(repaint), GateState::failed);
  EXPECT_TRUE(repaint.asked.empty());
}

TEST(UpgradeGateTest, AnErrorInTheProgressEndsTheGateWithoutWaitingForTheOutcome) {
  ScriptedUpgrade upgrade;
  GateRepaints repaint;
  app::UpgradeGate gate(plan_needing_upgrade(), upgrade.runner(), std::chrono::steady_clock::now());
  upgrade.report(20, /*finished=*/true, "no space left");
  // A single step is enough, since report() returned after the record had been passed on. The
  // runner has not ended yet at this point.
  EXPECT_EQ(gate.step(repaint), GateState::failed);
  EXPECT_EQ(gate.displayed_percent(), 20);
  EXPECT_EQ(gate.progress().error, "no space left");
  // The runner still waits for its next step; this lets its thread return instead of being left
  // waiting when the test ends.
  upgrade.end(err("no space left"));
}

TEST(UpgradeGateTest, AThreadThatEndsWithoutAnOutcomeIsReportedLost) {
  ScriptedUpgrade upgrade;
  GateRepaints repaint;
  app::UpgradeGate gate(plan_needing_upgrade(), upgrade.runner(), std::chrono::steady_clock::now());
  upgrade.fail_abnormally();
  EXPECT_EQ(step_until_settled(gate, repaint), GateState::thread_lost);
  EXPECT_EQ(gate.progress().message, "数据库升级进程意外退出。");
  EXPECT_EQ(gate.progress().phase, "error");
}

// ---- The wrapper around the gate ----

struct FakeState final : app::FrameTarget {
  explicit FakeState(int* frames) : frames(frames) {}
  void ui(app::FrameContext&) override { ++*frames; }
  // Differs from the dark grey used during the upgrade, so a test can tell whose colour the
  // wrapper passes on.
  app::ClearColour clear_color() const override { return {0.5f, 0.25f, 0.125f, 1.0f}; }
  void on_exit() override {}
  int* frames;
};

// Builds the wrapper from callbacks that count their calls and give scripted answers, so tests can
// tell which start-up steps ran and how often. The callbacks point back to the fixture, which
// therefore has to outlive each wrapper it makes.
struct WrapperFixture : ::testing::Test {
  std::shared_ptr<clock::ManualSteadyClock> clock = std::make_shared<clock::ManualSteadyClock>();
  GateRepaints repaint;
  ScriptedUpgrade upgrade;
  int builds = 0;
  int frames = 0;
  std::vector<Result<bool>> ack_answers;  // the acknowledgement's answers, in turn; then true
  int acks = 0;
  // A stranger's log beside the library: the check runs until `end_check` is sent to.
  bool needs_check = false;
  int plans = 0;
  Sender<int> end_check;
  std::shared_ptr<Receiver<int>> check_ends;
  // The language the user's saved settings name; none: the options give none.
  std::optional<std::string> saved_language;
  std::string built_in_language;  // current as the state was built
  FrameHarness harness;

  WrapperFixture() {
    auto [tx, rx] = make_channel<int>(1);
    end_check = std::move(tx);
    check_ends = std::make_shared<Receiver<int>>(std::move(rx));
  }

  std::unique_ptr<app::SharedQuillmarApp> make(bool needs_upgrade) {
    app::SharedAppOptions options;
    // Read through `this` when the wrapper asks, so a test sets `needs_check` before it calls
    // make().
    options.library_needs_check = [this] { return needs_check; };
    // Holds the receiver itself and not the fixture, because the check runs on another thread and
    // blocks there until the test sends to `end_check`.
    options.check_library = [ends = check_ends] { (void)ends->recv(); };
    options.upgrade_plan = [this, needs_upgrade]() -> Result<db::DatabaseUpgradePlanDto> {
      ++plans;
      // A default plan asks for no upgrade, which sends the wrapper straight to building the
      // state.
      if (!needs_upgrade) return db::DatabaseUpgradePlanDto{};
      return plan_needing_upgrade();
    };
    options.run_upgrade = upgrade.runner();
    // The language is copied here, so setting `saved_language` after make() has no effect on that
    // wrapper.
    if (saved_language) options.saved_language = [language = *saved_language] { return language; };
    options.build_app = [this] {
      // Noted at the moment of building, to show whether the overlays' language had been undone by
      // then.
      built_in_language = i18n::current_language();
      ++builds;
      return std::make_unique<FakeState>(&frames);
    };
    options.acknowledge_health = [this]() -> Result<bool> {
      // The call's number picks its answer and is counted in the same step. With two errors
      // scripted, calls 0 and 1 fail and call 2 gets true.
      const std::size_t turn = static_cast<std::size_t>(acks++);
      return turn < ack_answers.size() ? ack_answers[turn] : Result<bool>(true);
    };
    options.clock = clock;
    return std::make_unique<app::SharedQuillmarApp>(std::move(options));
  }

  // The harness passes an input and a state to what it draws; the wrapper needs neither, so both
  // are empty.
  struct Nothing {};
  Drawing frame(app::SharedQuillmarApp& shared) {
    return harness.draw<Nothing>(
        [&](const Nothing&, Nothing&) {
          app::FrameContext context{repaint, clock->now()};
          shared.ui(context);
        },
        Nothing{});
  }
};

TEST_F(WrapperFixture, ALibraryWithoutUpgradeShowsTheStateOnTheFirstFrameAndAcknowledgesThere) {
  auto shared = make(false);
  // Without an upgrade the state is built before any frame is drawn, and no gate is created.
  EXPECT_TRUE(shared->has_app());
  EXPECT_EQ(shared->gate(), nullptr);
  EXPECT_EQ(builds, 1);
  const Drawing drawn = frame(*shared);
  EXPECT_GE(frames, 1);
  EXPECT_EQ(drawn.all_text(), "") << "no overlay";
  // The acknowledgement belongs to the first frame, not to the construction.
  EXPECT_EQ(acks, 1);
  EXPECT_FALSE(shared->health_ack_pending());
  EXPECT_EQ(shared->clear_color()[0], 0.5f);
}

TEST_F(WrapperFixture, AFailedAcknowledgementIsRetriedASecondLater) {
  ack_answers = {err("read-only bundle"), err("read-only bundle")};
  auto shared = make(false);
  ::testing::internal::CaptureStderr();
  frame(*shared);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("failed to acknowledge app update health: read-only bundle\n"), std::string::npos) << logged;
  EXPECT_EQ(acks, 1);
  // The wrapper asks to be woken for the retry; an idle window might otherwise draw no frame when
  // it falls due.
  EXPECT_EQ(repaint.asked.back(), 1s);
  // 900 ms is still too early; the next 100 ms make exactly 1000, at which the retry is already
  // due.
  clock->advance(900ms);
  frame(*shared);
  EXPECT_EQ(acks, 1) << "not before the second is over";
  clock->advance(100ms);
  frame(*shared);
  EXPECT_EQ(acks, 2);
  clock->advance(1s);
  frame(*shared);
  EXPECT_EQ(acks, 3);
  EXPECT_FALSE(shared->health_ack_pending());
}

TEST_F(WrapperFixture, NothingToConfirmEndsTheAcknowledgementToo) {
  // False is an answer, not an error: there was nothing to confirm, so the second frame must not
  // ask again.
  ack_answers = {Result<bool>(false)};
  auto shared = make(false);
  frame(*shared);
  frame(*shared);
  EXPECT_EQ(acks, 1);
  EXPECT_FALSE(shared->health_ack_pending());
}

TEST_F(WrapperFixture, ASuccessfulUpgradeBuildsTheStateInTheFrameThatLearnsItAndAcknowledges) {
  auto shared = make(true);
  EXPECT_FALSE(shared->has_app());
  EXPECT_EQ(shared->clear_color(), (app::ClearColour{0.08f, 0.08f, 0.08f, 1.0f}));
  const Drawing overlay = frame(*shared);
  EXPECT_NE(overlay.all_text().find("%"), std::string::npos) << "the bar's label";
  EXPECT_EQ(builds, 0);
  upgrade.end({});
  // Frames have to be drawn while waiting, since it is a frame that learns the outcome and builds
  // the state.
  wait_until([&] {
    frame(*shared);
    return shared->has_app();
  });
  EXPECT_EQ(builds, 1);
  EXPECT_GE(frames, 1) << "the state's first frame runs in the frame that built it";
  EXPECT_EQ(acks, 1) << "a start that migrated the library confirms the update too";
}

TEST_F(WrapperFixture, AFailedUpgradeStaysInTheOverlayAndNeverBuildsTheState) {
  auto shared = make(true);
  upgrade.end(err("database disk image is malformed"));
  Drawing drawn;
  wait_until([&] {
    drawn = frame(*shared);
    return shared->gate()->state() == GateState::failed;
  });
  // Drawn once more, so the text checked comes from a frame that began with the failure already
  // known.
  drawn = frame(*shared);
  EXPECT_NE(drawn.all_text().find("database disk image is malformed"), std::string::npos) << drawn.all_text();
  EXPECT_FALSE(shared->has_app());
  EXPECT_EQ(builds, 0);
  // A failed upgrade must not confirm the app update as healthy.
  EXPECT_EQ(acks, 0);
}

// The overlays draw before the state has set the window's language: they speak the one the
// user's settings name, the failure too, and the state is built as it would be without them.
TEST_F(WrapperFixture, TheOverlaysSpeakTheSavedLanguageAndTheStateIsBuiltInTheLanguageBefore) {
  const std::string before = i18n::current_language();
  // What follows the language (the fonts' bakes) sees no change: the state sets its own.
  const std::uint64_t serial = i18n::texts_serial();
  // If the language were English already, the overlays' switch and its undoing could not be seen.
  ASSERT_NE(before, "en");
  saved_language = "en";
  needs_check = true;
  auto shared = make(true);
  const Drawing checking = frame(*shared);
  EXPECT_NE(checking.all_text().find("Checking the library"), std::string::npos) << checking.all_text();
  // The check has to end before the upgrade can begin, so the script is not played until the
  // wrapper has left the checking stage.
  end_check.send(1);
  ASSERT_TRUE(wait_until([&] {
    frame(*shared);
    return !shared->checking_library();
  }));
  // The error is one of the library's own Chinese texts, which the overlay has to translate when
  // it draws.
  upgrade.end(err("数据库升级失败，原数据库未被删除。"));
  Drawing failed;
  ASSERT_TRUE(wait_until([&] {
    failed = frame(*shared);
    return shared->gate()->state() == GateState::failed;
  }));
  failed = frame(*shared);
  EXPECT_NE(failed.all_text().find("The library upgrade failed; the original library was not deleted."), std::string::npos)
      << failed.all_text();
  for (const auto& t : failed.texts) EXPECT_FALSE(has_cjk(t.text)) << t.text;
  // Destroying the wrapper is what gives the language back here, as no state was ever built to set
  // its own.
  shared.reset();
  EXPECT_EQ(i18n::current_language(), before) << "the window closed on the failure";

  // A successful upgrade: the state is built in the language current before the overlay.
  needs_check = false;
  auto upgraded = make(true);
  frame(*upgraded);
  upgrade.end({});
  ASSERT_TRUE(wait_until([&] {
    frame(*upgraded);
    return upgraded->has_app();
  }));
  EXPECT_EQ(built_in_language, before);
  // Compared with the value from the very start, so neither of the two windows may have counted as
  // a change of texts, although both drew overlays in English.
  EXPECT_EQ(i18n::texts_serial(), serial);
}

TEST_F(WrapperFixture, ClosingDuringTheUpgradeWaitsForItsEnd) {
  auto shared = make(true);
  frame(*shared);
  // The refusal is remembered: nobody asks again below, yet may_close() turns true once a frame
  // has learned that the upgrade ended.
  EXPECT_FALSE(shared->request_close());
  frame(*shared);
  EXPECT_FALSE(shared->may_close());
  upgrade.end({});
  EXPECT_TRUE(wait_until([&] {
    frame(*shared);
    return shared->may_close();
  }));
  EXPECT_EQ(builds, 0) << "the window closes without building a state it would not show";
}

TEST_F(WrapperFixture, ClosingAfterAFailedUpgradeIsImmediate) {
  auto shared = make(true);
  upgrade.end(err("locked"));
  // The close is asked for after a frame has seen the failure; before that the upgrade would still
  // count as running and the close would be refused.
  wait_until([&] {
    frame(*shared);
    return shared->gate()->state() == GateState::failed;
  });
  EXPECT_TRUE(shared->request_close());
}

// The whole-file check of a library with a stranger's log runs off the window's thread:
// the window draws and says so at once, nothing reads the library (no upgrade plan, no
// state) until the check has ended, and a close during it is immediate.
TEST_F(WrapperFixture, AStrangersLogIsCheckedWhileTheWindowDrawsAndBeforeAnythingReadsTheLibrary) {
  EnglishInterface english;
  needs_check = true;
  // The second pass closes the window during the check. The counters are set back for each pass,
  // since the fixture is shared by both.
  for (const bool close_first : {false, true}) {
    SCOPED_TRACE(close_first ? "closed during the check" : "left to finish");
    builds = plans = frames = 0;
    auto shared = make(true);
    EXPECT_TRUE(shared->checking_library());
    const Drawing drawn = frame(*shared);
    EXPECT_NE(drawn.all_text().find("Checking the library"), std::string::npos) << drawn.all_text();
    EXPECT_EQ(repaint.asked.back(), 100ms) << "the window looks again while the check runs";
    EXPECT_EQ(plans, 0);
    EXPECT_EQ(builds, 0);
    if (close_first) {
      EXPECT_TRUE(shared->request_close()) << "the check only reads";
    }
    // Sent in both passes: closing does not end the check, and its thread would go on waiting for
    // this.
    end_check.send(1);
    EXPECT_TRUE(wait_until([&] {
      frame(*shared);
      return !shared->checking_library();
    }));
    // Left to finish, the check is followed by one look at the upgrade plan. After a close the
    // library is not read again, so there is neither a plan nor a gate.
    EXPECT_EQ(plans, close_first ? 0 : 1);
    // After it the library's upgrade comes as without a check.
    EXPECT_EQ(shared->gate() != nullptr, !close_first);
    EXPECT_EQ(builds, 0);
  }
}

struct OverlayTextCase {
  std::uint64_t seconds;
  const char* text;
};

TEST(UpgradeOverlayTest, ElapsedTimeInSecondsThenMinutesWithTwoDigitSeconds) {
  // The form changes at 60 seconds, and seconds after a minute are padded to two digits. 754 is 12
  // times 60 plus 34.
  const OverlayTextCase cases[] = {{0, "0 秒"}, {59, "59 秒"}, {60, "1 分 00 秒"}, {61, "1 分 01 秒"}, {754, "12 分 34 秒"}};
  for (const OverlayTextCase& c : cases) EXPECT_EQ(app::upgrade_elapsed_text(c.seconds), c.text) << c.seconds;
}

// The upgrade's step and its failure come from the library in Chinese; an English window
// reads them in English.
TEST(UpgradeOverlayTest, TheStepAndTheFailureReadInTheInterfaceLanguage) {
  EnglishInterface english;
  const db::DatabaseUpgradePlanDto plan = plan_needing_upgrade();
  db::DatabaseUpgradeProgressDto progress;
  progress.message = "正在创建核心数据表。";
  progress.error = "数据库升级失败，原数据库未被删除。";
  const auto now = std::chrono::steady_clock::now();
  // The input points to `plan` and `progress`, which must stay alive while the frame is drawn.
  // Using one `now` for both times keeps the elapsed time at zero.
  app::UpgradeOverlayInput input{.plan = &plan, .progress = &progress, .started_at = now, .now = now, .percent = 10,
                                 .closing_note = std::nullopt};
  struct Nothing {};
  FrameHarness harness;
  const auto frame = harness.draw<Nothing>([&](const Nothing&, Nothing&) { app::show_database_upgrade_overlay(input); },
                                           Nothing{});
  // Compares whole pieces of text, so a sentence that is translated in part or has something added
  // to it does not match.
  const auto drew = [&](std::string_view text) {
    return std::any_of(frame.texts.begin(), frame.texts.end(), [&](const auto& t) { return t.text == text; });
  };
  EXPECT_TRUE(drew("Creating the core tables."));
  EXPECT_TRUE(drew("The library upgrade failed; the original library was not deleted."));
  for (const auto& t : frame.texts) EXPECT_FALSE(has_cjk(t.text)) << t.text;
}

TEST(UpgradeOverlayTest, TheCardIsThreeToFiveHundredPointsWideAndTallerWithAnError) {
  EXPECT_EQ(app::upgrade_card_width(200), 300);
  // The widths fit the window's width less 48 points, held between 300 and 500: 448 gives 400, 347
  // would give 299 and is raised to 300, and 1400 is cut to 500. The lower bound holds even in a
  // window of 200, which is narrower than the card.
  EXPECT_EQ(app::upgrade_card_width(347), 300);
  EXPECT_EQ(app::upgrade_card_width(448), 400);
  EXPECT_EQ(app::upgrade_card_width(1400), 500);
  EXPECT_LT(app::upgrade_card_half_height(false), app::upgrade_card_half_height(true));
}

}  // namespace
}  // namespace quillmar::testing
