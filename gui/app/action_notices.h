#pragma once
// The window's action notices: what start-up or a library change found that the user must
// know and act on (a library that could not be opened, an import the last run did not
// finish, a waveform cache that cannot be opened). They wait in a queue and show one at a
// time on the modal frame; each button's action is carried out here. A notice may hold
// imports back while it is up; without a library nothing is imported at all.
#include <optional>
#include <string>
#include <string_view>

#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"

namespace quillmar::app {

// Queues a notice behind those already waiting.
void push_action_notice(QuillmarApp& app, dialogs::ActionNotice notice);
// The notice on screen: the first waiting, or none.
const dialogs::ActionNotice* shown_action_notice(const QuillmarApp& app);

// Why nothing may be imported now: a notice that holds imports back is up, or no library
// is open; none when an import may start.
std::optional<std::string> import_refusal(const QuillmarApp& app);
// The refusal, when there is one, said in the notice that holds imports back (else on the
// notice line); whether the import is refused.
bool refuse_import_now(QuillmarApp& app);

// "打开文件位置" of a sound or folder of the library: the file manager shows it, or the
// notice line says why it could not, also when the opener started and failed later.
void reveal_library_path(QuillmarApp& app, std::string_view stored_path);

// Where the openers the window starts say that they failed after they started; the notice
// step takes what they said onto the notice line (`take_opener_failures`).
backend::OpenerWatch opener_watch(QuillmarApp& app);
// An opener's failure in the interface language: the program, its exit code (or signal)
// and the last line it wrote to its error stream.
std::string opener_failure_text(const backend::OpenerFailure& failure);
void take_opener_failures(QuillmarApp& app);

// Carries out the action of the shown notice's button or choice.
void carry_out_notice_action(QuillmarApp& app, const dialogs::NoticeAction& action, Instant now);

// The window step: the answer of a folder question a notice asked, then the first notice
// drawn and its answer carried out.
void draw_action_notice_step(QuillmarApp& app, FrameContext& frame);

}  // namespace quillmar::app
