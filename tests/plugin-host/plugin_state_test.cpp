// Plug-in state and parameter edits on the way into the helper: a state the gain saved
// restores the same processing, and a large state travels in a private file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "plugin-host/plugin_host.h"
#include "plugin-host/vst3_session.h"
#include "tests/plugin-host/host_process.h"

namespace quillmar::plugin_host_test {
namespace {

using nlohmann::json;

// The gain loaded in this process, given one block with a parameter change, then asked
// for its state, as an editor session would capture it.
std::vector<std::uint8_t> state_saved_by_gain(double gain) {
  LoadedPlugin plugin;
  std::string error;
  EXPECT_TRUE(load_module(plugin, bundle("qm_gain"), error)) << error;
  EXPECT_TRUE(choose_class(plugin, "", error)) << error;
  EXPECT_TRUE(create_instance(plugin, error)) << error;
  EXPECT_TRUE(obtain_processor(plugin, error)) << error;
  {
    ProcessingSession session(plugin.component, plugin.processor);
    EXPECT_TRUE(session.start(Steinberg::Vst::kRealtime, 16, 48000, error)) << error;
    EXPECT_TRUE(session.assign_channel_buffers(true, error)) << error;
    const std::vector<ParameterEdit> edits = {{0, gain}};
    EXPECT_TRUE(session.process(16, &edits));
  }
  Steinberg::IPtr<Steinberg::ResizableMemoryIBStream> stream = Steinberg::owned(new Steinberg::ResizableMemoryIBStream);
  EXPECT_EQ(plugin.component->getState(stream), Steinberg::kResultOk);
  return stream->bytes();
}

json gain_file(const ScratchDir& dir, const std::vector<std::string>& more, std::string& output) {
  std::vector<std::string> args = {"process-file", bundle("qm_gain"), "-", "48000", "2", "64",
                                   (dir / "in").string(), (dir / "out").string()};
  args.insert(args.end(), more.begin(), more.end());
  const HostRun run = run_host(args);
  output = read_file(dir / "out");
  return json::parse(run.out);
}

TEST(PluginHostState, AStateSavedByTheGainRestoresTheSameProcessing) {
  ScratchDir dir;
  write_file(dir / "in", bytes_of({0.5f, -0.5f, 0.25f, 0.125f}));
  const std::string state = base64_encode(state_saved_by_gain(0.8));
  std::string by_state, by_edits, by_default;
  EXPECT_EQ(gain_file(dir, {state}, by_state)["ok"], true);
  EXPECT_EQ(gain_file(dir, {"-", base64_encode(edit_bytes({{0, 0.8}}))}, by_edits)["ok"], true);
  EXPECT_EQ(by_state, by_edits);
  EXPECT_EQ(floats_of(by_state)[0], 0.8f);
  for (const char* none : {"-", ""}) {
    EXPECT_EQ(gain_file(dir, {none, none}, by_default)["ok"], true);
    EXPECT_EQ(floats_of(by_default), floats_of(read_file(dir / "in")));
  }
}

TEST(PluginHostState, ALargeStateTravelsInAPrivateFile) {
  ScratchDir dir;
  write_file(dir / "in", bytes_of({0.5f, 0.25f}));
  // 1 MiB of state: the gain reads its parameter from the first eight bytes.
  std::vector<std::uint8_t> state(1 << 20, 0x5a);
  const double doubled = 1.0;
  std::memcpy(state.data(), &doubled, sizeof doubled);
  const std::string text = base64_encode(state);
  ASSERT_GT(text.size(), 128u * 1024u);  // beyond one argument of argv
  const auto private_file = dir / "state.b64";
  write_file(private_file, text + "\n");
  ::chmod(private_file.c_str(), 0600);
  std::string output;
  const json result = gain_file(dir, {"@" + private_file.string()}, output);
  EXPECT_EQ(result["ok"], true) << result.dump();
  EXPECT_EQ(floats_of(output), (std::vector<float>{1.0f, 0.5f}));

  // Edits come the same way.
  const auto edits_file = dir / "edits.b64";
  write_file(edits_file, base64_encode(edit_bytes({{0, 0.25}})));
  ::chmod(edits_file.c_str(), 0600);
  EXPECT_EQ(gain_file(dir, {"-", "@" + edits_file.string()}, output)["ok"], true);
  EXPECT_EQ(floats_of(output), (std::vector<float>{0.25f, 0.125f}));
}

TEST(PluginHostState, AStateFileOthersCanReadOrThatIsMissingIsRefused) {
  ScratchDir dir;
  write_file(dir / "in", bytes_of({0.5f, 0.25f}));
  const auto shared = dir / "shared.b64";
  write_file(shared, "AAAAAAAA8D8=");
  ::chmod(shared.c_str(), 0644);
  std::string output;
  const json refused = gain_file(dir, {"@" + shared.string()}, output);
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "payload file is not a private file of this user (mode 0600): " + shared.string());
  const json missing = gain_file(dir, {"@" + (dir / "none").string()}, output);
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"].get<std::string>().rfind("failed to read payload file " + (dir / "none").string(), 0),
            0u);
  // Neither opened the output.
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

}  // namespace
}  // namespace quillmar::plugin_host_test
