// How the configuration is resolved from the environment and the arguments, in-process
// (the program's own runs are in config_test.cpp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <variant>

#include "ai-voice-service/service_config.h"
#include "tests/support/test_env.h"

namespace quillmar::testing::config_resolution_cases {
namespace {

namespace fs = std::filesystem;
using ai_voice_service::ServiceConfig;

// Each test starts with the host, port and both data-root variables unset, a 16-character token
// set, and HOME and XDG_DATA_HOME pointing into a temporary directory. Expected paths can then be
// built from home_ alone, whatever the machine's own environment holds.
class ConfigResolutionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"QUILLMAR_AI_VOICE_SERVICE_HOST", "QUILLMAR_AI_VOICE_SERVICE_PORT", "QUILLMAR_AI_VOICE_DATA_ROOT",
                             "QUILLMAR_DATA_ROOT"}) {
      env_.unset(name);
    }
    env_.set("QUILLMAR_AI_VOICE_SERVICE_TOKEN", "0123456789abcdef");
    env_.set("HOME", home_.path().string());
    env_.set("XDG_DATA_HOME", (home_.path() / "data").string());
  }
  // A ConfigExit is recorded as a non-fatal failure and a default ServiceConfig comes back, so the
  // caller's comparison still runs. ADD_FAILURE is used because GoogleTest's fatal assertions
  // cannot be used in a function that returns a value.
  ServiceConfig resolve(const std::vector<std::string>& args) {
    auto parsed = ai_voice_service::parse_config(args);
    if (auto* exit = std::get_if<ai_voice_service::ConfigExit>(&parsed)) {
      ADD_FAILURE() << exit->message;
      return {};
    }
    return std::get<ServiceConfig>(parsed);
  }
  ScopedEnv env_;
  TempDir home_;
};

TEST_F(ConfigResolutionTest, PortsFromTheEnvironmentAndTheCommandLine) {
  struct Case {
    std::optional<std::string> env;
    std::vector<std::string> args;
    std::uint16_t port;
  };
  // A leading space makes the environment port unusable but a leading plus does not, and 65536 is
  // one more than 16 bits hold; the unusable values give 47739. The last two rows show that the
  // command line beats the environment and that the last of two --port options wins, with 0 kept
  // as a real value.
  const Case cases[] = {
      {std::nullopt, {}, 47739}, {"abc", {}, 47739},        {" 8080", {}, 47739},
      {"+8080", {}, 8080},       {"65536", {}, 47739},      {"9000", {"--port", "+8080"}, 8080},
      {std::nullopt, {"--port", "1", "--port", "0"}, 0},
  };
  for (const Case& c : cases) {
    if (c.env) {
      env_.set("QUILLMAR_AI_VOICE_SERVICE_PORT", *c.env);
    } else {
      // The fixture is set up once for the whole table, so a row without a value has to clear the
      // variable; otherwise the last row would run with 9000 left over from the row before it.
      env_.unset("QUILLMAR_AI_VOICE_SERVICE_PORT");
    }
    EXPECT_EQ(resolve(c.args).port, c.port) << c.env.value_or("unset");
  }
}

TEST_F(ConfigResolutionTest, HostsAreKeptAsGivenAndCheckedNormalised) {
  // The padded, bracketed form passes the loopback check, yet the stored host keeps its spaces and
  // brackets.
  for (const std::string& host : {std::string(" [127.0.0.1] "), std::string("127.0.0.1")}) {
    EXPECT_EQ(resolve({"--host", host}).host, host);
  }
  // A host of spaces only counts as not set and gives the default address.
  env_.set("QUILLMAR_AI_VOICE_SERVICE_HOST", "   ");
  EXPECT_EQ(resolve({}).host, "127.0.0.1");
}

TEST_F(ConfigResolutionTest, DataRoots) {
  EXPECT_EQ(resolve({}).data_root, home_.path() / "data" / "quillmar");
  // A variable that is set but empty is taken as given, so the result is an empty path and not the
  // default below XDG_DATA_HOME.
  env_.set("QUILLMAR_AI_VOICE_DATA_ROOT", "");
  EXPECT_EQ(resolve({}).data_root, fs::path(""));
  // Neither the leading space nor the tilde is touched here, unlike in expand_user_path.
  EXPECT_EQ(resolve({"--data-root", " ~/x"}).data_root, fs::path(" ~/x"));
  env_.unset("QUILLMAR_AI_VOICE_DATA_ROOT");
  // With both variables gone there is no user folder to build on, and the root falls back to one
  // below the current directory.
  env_.unset("HOME");
  env_.unset("XDG_DATA_HOME");
  EXPECT_EQ(resolve({}).data_root, fs::current_path() / "quillmar-data");
}

TEST_F(ConfigResolutionTest, HomeExpansionOfClientPaths) {
  using ai_voice_service::expand_user_path;
  // Outer spaces are dropped first; then a lone tilde or a "~/" prefix is replaced by HOME.
  // "~other/a" names another user's home in shells, but here it stays literal.
  EXPECT_EQ(expand_user_path(" ~ "), home_.path());
  EXPECT_EQ(expand_user_path("~/a/b.wav"), home_.path() / "a/b.wav");
  EXPECT_EQ(expand_user_path("~other/a"), fs::path("~other/a"));
  EXPECT_EQ(expand_user_path(" /x/y "), fs::path("/x/y"));
  // Without HOME there is nothing to put in place of the tilde, so the path comes back unchanged
  // and no error is raised.
  env_.unset("HOME");
  EXPECT_EQ(expand_user_path("~/a"), fs::path("~/a"));
  EXPECT_EQ(expand_user_path("~"), fs::path("~"));
}

TEST_F(ConfigResolutionTest, TheLegacyDictionaryIsRemovedOnlyAsAFile) {
  TempDir dir;
  // A missing file counts as success, and so does a directory of that name, which must still be
  // there afterwards.
  EXPECT_TRUE(ai_voice_service::remove_legacy_user_translation_dictionary(dir.path()).has_value());
  fs::create_directories(dir.path() / "user_translation_dictionary.json");
  EXPECT_TRUE(ai_voice_service::remove_legacy_user_translation_dictionary(dir.path()).has_value());
  EXPECT_TRUE(fs::is_directory(dir.path() / "user_translation_dictionary.json"));
}

}  // namespace
}  // namespace quillmar::testing::config_resolution_cases
