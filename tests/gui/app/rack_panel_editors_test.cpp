// Hiding the rack panel asks every open plug-in editor to close and forgets the slot editor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/base/file_handle.h"
#include "core/dsp_rack/vst_editor_bridge.h"
#include "gui/app/inspector_column.h"
#include "tests/gui/app/event_app_support.h"

namespace quillmar::app {
namespace {

// Registers an editor session whose stdin is the write end of a pipe, toggles the rack panel twice
// and reads the other end to see what the editor was told. Showing the panel must write nothing;
// hiding it must write one CLOSE line and clear both remembered editor ids.
class RackPanelEditorsTest : public testing::EventAppTest {};

TEST_F(RackPanelEditorsTest, HidingThePanelClosesEveryEditor) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  UniqueFd reading(fds[0]);
  auto& bridge = *app_->backend->vst_editor_bridge();
  bridge.register_session("s1", "vst3:gain", std::string("slot-1"),
                          std::make_shared<dsp_rack_commands::VstEditorStdin>(fds[1]), std::nullopt);
  app_->plugin_editor.rack_editor_plugin_id = "vst3:gain";
  app_->plugin_editor.rack_editor_slot_id = "slot-1";
  // The read end is non-blocking, so an empty pipe makes read return -1 and this gives an empty
  // string instead of hanging. Each call takes out what was written since the last one.
  const auto written = [&] {
    std::string text(4096, '\0');
    const ssize_t n = ::read(reading.get(), text.data(), text.size());
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  };
  (void)written();  // the TARGET line

  toggle_dsp_rack(*app_);  // shown: nothing is closed
  EXPECT_EQ(written(), "");
  EXPECT_EQ(app_->plugin_editor.rack_editor_slot_id, std::optional<std::string>("slot-1"));
  toggle_dsp_rack(*app_);  // hidden
  EXPECT_EQ(written(), "CLOSE\n");
  EXPECT_EQ(app_->plugin_editor.rack_editor_plugin_id, std::nullopt);
  EXPECT_EQ(app_->plugin_editor.rack_editor_slot_id, std::nullopt);
  (void)bridge.unregister_session("s1");
}

}  // namespace
}  // namespace quillmar::app
