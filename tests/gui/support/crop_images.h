#pragma once
// Image files for the artwork crop tests: a PNG or JPEG of any size in two colours (left
// half dark, right half light, so a crop shows which part it took), a PNG whose header
// declares a size it does not hold, and the file written to disk.
#include <stb/stb_image_write.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quillmar::testing {

inline std::vector<unsigned char> two_tone_pixels(int width, int height) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned char level = x < width / 2 ? 40 : 210;
      for (int c = 0; c < 3; ++c) pixels[(static_cast<std::size_t>(y) * width + x) * 3 + c] = level;
    }
  }
  return pixels;
}

inline void append_bytes(void* out, void* data, int size) {
  auto* bytes = static_cast<std::vector<unsigned char>*>(out);
  bytes->insert(bytes->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
}

inline std::vector<unsigned char> two_tone_png(int width, int height) {
  const auto pixels = two_tone_pixels(width, height);
  std::vector<unsigned char> png;
  stbi_write_png_to_func(append_bytes, &png, width, height, 3, pixels.data(), width * 3);
  return png;
}

inline std::vector<unsigned char> two_tone_jpeg(int width, int height) {
  const auto pixels = two_tone_pixels(width, height);
  std::vector<unsigned char> jpeg;
  stbi_write_jpg_to_func(append_bytes, &jpeg, width, height, 3, pixels.data(), 90);
  return jpeg;
}

// A small PNG whose header claims `width` x `height`.
inline std::vector<unsigned char> forged_png(std::uint32_t width, std::uint32_t height) {
  std::vector<unsigned char> png = two_tone_png(4, 4);
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<unsigned char>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
  }
  return png;
}

inline std::string write_image(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

}  // namespace quillmar::testing
