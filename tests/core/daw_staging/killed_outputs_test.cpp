// What a kill in the middle of a transfer or a render leaves where other programs look.
// The staging copy, the drag render and the built-in rack's pre-render each run in a child
// process that is killed (SIGKILL) the moment its writes reach a given size: the child's
// file size limit raises SIGXFSZ at the first write past it, and the child kills itself
// there, so every kill lands mid-write at a known byte without any waiting. No visible
// file may be cut; what the killed writers left hidden goes at the next write into the
// folder and at a start's sweep.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/audio/audio_file_utils.h"
#include "core/audio/decode.h"
#include "core/daw_staging/daw_commands.h"
#include "core/daw_staging/daw_export.h"
#include "core/fast_fx/fast_fx_render.h"
#include "core/runtime/path_utils.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/test_env.h"

namespace quillmar::daw_export {
namespace {

namespace fs = std::filesystem;
namespace af = testing::audio_files;

void die_by_kill(int) { ::kill(::getpid(), SIGKILL); }

// Runs `work` in a child whose writes may not pass `limit` bytes of any file: the write
// that would is where SIGKILL ends it. True when the child died of SIGKILL.
bool killed_at(std::uint64_t limit, const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    struct sigaction action {};
    action.sa_handler = die_by_kill;
    ::sigaction(SIGXFSZ, &action, nullptr);
    const rlimit most{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &most);
    work();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::vector<std::string> names_where(const fs::path& folder, bool hidden) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return out;
  for (const std::string& name : af::folder_names(folder)) {
    if (name.starts_with(".") == hidden) out.push_back(name);
  }
  return out;
}

fast_fx_commands::FastFxStateDto eq_rack() {
  fast_fx_commands::FastFxStateDto state{.enabled = true, .slots = fast_fx_commands::default_slots()};
  for (auto& slot : state.slots) {
    if (slot.kind == native_fx::NativeFxKind::Eq) slot.bypassed = false;
  }
  return state;
}

class KilledOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(render_.parent_path());
    // 3 s of 16-bit stereo: every output (the copy, a 24-bit render) is larger than 570,000
    // bytes, the largest limit a kill below uses.
    af::write_pcm16_wav(render_, 3 * 48000, 2);
    af::write_pcm16_wav(library_.path() / "Door.wav", 3 * 48000, 2);
  }

  // The kinds of write another program takes the output of, all into the transfer folder.
  enum class Kind { staging, drag, fx };
  void run(Kind kind) const {
    switch (kind) {
      case Kind::staging: (void)stage_daw_import_file(render_, transfer_.path()); return;
      case Kind::drag: {
        daw_commands::DawDragRenderParams params;
        params.path = (library_.path() / "Door.wav").string();
        params.reverse = true;
        params.output_directory = transfer_.path().string();
        (void)daw_commands::render_daw_drag_audio_blocking(params, std::nullopt);
        return;
      }
      case Kind::fx: (void)fast_fx_commands::render_fast_fx_audio_file(library_.path() / "Door.wav", transfer_.path(), eq_rack());
    }
  }

  std::vector<std::string> visible() const { return names_where(transfer_.path(), false); }
  std::vector<std::string> hidden() const { return names_where(transfer_.path(), true); }
  std::size_t start_sweep() const {
    const std::vector<fs::path> folders{transfer_.path()};
    return remove_output_leftovers(folders);
  }

  testing::ScopedHome home_;
  testing::TempDir library_;
  testing::TempDir transfer_;
  const fs::path render_ = path_utils::default_quillmar_documents_root() / "Temp" / "quillmar_daw_drag" / "Door.wav";
};

// A killed staging copy left "Door.wav" cut, and every later transfer "Door 2.wav"…
TEST_F(KilledOutputs, AKilledStagingCopyLeavesNoCutFileAndItsCopyGoesAtTheNextCopyAndTheStart) {
  for (const std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{65536}, std::uint64_t{570000}}) {
    ASSERT_TRUE(killed_at(limit, [&] { run(Kind::staging); })) << limit;
    EXPECT_EQ(visible(), std::vector<std::string>{}) << "no cut file under a name the target takes, limit " << limit;
  }
  // Each copy removed what the one killed before it left: the last kill's copy is left.
  EXPECT_EQ(hidden().size(), 1u);
  EXPECT_EQ(start_sweep(), 1u);
  EXPECT_EQ(hidden(), std::vector<std::string>{});

  auto staged = stage_daw_import_file(render_, transfer_.path());
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(*staged, transfer_.path() / "Door.wav");
  EXPECT_EQ(af::read_bytes(*staged), af::read_bytes(render_));
}

// Killed drag renders left their hidden files in the drag folder for good.
TEST_F(KilledOutputs, KilledDragRendersLeaveOnlyHiddenFilesThatTheNextRenderAndTheStartRemove) {
  for (const std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{100000}, std::uint64_t{570000}}) {
    ASSERT_TRUE(killed_at(limit, [&] { run(Kind::drag); })) << limit;
    EXPECT_EQ(visible(), std::vector<std::string>{}) << limit;
    EXPECT_FALSE(hidden().empty()) << "the kill landed mid-render, limit " << limit;
  }
  EXPECT_GT(start_sweep(), 0u);
  EXPECT_EQ(hidden(), std::vector<std::string>{});

  ASSERT_TRUE(killed_at(100000, [&] { run(Kind::drag); }));
  ASSERT_FALSE(hidden().empty());
  run(Kind::drag);  // the next render, not killed
  EXPECT_EQ(visible(), std::vector<std::string>{"Door_rev.wav"});
  EXPECT_EQ(hidden(), std::vector<std::string>{}) << "the next render removes what the killed one left";
  auto decoded = audio_convert::decode_to_f32_interleaved(transfer_.path() / "Door_rev.wav");
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->samples.size(), 3u * 48000 * 2);
}

// Twenty kills across staging copies, drag renders and pre-renders, each at another byte:
// nothing visible is ever cut, and after the start's sweep nothing hidden is left.
TEST_F(KilledOutputs, TwentyKillsAcrossStagingAndRendersLeaveNoCutFileAndNoTemporary) {
  const Kind kinds[] = {Kind::staging, Kind::drag, Kind::fx};
  for (std::uint64_t i = 0; i < 20; ++i) {
    const std::uint64_t limit = 1 + (i * 28463) % 570000;
    ASSERT_TRUE(killed_at(limit, [&] { run(kinds[i % 3]); })) << i;
    EXPECT_EQ(visible(), std::vector<std::string>{}) << "kill " << i << " at " << limit;
  }
  start_sweep();
  EXPECT_EQ(hidden(), std::vector<std::string>{});
  EXPECT_EQ(visible(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillmar::daw_export
