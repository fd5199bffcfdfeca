#include "gui/models/glass_backdrop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

bool glass_image_whole(const Image& image) {
  const std::size_t expected = static_cast<std::size_t>(image.width) * image.height * 4;
  return image.width > 0 && image.height > 0 && image.pixels.size() == expected;
}

// The passes run on 16-bit lanes, eight to a vector register (the build's -O2 does not
// vectorise these loops on its own): a sum of seven bytes fits, and its rounded mean
// (s + 3) / 7 is ((s + 3) × 9363) >> 16, checked equal for every s up to 7 × 255.
typedef std::uint16_t GlassLanes __attribute__((vector_size(16)));
typedef std::uint32_t GlassWide __attribute__((vector_size(32)));
constexpr std::size_t kGlassLanes = 8;
constexpr std::uint32_t kGlassSeventh = 9363;

inline std::uint16_t glass_mean7(std::uint32_t sum) {
  return static_cast<std::uint16_t>(((sum + 3) * kGlassSeventh) >> 16);
}

// Eight means at once: the high halves of the 16 × 16-bit products (one instruction where
// the machine has it).
inline GlassLanes glass_mean7_lanes(GlassLanes sum) {
#if defined(__SSE2__)
  return reinterpret_cast<GlassLanes>(_mm_mulhi_epu16(reinterpret_cast<__m128i>(sum + 3),
                                                      _mm_set1_epi16(static_cast<short>(kGlassSeventh))));
#else
  return __builtin_convertvector((__builtin_convertvector(sum, GlassWide) + 3) * kGlassSeventh >> 16, GlassLanes);
#endif
}

// One running-sum pass of radius 3 along `count` cells; a cell is `lanes` values, its k-th
// one at src + k * lanes. The sums run over every lane at once, so a pass walks whole rows
// instead of striding down columns.
void glass_box_run(const std::uint16_t* src, std::uint16_t* dst, std::size_t count, std::size_t lanes,
                   std::vector<std::uint16_t>& sums) {
  if (count == 0) return;
  const std::size_t last = count - 1;
  auto cell = [src, last, lanes](std::size_t k) { return src + std::min(k, last) * lanes; };
  sums.resize(lanes);
  std::uint16_t* sum = sums.data();
  for (std::size_t j = 0; j < lanes; ++j)
    sum[j] = static_cast<std::uint16_t>(4 * cell(0)[j] + cell(1)[j] + cell(2)[j] + cell(3)[j]);
  const std::size_t whole = lanes - lanes % kGlassLanes;
  for (std::size_t k = 0; k < count; ++k) {
    std::uint16_t* out = dst + k * lanes;
    const std::uint16_t* leaving = cell(k >= 3 ? k - 3 : 0);
    const std::uint16_t* entering = cell(k + 4);
    for (std::size_t j = 0; j < whole; j += kGlassLanes) {
      GlassLanes acc, gone, come;
      std::memcpy(&acc, sum + j, sizeof acc);
      std::memcpy(&gone, leaving + j, sizeof gone);
      std::memcpy(&come, entering + j, sizeof come);
      const GlassLanes mean = glass_mean7_lanes(acc);
      std::memcpy(out + j, &mean, sizeof mean);
      acc = acc - gone + come;
      std::memcpy(sum + j, &acc, sizeof acc);
    }
    for (std::size_t j = whole; j < lanes; ++j) {
      out[j] = glass_mean7(sum[j]);
      sum[j] = static_cast<std::uint16_t>(sum[j] - leaving[j] + entering[j]);
    }
  }
}

// `to` becomes `from` (w × h RGBA pixels) turned about its diagonal (h × w).
void glass_transpose(const std::vector<std::uint16_t>& from, std::vector<std::uint16_t>& to, std::size_t w,
                     std::size_t h) {
  to.resize(from.size());
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) std::memcpy(&to[(x * h + y) * 4], &from[(y * w + x) * 4], 4 * sizeof(std::uint16_t));
}

// `passes` runs along `count` cells of `lanes` values, from `pixels` back into it.
void glass_box_runs(std::vector<std::uint16_t>& pixels, std::vector<std::uint16_t>& spare, std::size_t count,
                    std::size_t lanes, int passes, std::vector<std::uint16_t>& sums) {
  spare.resize(pixels.size());
  for (int pass = 0; pass < passes; ++pass) {
    glass_box_run(pixels.data(), spare.data(), count, lanes, sums);
    pixels.swap(spare);
  }
}

// `passes` horizontal passes, then as many vertical ones (box filters are separable: the
// order moves nothing but where the means are rounded). The horizontal ones run down the
// columns of the turned picture, whole rows at a time.
void glass_blur_lanes(std::vector<std::uint16_t>& pixels, std::size_t w, std::size_t h, int passes) {
  // Kept between calls: fresh buffers of this size come straight from the kernel, and their
  // page faults cost more than a pass.
  thread_local std::vector<std::uint16_t> turned, spare, sums;
  glass_transpose(pixels, turned, w, h);
  glass_box_runs(turned, spare, w, h * 4, passes, sums);
  glass_transpose(turned, pixels, h, w);
  glass_box_runs(pixels, spare, h, w * 4, passes, sums);
}

void glass_blur_image(Image& image, int passes) {
  if (!glass_image_whole(image)) return;
  typedef std::uint8_t Bytes __attribute__((vector_size(8)));
  typedef std::uint16_t Wider __attribute__((vector_size(16)));
  thread_local std::vector<std::uint16_t> work;
  const std::size_t n = image.pixels.size();  // a multiple of 4
  work.resize(n);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Bytes b;
    std::memcpy(&b, &image.pixels[i], sizeof b);
    const Wider v = __builtin_convertvector(b, Wider);
    std::memcpy(&work[i], &v, sizeof v);
  }
  for (; i < n; ++i) work[i] = image.pixels[i];
  glass_blur_lanes(work, image.width, image.height, passes);
  for (i = 0; i + 8 <= n; i += 8) {
    Wider v;
    std::memcpy(&v, &work[i], sizeof v);
    const Bytes b = __builtin_convertvector(v, Bytes);
    std::memcpy(&image.pixels[i], &b, sizeof b);
  }
  for (; i < n; ++i) image.pixels[i] = static_cast<std::uint8_t>(work[i]);
}

}  // namespace

void box_blur_pass(Image& image) { glass_blur_image(image, 1); }

Image blur_reduced(Image reduced) {
  if (!glass_image_whole(reduced)) return {};
  glass_blur_image(reduced, 3);
  return reduced;
}

Image blur_backdrop(const Image& screenshot) {
  if (!glass_image_whole(screenshot)) return {};
  return blur_reduced(downsample4(screenshot));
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
  // A popup forgets its backdrop every frame it stays closed: once is enough.
  if (e.signature == UINT64_MAX && !e.capture_requested && !e.texture) return;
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

void FrameTextures::keep(TextureHandle texture, std::uint64_t frame) {
  if (!texture) return;
  std::erase_if(kept_, [&](const auto& entry) { return entry.first != frame; });
  if (std::none_of(kept_.begin(), kept_.end(), [&](const auto& entry) { return entry.second == texture; })) {
    kept_.emplace_back(frame, std::move(texture));
  }
}

FrameTextures& thread_frame_textures() {
  thread_local FrameTextures textures;
  return textures;
}

void ScreenshotInbox::deliver(std::vector<ScreenshotTag> tags, Image image) {
  arrived_tags_ = std::move(tags);
  arrived_ = {std::move(image), {}};
}

void ScreenshotInbox::deliver_blurred(std::vector<ScreenshotTag> tags, TextureHandle blurred) {
  arrived_tags_ = std::move(tags);
  arrived_ = {{}, std::move(blurred)};
}

std::optional<ScreenshotInbox::Arrival> ScreenshotInbox::take(const ScreenshotTag& tag) {
  const auto it = std::find(arrived_tags_.begin(), arrived_tags_.end(), tag);
  if (it == arrived_tags_.end()) return std::nullopt;
  arrived_tags_.erase(it);
  std::optional<Arrival> out = arrived_;
  if (arrived_tags_.empty()) arrived_ = {};
  return out;
}

ScreenshotInbox& thread_screenshots() {
  thread_local ScreenshotInbox inbox;
  return inbox;
}

}  // namespace quillmar::glass
