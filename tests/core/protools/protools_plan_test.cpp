#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/protools/protools_session.h"
#include "core/protools/ptsl_commands.h"
#include "tests/support/app_event_log.h"
#include "tests/support/test_env.h"

namespace quillmar::ptsl_commands {
namespace {

using protools_commands::ProToolsSessionDto;
using quillmar::testing::daw_import_events;
using quillmar::testing::event_field;
using quillmar::testing::event_keys;
using quillmar::testing::ScopedHome;

// The route events of daw-import.log in their order, each as "name backend".
std::vector<std::string> route_sequence() {
  daw_import_events("flush");
  const std::string log =
      quillmar::testing::read_file(quillmar::testing::diagnostic_logs_folder() / "daw-import.log");
  std::vector<std::string> out;
  const std::regex event(R"( event=(\S+))"), backend(R"( backend="([^"]*)\")");
  for (const auto& line : quillmar::testing::split_lines(log)) {
    std::smatch name, label;
    if (!std::regex_search(line, name, event)) continue;
    std::string entry = name[1];
    if (std::regex_search(line, label, backend)) entry += " " + label[1].str();
    out.push_back(entry);
  }
  return out;
}

struct PlanRecorder {
  ProToolsSessionDto session;
  std::vector<RouteResult> route1_results;
  std::vector<RouteResult> route2_results;
  int route1_calls = 0;
  int route2_calls = 0;
  ProToolsRoutes routes() {
    return ProToolsRoutes{[this] { return session; },
                          [this](const ProToolsImportInputs&, const ProToolsSessionDto&) {
                            return route1_results.at(route1_calls++);
                          },
                          [this](const ProToolsImportInputs&) { return route2_results.at(route2_calls++); }};
  }
};

ProToolsSessionDto with_version(std::string version, bool scripting) {
  ProToolsSessionDto session;
  session.pid = 321;
  session.running = true;
  session.product_version = std::move(version);
  session.scheme1_supported = scripting;
  return session;
}

DawImportResult done(std::string source) {
  DawImportResult result;
  result.ok = true;
  result.message = "导入成功";
  result.source_path = std::move(source);
  return result;
}

RouteResult failed(std::string text, bool changed = false) { return std::unexpected(RouteFailure{std::move(text), changed}); }

TEST(ProToolsRoutePlan, EventSequences) {
  struct Case {
    std::string name;
    ProToolsSessionDto session;
    std::vector<RouteResult> route1;
    std::vector<RouteResult> route2;
    std::vector<std::string> events;
    Result<DawImportResult> result;
  };
  const std::vector<Case> cases = {
      {"route 1 succeeds",
       with_version("2025.6", true),
       {done("one")},
       {},
       {"protools.session.context", "daw_import.route_attempt ptspot1", "daw_import.route_success ptspot1"},
       done("one")},
      {"route 1 unreachable, route 2 succeeds",
       with_version("2025.6", true),
       {failed("PTSL connection refused")},
       {done("two")},
       {"protools.session.context", "daw_import.route_attempt ptspot1", "daw_import.route_failed ptspot1",
        "daw_import.route_fallback ptspot1", "daw_import.route_attempt ptspot2", "daw_import.route_success ptspot2"},
       done("two")},
      {"both fail: only the first reaches the user",
       with_version("2025.6", true),
       {failed("PTSL 连接失败")},
       {failed("导入失败")},
       {"protools.session.context", "daw_import.route_attempt ptspot1", "daw_import.route_failed ptspot1",
        "daw_import.route_fallback ptspot1", "daw_import.route_attempt ptspot2", "daw_import.route_failed ptspot2"},
       err(std::string("Pro Tools 脚本服务 导入失败：Pro Tools 脚本服务 连接失败"))},
      {"a version without the scripting route",
       with_version("2024.10", false),
       {},
       {failed("导入失败")},
       {"protools.session.context", "daw_import.route_attempt ptspot2", "daw_import.route_failed ptspot2"},
       err(std::string("Pro Tools 自动化 导入失败：导入失败"))},
      {"no fallback after a command that changed the session",
       with_version("2025.6", true),
       {failed("PTSL command 124: track gone", true)},
       {},
       {"protools.session.context", "daw_import.route_attempt ptspot1", "daw_import.route_failed ptspot1"},
       err(std::string("Pro Tools 脚本服务 导入失败：Pro Tools 脚本服务 command 124: track gone"))},
  };
  for (const auto& c : cases) {
    ScopedHome home;
    PlanRecorder recorder{c.session, c.route1, c.route2};
    const auto result = import_selected_to_ptsl(ProToolsImportInputs{.source_path = "/s/Door.wav"}, recorder.routes());
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(route_sequence(), c.events) << c.name;
    EXPECT_EQ(recorder.route1_calls, static_cast<int>(c.route1.size())) << c.name;
    EXPECT_EQ(recorder.route2_calls, static_cast<int>(c.route2.size())) << c.name;
  }
}

TEST(ProToolsRoutePlan, ContextAndRouteFields) {
  ScopedHome home;
  PlanRecorder recorder{with_version("", true), {failed("请求超时")}, {done("x")}};
  ProToolsImportInputs inputs{.source_path = "/s/Door.wav",
                              .channel_indices = std::vector<std::uint64_t>{3, 1, 3, 600},
                              .region = PtslSourceRegionDto{1.5, 2.25}};
  ASSERT_TRUE(import_selected_to_ptsl(inputs, recorder.routes()));
  const auto context = daw_import_events("protools.session.context");
  ASSERT_EQ(context.size(), 1u);
  EXPECT_EQ(event_keys(context[0]),
            (std::vector<std::string>{"daw", "product_version", "pid", "running", "scheme1_supported",
                                      "session_path_hash", "session_name_hash", "audio_dir_hash", "route_plan",
                                      "channel_indices", "source_region"}));
  EXPECT_EQ(event_field(context[0], "product_version"), "unknown");
  EXPECT_EQ(event_field(context[0], "route_plan"), "ptspot1,ptspot2");
  EXPECT_EQ(event_field(context[0], "channel_indices"), "1,3");
  EXPECT_EQ(event_field(context[0], "source_region"), "1.500000-2.250000");
  const auto failure = daw_import_events("daw_import.route_failed");
  ASSERT_EQ(failure.size(), 1u);
  EXPECT_EQ(event_keys(failure[0]), (std::vector<std::string>{"daw", "backend", "reason_category", "elapsed_ms"}));
  EXPECT_EQ(event_field(failure[0], "reason_category"), "timeout");
  const auto fallback = daw_import_events("daw_import.route_fallback");
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(event_keys(fallback[0]),
            (std::vector<std::string>{"daw", "backend", "reason_category", "fallback_backend"}));

  ScopedHome again;
  PlanRecorder with_id{with_version("2025.6", true), {done("y")}, {}};
  ASSERT_TRUE(import_selected_to_ptsl(ProToolsImportInputs{.source_path = "/s/a.wav", .operation_id = "op-3"},
                                      with_id.routes()));
  EXPECT_EQ(event_field(daw_import_events("protools.session.context")[0], "operation_id"), "op-3");
  EXPECT_EQ(event_field(daw_import_events("protools.session.context")[0], "source_region"), "none");
  EXPECT_EQ(event_field(daw_import_events("protools.session.context")[0], "channel_indices"), "");
  EXPECT_EQ(event_field(daw_import_events("daw_import.route_success")[0], "operation_id"), "op-3");
}

TEST(ProToolsRoutePlan, NotRunningHereEndsWithTheAutomationText) {
  ScopedHome home;
  const auto wav = home.home() / "Door.wav";
  quillmar::testing::write_file(wav, "RIFF");
  protools_commands::protools_session_cache().write(ProToolsSessionDto{});
  auto result = import_selected_to_ptsl(false, 0, std::nullopt, wav.string(), {}, std::nullopt, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Pro Tools 自动化 导入失败：导入失败");
  const auto context = daw_import_events("protools.session.context");
  ASSERT_EQ(context.size(), 1u);
  EXPECT_EQ(event_field(context[0], "pid"), "0");
  EXPECT_EQ(event_field(context[0], "running"), "false");
  EXPECT_EQ(event_field(context[0], "route_plan"), "ptspot2");
  const auto permission = daw_import_events("ptspot2.permission.error");
  ASSERT_EQ(permission.size(), 1u);
  EXPECT_EQ(event_field(permission[0], "error_kind"), "daw_not_running");
  EXPECT_EQ(event_field(daw_import_events("daw_import.route_detail_failed")[0], "reason_category"), "daw_not_running");
}

}  // namespace
}  // namespace quillmar::ptsl_commands
