/*
 * Drives the crop dialog from the state in ArtworkCropArea. Opening it records the source, targets
 * and crop, and starts a worker that loads the picture; each frame then takes finished answers,
 * draws the dialog from a view built from that state and applies what the user did. Empty targets
 * mean the default artwork, whose crop goes straight into the settings, while a crop for sounds
 * goes to a storing worker. The optional receivers double as flags: one that is set means its job
 * is still awaited, so it must be reset once the answer is taken. The default-artwork row shares
 * this state and adds a third receiver for the file chooser.
 */
#include "gui/app/artwork_crop.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <span>
#include <utility>

#include "core/base/utf8.h"
#include "gui/app/default_artwork.h"
#include "gui/app/inspector_artwork.h"
#include "gui/app/inspector_panel.h"
#include "gui/app/list_pictures.h"
#include "gui/app/list_reload.h"
#include "gui/app/product_logo.h"
#include "gui/app/selection.h"
#include "gui/app/session_flush.h"
#include "gui/app/theme_editor_mode.h"
#include "gui/i18n/i18n.h"
#include "gui/models/sidebar_state.h"
#include "gui/views/settings/artwork_crop_dialog.h"
#include "quillmar_resources/embedded.h"

#include <imgui.h>

namespace quillmar::app {

namespace {

namespace ac = artwork_crop;

// While a worker runs the window looks again this often (the progress line stays alive).
constexpr std::chrono::milliseconds kCropJobPoll{50};
constexpr const char* kCustomPreviewId = "settings-custom-default-artwork-preview";
constexpr const char* kBuiltInPreviewId = "settings-default-artwork-preview";
// Stands where a custom image passes its own URI, since the embedded picture has none.
constexpr const char* kBuiltInPreviewKey = "built-in-settings-default-artwork";

// A resource that is not found gives an empty span rather than an error, so the caller has to cope
// with a picture of zero bytes.
std::span<const unsigned char> embedded_default_artwork_png() {
  const std::string_view png = resources::find("artwork/default-artwork.png").value_or(std::string_view{});
  return {reinterpret_cast<const unsigned char*>(png.data()), png.size()};
}

// A handle of 0 means no texture. Clearing it after the release keeps a second call from releasing
// the same handle again.
void release_crop_texture(ArtworkCropArea& crop) {
  if (crop.texture != 0 && crop.texture_hooks.release) crop.texture_hooks.release(crop.texture);
  crop.texture = 0;
}

void mark_default_artwork(QuillmarApp& app) { mark_ui_key_dirty(app, sidebar_tree::kDefaultArtworkKey); }

// Leaves the source, the loaded picture and a running load alone, so opening the same image again
// can reuse them. Clearing the targets also returns the state to its default-artwork meaning.
void close_crop_dialog(ArtworkCropArea& crop) {
  crop.open = false;
  crop.targets.clear();
  crop.status.reset();
}

// Call this only while load_rx is set. The answer has two layers: the outer error tells that
// nothing has arrived or that the worker is gone, the inner one carries the worker's own failure.
void take_loaded_source(ArtworkCropArea& crop, FrameContext& frame) {
  auto answer = crop.load_rx->try_recv();
  if (!answer) {
    // The worker ended without answering. Dropping the receiver ends the polling and the Loading
    // state, which would otherwise last forever.
    if (answer.error() == RecvError::Disconnected) {
      crop.load_rx.reset();
      crop.status = i18n::translate("图片读取任务异常结束。");
    } else {
      // Nothing has arrived yet. Without a timed repaint an idle window might not look at the
      // receiver again until some other event.
      frame.repaint.request_repaint_after(kCropJobPoll);
    }
    return;
  }
  crop.load_rx.reset();
  frame.repaint.request_repaint();
  // On failure shown_size stays at zero, which open_artwork_crop reads as not loaded, so opening
  // the same file again starts a new attempt.
  if (!*answer) {
    crop.status = std::move(answer->error());
    return;
  }
  crop.shown_size = (*answer)->size;
  release_crop_texture(crop);
  if (crop.texture_hooks.upload) crop.texture = crop.texture_hooks.upload((*answer)->preview, "artwork-crop-source");
}

// Reads its two layers of errors like take_loaded_source. A failure leaves the dialog's targets
// and crop in place, so the user can confirm again; success closes it and refreshes what shows the
// covers.
void take_stored_crop(QuillmarApp& app, FrameContext& frame) {
  ArtworkCropArea& crop = app.artwork_crop;
  auto answer = crop.store_rx->try_recv();
  if (!answer) {
    if (answer.error() == RecvError::Disconnected) {
      crop.store_rx.reset();
      crop.status = i18n::translate("封面保存任务异常结束。");
    } else {
      frame.repaint.request_repaint_after(kCropJobPoll);
    }
    return;
  }
  crop.store_rx.reset();
  frame.repaint.request_repaint();
  if (!*answer) {
    crop.status = std::move(answer->error());
    return;
  }
  close_crop_dialog(crop);
  // The sounds' covers changed under the inspector, the list and the artwork browser.
  clear_inspector_details(app);
  clear_inspector_artwork(app);
  invalidate_unique_artworks(app);
  refresh_data(app);
}

views::settings::SettingsKit crop_dialog_kit(const QuillmarApp& app) {
  const style::StyleCtx ctx{app.theme.style_registry, app.theme.te_hits, style::Page::Settings,
                            te_recording(app, style::Page::Settings)};
  return views::settings::build_kit(app.theme.theme, ctx, app.settings.settings.font_size);
}

}  // namespace

void open_artwork_crop(QuillmarApp& app, std::string source, std::vector<std::string> targets, float x, float y,
                       float zoom, bool reread) {
  ArtworkCropArea& crop = app.artwork_crop;
  crop.source = std::move(source);
  crop.targets = std::move(targets);
  // The centre is held within 0 to 100 on both axes, so 120 becomes 100. The dialog's answers are
  // clamped to the same ranges later.
  crop.x = std::clamp(x, 0.0f, 100.0f);
  crop.y = std::clamp(y, 0.0f, 100.0f);
  crop.scale = std::clamp(zoom, ac::MIN_ZOOM, ac::MAX_ZOOM);
  crop.status.reset();
  crop.open = true;
  // The same image is already loading or loaded, so its texture is kept. Callers pass `reread`
  // when the file may have changed under the same path.
  if (!reread && crop.shown_source == crop.source && (crop.load_rx || crop.shown_size.width > 0)) return;
  release_crop_texture(crop);
  crop.shown_source = crop.source;
  crop.shown_size = {};
  // Replacing the receiver drops the one of an earlier load, so a late answer for the previous
  // image cannot be shown as this one.
  crop.load_rx = backend::spawn_load_crop_source(crop.source);
}

bool handle_dropped_artwork(QuillmarApp& app, FrameContext& frame) {
  // The AI voice window takes the drops itself while it is open.
  if (app.artwork_crop.open || app.ai_voice.open || !app.backend || frame.dropped_files.size() != 1) return false;
  const std::string& path = frame.dropped_files.front();
  if (!ac::is_supported_artwork_drop_path(path)) return false;
  const auto& list = app.list;
  std::optional<std::string> focused;
  // The selected index can lie beyond the current rows, so it is checked before use; without a
  // valid row there is simply no focused path.
  if (list.selected_index && *list.selected_index < list.rows.size()) focused = list.rows[*list.selected_index].path;
  std::vector<std::string> targets = ac::drop_targets(ordered_selected_paths(app), app.player.transport.loaded_path, focused);
  // Only the header is read here; the whole file is read (and refused when too large) on a worker.
  if (targets.empty() || !backend::probe_image_file_header(path)) return false;
  forget_artwork_image_bytes(app);
  // A chooser still pending is abandoned. Its answer would otherwise clear the targets set here
  // and turn the dialog over to the default artwork.
  app.artwork_crop.choose_image_rx.reset();
  app.artwork_crop.crop_after_choose = false;
  open_artwork_crop(app, utf8::to_valid(path), std::move(targets), 50.0f, 50.0f, 100.0f, true);
  // Empties the list so that the window's other uses of a drop do not take the same file again.
  frame.dropped_files.clear();
  frame.repaint.request_repaint();
  return true;
}

void poll_artwork_crop_jobs(QuillmarApp& app, FrameContext& frame) {
  if (app.artwork_crop.load_rx) take_loaded_source(app.artwork_crop, frame);
  if (app.artwork_crop.store_rx) take_stored_crop(app, frame);
}

ac::DialogView artwork_crop_dialog_view(const QuillmarApp& app) {
  const ArtworkCropArea& crop = app.artwork_crop;
  ac::DialogView view;
  view.for_default_artwork = crop.targets.empty();
  // The loaded picture is handed over only while it belongs to the current source. The two paths
  // can differ, for example after reset_default_artwork clears the source but leaves the picture.
  if (crop.shown_source == crop.source) {
    view.texture = crop.texture;
    view.image_width = crop.shown_size.width;
    view.image_height = crop.shown_size.height;
  }
  view.x = crop.x;
  view.y = crop.y;
  view.zoom = crop.scale;
  view.status = crop.status;
  // Saving takes precedence when a load is pending as well.
  view.busy = crop.store_rx ? ac::Busy::Saving : crop.load_rx ? ac::Busy::Loading : ac::Busy::None;
  view.font_offset = views::settings::font_size_offset(app.settings.settings.font_size);
  return view;
}

void apply_artwork_crop_answer(QuillmarApp& app, FrameContext& frame, const ac::DialogAnswer& answer) {
  ArtworkCropArea& crop = app.artwork_crop;
  // The centre and zoom are taken before the buttons, so a confirm in the same answer stores the
  // values just set. If both buttons are reported, cancel wins.
  if (answer.moved_centre) {
    crop.x = std::clamp(answer.moved_centre->x, 0.0f, 100.0f);
    crop.y = std::clamp(answer.moved_centre->y, 0.0f, 100.0f);
  }
  if (answer.zoom) crop.scale = std::clamp(*answer.zoom, ac::MIN_ZOOM, ac::MAX_ZOOM);
  if (answer.dragging || answer.moved_centre || answer.zoom) frame.repaint.request_repaint();
  if (answer.cancel) {
    cancel_artwork_crop(app);
    frame.repaint.request_repaint();
  } else if (answer.confirm) {
    confirm_artwork_crop(app, frame);
  }
}

void show_artwork_crop_dialog(QuillmarApp& app, FrameContext& frame) {
  // Comes before the open check because jobs can outlast the dialog. It also lets a finished store
  // close the dialog before it is drawn once more.
  poll_artwork_crop_jobs(app, frame);
  if (!app.artwork_crop.open) return;
  ac::DialogAnswer answer;
  views::settings::draw_artwork_crop_dialog(crop_dialog_kit(app), artwork_crop_dialog_view(app), answer);
  apply_artwork_crop_answer(app, frame, answer);
}

void confirm_artwork_crop(QuillmarApp& app, FrameContext& frame) {
  ArtworkCropArea& crop = app.artwork_crop;
  // One store at a time: a second confirm is ignored until the first has answered.
  if (crop.store_rx) return;
  frame.repaint.request_repaint();
  // The default artwork needs no worker: its path and crop are copied into the settings and the
  // key is marked for writing. The copy comes before the close, which resets part of the dialog's
  // state.
  if (crop.targets.empty()) {
    auto& art = app.inspector.default_artwork;
    art.default_artwork_image_path = crop.source;
    art.default_artwork_crop_x = crop.x;
    art.default_artwork_crop_y = crop.y;
    art.default_artwork_crop_scale = crop.scale;
    close_crop_dialog(crop);
    mark_default_artwork(app);
    return;
  }
  if (!app.backend) {
    crop.status = i18n::translate("数据库尚未就绪。");
    return;
  }
  // Removes the message of an earlier failed attempt, so it does not stand beside the new save.
  // The dialog stays open until take_stored_crop sees the result.
  crop.status.reset();
  crop.store_rx = app.backend->artwork().spawn_store_cropped_artwork(crop.targets, crop.source, crop.x, crop.y,
                                                                     crop.scale);
}

void cancel_artwork_crop(QuillmarApp& app) {
  if (app.artwork_crop.store_rx) return;  // the store decides; its answer closes or explains
  close_crop_dialog(app.artwork_crop);
}

// Unlike cancel_artwork_crop, this closes even during a save. The receiver stays set, so the
// result is still taken by a later poll.
void close_artwork_crop_with_settings(QuillmarApp& app) { close_crop_dialog(app.artwork_crop); }

ac::DefaultArtworkRow default_artwork_row(QuillmarApp& app, float pixels_per_point) {
  ac::DefaultArtworkRow row;
  const auto& art = app.inspector.default_artwork;
  row.has_custom = !art.default_artwork_image_path.empty();
  row.custom_path = art.default_artwork_image_path;
  row.chooser_pending = app.artwork_crop.choose_image_rx.has_value();
  InspectorArtworkTextures* textures = app.inspector.artwork_textures.get();
  // Without the texture store the row still carries its path and chooser state, just no preview.
  if (textures == nullptr) return row;
  const std::uint32_t size = ac::row_preview_pixels(pixels_per_point);
  std::optional<InspectorArtworkTextures::Texture> texture;
  if (row.has_custom) {
    // A file that cannot be read or decoded leaves the space empty.
    if (const auto image = artwork_image_bytes(app, art.default_artwork_image_path); image && image->bytes) {
      const std::span<const unsigned char> bytes{reinterpret_cast<const unsigned char*>(image->bytes->data()),
                                                 image->bytes->size()};
      texture = textures->square(kCustomPreviewId, image->uri, bytes, art.default_artwork_crop_x,
                                 art.default_artwork_crop_y, art.default_artwork_crop_scale, size);
    }
    row.preview_round = true;
  } else {
    // Centre 50, 50 at scale 100 is the same neutral crop that a newly chosen or reset image gets.
    texture = textures->square(kBuiltInPreviewId, kBuiltInPreviewKey, embedded_default_artwork_png(), 50.0f, 50.0f,
                               100.0f, size);
    // The built-in preview that cannot become a texture leaves the product logo in its place.
    if (!texture) {
      if (const auto logo = product_logo_texture(app, ac::ROW_PREVIEW_SIDE, pixels_per_point); logo != 0) texture = logo;
    }
  }
  row.preview_texture = texture.value_or(0);
  return row;
}

void change_default_artwork(QuillmarApp& app) {
  // A second chooser is refused while one is pending; the row reports the same state as
  // chooser_pending.
  if (app.artwork_crop.choose_image_rx || !app.backend) return;
  app.artwork_crop.choose_image_rx = app.backend->artwork().spawn_choose_image();
  // Tells take_chosen_default_artwork to open the crop dialog on the chosen image.
  app.artwork_crop.crop_after_choose = true;
}

void edit_default_artwork_crop(QuillmarApp& app) {
  const auto& art = app.inspector.default_artwork;
  if (art.default_artwork_image_path.empty()) return;
  // The empty target list selects the default artwork, and the saved crop becomes the starting
  // point. Passing false for `reread` lets a picture that is already loaded be used at once.
  open_artwork_crop(app, art.default_artwork_image_path, {}, art.default_artwork_crop_x, art.default_artwork_crop_y,
                    art.default_artwork_crop_scale, false);
}

void reset_default_artwork(QuillmarApp& app, FrameContext& frame) {
  ArtworkCropArea& crop = app.artwork_crop;
  app.inspector.default_artwork = sidebar_tree::DefaultArtworkKv{};
  // While a store for sounds is running, the dialog stays open so that its answer can close it or
  // show why it failed.
  if (!crop.store_rx) close_crop_dialog(crop);
  crop.source.clear();
  crop.x = 50.0f;
  crop.y = 50.0f;
  crop.scale = 100.0f;
  // A chooser's late answer would otherwise bring back a custom image after the reset.
  crop.choose_image_rx.reset();
  crop.crop_after_choose = false;
  forget_artwork_image_bytes(app);
  mark_default_artwork(app);
  frame.repaint.request_repaint();
}

void take_chosen_default_artwork(QuillmarApp& app, FrameContext& frame) {
  ArtworkCropArea& crop = app.artwork_crop;
  if (!crop.choose_image_rx) return;
  auto answer = crop.choose_image_rx->try_recv();
  if (!answer) {
    // The chooser is still open, so the receiver is kept and looked at again after 80 ms. A
    // disconnected one is dropped below without a message, and the current image stays.
    if (answer.error() != RecvError::Disconnected) {
      frame.repaint.request_repaint_after(std::chrono::milliseconds(80));
      return;
    }
    crop.choose_image_rx.reset();
    crop.crop_after_choose = false;
    return;
  }
  crop.choose_image_rx.reset();
  // No path came back, so the present default artwork and its crop are left untouched.
  if (!*answer) {
    crop.crop_after_choose = false;
    return;
  }
  const std::string path = std::move(**answer);
  forget_artwork_image_bytes(app);
  crop.targets.clear();
  crop.status.reset();
  // The new image becomes the default at once, with a neutral crop. Cancelling the dialog that
  // follows does not bring the former image back.
  app.inspector.default_artwork.default_artwork_image_path = path;
  app.inspector.default_artwork.default_artwork_crop_x = 50.0f;
  app.inspector.default_artwork.default_artwork_crop_y = 50.0f;
  app.inspector.default_artwork.default_artwork_crop_scale = 100.0f;
  // std::exchange reads the flag and clears it in one step, so one choice opens the dialog at most
  // once.
  if (std::exchange(crop.crop_after_choose, false)) open_artwork_crop(app, path, {}, 50.0f, 50.0f, 100.0f, true);
  mark_default_artwork(app);
  frame.repaint.request_repaint();
}

void add_default_artwork_row(QuillmarApp& app, FrameContext& frame, views::settings::SettingsView& view) {
  // Taken before the row is built, so a newly chosen image is already in this frame's preview.
  take_chosen_default_artwork(app, frame);
  // Without an ImGui context there is no display scale to ask for, so one pixel per point is
  // assumed.
  const float ppp = ImGui::GetCurrentContext() != nullptr ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
  view.theme_page.default_artwork = default_artwork_row(app, ppp);
  // A request to scroll lasts for a number of frames. With 4 it is repeated in four frames, and
  // the repaint makes sure the next one comes without user input.
  if (app.artwork_crop.scroll_to_row_frames > 0) {
    --app.artwork_crop.scroll_to_row_frames;
    view.theme_page.scroll_to_default_artwork = true;
    frame.repaint.request_repaint();
  }
}

#ifdef QUILLMAR_TEST_HOOKS
void open_test_artwork_crop(QuillmarApp& app) {
  // An empty variable counts as unset. The two variables are independent, so one start can open
  // both the page and the dialog.
  if (const char* row = std::getenv("QUILLMAR_TEST_ARTWORK_ROW"); row != nullptr && *row != '\0') {
    app.toolbar.settings_window_open = true;
    app.settings_window.window.tab = settings_window::SettingsTab::Theme;
    app.artwork_crop.scroll_to_row_frames = 4;
  }
  if (const char* image = std::getenv("QUILLMAR_TEST_ARTWORK_CROP"); image != nullptr && *image != '\0') {
    open_artwork_crop(app, image, {}, 50.0f, 50.0f, 100.0f, true);
  }
}
#endif

}  // namespace quillmar::app
