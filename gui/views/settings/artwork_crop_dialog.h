#pragma once
// The artwork crop dialog over the whole window (the backdrop "art-crop-backdrop" and the
// 380 × 450 window "art-crop-dialog": the 320 × 320 pan area dragged with the hand, the
// zoom slider, the message or progress line, "确定" and "取消"), and the theme page's
// default-artwork row (the 48-point preview, "更改默认图片", "编辑裁切", "恢复内置图片").
// Both draw from `models/artwork_crop.h`; the dialog answers in its `DialogAnswer`, the row
// on the settings queue.
#include "gui/models/artwork_crop.h"
#include "gui/models/settings_window_state.h"
#include "gui/views/settings/settings_kit.h"

namespace quillmar::views::settings {

void draw_artwork_crop_dialog(const SettingsKit& kit, const artwork_crop::DialogView& view,
                              artwork_crop::DialogAnswer& answer);

void draw_default_artwork_row(const SettingsKit& kit, const artwork_crop::DefaultArtworkRow& row,
                              settings_window::SettingsRequests& requests);

}  // namespace quillmar::views::settings
