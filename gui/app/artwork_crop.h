#pragma once
// The artwork crop dialog and the theme page's default-artwork row on the application
// state. An image dropped on the window (exactly one supported file whose header reads as
// an image) opens the dialog for the selected sounds, the player's file or the focused row;
// "编辑裁切" and a newly chosen default image open it for the default artwork. The image is
// read and shrunk for the pan area on a worker, and a crop for sounds is read, cut, encoded
// and stored on a worker: the dialog shows what it waits for and keeps its buttons still
// meanwhile, and a failure stays in it as its message line. A crop of the default artwork
// is stored under "default-artwork" through the debounced writer.
#include <optional>
#include <string>
#include <vector>

#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"
#include "gui/models/artwork_crop.h"
#include "gui/views/settings/settings_window_view.h"

namespace quillmar::app {

// Opens the dialog on `source` for `targets` (none: the default artwork) at the crop given;
// the pan area's picture is read again when `reread` or when it is another file.
void open_artwork_crop(QuillmarApp& app, std::string source, std::vector<std::string> targets, float x, float y,
                       float zoom, bool reread);
// Takes an image dropped on the window; false leaves the drop to the window's other uses.
bool handle_dropped_artwork(QuillmarApp& app, FrameContext& frame);

// Takes the workers' answers, then draws the dialog while it is open and applies its answer.
void show_artwork_crop_dialog(QuillmarApp& app, FrameContext& frame);
void poll_artwork_crop_jobs(QuillmarApp& app, FrameContext& frame);
artwork_crop::DialogView artwork_crop_dialog_view(const QuillmarApp& app);
void apply_artwork_crop_answer(QuillmarApp& app, FrameContext& frame, const artwork_crop::DialogAnswer& answer);
void confirm_artwork_crop(QuillmarApp& app, FrameContext& frame);
void cancel_artwork_crop(QuillmarApp& app);
// The settings window closed: the dialog closes with its targets and message (its image
// and a pending chooser stay).
void close_artwork_crop_with_settings(QuillmarApp& app);

// The default-artwork row: its preview and buttons, and what they do.
artwork_crop::DefaultArtworkRow default_artwork_row(QuillmarApp& app, float pixels_per_point);
void change_default_artwork(QuillmarApp& app);
void edit_default_artwork_crop(QuillmarApp& app);
void reset_default_artwork(QuillmarApp& app, FrameContext& frame);
// The chooser's answer, taken before the row draws: the new default image, and the dialog
// on it when the chooser came from "更改默认图片".
void take_chosen_default_artwork(QuillmarApp& app, FrameContext& frame);
// The theme page's part of the frame: the chooser's answer taken, then the row's data.
void add_default_artwork_row(QuillmarApp& app, FrameContext& frame, views::settings::SettingsView& view);

#ifdef QUILLMAR_TEST_HOOKS
// Test builds only: QUILLMAR_TEST_ARTWORK_CROP names an image the dialog opens on at start
// (for the default artwork); QUILLMAR_TEST_ARTWORK_ROW opens the theme page scrolled to the row.
void open_test_artwork_crop(QuillmarApp& app);
#endif

}  // namespace quillmar::app
