// The unattended automation hooks on a generated library: each fires once, when its
// condition holds, and a hook whose condition after its claim fails is spent without
// effect.
#include "gui/app/automation_hooks.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "gui/app/frame_steps.h"
#include "gui/app/list_reload.h"
#include "gui/i18n/i18n.h"
#include "tests/gui/app/library_app_support.h"

namespace quillmar::app {
namespace {

class AutomationHooksTest : public testing::LibraryAppTest {
 protected:
  void SetUp() override {
    LibraryAppTest::SetUp();
    make_app();
    (void)reload_list_with_initial_limit_and_row_preservation(app(), 100, false);
    ASSERT_TRUE(frames_until_loaded());
    ASSERT_FALSE(app().list.rows.empty());
  }

  // One frame's hooks with `set` as the only variables set.
  void hooks(const std::map<std::string, std::string>& set, bool library_hooks = true) {
    const EnvLookup env = [&set](std::string_view name) -> std::optional<std::string> {
      const auto found = set.find(std::string(name));
      return found == set.end() ? std::nullopt : std::optional(found->second);
    };
    FrameContext context{*repaint_, clock_->now()};
    run_automation_hooks_with(app(), context, env, flags_, library_hooks);
  }

  std::vector<db::AssetDirectoryDto> two_folders() const {
    return {{fixture_->folders()[0], 1}, {fixture_->folders()[1], 1}};
  }

  AutomationHookFlags flags_;
};

TEST_F(AutomationHooksTest, ThePromptWaitsForAnOpenPromptThenOpensTheProjectRenameOnce) {
  const std::map<std::string, std::string> set = {{"QUILLMAR_DEBUG_PROMPT", ""}};
  const TextPrompt marker{TextPromptKind::RenameMarker, 3, "Mark", "Door"};
  app().text_prompt = marker;
  hooks(set);
  EXPECT_EQ(app().text_prompt, marker) << "an open prompt is left alone";

  app().text_prompt.reset();
  hooks(set);
  ASSERT_TRUE(app().text_prompt);
  EXPECT_EQ(app().text_prompt->kind, TextPromptKind::RenameProject);
  EXPECT_EQ(app().text_prompt->target, "demo");
  EXPECT_EQ(app().text_prompt->title, i18n::translate("重命名项目"));
  EXPECT_EQ(app().text_prompt->text, "示例项目名");

  app().text_prompt.reset();
  hooks(set);
  EXPECT_FALSE(app().text_prompt) << "once per process";
}

TEST_F(AutomationHooksTest, TheFolderScopeWaitsForASettledListAndTakesTheFirstFolder) {
  const std::map<std::string, std::string> set = {{"QUILLMAR_DEBUG_SCOPE_DIR0", "1"}};
  app().sidebar.directories = two_folders();
  app().library.pending_refresh_passes = 1;
  hooks(set);
  EXPECT_FALSE(app().list.scope) << "refresh passes still to run";

  app().library.pending_refresh_passes = 0;
  hooks(set);
  ASSERT_TRUE(app().list.scope && app().list.scope->directory_paths);
  EXPECT_EQ(*app().list.scope->directory_paths, std::vector<std::string>{fixture_->folders()[0]});
  ASSERT_TRUE(frames_until_loaded());
  ASSERT_FALSE(app().list.rows.empty());
  for (const auto& row : app().list.rows) {
    EXPECT_TRUE(row.path.starts_with(fixture_->folders()[0])) << row.path;
  }

  app().list.scope.reset();
  hooks(set);
  EXPECT_FALSE(app().list.scope) << "once per process";
}

TEST_F(AutomationHooksTest, AFolderScopeWithNoFoldersInItsFirstSettledFrameIsSpent) {
  const std::map<std::string, std::string> set = {{"QUILLMAR_DEBUG_SCOPE_DIR0", ""}};
  app().sidebar.directories = std::vector<db::AssetDirectoryDto>{};
  hooks(set);
  app().sidebar.directories = two_folders();
  hooks(set);
  EXPECT_FALSE(app().list.scope);
}

TEST_F(AutomationHooksTest, TheMidSideDecodePlaysTheFirstRowOnlyWhereSoundHooksAreAllowed) {
  const std::map<std::string, std::string> set = {{"QUILLMAR_DEBUG_MSDECODE", ""}};
  hooks(set, false);
  EXPECT_FALSE(app().jobs.ms_decode_rx) << "a build without the test hooks plays nothing";
  hooks(set);
  EXPECT_TRUE(app().jobs.ms_decode_rx) << "the first row's mid/side decode started";
  app().jobs.ms_decode_rx.reset();
  hooks(set);
  EXPECT_FALSE(app().jobs.ms_decode_rx) << "once per process";
}

// The selected row's waveform is asked for by the frame, except while the selection's
// multichannel preview is being made: the player will show the preview's.
TEST_F(AutomationHooksTest, TheSelectedRowsWaveformWaitsForItsMultichannelPreview) {
  std::vector<std::string> asked;
  auto [waveform_tx, waveform_rx] = unbounded_channel<PlayerResultMsg<waveform::WaveformPeaks>>();
  app().player.player_waveform_tx = std::move(waveform_tx);
  app().player.pictures.workers.spawn_waveform = [&asked](std::uint64_t, std::string path, std::uint64_t, bool,
                                                          Sender<PlayerResultMsg<waveform::WaveformPeaks>>) {
    asked.push_back(std::move(path));
  };
  const std::string row = app().list.rows[0].path;
  app().list.selected_index = 0;
  app().list.selected_paths = {row};
  app().list.selection_order = {row};
  app().player.previews.multichannel_anchor = row;
  app().player.previews.multichannel_sources = {row};
  auto [preview_tx, preview_rx] = backend::answer_once<backend::PreviewFileResult>();
  app().jobs.multichannel_rx = std::move(preview_rx);
  FrameContext context{*repaint_, clock_->now()};
  run_automation_hooks(app(), context);
  EXPECT_TRUE(asked.empty()) << "the preview is being made";

  app().jobs.multichannel_rx.reset();
  app().player.previews.multichannel_sources.clear();
  app().player.previews.multichannel_anchor.reset();
  run_automation_hooks(app(), context);
  EXPECT_EQ(asked, std::vector<std::string>{row});
}

}  // namespace
}  // namespace quillmar::app
