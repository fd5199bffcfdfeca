#include "gui/models/glass_backdrop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quillmar::glass {

Image downsample4(const Image& image) {
  Image out;
  if (image.width == 0 || image.height == 0) return out;
  out.width = (image.width + 3) / 4;
  out.height = (image.height + 3) / 4;
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
  // Row by row: the source is walked once, in order, into one row of block sums.
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(out.width) * 4);
  for (std::uint32_t oy = 0; oy < out.height; ++oy) {
    std::fill(sums.begin(), sums.end(), 0u);
    const std::uint32_t y0 = oy * 4, y1 = std::min(y0 + 4, image.height);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = &image.pixels[static_cast<std::size_t>(y) * image.width * 4];
      for (std::uint32_t ox = 0; ox < out.width; ++ox) {
        const std::uint32_t x0 = ox * 4, x1 = std::min(x0 + 4, image.width);
        std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (const std::uint8_t* p = row + x0 * 4; p < row + x1 * 4; p += 4) {
          s0 += p[0];
          s1 += p[1];
          s2 += p[2];
          s3 += p[3];
        }
        std::uint32_t* s = &sums[ox * 4];
        s[0] += s0;
        s[1] += s1;
        s[2] += s2;
        s[3] += s3;
      }
    }
    std::uint8_t* o = &out.pixels[static_cast<std::size_t>(oy) * out.width * 4];
    for (std::uint32_t ox = 0; ox < out.width; ++ox) {
      const std::uint32_t n = (y1 - y0) * (std::min((ox + 1) * 4, image.width) - ox * 4);
      for (int c = 0; c < 4; ++c) o[ox * 4 + c] = static_cast<std::uint8_t>((sums[ox * 4 + c] + n / 2) / n);
    }
  }
  return out;
}

namespace {

// One running-sum pass of radius 3 along `count` cells; a cell is `lanes` bytes, its k-th
// one at src + k * stride. The sums run over every lane at once, so a vertical pass walks
// whole rows (lanes = the row's bytes) instead of striding down columns.
void glass_box_run(const std::uint8_t* src, std::uint8_t* dst, std::size_t count, std::size_t stride,
                   std::size_t lanes, std::vector<std::uint32_t>& sum) {
  if (count == 0) return;
  const std::size_t last = count - 1;
  auto cell = [&](std::size_t k) { return src + std::min(k, last) * stride; };
  sum.assign(lanes, 0u);
  for (std::size_t j = 0; j < lanes; ++j)
    sum[j] = 4u * cell(0)[j] + cell(1)[j] + cell(2)[j] + cell(3)[j];
  for (std::size_t k = 0; k < count; ++k) {
    std::uint8_t* out = dst + k * stride;
    const std::uint8_t* leaving = cell(k >= 3 ? k - 3 : 0);
    const std::uint8_t* entering = cell(k + 4);
    for (std::size_t j = 0; j < lanes; ++j) {
      out[j] = static_cast<std::uint8_t>((sum[j] + 3) / 7);
      sum[j] = sum[j] - leaving[j] + entering[j];
    }
  }
}

// The horizontal pass of one row: four lanes (R, G, B, A) per pixel.
void glass_box_row(const std::uint8_t* src, std::uint8_t* dst, std::size_t width, std::vector<std::uint32_t>& sum) {
  if (width == 0) return;
  const std::size_t last = width - 1;
  auto px = [&](std::size_t k) { return src + std::min(k, last) * 4; };
  std::uint32_t s[4];
  for (int c = 0; c < 4; ++c) s[c] = 4u * px(0)[c] + px(1)[c] + px(2)[c] + px(3)[c];
  for (std::size_t k = 0; k < width; ++k) {
    const std::uint8_t* leaving = px(k >= 3 ? k - 3 : 0);
    const std::uint8_t* entering = px(k + 4);
    for (int c = 0; c < 4; ++c) {
      dst[k * 4 + c] = static_cast<std::uint8_t>((s[c] + 3) / 7);
      s[c] = s[c] - leaving[c] + entering[c];
    }
  }
  (void)sum;
}

}  // namespace

void box_blur_pass(Image& image) {
  if (image.width == 0 || image.height == 0) return;
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
  std::vector<std::uint8_t> source = image.pixels;
  std::vector<std::uint32_t> sum;
  for (std::uint32_t y = 0; y < image.height; ++y)
    glass_box_row(&source[y * row_bytes], &image.pixels[y * row_bytes], image.width, sum);
  source = image.pixels;
  glass_box_run(source.data(), image.pixels.data(), image.height, row_bytes, row_bytes, sum);
}

Image blur_backdrop(const Image& screenshot) {
  const std::size_t expected = static_cast<std::size_t>(screenshot.width) * screenshot.height * 4;
  if (screenshot.width == 0 || screenshot.height == 0 || screenshot.pixels.size() != expected) return {};
  Image out = downsample4(screenshot);
  for (int pass = 0; pass < 3; ++pass) box_blur_pass(out);
  return out;
}

std::size_t BackdropKeyHash::operator()(const BackdropKey& key) const {
  return std::hash<std::uint64_t>{}(key.viewport) ^ (std::hash<std::string>{}(key.name) * 31u);
}

std::optional<std::uint64_t> Backdrops::track(const BackdropKey& key, std::uint64_t signature, std::uint64_t frame,
                                              Rect rect) {
  auto [it, inserted] = entries_.try_emplace(key);
  BackdropEntry& e = it->second;
  if (inserted) {
    e.signature = signature;
    e.last_frame = frame;
    e.rect = rect;
  }
  auto near = [](float ax, float ay, float bx, float by) {
    const float dx = ax - bx, dy = ay - by;
    return dx * dx + dy * dy < 0.25f;
  };
  const std::uint64_t gap = frame > e.last_frame ? frame - e.last_frame : 0;
  const bool unchanged = e.signature == signature && gap <= 1 && near(rect.min_x, rect.min_y, e.rect.min_x, e.rect.min_y) &&
                         near(rect.max_x, rect.max_y, e.rect.max_x, e.rect.max_y);
  if (unchanged) {
    e.last_frame = frame;
    if (e.capture_requested) return e.generation;
    return std::nullopt;
  }
  e.texture.reset();
  e.capture_requested = false;
  e.signature = signature;
  ++e.generation;
  e.last_frame = frame;
  e.rect = rect;
  return std::nullopt;
}

Readiness Backdrops::ready(const BackdropKey& key, std::uint64_t frame) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) {
    std::fputs("glass backdrop state must be initialized\n", stderr);
    std::abort();
  }
  BackdropEntry& e = it->second;
  if (e.texture) return {true, std::nullopt};
  if (e.capture_requested) {
    const std::uint64_t waited = frame > e.request_frame ? frame - e.request_frame : 0;
    return {waited >= 4, std::nullopt};
  }
  ++e.generation;
  e.capture_requested = true;
  e.request_frame = frame;
  return {false, e.generation};
}

void Backdrops::store(const BackdropKey& key, TextureHandle texture, std::uint64_t signature, std::uint64_t generation) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return;
  BackdropEntry& e = it->second;
  if (e.generation != generation || e.signature != signature) return;
  e.texture = std::move(texture);
  e.capture_requested = false;
}

std::optional<Backdrops::Stored> Backdrops::texture(const BackdropKey& key) const {
  const auto it = entries_.find(key);
  if (it == entries_.end() || !it->second.texture) return std::nullopt;
  return Stored{it->second.texture, it->second.rect};
}

void Backdrops::forget(const BackdropKey& key) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return;
  BackdropEntry& e = it->second;
  ++e.generation;
  e.signature = UINT64_MAX;
  e.capture_requested = false;
  e.texture.reset();
}

const BackdropEntry* Backdrops::find(const BackdropKey& key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

Backdrops& thread_backdrops() {
  thread_local Backdrops backdrops;
  return backdrops;
}

void ScreenshotInbox::deliver(std::vector<ScreenshotTag> tags, Image image) {
  arrived_tags_ = std::move(tags);
  arrived_ = std::move(image);
}

std::optional<Image> ScreenshotInbox::take(const ScreenshotTag& tag) {
  const auto it = std::find(arrived_tags_.begin(), arrived_tags_.end(), tag);
  if (it == arrived_tags_.end()) return std::nullopt;
  arrived_tags_.erase(it);
  std::optional<Image> out = arrived_;
  if (arrived_tags_.empty()) arrived_ = {};
  return out;
}

ScreenshotInbox& thread_screenshots() {
  thread_local ScreenshotInbox inbox;
  return inbox;
}

}  // namespace quillmar::glass
