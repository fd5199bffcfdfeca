// The integrations: the install guard and the install answer, the installed check, the
// DAW-folder question read per target from fake detectors, the track clamp, the one
// standing worker that answers the newest question, and the install passing the handle so
// the Resolve runtime's progress reaches the backend's slot.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runtime/app_runtime.h"
#include "core/runtime/pending_subsystems.h"
#include "gui/backend/backend_daw_integrations.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/gate.h"
#include "tests/support/reaper_stand_in.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

using json = nlohmann::json;
using testing::BackendTest;

// Polls the receiver until it holds an answer or its sender is gone, and returns empty in the
// second case. Callers therefore see two layers: an empty optional means the question was never
// answered, while a filled one may still hold a failed Result. Running out of time also returns
// empty, but marks the test failed first.
template <typename T>
std::optional<T> wait_integration_answer(Rx<T>& rx) {
  std::optional<T> got;
  const bool answered = quillmar::testing::wait_until([&] {
    auto r = rx.try_recv();
    if (r) got = std::move(*r);
    // Once an answer is stored the left side is true, so error() is read only from a receive that
    // failed. An empty channel gives another error than Disconnected and keeps the wait going.
    return got.has_value() || r.error() == RecvError::Disconnected;
  });
  // EXPECT, because ASSERT expands to a plain return and cannot stand in a function that returns a
  // value.
  EXPECT_TRUE(answered);
  return got;
}

// The rows fix the order of the checks. An id outside the four gives no guard at all, even with an
// install running (cubase); a running install is named before a missing backend (resolve with
// both). Ids match by exact case, so "Reaper" is no target.
TEST(DawInstallGuard, OnlyTheFourInstallableTargetsAndOneInstallAtATime) {
  struct Case {
    const char* daw;
    bool running;
    bool backend;
    std::optional<DawInstallGuard> expected;
  };
  const Case cases[] = {
      {"protools", false, true, std::nullopt},
      {"logic", false, true, std::nullopt},
      {"Reaper", false, true, std::nullopt},
      {"cubase", true, false, std::nullopt},
      {"reaper", true, true, DawInstallGuard{false, "已有 DAW 集成安装任务正在执行"}},
      {"resolve", false, false, DawInstallGuard{false, "DAW 集成安装后端不可用"}},
      {"resolve", true, false, DawInstallGuard{false, "已有 DAW 集成安装任务正在执行"}},
      {"premiere", false, true, DawInstallGuard{true, "正在安装 Premiere 集成…"}},
      {"audition", false, true, DawInstallGuard{true, "正在安装 Audition 集成…"}},
      {"reaper", false, true, DawInstallGuard{true, "正在安装 Reaper 集成…"}},
  };
  for (const Case& c : cases) {
    const auto got = daw_integration_install_guard(c.daw, c.running, c.backend);
    // Fatal on purpose: past this line a filled got means a filled c.expected, so the dereferences
    // below cannot meet an empty optional.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.daw;
    if (got) {
      EXPECT_EQ(got->start, c.expected->start) << c.daw;
      EXPECT_EQ(got->status, c.expected->status) << c.daw;
    }
  }
}

// Only a boolean true under "ok" makes a success; the text "true", a missing member or an array
// all count as failure. The message is shown when there is one, otherwise a fixed text for success
// or failure. An installer that returns an error has its own text passed on.
TEST(DawInstallAnswer, TheInstallersResultAsTheTextShown) {
  struct Case {
    const char* what;
    Result<json> installed;
    bool success;
    std::string text;
  };
  const Case cases[] = {
      {"ok with a message", json{{"ok", true}, {"message", "已安装到 /x"}}, true, "已安装到 /x"},
      {"ok without a message", json{{"ok", true}, {"message", ""}}, true, "安装完成"},
      {"failed with a message", json{{"ok", false}, {"message", "no access"}}, false, "no access"},
      {"failed without a message", json{{"ok", false}}, false, "安装失败"},
      {"no ok at all", json{{"message", "done?"}}, false, "done?"},
      {"ok of another kind", json{{"ok", "true"}}, false, "安装失败"},
      {"not an object", json::array(), false, "安装失败"},
      {"the installer's error", Result<json>(err(std::string("磁盘已满"))), false, "磁盘已满"},
  };
  for (const Case& c : cases) {
    const auto answer = install_result_text(c.installed);
    ASSERT_EQ(answer.has_value(), c.success) << c.what;
    // Success and failure texts are both strings, so one expression compares whichever side the
    // Result holds.
    EXPECT_EQ(answer ? *answer : answer.error(), c.text) << c.what;
  }
}

// Follows each id to its installer and the installer's JSON on to the text shown. An id without an
// installer fails with the id in the message.
TEST(DawInstallJob, RunsTheTargetsInstallerAndRefusesTheOthers) {
  std::vector<std::string> ran;
  DawIntegrations fakes;
  // Builds a fake installer that notes its name and returns a fixed result. The name and result
  // are captured by value because these parameters are gone by the time the installer runs; the
  // list is captured by reference so that all four write to the same one.
  const auto installer = [&](std::string name, json result) {
    return [&ran, name, result](const app_runtime::AppHandle&) -> Result<json> {
      ran.push_back(name);
      return result;
    };
  };
  fakes.install_reaper = installer("reaper", {{"ok", true}, {"message", ""}});
  fakes.install_resolve = installer("resolve", {{"ok", false}, {"message", "Python 运行时下载失败"}});
  fakes.install_premiere = installer("premiere", {{"ok", true}, {"message", "Premiere 面板已安装"}});
  fakes.install_audition = installer("audition", {{"ok", true}});
  const app_runtime::AppHandle app;
  struct Case {
    const char* daw;
    bool success;
    std::string text;
  };
  const Case cases[] = {
      {"reaper", true, "安装完成"},
      {"resolve", false, "Python 运行时下载失败"},
      {"premiere", true, "Premiere 面板已安装"},
      {"audition", true, "安装完成"},
      {"protools", false, "未知 DAW: protools"},
      {"logic", false, "未知 DAW: logic"},
  };
  for (const Case& c : cases) {
    const auto answer = run_daw_integration_install(c.daw, fakes, app);
    ASSERT_EQ(answer.has_value(), c.success) << c.daw;
    EXPECT_EQ(answer ? *answer : answer.error(), c.text) << c.daw;
  }
  // Comparing the whole list also shows that the two refused ids ran no installer and that no
  // installer ran twice.
  EXPECT_EQ(ran, (std::vector<std::string>{"reaper", "resolve", "premiere", "audition"}));

  // Today's installers write into the home (each is tested with the core): their own message
  // comes back.
  const quillmar::testing::ScopedHome home;
  const auto installed = run_daw_integration_install("premiere", default_daw_integrations(), app);
  ASSERT_TRUE(installed) << installed.error();
  // Only the beginning is compared, so the rest of the message may vary.
  EXPECT_TRUE(installed->starts_with("Premiere 集成已写入")) << *installed;
}

// Reaper has a check of its own and the other three share one that takes the id. A check that
// cannot be made comes back as an error, distinct from a plain false, and so does an id outside
// the four.
TEST(DawInstalledCheck, AnswersPerTarget) {
  DawIntegrations fakes;
  fakes.reaper_installed = [] { return true; };
  // One fake covers three outcomes: an error for resolve, true for premiere and false for
  // audition.
  fakes.nle_installed = [](std::string_view daw) -> Result<bool> {
    if (daw == "resolve") return err(std::string("无法读取 Resolve 脚本目录"));
    return daw == "premiere";
  };
  struct Case {
    const char* daw;
    Result<bool> expected;
  };
  const Case cases[] = {
      {"reaper", true},
      {"premiere", true},
      {"audition", false},
      {"resolve", Result<bool>(err(std::string("无法读取 Resolve 脚本目录")))},
      {"protools", Result<bool>(err(std::string("未知 DAW 集成：protools")))},
      {"studioone", Result<bool>(err(std::string("未知 DAW 集成：studioone")))},
  };
  // Whole Results are compared, so a wrong error text fails as surely as a wrong flag.
  for (const Case& c : cases) EXPECT_EQ(check_daw_integration_installed(c.daw, fakes), c.expected) << c.daw;

  // No Reaper of another test runs meanwhile, and the home is a fresh one.
  const quillmar::testing::ReaperProcessTurn turn;
  const quillmar::testing::ScopedHome home;
  const DawIntegrations today = default_daw_integrations();
  // With nothing in the home the answer is a successful false for each target, not an error about
  // an absent folder.
  for (const char* daw : {"reaper", "resolve", "premiere", "audition"}) {
    EXPECT_EQ(check_daw_integration_installed(daw, today), Result<bool>(false)) << daw << ": nothing is installed";
  }
}

// Detectors that answer what the case says and count the folder look-ups of the pasted ones.
struct FakeDawDetectors {
  // Keyed by target id. A target without an entry answers an empty object, which is a successful
  // reading with no members, not a failure.
  std::map<std::string, Result<json>> sessions;
  std::set<std::string> running_bundles;
  std::map<std::string, std::string> folders;
  // Appended to at each look-up, found or not, so a test can show that a look-up did not happen.
  std::vector<std::string> folder_lookups;

  // The detectors hold a pointer to this object and read its maps when called. The object must
  // therefore outlive them and not be moved, and entries changed later are still seen.
  DawDetectors detectors() {
    DawDetectors d;
    const auto session = [this](std::string daw) {
      return [this, daw]() -> Result<json> {
        auto found = sessions.find(daw);
        return found == sessions.end() ? Result<json>(json::object()) : found->second;
      };
    };
    d.protools = session("protools");
    d.logic = session("logic");
    d.reaper = session("reaper");
    d.premiere = session("premiere");
    d.audition = session("audition");
    d.resolve = session("resolve");
    d.daw_is_running = [this](std::string_view bundle) { return running_bundles.contains(std::string(bundle)); };
    d.daw_project_folder = [this](std::string_view bundle) -> std::optional<std::string> {
      // Noted before the search, so a running application without a folder is counted too.
      folder_lookups.emplace_back(bundle);
      auto found = folders.find(std::string(bundle));
      if (found == folders.end()) return std::nullopt;
      return found->second;
    };
    return d;
  }
};

// Reaper and Logic are connected when running is true, Pro Tools when it also has a folder, and
// the three Adobe and Resolve targets when companion_connected is true. Folders are trimmed, so "
// /R/Media " becomes "/R/Media" and a blank one becomes empty. Members of the wrong kind are
// dropped: track counts of -1 and 2.5 give no count, whereas 0 stays a known 0.
TEST(DawFolderAnswer, EachTargetByItsOwnRule) {
  struct Case {
    const char* what;
    const char* daw;
    Result<json> session;
    Result<DawFolderOutcome> expected;
  };
  const auto outcome = [](std::string dir, bool connected, std::optional<std::uint64_t> tracks = std::nullopt,
                          std::string page = "") {
    // Worked out before the return, because the braced list there moves dir away as its first
    // element.
    const bool has = !dir.empty();
    return Result<DawFolderOutcome>(DawFolderOutcome{std::move(dir), connected, has, tracks, std::move(page)});
  };
  const Case cases[] = {
      {"Reaper connected from running, companion or not", "reaper",
       json{{"running", true}, {"companion_connected", false}, {"audio_dir", " /R/Media "}}, outcome("/R/Media", true)},
      {"Reaper not running", "reaper", json{{"running", false}, {"companion_connected", true}}, outcome("", false)},
      {"Logic from running", "logic", json{{"running", true}}, outcome("", true)},
      {"Pro Tools without an audio folder", "protools", json{{"running", true}, {"audio_dir", ""}}, outcome("", false)},
      {"Pro Tools with one", "protools", json{{"running", true}, {"audio_dir", "/S/Audio Files"}},
       outcome("/S/Audio Files", true)},
      {"Pro Tools running as text", "protools", json{{"running", "yes"}, {"audio_dir", "/S"}}, outcome("/S", false)},
      {"Resolve from its companion, a blank folder", "resolve",
       json{{"running", true}, {"companion_connected", true}, {"audio_dir", "  \t"}, {"audio_track_count", 4},
            {"page", "edit"}},
       outcome("", true, 4, "edit")},
      {"Premiere running but no panel", "premiere",
       json{{"running", true}, {"companion_connected", false}, {"audio_dir", "/P"}}, outcome("/P", false)},
      {"Audition with a negative track count", "audition",
       json{{"companion_connected", true}, {"audio_track_count", -1}}, outcome("", true)},
      {"Audition with a fractional track count", "audition",
       json{{"companion_connected", true}, {"audio_track_count", 2.5}, {"page", 3}}, outcome("", true)},
      {"Resolve with no tracks", "resolve", json{{"companion_connected", true}, {"audio_track_count", 0}},
       outcome("", true, 0)},
      {"a detector that fails", "premiere", Result<json>(err(std::string("bridge lock poisoned"))),
       Result<DawFolderOutcome>(err(std::string("bridge lock poisoned")))},
      {"an id without a detector", "vegas", json::object(),
       Result<DawFolderOutcome>(err(std::string("未知 DAW: vegas")))},
  };
  for (const Case& c : cases) {
    FakeDawDetectors fakes;
    // Stored for "vegas" as well, but no detector reads that key: its error comes from the id, not
    // from the session.
    fakes.sessions.emplace(c.daw, c.session);
    EXPECT_EQ(daw_folder_answer(c.daw, fakes.detectors()), c.expected) << c.what;
  }
}

// These applications have no session to read. The answer comes from whether the bundle runs and,
// if it does, from a folder look-up.
TEST(DawFolderAnswer, PastedApplicationsLookForAFolderOnlyWhileRunning) {
  FakeDawDetectors fakes;
  fakes.running_bundles = {"com.steinberg.cubase", "com.steinberg.nuendo"};
  fakes.folders = {{"com.steinberg.cubase", "/Cubase/Song"}, {"com.presonus.studioone", "/never/asked"}};
  const DawDetectors detectors = fakes.detectors();
  // Studio One has a folder in the map but is not running, so the answer is the default outcome
  // and the folder stays unread.
  EXPECT_EQ(daw_folder_answer("studioone", detectors), Result<DawFolderOutcome>(DawFolderOutcome{}));
  EXPECT_EQ(daw_folder_answer("cubase", detectors),
            Result<DawFolderOutcome>(DawFolderOutcome{"/Cubase/Song", true, true, std::nullopt, ""}));
  // Running without a folder still counts as connected; only the folder and its flag stay empty.
  EXPECT_EQ(daw_folder_answer("nuendo", detectors),
            Result<DawFolderOutcome>(DawFolderOutcome{"", true, false, std::nullopt, ""}));
  EXPECT_EQ(fakes.folder_lookups, (std::vector<std::string>{"com.steinberg.cubase", "com.steinberg.nuendo"}))
      << "Studio One was not running: no folder looked for";

  // Today's detectors: nothing runs anywhere (no Reaper of another test meanwhile).
  const quillmar::testing::ReaperProcessTurn turn;
  for (const char* daw : {"protools", "reaper", "logic", "premiere", "audition", "resolve", "studioone", "cubase",
                          "nuendo"}) {
    EXPECT_EQ(daw_folder_answer(daw, default_daw_detectors()), Result<DawFolderOutcome>(DawFolderOutcome{})) << daw;
  }
}

// Tracks count from 1. With 4 tracks, 7 becomes 4 and 0 becomes 1; with a known count of 0 the
// result is still 1, never 0. Without a count the track is left as it is, so 7 stays 7.
TEST(DawTrackClamp, AKnownCountHoldsTheTrackWithinIt) {
  struct Case {
    std::uint64_t track;
    std::optional<std::uint64_t> count;
    std::uint64_t expected;
  };
  const Case cases[] = {{7, std::nullopt, 7}, {7, 4, 4}, {0, 4, 1}, {3, 4, 3}, {3, 0, 1}, {1, 1, 1}};
  for (const Case& c : cases) {
    // The 999 appears only in the failure text, standing for an unknown count.
    EXPECT_EQ(clamp_daw_track(c.track, c.count), c.expected) << c.track << " of " << c.count.value_or(999);
  }
}

// Holds the worker on its first question while three more are asked, then checks which receivers
// get an answer, which targets were really looked up and on which thread.
TEST(DawFolderQuestionsWorker, OneStandingThreadAnswersTheNewestQuestion) {
  quillmar::testing::Gate first_in_hand;
  // Guards asked and threads, which the worker writes and the test reads.
  std::mutex mutex;
  std::vector<std::string> asked;
  std::set<std::thread::id> threads;
  // The first exchange returns true and the later ones false, so one question stops at the gate
  // and the rest run straight through.
  std::atomic<bool> hold{true};
  // Declared after everything its callback captures by reference, so it is destroyed before them.
  DawFolderQuestions questions(
      [&](const std::string& daw) -> Result<DawFolderOutcome> {
        {
          std::lock_guard lock(mutex);
          asked.push_back(daw);
          threads.insert(std::this_thread::get_id());
        }
        // Outside the block above, so the mutex is free while the worker is held at the gate.
        if (hold.exchange(false)) first_in_hand.pass();
        return DawFolderOutcome{"/" + daw, true, true, std::nullopt, ""};
      },
      nullptr);

  auto in_hand = questions.ask("reaper");
  // The worker must have taken "reaper" before more is asked. A question still waiting could be
  // superseded by the next one, and then in_hand would never be answered.
  first_in_hand.wait_entered(1);
  auto older_same = questions.ask("resolve");
  auto older_other = questions.ask("premiere");
  // This becomes the one question left to run. The earlier "resolve" shares its answer although
  // "premiere" came between them, and "premiere" is dropped, so the three questions cost a single
  // look-up.
  auto newest = questions.ask("resolve");
  first_in_hand.release();

  const auto a = wait_integration_answer(in_hand);
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->project_dir, "/reaper");
  const auto n = wait_integration_answer(newest);
  ASSERT_TRUE(n && *n);
  EXPECT_EQ((*n)->project_dir, "/resolve");
  const auto s = wait_integration_answer(older_same);
  ASSERT_TRUE(s && *s) << "a waiting question for the same target shares the newest answer";
  EXPECT_EQ((*s)->project_dir, "/resolve");
  // Empty here means that the sender went away; a mere timeout would already have failed inside
  // the helper.
  EXPECT_FALSE(wait_integration_answer(older_other)) << "a superseded question for another target goes unanswered";

  // Each answer is awaited before the next question, so none is superseded and all five reach the
  // callback.
  for (int i = 0; i < 5; ++i) {
    auto rx = questions.ask("audition");
    ASSERT_TRUE(wait_integration_answer(rx));
  }
  // The worker is still standing, so the lists are read under the lock.
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked, (std::vector<std::string>{"reaper", "resolve", "audition", "audition", "audition", "audition",
                                             "audition"}));
  EXPECT_EQ(threads.size(), 1u) << "every question on the same standing thread";
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

class DawIntegrationBackendTest : public BackendTest {};

// Goes through the backend itself: the event emitted by a fake Resolve installer ends in the
// progress slot, and the install, check and folder questions each answer on their own receiver.
TEST_F(DawIntegrationBackendTest, TheInstallPassesTheHandleSoTheRuntimesProgressReachesTheSlot) {
  BackendOptions options = default_options();
  DawIntegrations integrations = default_daw_integrations();
  integrations.install_resolve = [](const app_runtime::AppHandle& app) -> Result<json> {
    (void)app.emit(app_runtime::EVENT_RESOLVE_RUNTIME_PROGRESS,
                   json{{"phase", "downloading"}, {"downloaded", 512}, {"total", 1024}, {"percent", 50}});
    return json{{"ok", true}, {"message", "Resolve 集成已安装"}};
  };
  options.daw_integrations = std::move(integrations);
  FakeDawDetectors fakes;
  fakes.sessions.emplace("resolve", json{{"companion_connected", true}, {"audio_dir", "/Media"}, {"page", "edit"}});
  options.daw_detectors = fakes.detectors();
  // A fatal failure inside build() would only leave build(); the macro ends the test as well.
  ASSERT_NO_FATAL_FAILURE(build(std::move(options)));

  auto install = backend().spawn_install_integration("resolve");
  const auto answer = wait_integration_answer(install);
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, "Resolve 集成已安装");
  // The answer can arrive before the event has been taken up, so each round polls the backend and
  // then looks at the slot.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    backend().poll_updates();
    return backend().resolve_runtime_progress().has_value();
  }));
  const auto progress = *backend().resolve_runtime_progress();
  EXPECT_EQ(progress.phase, "downloading");
  EXPECT_EQ(progress.percent, 50u);
  backend().clear_resolve_runtime_progress();
  EXPECT_FALSE(backend().resolve_runtime_progress());

  auto check = backend().spawn_check_integration_installed("reaper");
  // An outer value holding a successful false: the check was answered and the answer is no.
  EXPECT_EQ(wait_integration_answer(check), std::optional<Result<bool>>(false));
  auto unknown = backend().spawn_install_integration("protools");
  const auto refused = wait_integration_answer(unknown);
  // Answered, but with an error: a refused id still sends its reply and does not just drop the
  // channel.
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error(), "未知 DAW: protools");

  auto folder = backend().spawn_daw_folder("resolve");
  EXPECT_EQ(wait_integration_answer(folder),
            std::optional<Result<DawFolderOutcome>>(DawFolderOutcome{"/Media", true, true, std::nullopt, "edit"}));
  // A worker may still be ending just after its answer was received, so the count is waited for,
  // not read once.
  EXPECT_TRUE(quillmar::testing::wait_until([] { return live_worker_count() == kStandingBackendWorkers; }))
      << "the install and check workers ended; the folder question's standing worker is not one of them";
}

}  // namespace
}  // namespace quillmar::backend
