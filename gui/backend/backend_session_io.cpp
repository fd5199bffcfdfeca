/*
 * Moves the session document between memory and the library store on worker requests, asking for
 * an immediate repaint with each. Writing turns a capture into text and stores it under the
 * session key. Reading takes texts already fetched into the request, so its worker touches the
 * store only to keep an unreadable text aside.
 */
#include "gui/backend/backend_session_io.h"

#include <utility>

#include "core/annotations/ui_tree_state.h"
#include "core/db/app_db.h"
#include "gui/backend/request.h"
#include "gui/models/sidebar_state.h"

namespace quillmar::backend {

namespace {

// The view borrows the argument's string, so that string must outlive it. A present but empty
// string stays present and does not become nullopt.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

Rx<SessionWriteDone> spawn_session_write(std::shared_ptr<db::AppDb> db, std::filesystem::path library,
                                         session_state::SessionCapture capture, Repaint repaint) {
  return spawn_request<SessionWriteDone>(
      std::move(repaint), RepaintAfter::Now,
      [db = std::move(db), library = std::move(library), capture = std::move(capture)]() -> SessionWriteDone {
        const std::string text = session_state::to_json(session_state::gather_session(capture));
        SessionWriteDone done{library, {}};
        // Empty text counts as a failed write, so it never replaces the session already stored.
        if (text.empty()) {
          done.written = err("the library session could not be written as text");
        } else {
          done.written = db::try_set_ui_tree_state_in(*db, library, session_state::SESSION_KEY, text);
        }
        return done;
      });
}

SessionReadDone load_session_for_install(const db::AppDb* db, SessionReadRequest request) {
  // Dropping all three texts makes the load see nothing stored, and also lets the collapsed
  // folders be filled in below.
  if (!request.remember) {
    request.session_text.reset();
    request.legacy_tabs_text.reset();
    request.legacy_history_text.reset();
  }
  auto loaded = session_state::load(view_of(request.session_text), view_of(request.legacy_tabs_text),
                                    view_of(request.legacy_history_text), request.default_name,
                                    request.default_color);
  if (loaded.unreadable_stored && db != nullptr) {
    sidebar_tree::keep_unreadable_copy(*db, session_state::SESSION_KEY, *loaded.unreadable_stored);
  }
  // A session made here rather than read keeps the folders the library tree has
  // collapsed, instead of opening them all.
  if (!request.session_text) {
    // Only the session text decides this: tabs loaded from the legacy texts are filled too, while
    // a stored but unreadable session is not. With two tabs, one collapsing "a" and one collapsing
    // nothing, the first keeps "a" and the second takes the request's list.
    for (auto& tab : loaded.state.tabs) {
      if (tab.collapsed_directory_paths.empty()) tab.collapsed_directory_paths = request.collapsed_when_made;
    }
  }
  return {session_state::prepare_session(std::move(loaded.state)), loaded.write_back};
}

Rx<SessionReadDone> spawn_session_read(std::shared_ptr<db::AppDb> db, SessionReadRequest request, Repaint repaint) {
  return spawn_request<SessionReadDone>(std::move(repaint), RepaintAfter::Now,
                                        [db = std::move(db), request = std::move(request)]() mutable {
                                          // The request is moved out of the closure, so the
                                          // closure can serve one run only.
                                          return load_session_for_install(db.get(), std::move(request));
                                        });
}

}  // namespace quillmar::backend
