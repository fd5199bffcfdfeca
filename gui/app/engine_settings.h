#pragma once
// Pushing the audio settings of the open library into the engine: the plural expansion of
// searches, the output device, the channel routes, the volume, the transfer folder and the
// stretch algorithm.
// Each failure becomes the player's message line; a later failure replaces an earlier one.
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "gui/backend/backend.h"
#include "gui/models/app_settings.h"

namespace quillmar::app {

// The engine's gain for `percent` in the shared volume cell and in the engine (a refusal
// of the engine is not reported: the cell is re-applied at the next play).
void push_volume(backend::Backend& backend, float percent);

// Makes the folder that drag renders and transfer files go to (the default one when
// `folder` is blank) and sets it as the transfer code's folder; the reason when it cannot
// be made.
Result<void> ensure_daw_drag_directory(std::string_view folder);

// The settings just read at start-up, in the start-up's order; the message line after
// them (`status` when nothing failed).
std::optional<std::string> restore_engine_settings(backend::Backend& backend, const sidebar_tree::AppSettingsKv& settings,
                                                   std::optional<std::string> status);

// The stretch algorithm of the setting in the engine (none: no backend); the message line
// text on failure.
std::optional<std::string> push_stretch_algorithm(backend::Backend* backend, std::string_view setting);

}  // namespace quillmar::app
