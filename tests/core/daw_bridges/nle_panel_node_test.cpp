// The Premiere and Audition panel scripts under Debian's nodejs against the real bridge
// (nle_panel_harness.js: stub page, stub CEP or UXP host, virtual time), and the host
// scripts on a fake object model (nle_host_scripts_test.js). Skipped without node.
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/daw_bridges/nle_bridge.h"
#include "core/runtime/process_utils.h"
#include "tests/support/test_env.h"

namespace quillmar::nle_commands {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The scripts run by node lie in a sibling of the folder that the build passes in, hence the step
// up to the parent first.
const fs::path kTests = fs::path(QUILLMAR_AI_VOICE_TEST_DIR).parent_path() / "daw_bridges";
const fs::path kPanels = fs::path(QUILLMAR_RESOURCES_DIR) / "companions" / "nle_panels";

// Asks node for its version. A command that cannot be started and one that ends with an error both
// count as not installed.
bool have_node() {
  process_utils::Command command("node");
  command.arg("--version");
  auto ran = process_utils::run_command(command);
  return ran && ran->exit_code == 0;
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper function it
// would leave the helper and the test would carry on. It has to be the first statement of a test,
// before a bridge is started.
#define SKIP_WITHOUT_NODE() \
  if (!have_node()) GTEST_SKIP() << "node is not installed (Debian's nodejs; scripts/setup.sh installs it)"

// Starts a real bridge in this process and runs a panel against it in a node process. The two meet
// through the port in the config and the token file under the scoped home, so home_ has to outlive
// both.
class NlePanelNode : public ::testing::Test {
 protected:
  std::shared_ptr<PremiereBridge> start(BridgeHost host) {
    auto bridge = PremiereBridge::for_host(host, 0);
    bridge->start();
    return bridge;
  }
  // The panel for `run_ms` of virtual time; its report.
  json run(const std::string& panel, std::uint16_t port, json extra) {
    // The defaults for a run. 4200 ms of virtual time is enough for three pings, as the first test
    // counts them.
    json config = {{"panel", panel},
                   {"script", (kPanels / panel / "index.js").native()},
                   {"csinterface", (kPanels / "CSInterface.js").native()},
                   {"cep_panel", (kPanels / "cep_panel.js").native()},
                   {"port", port},
                   {"home", home_.home().native()},
                   {"run_ms", 4200}};
    // Entries from the test replace defaults of the same name, such as run_ms, or add new ones,
    // such as pause_at_ms.
    for (const auto& [key, value] : extra.items()) config[key] = value;
    const fs::path file = home_.home() / "harness.json";
    testing::write_file(file, config.dump());
    process_utils::Command command("node");
    command.arg((kTests / "nle_panel_harness.js").native()).arg(file.native());
    auto ran = process_utils::run_command(command);
    EXPECT_TRUE(ran);
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // above and an empty report goes back.
    if (!ran) return json::object();
    EXPECT_EQ(ran->exit_code, 0) << ran->stderr_text;
    // With exceptions turned off, output that is not JSON gives a discarded value instead of a
    // throw.
    return json::parse(ran->stdout_text, nullptr, false);
  }
  // Keeps the calls in the order of the report, which the ping times below rely on when they index
  // the result.
  static std::vector<json> calls(const json& report, const std::string& method, const std::string& path) {
    std::vector<json> out;
    for (const auto& call : report["bridge_calls"]) {
      if (call["method"] == method && call["path"] == path) out.push_back(call);
    }
    return out;
  }
  testing::ScopedHome home_;
};

TEST_F(NlePanelNode, CepPanelPingsEveryTwoSecondsAndPollsEvery350Ms) {
  SKIP_WITHOUT_NODE();
  auto bridge = start(BridgeHost::Premiere);
  const json report = run("premiere_cep", bridge->bound_port(), json::object());
  const auto pings = calls(report, "POST", "/ping");
  const auto polls = calls(report, "GET", "/request");
  // Virtual 0 to 4200 ms: a poll at start and one every 350 ms; a ping with the first
  // poll and with the first poll at least 2000 ms after it.
  EXPECT_EQ(polls.size(), 13u);
  // Polls fall on multiples of 350 ms, and 4200 / 350 = 12 plus the one at 0 makes 13. For the
  // pings, 1750 ms is too early after 0 and 2100 is the first poll past 2000; the next is due from
  // 4100 and goes out at 4200.
  ASSERT_EQ(pings.size(), 3u);
  const auto start = report["start"].get<std::int64_t>();
  EXPECT_EQ(pings[1]["at"].get<std::int64_t>() - start, 2100);
  EXPECT_EQ(pings[2]["at"].get<std::int64_t>() - start, 4200);
  for (const auto& poll : polls) EXPECT_EQ(poll["status"], 204);
  // The id must be the one in the CEP manifest, the bundle id plus .import.
  EXPECT_EQ(report["persistent"], json::array({json::array({"com.quillmar.premiere.import", 1})}));
  // The bridge measures by its own clock and not by the harness's virtual time, so the last ping
  // still counts as recent here.
  const auto session = bridge->session(PREMIERE_BRIDGE_LOCK_SOURCE, BRIDGE_LIVENESS);
  EXPECT_TRUE(session.companion_connected);
  EXPECT_EQ(session.timeline_name, "Seq 1");
  EXPECT_EQ(session.audio_dir, "/Projects");
  EXPECT_EQ(session.audio_track_count, 2u);
  EXPECT_EQ(report["statuses"].back(), "已连接：Seq 1|#9fd4ff");
}

TEST_F(NlePanelNode, RequestIsCarriedOutByTheHostAndPostedBack) {
  SKIP_WITHOUT_NODE();
  auto bridge = start(BridgeHost::Premiere);
  // A quote, a line break and U+2028 cannot end the script's string.
  const std::string file = "/tmp/it's \"a\"\nfile\u2028.wav";
  // submit waits for the panel's answer, so it needs a thread of its own while this one runs the
  // panel. The captured references stay valid on an early return too, as the future's destructor
  // waits for the thread and bridge and file are destroyed after it.
  auto submitted = std::async(std::launch::async, [&] {
    return bridge->submit({"r-1", file, 2.0, std::string("100"), 2u, std::nullopt}, 20s);
  });
  const json report = run("premiere_cep", bridge->bound_port(), json::object());
  auto answer = submitted.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->message, "placed");
  EXPECT_EQ(answer->end_ticks, "508032000000");
  json placed;
  for (const auto& call : report["host_calls"]) {
    if (call["name"] == "importAudioToSequence") placed = call;
  }
  // The host gets the file name exactly as submitted, after it has passed through JSON and a
  // script string, then the position as text, the duration and the track.
  EXPECT_EQ(placed["args"], json::array({file, "100", 2.0, 2}));
}

TEST_F(NlePanelNode, FailingImportIsPostedWithOkFalse) {
  SKIP_WITHOUT_NODE();
  auto bridge = start(BridgeHost::Audition);
  auto submitted = std::async(std::launch::async, [&] {
    // Audition's request carries the position twice, as text and as a start sample; the host call
    // checked below receives only the number.
    return bridge->submit({"r-2", "/tmp/a.wav", 1.0, std::string("48000"), std::nullopt, 48000}, 20s);
  });
  const json report =
      run("audition_cep", bridge->bound_port(), {{"fail_import", "Audition 当前没有打开多轨会话。"}});
  auto answer = submitted.get();
  // A refused import is still an answer: submit succeeds, and the refusal is found in ok and
  // error.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->error, "Audition 当前没有打开多轨会话。");
  json placed;
  for (const auto& call : report["host_calls"]) {
    if (call["name"] == "importAudioToSession") placed = call;
  }
  EXPECT_EQ(placed["args"], json::array({"/tmp/a.wav", 48000}));
  EXPECT_EQ(bridge->session(AUDITION_BRIDGE_LOCK_SOURCE, BRIDGE_LIVENESS).audio_dir, "/Projects/Conformed Files");
}

TEST_F(NlePanelNode, TokenIsReadFromTheHomeAndABadOneReachesNothing) {
  SKIP_WITHOUT_NODE();
  auto bridge = start(BridgeHost::Premiere);
  const fs::path token = home_.home() / ".quillmar/premiere_bridge/.session";
  // With no time to run, the panel does only what it does at start, which already includes reading
  // the token.
  const json good = run("premiere_cep", bridge->bound_port(), {{"run_ms", 0}});
  ASSERT_FALSE(good["host_calls"].empty());
  bool read = false;
  // The token may be read before or after other host calls, so one match anywhere is enough. The
  // name is tested first because other calls need not have an argument to index.
  for (const auto& call : good["host_calls"]) read = read || (call["name"] == "readToken" && call["args"][0] == token.native());
  EXPECT_TRUE(read);

  // One is far too short, one has the right length but no hex digits, and one has hex digits but
  // is one character short of 64.
  for (const std::string& bad : {std::string("abc"), std::string(64, 'g'), std::string(63, 'a')}) {
    testing::write_file(token, bad);
    const json report = run("premiere_cep", bridge->bound_port(), {{"run_ms", 700}});
    // The panel must hold back a malformed token itself: no call goes out at all, not even one
    // that the bridge could refuse.
    EXPECT_TRUE(report["bridge_calls"].empty()) << bad;
    EXPECT_EQ(report["statuses"].back(), "未连接 Quillmar。请保持 Quillmar 桌面端运行。|#ff9e9e");
  }
}

TEST_F(NlePanelNode, PausedPanelStopsAndIsReportedGone) {
  SKIP_WITHOUT_NODE();
  auto bridge = start(BridgeHost::Premiere);
  // The run goes on for 5000 ms after the pause, in which many polls and at least two pings would
  // have followed.
  const json report = run("premiere_cep", bridge->bound_port(), {{"pause_at_ms", 1000}, {"run_ms", 6000}});
  const auto paused = report["paused_at"].get<std::int64_t>();
  for (const auto& call : report["bridge_calls"]) EXPECT_LT(call["at"].get<std::int64_t>(), paused);
  EXPECT_EQ(report["statuses"].back(), "连接已暂停。|#9fd4ff");
  // Virtual time passes in a moment of real time, so the bridge's clock is moved on by 4001 ms to
  // let the last ping grow too old.
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now() + 4001ms);
  // The callback holds the shared pointer by value, so the time stays alive for as long as the
  // bridge keeps the callback.
  bridge->set_clock([clock] { return *clock; });
  EXPECT_FALSE(bridge->session(PREMIERE_BRIDGE_LOCK_SOURCE, BRIDGE_LIVENESS).companion_connected);
}

TEST_F(NlePanelNode, UxpPanelWithoutASequence) {
  SKIP_WITHOUT_NODE();
  auto bridge = start(BridgeHost::Premiere);
  const json report = run("premiere_uxp", bridge->bound_port(), {{"sequence", ""}, {"run_ms", 0}});
  // The panel pings even with no sequence open, so the bridge knows that it is there, and only the
  // status tells the user what is missing.
  EXPECT_EQ(calls(report, "POST", "/ping").size(), 1u);
  EXPECT_EQ(report["statuses"].back(), "已连接，等待打开 Premiere Sequence。|#ff9e9e");
}

TEST_F(NlePanelNode, HostScriptsOnTheFakeObjectModel) {
  SKIP_WITHOUT_NODE();
  process_utils::Command command("node");
  // The script gets the panels' folder as its argument and gives its verdict through the exit
  // code; its output is shown only when that is not 0.
  command.arg((kTests / "nle_host_scripts_test.js").native()).arg(kPanels.native());
  auto ran = process_utils::run_command(command);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->exit_code, 0) << ran->stdout_text << ran->stderr_text;
}

}  // namespace
}  // namespace quillmar::nle_commands
