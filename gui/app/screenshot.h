#pragma once
// Saves what the current OpenGL context has drawn into its back buffer as a PNG file.
#include <filesystem>

#include "core/base/result.h"

namespace quillmar::app {

Result<void> save_back_buffer_png(const std::filesystem::path& path, int width, int height);

}  // namespace quillmar::app
