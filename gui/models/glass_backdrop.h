#pragma once
// The frosted-glass popups' backdrop across frames: one entry per (viewport, popup name)
// that asks the window for a screenshot, waits at most four frames for it and keeps the
// blurred texture while the popup stays in place; and the blur itself (4 × 4 average, then
// three horizontal and vertical passes of a 7-tap box filter). The window reduces its own
// framebuffer 4 × 4 after a frame in which a screenshot was asked for, reads that small
// picture back and hands it in through the screenshot inbox below, tagged with the
// requester's generation.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillmar::glass {

// A straight-alpha RGBA picture, rows top to bottom.
struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels{};
  bool operator==(const Image&) const = default;
};

// ceil(W / 4) × ceil(H / 4); each pixel the rounded mean of its (clipped) 4 × 4 block.
Image downsample4(const Image& image);
// One horizontal then one vertical pass of the 7-tap box filter, edges clamped.
void box_blur_pass(Image& image);
// The backdrop picture of an already 4 × 4-reduced screenshot (the window reduces its frame
// on the GPU before reading it back): three horizontal passes, then three vertical ones (the
// box filter is separable; the order only moves the rounding); an empty picture for an image
// without pixels or whose pixel count is not width × height.
Image blur_reduced(Image reduced);
// The same from a full-size screenshot: `downsample4`, then `blur_reduced`.
Image blur_backdrop(const Image& screenshot);

// A texture of the window's renderer; released when the last handle goes.
struct Texture {
  std::uintptr_t id = 0;
  std::function<void(std::uintptr_t)> release{};
  Texture() = default;
  Texture(std::uintptr_t texture_id, std::function<void(std::uintptr_t)> releaser)
      : id(texture_id), release(std::move(releaser)) {}
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  ~Texture() {
    if (release) release(id);
  }
};
using TextureHandle = std::shared_ptr<const Texture>;

struct Rect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool operator==(const Rect&) const = default;
};

struct BackdropKey {
  std::uint64_t viewport = 0;
  std::string name{};
  bool operator==(const BackdropKey&) const = default;
};
struct BackdropKeyHash {
  std::size_t operator()(const BackdropKey& key) const;
};

struct BackdropEntry {
  bool capture_requested = false;
  std::uint64_t request_frame = 0;
  TextureHandle texture{};
  std::uint64_t signature = 0;
  std::uint64_t generation = 0;
  std::uint64_t last_frame = 0;
  Rect rect{};
};

struct Readiness {
  bool ready = false;
  std::optional<std::uint64_t> request_generation{};  // a screenshot must be asked for
};

// The map of one GUI thread; entries are made on first use and only ever invalidated.
class Backdrops {
 public:
  // The generation of a pending screenshot request when the popup is unchanged since the
  // last frame; none otherwise (a changed popup starts over).
  std::optional<std::uint64_t> track(const BackdropKey& key, std::uint64_t signature, std::uint64_t frame, Rect rect);
  // Whether the popup may be shown now; asks for a screenshot when none is pending. The
  // entry must have been tracked first.
  Readiness ready(const BackdropKey& key, std::uint64_t frame);
  // Keeps the texture only for the entry's current signature and generation.
  void store(const BackdropKey& key, TextureHandle texture, std::uint64_t signature, std::uint64_t generation);
  struct Stored {
    TextureHandle texture;
    Rect rect;
  };
  std::optional<Stored> texture(const BackdropKey& key) const;
  void forget(const BackdropKey& key);
  const BackdropEntry* find(const BackdropKey& key) const;

 private:
  std::unordered_map<BackdropKey, BackdropEntry, BackdropKeyHash> entries_;
};

// The GUI thread's map.
Backdrops& thread_backdrops();

// The backdrop textures the frame being built paints. A popup may let its backdrop go in
// the very frame that painted it (a chosen entry closes the menu after its card was drawn,
// and a dialog opens): the texture must live until that frame is rendered, or its name,
// freed, would sample whatever the renderer bound last (the font atlas). The window lets
// them go once the frame is rendered; painting in a later frame lets earlier frames' go
// too (headless drawing renders nothing).
class FrameTextures {
 public:
  void keep(TextureHandle texture, std::uint64_t frame);
  void release_drawn() { kept_.clear(); }
  std::size_t size() const { return kept_.size(); }

 private:
  std::vector<std::pair<std::uint64_t, TextureHandle>> kept_;
};
FrameTextures& thread_frame_textures();

// A screenshot the window was asked for, with the tag of the request.
struct ScreenshotTag {
  std::uint64_t viewport = 0;
  std::string name{};
  std::uint64_t generation = 0;
  bool operator==(const ScreenshotTag&) const = default;
};

// The window shell's side of the screenshots of one GUI thread: requests made during a
// frame are read back after it is drawn and delivered to the next frame.
class ScreenshotInbox {
 public:
  void request(ScreenshotTag tag) { requests_.push_back(std::move(tag)); }
  std::vector<ScreenshotTag> take_requests() { return std::exchange(requests_, {}); }
  bool has_requests() const { return !requests_.empty(); }
  // The shell delivers one picture for all the requests of a frame: the frame 4 × 4-reduced
  // (blurred by the taker), or the finished backdrop when the GPU blurred it; either replaces
  // what an earlier frame delivered and no one took.
  void deliver(std::vector<ScreenshotTag> tags, Image image);
  void deliver_blurred(std::vector<ScreenshotTag> tags, TextureHandle blurred);
  struct Arrival {
    Image reduced{};          // empty when `blurred` is set
    TextureHandle blurred{};  // the backdrop texture, ready to store
  };
  // The delivered picture when it answers the tag (once per tag); none otherwise.
  std::optional<Arrival> take(const ScreenshotTag& tag);
  // Whether a window reads its frames back at all; off (headless drawing), popups show
  // the plain card at once. The window shell switches it on.
  bool enabled = false;

 private:
  std::vector<ScreenshotTag> requests_;
  std::vector<ScreenshotTag> arrived_tags_;
  Arrival arrived_{};
};
ScreenshotInbox& thread_screenshots();

}  // namespace quillmar::glass
