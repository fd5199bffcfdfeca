#pragma once
// Output recording ("内录"): the record button starts the engine's recorder on what the
// player sends to the device, stopping pauses playback and waits for the file in the
// background; every finished file is announced and imported into the library.
#include "gui/app/app_state.h"

namespace quillmar::app {

// The record button: stops a running recording, else starts one (and playback).
void toggle_output_recording(QuillmarApp& app);
void stop_output_recording(QuillmarApp& app);
// The frame's poll of the recordings still saving.
void poll_recording_saves(QuillmarApp& app);

}  // namespace quillmar::app
