#pragma once
// The plug-in rack panel in the inspector column: drawn from the application state, then
// the one `RackAction` of the frame carried out through the backend's rack commands; the
// editor requests of the rack and the plug-in window and their start on a later frame; and
// the instrument keyboard's release.
#include <optional>
#include <string>

#include "gui/models/dsp_rack_panel.h"

namespace quillmar::app {

struct QuillmarApp;

// One frame of the panel: drawn, its immediate choices applied, then its action carried out.
void draw_dsp_rack_panel(QuillmarApp& app);
// What a click asked of the rack (after the panel is drawn).
void carry_out_rack_action(QuillmarApp& app, const views::dsp_rack::RackAction& action);

// Every open editor is asked to close and the rack's editor request is forgotten.
void close_rack_editors(QuillmarApp& app);

// Queues an editor opening for a later frame, replacing one not started yet. With a slot id
// it is that rack slot's editor (the rack's status line says so); without one the plug-in
// window's (its notice says so).
void queue_vst_editor_open(QuillmarApp& app, std::string plugin_id, std::string plugin_name,
                           std::optional<std::string> slot_id, bool preset = false);
// Starts the queued editor opening once; a failure is told where the request came from.
void start_pending_vst_editor_open(QuillmarApp& app);

// Releases every held key of the instrument keyboard (a sampler then a synthesizer note-off
// each) and marks the window closed; nothing at all when no key is held and it is closed.
void close_synth_window(QuillmarApp& app);
// The same release with the window left as it is: a new output device starts the
// instruments afresh, and a key held down before it would otherwise never come up.
void release_synth_keys(QuillmarApp& app);

}  // namespace quillmar::app
