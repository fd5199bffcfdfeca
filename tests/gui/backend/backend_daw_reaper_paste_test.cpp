// REAPER without its companion: the transfer falls back to the clipboard paste, here into
// the paste target of tests/paste_target running under REAPER's process name on a virtual
// X server of the test's own, which receives the files.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/audio/wav_writer.h"
#include "gui/backend/backend_daw_reaper.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/paste_target.h"
#include "tests/support/reaper_stand_in.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb.h"

namespace quillmar::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ReaperPasteFallback : public testing::BackendTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(build()); }
};

TEST_F(ReaperPasteFallback, WithoutTheCompanionTheFilesArriveByPaste) {
  const quillmar::testing::ReaperProcessTurn turn;
  quillmar::testing::VirtualXServer server(640, 480);
  quillmar::testing::ScopedEnv env;
  env.set("DISPLAY", server.display_name());
  quillmar::testing::TempDir dir;
  fs::create_directories(dir.path() / "bin");
  fs::copy_file(quillmar::testing::paste_target_program(), dir.path() / "bin" / "reaper");
  quillmar::testing::PasteTarget reaper(server.display_name(), {}, dir.path() / "bin" / "reaper");

  std::vector<std::string> paths;
  for (const char* name : {"Rain.wav", "Wind.wav"}) {
    const fs::path path = dir.path() / "lib" / name;
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(audio_convert::write_wav(path, std::vector<float>(960, 0.1f), 48000, 2));
    paths.push_back(path.string());
  }
  DawImportRequest request{.daw = "reaper", .paths = paths};
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  DawRouteContext context{{}, backend().app(), nullptr, request, request.paths, request.paths, cancel, "1-0",
                          request.paths.size()};
  auto outcome = import_to_reaper(context, default_reaper_route_services());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->imported, 2u);
  EXPECT_EQ(outcome->failed, 0u);
  auto pasted = reaper.wait_for("paste", 10s);
  ASSERT_TRUE(pasted);
  const std::string uris = quillmar::testing::from_hex(pasted->substr(pasted->find(' ', 6) + 1, pasted->rfind(' ') - pasted->find(' ', 6) - 1));
  // A file URI escapes each byte of the path but its letters, digits, "-._~" and "/" (a
  // space, a non-ASCII letter of the temporary folder).
  const auto uri = [](const std::string& path) {
    std::string out = "file://";
    for (const unsigned char c : path) {
      if (std::isalnum(c) != 0 && c < 0x80) out += static_cast<char>(c);
      else if (std::string_view("-._~/").find(static_cast<char>(c)) != std::string_view::npos) out += static_cast<char>(c);
      else out += fmt::format("%{:02X}", c);
    }
    return out;
  };
  EXPECT_EQ(uris, uri(paths[0]) + "\r\n" + uri(paths[1]) + "\r\n");
}

}  // namespace
}  // namespace quillmar::backend
