#pragma once
// The artwork crop dialog's part of the application state: open or not, the image shown,
// the sounds that receive the crop (none: the dialog edits the default artwork), the crop,
// the message line; the workers it waits for (the image read for the pan area, the store
// of a crop) and the pan area's texture; and the default-artwork row's pending image
// chooser with whether its answer opens the dialog.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "gui/app/list_pictures_state.h"
#include "gui/backend/artwork_crop_jobs.h"
#include "gui/backend/channel.h"

namespace quillmar::app {

struct ArtworkCropArea {
  bool open = false;
  std::string source{};
  std::vector<std::string> targets{};
  float x = 50.0f;
  float y = 50.0f;
  float scale = 100.0f;
  std::optional<std::string> status{};

  // The pan area's picture: the read in flight, and the one made for `shown_source`.
  std::optional<backend::Rx<Result<backend::CropSource>>> load_rx{};
  std::string shown_source{};
  backend::ImageSize shown_size{};
  list_engine::TextureHandle texture = 0;
  // The store of a crop for the target sounds, while it runs.
  std::optional<backend::Rx<Result<std::optional<std::string>>>> store_rx{};

  // The default-artwork row's image chooser, while it is open.
  std::optional<backend::Rx<std::optional<std::string>>> choose_image_rx{};
  bool crop_after_choose = false;

  // The window's texture upload, kept from start-up (none headless: no picture).
  CoverTextureHooks texture_hooks{};
  // Frames left in which the theme page scrolls to the default-artwork row (a screenshot preset).
  int scroll_to_row_frames = 0;

  // The product logo's texture, made for `logo_pixels` square; a failed drawing is not retried.
  list_engine::TextureHandle logo_texture = 0;
  std::uint32_t logo_pixels = 0;
  bool logo_failed = false;
};

}  // namespace quillmar::app
