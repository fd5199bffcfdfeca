// The service's command line and environment, on the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/ai-voice-service/service_client.h"
#include "tests/support/test_env.h"

namespace quillmar::testing::service_config_cases {
namespace {

namespace fs = std::filesystem;

// Compared in full with standard error by the tests below, so a change to the program's usage
// text, even in its spacing, has to be made here too.
const std::string kUsage =
    "usage: quillmar-ai-voice-service [--host 127.0.0.1] [--port 47739] [--data-root PATH] [--once]\n"
    "authentication: set QUILLMAR_AI_VOICE_SERVICE_TOKEN or read the generated token from "
    "<data-root>/ai-voice-service.token\n";

// Each row is a whole run of the program: the message, then the usage on standard error, nothing
// on standard output, and status 2.
TEST(ServiceConfigTest, RefusesWhatItCannotUseWithStatusTwoAndTheUsage) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    EnvChanges env;
    std::string message;
  };
  const std::string root = (dir.path() / "root").string();
  // The rows also fix what the checks apply to. "--port=8080" is one unknown argument, since a
  // value must follow as a separate argument; "::1" is refused although it is a loopback address;
  // --once does not get round the host check; and a 15-byte token is refused even when --help is
  // given.
  const Case cases[] = {
      {{"--port", "abc"}, {}, "--port must be an integer from 0 to 65535"},
      {{"--port", "65536"}, {}, "--port must be an integer from 0 to 65535"},
      {{"--port", "-1"}, {}, "--port must be an integer from 0 to 65535"},
      {{"--port=8080"}, {}, "unknown argument: --port=8080"},
      {{"--port"}, {}, "--port requires a value"},
      {{"--host"}, {}, "--host requires a value"},
      {{"--data-root"}, {}, "--data-root requires a value"},
      {{"--host", "localhost"}, {}, "refusing non-loopback bind host \"localhost\"; AI service must stay local"},
      {{"--host", "0.0.0.0"}, {}, "refusing non-loopback bind host \"0.0.0.0\"; AI service must stay local"},
      {{"--host", "::1"}, {}, "refusing non-loopback bind host \"::1\"; AI service must stay local"},
      {{"--once", "--host", "localhost"}, {}, "refusing non-loopback bind host \"localhost\"; AI service must stay local"},
      {{}, {{"QUILLMAR_AI_VOICE_SERVICE_HOST", "localhost"}},
       "refusing non-loopback bind host \"localhost\"; AI service must stay local"},
      {{"--help"}, {{"QUILLMAR_AI_VOICE_SERVICE_TOKEN", "fifteen-bytes!!"}},
       "QUILLMAR_AI_VOICE_SERVICE_TOKEN must contain at least 16 printable bytes"},
      {{"--once"}, {{"QUILLMAR_AI_VOICE_SERVICE_TOKEN", "sixteen\x01bytes!!!"}},
       "QUILLMAR_AI_VOICE_SERVICE_TOKEN must contain at least 16 printable bytes"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--data-root", root};
    // The row's arguments go last, so a row ending in an option without its value really leaves
    // that option at the end of the command line.
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished finished = run_service(args, c.env);
    EXPECT_EQ(finished.status, 2) << c.message;
    EXPECT_EQ(finished.err, c.message + "\n" + kUsage);
    EXPECT_EQ(finished.out, "");
  }
  // Checked once after all rows: no refused start may have created the data root that every run
  // was given.
  EXPECT_FALSE(fs::exists(root));
}

TEST(ServiceConfigTest, HelpWritesTheTwoUsageLinesToStandardErrorAndSucceeds) {
  for (const char* flag : {"--help", "-h"}) {
    // "localhost" alone would be refused with status 2, as in the table above. Status 0 shows that
    // a help flag wins over the host check, even when it comes after the bad host.
    const Finished finished = run_service({"--host", "localhost", flag});
    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.err, kUsage);
    EXPECT_EQ(finished.out, "");
  }
}

TEST(ServiceConfigTest, OncePrintsTheModelListAndCreatesNothing) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  const Finished finished = run_service({"--data-root", root.string(), "--once"});
  EXPECT_EQ(finished.status, 0);
  const auto report = nlohmann::json::parse(finished.out);
  // The report must end with its closing brace and a newline, which parsing alone would not show.
  EXPECT_TRUE(finished.out.ends_with("}\n"));
  // This has to be a fatal assertion, because the next line indexes the third model.
  ASSERT_EQ(report["models"].size(), 3u);
  EXPECT_EQ(report["models"][2]["modelId"], "translate");
  // --once reports on the data root without creating it, so it can be run before any setup.
  EXPECT_FALSE(fs::exists(root));
}

TEST(ServiceConfigTest, PortsFromTheEnvironmentAndCommandLine) {
  TempDir dir;
  // A malformed environment port is silently the default; the command line overrides it.
  RunningService overridden(dir.path() / "a", {{"QUILLMAR_AI_VOICE_SERVICE_PORT", "abc"}});
  EXPECT_NE(overridden.port(), 0);
  // With "--port 0" the line names the port the system chose.
  EXPECT_NE(overridden.errors().find("quillmar-ai-voice-service listening on http://127.0.0.1:"), std::string::npos);
  // A full request on the reported port shows that the service really listens there, beyond having
  // printed its line.
  const Response health = authorized(overridden.port(), "GET", "/v1/health");
  EXPECT_EQ(health.status, 200);
}

TEST(ServiceConfigTest, PlusSignPortIsThatPort) {
  TempDir dir;
  // A free port, found by binding 0 through a first service, then reused with a plus sign.
  std::uint16_t free_port;
  {
    // The inner scope ends the first service before the second one starts; while it was running,
    // its port could not be bound again.
    RunningService probe(dir.path() / "probe");
    free_port = probe.port();
  }
  RunningService plus(dir.path() / "b", {}, {"--port", "+" + std::to_string(free_port)});
  EXPECT_EQ(plus.port(), free_port);
}

TEST(ServiceConfigTest, TokensFromTheEnvironmentAreTrimmedAndBlankOnesGenerated) {
  TempDir dir;
  {
    // Spaces and the tab around the value are dropped, and the 16 bytes that remain just meet the
    // minimum length. The token file holds the trimmed value plus a newline, and clients must send
    // the trimmed form.
    RunningService service(dir.path() / "given", {{"QUILLMAR_AI_VOICE_SERVICE_TOKEN", "  sixteen-bytes!!! \t"}});
    EXPECT_EQ(read_file(dir.path() / "given" / "ai-voice-service.token"), "sixteen-bytes!!!\n");
    const auto ok = curl_request(service.port(), "GET", "/v1/health", {"x-quillmar-ai-token: sixteen-bytes!!!"});
    EXPECT_EQ(ok.status, 200);
    // The token must not show up in what the service writes to standard error; the generated token
    // is checked the same way below.
    EXPECT_EQ(service.errors().find("sixteen-bytes!!!"), std::string::npos);
  }
  // A value of spaces and no value at all both lead to a generated token: 64 lowercase hexadecimal
  // digits and a newline, 65 bytes in all. The first character outside the digit set is therefore
  // the newline at index 64.
  for (const std::optional<std::string>& blank : {std::optional<std::string>("   "), std::optional<std::string>()}) {
    const fs::path root = dir.path() / (blank ? "blank" : "unset");
    RunningService service(root, {{"QUILLMAR_AI_VOICE_SERVICE_TOKEN", blank}});
    const std::string file = read_file(root / "ai-voice-service.token");
    ASSERT_EQ(file.size(), 65u);
    EXPECT_EQ(file.find_first_not_of("0123456789abcdef"), 64u);
    struct stat info {};
    ASSERT_EQ(::stat((root / "ai-voice-service.token").c_str(), &info), 0);
    // The mask strips the file-type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The newline belongs to the file and not to the token, so it is cut off before the token goes
    // into a header. This request uses the Authorization header, where the one above used
    // x-quillmar-ai-token.
    const std::string token = file.substr(0, 64);
    EXPECT_EQ(curl_request(service.port(), "GET", "/v1/health", {"Authorization: Bearer " + token}).status, 200);
    EXPECT_EQ(service.errors().find(token), std::string::npos);
  }
}

TEST(ServiceConfigTest, DataRootFromTheEnvironmentWithTheMainProgramsSupportRootAsDefault) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  const EnvChanges base = {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / "data").string()}};
  struct Case {
    EnvChanges env;
    fs::path root;
  };
  // The service's own variable comes before the shared QUILLMAR_DATA_ROOT, which comes before
  // "quillmar" below XDG_DATA_HOME. A shared value of spaces only is passed over.
  const Case cases[] = {
      {{}, home / "data" / "quillmar"},
      {{{"QUILLMAR_DATA_ROOT", (dir.path() / "second").string()}}, dir.path() / "second"},
      {{{"QUILLMAR_DATA_ROOT", "  "}}, home / "data" / "quillmar"},
      {{{"QUILLMAR_AI_VOICE_DATA_ROOT", (dir.path() / "first").string()},
        {"QUILLMAR_DATA_ROOT", (dir.path() / "second").string()}},
       dir.path() / "first"},
  };
  for (const Case& c : cases) {
    EnvChanges env = base;
    // No row repeats a key of base, so the merged set holds both groups in full.
    env.insert(c.env.begin(), c.env.end());
    const Finished finished = run_service({"--once"}, env);
    ASSERT_EQ(finished.status, 0);
    const auto report = nlohmann::json::parse(finished.out);
    // The chosen root is read back from the report: the first model's engine folder is the root
    // followed by AIEngine/voxcpm. With "second" as the root, for example, the path ends in
    // second/AIEngine/voxcpm.
    EXPECT_EQ(report["models"][0]["engineDir"], (c.root / "AIEngine" / "voxcpm").string());
  }
}

TEST(ServiceConfigTest, ALeftoverTemporaryTokenFileOfTheSameProcessIdFailsTheStart) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  // The child's process id is known only once it runs: a shell makes the leftover file for
  // its own id and then becomes the service.
  process_utils::Command command("/bin/sh");
  // "$$" is the shell's process id, and exec keeps that id for the service, so the leftover file
  // carries exactly the name the service will want. The "sh" argument below fills $0, which makes
  // the root $1 and the program $2.
  command.arg("-c").arg("mkdir -p \"$1\" && : > \"$1/.ai-voice-service.token.tmp-$$\" && exec \"$2\" --port 0 --data-root \"$1\"");
  command.arg("sh").arg(root.string()).arg(QUILLMAR_AI_VOICE_SERVICE);
  command.env("QUILLMAR_AI_VOICE_SERVICE_TOKEN", kServiceToken);
  auto output = process_utils::run_command(command);
  ASSERT_TRUE(output.has_value());
  // A failure while starting gives status 1, as opposed to the 2 of a refused configuration.
  EXPECT_EQ(output->exit_code, 1);
  // Only the beginning is compared, because the rest of the line carries the reason for the
  // failure.
  EXPECT_TRUE(output->stderr_text.starts_with("failed to create service token file: ")) << output->stderr_text;
  EXPECT_FALSE(fs::exists(root / "ai-voice-service.token"));
}

}  // namespace
}  // namespace quillmar::testing::service_config_cases
