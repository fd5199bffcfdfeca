#pragma once
// Replacing what the window shows when another library takes the place of the open one:
// emptying the view state of the old library, then installing the snapshot the backend
// read from the new one, key by key, with the new library's audio settings pushed into
// the engine. The appearance settings and the interface language stay: they belong to the
// configuration folder.
#include <functional>

#include "core/base/result.h"
#include "gui/app/app_state.h"
#include "gui/backend/backend_database_snapshot.h"

namespace quillmar::app {

// Empties what belongs to the open library (list, selection, player waveforms, filters,
// sidebar lists, pending queries) and makes its late answers stale.
void reset_database_view(QuillmarApp& app);

// The library's stored tree state (groups, favourites, collapsed rows, colour marks, display
// names) into the sidebar; at start-up and when another library is installed. The collapsed
// folders are taken as stored: the callers work out the default when none are.
void install_tree_state(SidebarArea& sidebar, sidebar_tree::LoadedTreeState&& tree);

// Installs `snapshot` of the new library; failures of the engine's pushes end up in the
// player's message line. UI keys still pending here were never written to the old
// library: they are dropped with a diagnostic line naming them (starters write them
// first, see below). `reinstall_session` asks for the new library's session.
void apply_database_ui_snapshot_inner(QuillmarApp& app, backend::DatabaseUiSnapshot snapshot, bool reinstall_session,
                                      Instant now);

// Writes every pending UI key at once (the UI-state flush in its forced form); its error
// is the text of the first key that could not be written.
using ForcedUiKeyFlush = std::function<Result<void>(QuillmarApp&)>;

// What a job that replaces the open library does first: writes the pending UI keys into
// the library they belong to. While one could not be written the replacement must not
// start, so nothing the user changed is lost: the failure text, for the notice line.
Result<void> write_pending_ui_keys_before_replacement(QuillmarApp& app, const ForcedUiKeyFlush& flush);

}  // namespace quillmar::app
