#pragma once
// The plug-in editor's events as the backend drain takes them: an open that succeeded or
// failed, a close, and the progress of a plug-in's preview or render, into the plug-in
// window's notice and the rack's status line; a finished render is loaded for preview.
#include "gui/app/app_state.h"
#include "gui/backend/backend_events.h"

namespace quillmar::app {

void apply_vst_editor_update(QuillmarApp& app, const backend::VstEditorUpdate& update);
// Loads a rendered result paused into the player and resets the player for it.
void load_rendered_result(QuillmarApp& app, const std::string& output_path);

}  // namespace quillmar::app
