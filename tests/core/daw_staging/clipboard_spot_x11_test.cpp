// Real pastes on a virtual X server of the test's own: the paste target of
// tests/paste_target, started under the name "reaper" so the running-application table
// finds it, reads CLIPBOARD on Ctrl+V; another client owns the clipboard before the spot
// and gets its content back, byte for byte, whatever the spot's outcome; a clipboard
// history manager of the test's own reads each new clipboard beside the target.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/user_text.h"
#include "core/daw_staging/clipboard_spot_commands.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/file_uris.h"
#include "tests/support/paste_target.h"
#include "tests/support/reaper_stand_in.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb.h"

namespace quillmar::clipboard_spot_commands {
namespace {

namespace fs = std::filesystem;
namespace af = testing::audio_files;
using namespace std::chrono_literals;
using testing::PasteTarget;

// A paste that did not arrive: the outcome first, then the step's reason.
std::string not_taken(std::string_view reason) { return user_text::fill(PASTE_NOT_TAKEN, {reason}); }

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < line.size()) {
    const auto end = line.find(' ', at);
    out.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

const std::string kText = "h\xC3\xA9llo clipboard";
const std::string kImage = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

class ClipboardSpotX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new testing::VirtualXServer(640, 480); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    env_.set("DISPLAY", server_->display_name());
    // The stand-in is the paste target under REAPER's process name.
    fs::create_directories(dir_.path() / "bin");
    fs::copy_file(testing::paste_target_program(), dir_.path() / "bin" / "reaper");
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
      const fs::path path = home_.home() / "lib" / name;
      fs::create_directories(path.parent_path());
      af::write_pcm16_wav(path, 480, 1);
      items_.push_back({path.string()});
      paths_.push_back(path.string());
    }
  }

  std::unique_ptr<PasteTarget> owner() {
    return std::make_unique<PasteTarget>(
        server_->display_name(), std::vector<std::string>{"--own", "UTF8_STRING=" + testing::to_hex(kText), "--own",
                                                          "image/png=" + testing::to_hex(kImage)});
  }
  std::unique_ptr<PasteTarget> reaper(std::vector<std::string> flags = {}) {
    return std::make_unique<PasteTarget>(server_->display_name(), flags, dir_.path() / "bin" / "reaper");
  }
  Result<ClipboardSpotResultDto> spot() {
    return spot_blocking(items_, "com.cockos.reaper", {}, std::nullopt, ClipboardSpotMode::Paste,
                         linux_clipboard_spot_desktop());
  }
  // What another client now reads of the user's clipboard.
  void expect_users_clipboard(PasteTarget& reader, const char* when) {
    EXPECT_EQ(reader.read_clipboard("UTF8_STRING"), kText) << when;
    EXPECT_EQ(reader.read_clipboard("image/png"), kImage) << when;
  }

  static testing::VirtualXServer* server_;
  const testing::ReaperProcessTurn turn_;
  testing::ScopedHome home_;
  testing::ScopedEnv env_;
  testing::TempDir dir_;
  std::vector<SpotItem> items_;
  std::vector<std::string> paths_;
};

testing::VirtualXServer* ClipboardSpotX11::server_ = nullptr;

TEST_F(ClipboardSpotX11, ThreeFilesArriveAsBothListsAndTheClipboardComesBack) {
  auto user = owner();
  auto target = reaper();
  auto result = spot();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->pasted_paths, paths_);
  auto pasted = target->wait_for("paste", 10s);
  ASSERT_TRUE(pasted);
  const auto fields = words(*pasted);
  ASSERT_EQ(fields.size(), 4u) << *pasted;
  // The lists as a file manager reads them: each line a URI (escaped, since the test's
  // folder may hold a space or a letter past ASCII), "text/uri-list"'s each ended by CR LF.
  const std::string uris = testing::from_hex(fields[2]), gnome = testing::from_hex(fields[3]);
  EXPECT_TRUE(uris.ends_with("\r\n")) << uris;
  EXPECT_EQ(testing::paths_of_file_uris(uris, "\r\n"), paths_) << uris;
  ASSERT_TRUE(gnome.starts_with("copy\n")) << gnome;
  EXPECT_EQ(testing::paths_of_file_uris(std::string_view(gnome).substr(5), "\n"), paths_) << gnome;
  EXPECT_TRUE(user->wait_for("lost", 5s)) << "the spot took the clipboard";
  expect_users_clipboard(*target, "after a spot that arrived");
}

TEST_F(ClipboardSpotX11, ATargetThatIgnoresThePasteFailsAndTheClipboardComesBack) {
  auto user = owner();
  auto target = reaper({"--ignore"});
  const auto started = std::chrono::steady_clock::now();
  auto result = spot();
  EXPECT_EQ(result ? std::string() : result.error(), not_taken(TARGET_DID_NOT_READ));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s) << "it waited for the read";
  EXPECT_TRUE(target->wait_for("ignored", 5s)) << "the keys arrived";
  expect_users_clipboard(*target, "after a spot that was ignored");
}

// A clipboard history manager beside the target reads every new clipboard at once: its
// read never passes for the target's, which alone (from any window of its own) counts.
TEST_F(ClipboardSpotX11, OnlyTheTargetsOwnReadAfterTheKeysCounts) {
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    std::string_view error;  // empty: delivered
    const char* told;
  };
  const Case cases[] = {
      {"a target that ignores the keys", {"--ignore"}, TARGET_DID_NOT_READ, "ignored"},
      {"a target reading from its main window", {}, "", "paste"},
      {"a target reading from a hidden window", {"--helper-reads"}, "", "paste"},
  };
  for (const auto& c : cases) {
    auto user = owner();
    auto manager = std::make_unique<PasteTarget>(server_->display_name(), std::vector<std::string>{"--watch"});
    auto target = reaper(c.flags);
    auto result = spot();
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.what << ": " << result.error();
    } else {
      EXPECT_EQ(result ? std::string() : result.error(), not_taken(c.error)) << c.what;
    }
    EXPECT_TRUE(target->wait_for(c.told, 5s)) << c.what;
    const auto watched = manager->wait_for("watched", 5s);
    ASSERT_TRUE(watched) << c.what;
    const std::string list = testing::from_hex(words(*watched).at(1));
    EXPECT_EQ(testing::paths_of_file_uris(list, "\r\n"), paths_) << c.what << ": the manager read the file list";
    expect_users_clipboard(*target, c.what);
  }
}

TEST_F(ClipboardSpotX11, ATargetNotRunningLeavesTheClipboardAlone) {
  auto user = owner();
  auto result = spot();
  EXPECT_EQ(result ? std::string() : result.error(), not_taken("Reaper 未运行。请先打开它并打开工程。"));
  EXPECT_FALSE(user->wait_for("lost", 300ms)) << "the clipboard was never taken";
  expect_users_clipboard(*user, "after a spot to nothing");
}

}  // namespace
}  // namespace quillmar::clipboard_spot_commands
