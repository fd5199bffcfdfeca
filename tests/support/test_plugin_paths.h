#pragma once
// Where the build put the plug-in host helper and the test VST3 bundles, for core tests
// that run real helper processes; and the child processes of this test process, so a test
// can show that none outlived it.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillmar::testing {

std::filesystem::path test_plugin_host();
// "<build>/test-plugins/<name>.vst3".
std::filesystem::path test_plugin_bundle(const std::string& name);

// Class ids of the test plug-ins (tests/plugin-host/plugins/test_plugins.cpp).
inline constexpr const char* TEST_GAIN_CLASS_ID = "514D0001000000000000000000000001";
// The gain that needs QM_TEST_PLUGIN_START_MS before its first block.
inline constexpr const char* TEST_SLOW_START_CLASS_ID = "514D000D00000000000000000000000D";

// Processes whose parent is this process, zombies included.
std::vector<pid_t> child_processes();

}  // namespace quillmar::testing
