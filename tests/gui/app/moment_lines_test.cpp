// The window's lines about a sound end once the player's target is another sound: a render's
// outcome, a send refused for want of a sound, Shift+S's refusal; work still under way and
// the render's own file (imported and chosen) keep theirs. A list read for the recovery
// dialog answers in the dialog, not on the notice line.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "gui/app/database_actions.h"
#include "gui/app/daw_transfers.h"
#include "gui/app/player_transport.h"
#include "gui/app/transport_actions.h"
#include "gui/i18n/i18n.h"
#include "tests/gui/app/player_test_support.h"

namespace quillmar::app {
namespace {

// Drives note_player_message_line around a change of the selected row and checks which texts
// survive it. Each case's `say` puts a text into transport_notice, status_message or
// search_notice, and `line` returns that same optional by reference, so one loop can watch
// whichever was written. The function runs three times: before the text exists, with the text and
// its row unchanged, and after the row has moved. The second test instead hands a finished
// ListDeleted outcome to apply_database_action_result and looks at both the dialog and
// search_notice.
struct MomentLineCase {
  const char* name;
  std::function<void(QuillmarApp&)> say;                       // said while row 0 is chosen (or none)
  std::function<const std::optional<std::string>&(QuillmarApp&)> line;
  std::size_t next_row;
  bool stays;
  // Row 0 unless a case says otherwise. The send case passes nullopt, because start_daw_import has
  // to find nothing chosen before it leaves its refusal in status_message.
  std::optional<std::size_t> first_row = 0;
};

TEST(MomentLinesTest, ALineAboutASoundEndsOnceAnotherSoundIsChosen) {
  const auto transport_notice = [](QuillmarApp& app) -> const std::optional<std::string>& { return app.transport_notice; };
  const MomentLineCase cases[] = {
      {"render finished", [](QuillmarApp& app) {
         app.transport_notice = i18n::tf("渲染完成：{}", {"/lib/a_render_1.wav"});
         app.player.last_render_output = "/lib/a_render_1.wav";
       }, transport_notice, 1, false},
      {"the render's own file chosen", [](QuillmarApp& app) {
         app.transport_notice = i18n::tf("渲染完成：{}", {"/lib/a_render_1.wav"});
         app.player.last_render_output = "/lib/a_render_1.wav";
       }, transport_notice, 2, true},
      {"rendering under way", [](QuillmarApp& app) { app.transport_notice = i18n::translate("正在渲染…"); },
       transport_notice, 1, true},
      {"send with no sound", [](QuillmarApp& app) { start_daw_import(app); },
       [](QuillmarApp& app) -> const std::optional<std::string>& { return app.status_message; }, 1, false,
       std::nullopt},
      {"Shift+S", [](QuillmarApp& app) { app.search_notice = i18n::translate("导入到 Tesmor 尚未就绪"); },
       [](QuillmarApp& app) -> const std::optional<std::string>& { return app.search_notice; }, 1, false},
  };
  for (const MomentLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    QuillmarApp app;
    // Row 2 is the path held in last_render_output, so moving there keeps the finished render's
    // text, while moving to row 1 ends it.
    app.list.rows = testing::rows_of({"/lib/a.wav", "/lib/b.wav", "/lib/a_render_1.wav"});
    app.list.selected_index = c.first_row;
    (void)note_player_message_line(app);
    c.say(app);
    // A copy, since `line` returns a reference into the app and the text it refers to may be
    // cleared by the next call.
    const std::optional<std::string> said = c.line(app);
    ASSERT_TRUE(said);
    (void)note_player_message_line(app);
    EXPECT_EQ(c.line(app), said) << "the line holds while its sound does";
    app.list.selected_index = c.next_row;
    (void)note_player_message_line(app);
    EXPECT_EQ(c.line(app).has_value(), c.stays);
    // Skipped for texts that stay, which the player's line may still be showing.
    if (c.line(app) != said) {
      EXPECT_NE(app.player.message_line.shown(), said) << "nor does the player's line keep it";
    }
  }
}

TEST(MomentLinesTest, TheRecoveryDialogsListLeavesNothingOnTheNoticeLine) {
  QuillmarApp app;
  dialogs::DatabaseRecoveryDialog dialog;
  dialog.deleted_mode = true;
  dialog.busy = true;
  app.modals.recovery_dialog = dialog;
  // The alternative's position in the request variant serves as the action's number, both for the
  // progress text and for outcome.action.
  const std::size_t list_deleted = backend::DatabaseActionRequest(backend::database_action::ListDeleted{}).index();
  // Set beforehand so that the empty notice checked below proves a removal.
  app.search_notice = i18n::translate(database_action_progress_text(list_deleted));
  backend::DatabaseActionOutcome outcome;
  outcome.action = static_cast<std::uint8_t>(list_deleted);
  outcome.message = i18n::translate("已删除数据库列表已刷新。");
  outcome.database_entries = std::vector<db::DatabaseInfoDto>{};
  apply_database_action_result(app, std::move(outcome));
  EXPECT_FALSE(app.search_notice);
  ASSERT_TRUE(app.modals.recovery_dialog);
  EXPECT_FALSE(app.modals.recovery_dialog->busy);
}

}  // namespace
}  // namespace quillmar::app
