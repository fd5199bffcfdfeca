#include "gui/app/window_shell.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <SDL_opengl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/app/click_frames.h"
#include "gui/app/key_batches.h"
#include "gui/app/screenshot.h"
#include "gui/app/name_characters_file.h"
#include "gui/app/window_fonts.h"
#include "gui/app/appearance_startup.h"
#include "gui/app/debug_switches.h"
#include "gui/widgets/gl_texture.h"
#include "gui/widgets/glass_gpu.h"
#include "gui/widgets/kept_frame.h"
#include "gui/models/glass_backdrop.h"
#include "gui/widgets/glass_surface.h"
#include "gui/widgets/icons.h"
#include "gui/widgets/repaint_wish.h"
#include "platform/window_drag_hover.h"
#include "platform/window_file_drag.h"
#include "platform/window_order.h"

#ifdef QUILLMAR_TEST_HOOKS
#include "gui/testing/frame_dump.h"
#endif

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;

struct TestSwitches {
  std::optional<std::string> screenshot;
  int screenshot_frame = 3;
  std::optional<std::pair<int, int>> size;
  bool read_backdrops = true;  // off: glass popups give up waiting and show the plain card
  std::optional<ImVec2> pointer;  // the pointer held there on every frame (a hover's screenshot)
  std::optional<std::string> frame_dump;  // test builds: the file each drawn frame is described in
  bool kept_frame = true;  // off: a software renderer draws and swaps every frame whole
};

TestSwitches read_test_switches() {
  TestSwitches switches;
  if (const char* path = std::getenv("QUILLMAR_SCREENSHOT"); path && *path) switches.screenshot = path;
  if (const char* frame = std::getenv("QUILLMAR_SCREENSHOT_FRAME"); frame && *frame) {
    switches.screenshot_frame = std::max(1, std::atoi(frame));
  }
#ifdef QUILLMAR_TEST_HOOKS
  if (const char* off = std::getenv("QUILLMAR_TEST_NO_BACKDROP"); off && *off) switches.read_backdrops = false;
  if (const char* at = std::getenv("QUILLMAR_TEST_POINTER"); at && *at) {
    float x = 0;
    float y = 0;
    if (std::sscanf(at, "%f,%f", &x, &y) == 2) switches.pointer = ImVec2(x, y);
  }
  if (const char* dump = std::getenv("QUILLMAR_TEST_FRAME_DUMP"); dump && *dump) switches.frame_dump = dump;
  if (const char* whole = std::getenv("QUILLMAR_TEST_WHOLE_FRAMES"); whole && *whole) switches.kept_frame = false;
#endif
  if (const char* size = std::getenv("QUILLMAR_WINDOW_SIZE"); size && *size) {
    int width = 0;
    int height = 0;
    if (std::sscanf(size, "%dx%d", &width, &height) == 2 && width > 0 && height > 0) switches.size = {{width, height}};
  }
  return switches;
}

// The native window's side of the drag strip. The strips drawn on a frame, less the
// controls and windows over them, become the window's draggable regions: SDL asks about a
// press before it reaches the frame, and a press in a region is handed to the window
// system, which moves the window; a press anywhere else reaches the frame. A second press
// in a region within the double-click time toggles maximisation.
class SdlWindowControls final : public widgets::WindowControls {
 public:
  explicit SdlWindowControls(SDL_Window* window) : window_(window) {}
  void toggle_maximised() override {
    if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) {
      SDL_RestoreWindow(window_);
    } else {
      SDL_MaximizeWindow(window_);
    }
  }
  // The window system has started the move already (see the hit test).
  void start_move() override {}
  void note_drag_region(const widgets::DragStripArea& area) override { regions_.note(area); }

  void frame_ends() { regions_.publish(*ImGui::GetCurrentContext()); }
  bool draggable(float x, float y) const { return regions_.draggable(ImVec2(x, y)); }
  void hit_test_press(std::uint32_t ticks) {
    if (last_press_ && ticks - *last_press_ <= kDoubleClickMs) {
      toggle_maximised();
      last_press_.reset();
      return;
    }
    last_press_ = ticks;
  }

 private:
  static constexpr std::uint32_t kDoubleClickMs = 300;
  SDL_Window* window_;
  widgets::DragRegions regions_;
  std::optional<std::uint32_t> last_press_;
};

SDL_HitTestResult hit_test(SDL_Window*, const SDL_Point* point, void* data) {
  const auto* controls = static_cast<const SdlWindowControls*>(data);
  return controls->draggable(static_cast<float>(point->x), static_cast<float>(point->y)) ? SDL_HITTEST_DRAGGABLE
                                                                                       : SDL_HITTEST_NORMAL;
}

struct NativeWindow {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  bool toolkit = false;
  // Outlives the toolkit context, which draws with its atlas until it is destroyed.
  WindowFonts fonts;
  // The controls' icons, uploaded as they are first drawn.
  icons::IconCache icons{widgets::upload_rgba_texture};
  NativeWindow() = default;
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;
  ~NativeWindow() {
    fonts.wait_for_bake();
    if (toolkit) {
      icons::attach_icon_cache(ImGui::GetCurrentContext(), nullptr);
      for (ImTextureID texture : icons.textures()) {
        const auto name = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture));
        glDeleteTextures(1, &name);
      }
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplSDL2_Shutdown();
      ImGui::DestroyContext();
    }
    if (gl) SDL_GL_DeleteContext(gl);
    platform::set_main_window(nullptr);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

std::string sdl_error(std::string_view what) { return std::string(what) + ": " + SDL_GetError(); }

Result<void> open_window(NativeWindow& native) {
  // SDL 2.26 reads the class from these variables (a user's own value wins).
  for (const char* name : {"SDL_VIDEO_X11_WMCLASS", "SDL_VIDEO_WAYLAND_WMCLASS"}) {
    setenv(name, WINDOW_CLASS, 0);
    SDL_SetHint(name, std::getenv(name));
  }
  // The window never stops the desktop's compositor or screen saver.
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // The bake needs nothing of SDL or the toolkit context: it runs while they start, for the
  // language the start will most likely settle on.
  if (auto names = name_characters_file()) native.fonts.remember_names_in(std::move(*names));
  native.fonts.start(expected_interface_language(default_config_dir(), process_env));
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return err(sdl_error("no video"));
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  native.window = SDL_CreateWindow(WINDOW_TITLE, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, WINDOW_WIDTH,
                                   WINDOW_HEIGHT, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!native.window) return err(sdl_error("no window"));
  SDL_SetWindowMinimumSize(native.window, WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT);
  platform::set_main_window(native.window);
  native.gl = SDL_GL_CreateContext(native.window);
  if (!native.gl) return err(sdl_error("no OpenGL 3.3 context"));
  SDL_GL_MakeCurrent(native.window, native.gl);
  SDL_GL_SetSwapInterval(1);
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  native.toolkit = true;
  // The window keeps no layout file of its own: what it remembers is in the library.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplSDL2_InitForOpenGL(native.window, native.gl);
  ImGui_ImplOpenGL3_Init("#version 330");
  // The fonts are installed before the first frame (so even the upgrade overlay draws every
  // script); the renderer's font texture is made again then.
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  icons::attach_icon_cache(ImGui::GetCurrentContext(), &native.icons);
  return {};
}

}  // namespace

bool event_asks_for_frame(const SDL_Event& event, unsigned wake_type) {
  if (event.type == wake_type) return false;
  switch (event.type) {
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE:
      return true;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_HIT_TEST:
        case SDL_WINDOWEVENT_TAKE_FOCUS:
          return false;
        default:
          return true;
      }
    default:
      return false;
  }
}

bool window_draws(std::uint32_t window_flags, int drawable_width, int drawable_height) {
  if ((window_flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0) return false;
  return drawable_width > 0 && drawable_height > 0;
}

}  // namespace quillmar::app

namespace quillmar::app {
namespace {

// How long an input's second frame waits for a page of the list asked for in its first:
// about a frame, so a slow answer costs the layout frame no more than that.
constexpr std::chrono::milliseconds kListPageGrace{16};

class WindowLoop {
 public:
  WindowLoop(NativeWindow& native, TestSwitches switches)
      : native_(native), switches_(std::move(switches)), controls_(native.window) {}

  Result<void> run(const AppCreator& create) {
    perf_ = std::getenv("QUILLMAR_PERF") != nullptr;
    opened_at_ = clock_->now();
    last_frame_at_ = opened_at_;
    // A measuring script counts from here (the per-second counts at exit start here too).
    if (perf_) diagnostic_log_commands::write_stderr("[PERF] window opened");
    wake_type_ = SDL_RegisterEvents(1);
    if (wake_type_ == static_cast<std::uint32_t>(-1)) return err(sdl_error("no wake-up event"));
    alive_ = std::make_shared<std::atomic<bool>>(true);
    repaint_ = std::make_shared<RepaintSchedule>(clock_, [type = wake_type_, alive = alive_] {
      if (!alive->load()) return;
      SDL_Event wake{};
      wake.type = type;
      SDL_PushEvent(&wake);
    });
    // A bake of characters drawn for the first time, done or due, asks for the frame that takes it.
    native_.fonts.set_wake([repaint = repaint_](std::chrono::milliseconds delay) {
      if (delay.count() == 0) repaint->request_repaint();
      else repaint->request_repaint_after(delay);
    });
    SDL_SetWindowHitTest(native_.window, hit_test, &controls_);
    platform::watch_drag_hover();
    if (switches_.size) SDL_SetWindowSize(native_.window, switches_.size->first, switches_.size->second);
#ifdef QUILLMAR_TEST_HOOKS
    if (switches_.frame_dump) cover_names_ = std::make_shared<std::unordered_map<std::uint64_t, std::string>>();
#endif
    ToolkitHooks hooks = native_.fonts.hooks();
    hooks.cover_textures.upload = [names = cover_names_](const list_engine::CoverImage& image, const std::string& name) {
      if (image.width == 0 || image.height == 0) return list_engine::TextureHandle{0};
      const ImTextureID texture = widgets::upload_clamped_rgba_texture(static_cast<int>(image.width),
                                                                        static_cast<int>(image.height), image.pixels.data());
      const auto handle = static_cast<list_engine::TextureHandle>(reinterpret_cast<std::uintptr_t>(texture));
      if (names && handle != 0) (*names)[handle] = name;
      return handle;
    };
    hooks.cover_textures.release = [names = cover_names_](list_engine::TextureHandle texture) {
      if (names) names->erase(texture);
      widgets::release_texture(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture)));
    };
    // Files dragged out of the window; the drag's end asks for the frame that ends its session.
    hooks.file_drag = [window = native_.window, repaint = repaint_](const std::vector<std::string>& paths) {
      platform::FileDragOptions options;
      options.on_end = [repaint](const platform::FileDragEnd&) { repaint->request_repaint(); };
      return platform::drag_files_from_window(window, paths, std::move(options));
    };
    app_ = create(repaint_, clock_, std::move(hooks));
    // The window reads its own frames back for the glass popups' backdrops.
    glass::thread_screenshots().enabled = true;
    // A software renderer pays for every pixel it draws: it draws again only what changed.
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (switches_.kept_frame && widgets::software_renderer(renderer ? renderer : "")) {
      kept_frame_ = std::make_unique<widgets::KeptFrameRenderer>();
    }
#ifdef QUILLMAR_TEST_HOOKS
    if (switches_.frame_dump) {
      // The journey tests find the icon buttons by their icons' names.
      frame_dump_.emplace(*switches_.frame_dump, [icons = &native_.icons, covers = cover_names_](ImTextureID texture) {
        std::optional<std::string> name;
        if (const auto icon = icons->icon_of(texture)) {
          name = std::string(icons::asset_name(*icon));
          if (name->ends_with(".svg")) name->resize(name->size() - 4);
        } else if (const auto cover = covers->find(reinterpret_cast<std::uintptr_t>(texture));
                   cover != covers->end()) {
          // And the pictures of the rows by their textures' names ("cover:…", "default-list-artwork:…").
          name = cover->second;
        }
        return name;
      });
    }
#endif
    Result<void> outcome;
    while (!quit_) {
      wait_for_work();
      if (quit_) break;
      if (!shows()) {
        keep_up_while_hidden();
      } else if (input_frames_ > 0 || repaint_->take_due(clock_->now())) {
        input_frames_ = std::max(0, input_frames_ - 1);
        if (outcome = draw_frame(); !outcome) break;
      }
      if (app_->may_close()) quit_ = true;
    }
    app_->on_exit();
    app_.reset();
    alive_->store(false);
    if (perf_) {
      diagnostic_log_commands::write_stderr(fmt::format("[PERF] frames drawn = {}, the last {} ms after the window opened",
                                                        frames_drawn_, clock::whole_ms(last_frame_at_ - opened_at_)));
      diagnostic_log_commands::write_stderr(
          fmt::format("[PERF] frames per second since the window opened: {}", fmt::join(frames_per_second_, " ")));
    }
    return outcome;
  }

 private:
  bool shows() const {
    int width = 0;
    int height = 0;
    SDL_GL_GetDrawableSize(native_.window, &width, &height);
    return window_draws(SDL_GetWindowFlags(native_.window), width, height);
  }

  // No frame: the frames an input asked for are not drawn (the toolkit keeps what it was
  // told for the next one), and a due repaint runs the hidden steps instead. The restore's
  // own window events ask for the frames that draw the window again.
  void keep_up_while_hidden() {
    input_frames_ = 0;
    const auto now = clock_->now();
    if (!repaint_->take_due(now)) return;
    FrameContext frame{*repaint_, now, &controls_};
    frame.window_focused = false;
    app_->while_hidden(frame);
  }

  void wait_for_work() {
    SDL_Event event;
    if (clicks_.take_release_frame()) {
      input_frames_ = std::max(input_frames_, 1);
      return;
    }
    // An input's second frame only settles the first one's layout. A page of the list asked
    // for in the first (Enter in the search field) mostly comes within a frame: drawn at
    // once, that frame would still be in hand when it came, and the rows would wait for the
    // frame after it.
    if (held_back_) {
      // A key or character held back from the batch before: this batch starts with it.
      handle(*std::exchange(held_back_, std::nullopt));
    } else {
      if (input_frames_ == 1 && list_page_pending_ &&
          SDL_WaitEventTimeout(&event, static_cast<int>(kListPageGrace.count())) != 0) {
        handle(event);
      }
      if (input_frames_ == 0 && wait_for_event_or_deadline(event)) handle(event);
    }
    while (!clicks_.batch_ended() && !held_back_ && SDL_PollEvent(&event)) {
      if (keys_.holds_back(event, queued_next(), ImGui::GetIO().WantTextInput)) {
        held_back_ = event;
        input_frames_ = std::max(input_frames_, 1);
      } else {
        handle(event);
      }
    }
    clicks_.next_batch();
    keys_.next_batch();
  }

  // Sleeps until an event comes (true, in `event`) or the frame asked for is due. The
  // toolkit waits in whole milliseconds: those, then the rest of the last one, so a frame
  // asked for at a time (the search field's debounce) is drawn then, not up to a
  // millisecond later.
  bool wait_for_event_or_deadline(SDL_Event& event) {
    const auto now = clock_->now();
    const auto budget = repaint_->wait_budget(now);
    if (!budget) return SDL_WaitEvent(&event) != 0;
    if (budget->count() <= 0) return false;
    const auto deadline = now + *budget;
    const auto whole = std::chrono::floor<std::chrono::milliseconds>(*budget).count();
    if (whole > 0 && SDL_WaitEventTimeout(&event, static_cast<int>(std::min<std::int64_t>(whole, 1'000'000'000))) != 0) {
      return true;
    }
    const auto left = deadline - clock_->now();
    if (left > std::chrono::steady_clock::duration::zero() && left <= std::chrono::milliseconds(1)) {
      std::this_thread::sleep_for(left);
    }
    return false;
  }

  static int button_index(std::uint8_t button) {
    switch (button) {
      case SDL_BUTTON_LEFT: return 0;
      case SDL_BUTTON_RIGHT: return 1;
      case SDL_BUTTON_MIDDLE: return 2;
      default: return -1;
    }
  }

  // The event queued after the one just taken, if SDL holds one (a key's character follows
  // its press).
  const SDL_Event* queued_next() {
    return SDL_PeepEvents(&peeked_, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 ? &peeked_ : nullptr;
  }

  void handle(const SDL_Event& event) {
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP || event.type == SDL_TEXTINPUT) {
      // Not the back end's: it reads the modifiers from SDL's polled state, which already
      // holds the batch's later events; the key's own event says what was held with it.
      keys_.taken(event, queued_next(), ImGui::GetIO().WantTextInput);
      feed_key_event(ImGui::GetIO(), event);
    } else {
      ImGui_ImplSDL2_ProcessEvent(&event);
    }
    if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) {
      const int i = button_index(event.button.button);
      if (event.type == SDL_MOUSEBUTTONDOWN) clicks_.pressed(i);
      else clicks_.released(i);
    }
    const bool close = event.type == SDL_QUIT ||
                       (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE);
    if (close) {
      // While an upgrade runs the close waits for its end; the overlay says so.
      if (app_->request_close()) quit_ = true;
      input_frames_ = std::max(input_frames_, 1);
      return;
    }
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_HIT_TEST) {
      controls_.hit_test_press(event.window.timestamp);
    }
    if (platform::observe_drag_hover(drag_hover_, event, native_.window)) input_frames_ = std::max(input_frames_, 1);
    if (event.type == SDL_DROPFILE && event.drop.file != nullptr) {
      dropped_files_.emplace_back(event.drop.file);
      SDL_free(event.drop.file);
    }
    // Two frames per input: the second shows what the first one's layout settled.
    if (event_asks_for_frame(event, wake_type_)) input_frames_ = 2;
  }

  Result<void> draw_frame() {
    native_.fonts.before_frame();
    if (native_.fonts.texture_stale()) {
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
      native_.fonts.note_uploaded();
      // The atlas may come back under its old name with other pixels.
      if (kept_frame_) kept_frame_->forget();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    {
      // The toolkit's backend reads the buttons from SDL's state, which already holds events
      // not taken yet; the taken events say what this frame sees.
      const Uint32 held = SDL_GetMouseState(nullptr, nullptr);
      constexpr int kButtons[] = {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE};
      std::array<bool, ClickFrames::kButtons> held_now{};
      for (int i = 0; i < ClickFrames::kButtons; ++i) held_now[i] = (held & SDL_BUTTON(kButtons[i])) != 0;
      const auto buttons = clicks_.frame_buttons(held_now);
      ImGuiIO& io = ImGui::GetIO();
      for (int i = 0; i < ClickFrames::kButtons; ++i) io.MouseDown[i] = buttons[i];
    }
    if (switches_.pointer) ImGui::GetIO().MousePos = *switches_.pointer;
#ifdef QUILLMAR_TEST_HOOKS
    if (frame_dump_) frame_dump_->frame_begins(ImGui::GetCurrentContext());
#endif
    ImGui::NewFrame();
    FrameContext frame{*repaint_, clock_->now(), &controls_};
    frame.window_focused = (SDL_GetWindowFlags(native_.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    frame.dropped_files = std::exchange(dropped_files_, {});
    frame.files_hovering = drag_hover_.hovering;
    if (drag_hover_.at) {
      frame.drag_pointer = std::pair{static_cast<float>(drag_hover_.at->first), static_cast<float>(drag_hover_.at->second)};
    }
    app_->ui(frame);
    list_page_pending_ = frame.list_page_pending;
    // A control that moves on its own (the record button's pulse) asks for its next frame.
    if (const auto wish = widgets::take_repaint_wish(ImGui::GetCurrentContext())) repaint_->request_repaint_after(*wish);
    ImGui::Render();
    native_.fonts.after_frame();
    controls_.frame_ends();
    // A press that came while this frame was worked out is looked at before each part of its
    // drawing that may take long on a software renderer (rasterising, the copy, the swap).
    if (!clicks_.frame_shown() || gives_way_to_press()) return frame_not_shown();
    int width = 0;
    int height = 0;
    SDL_GL_GetDrawableSize(native_.window, &width, &height);
    const ClearColour colour = app_->clear_color();
    if (kept_frame_) {
      kept_frame_->draw(*ImGui::GetDrawData(), width, height, colour);
      // Drawn, it is the kept frame either way; the next frame shown copies it whole.
      if (gives_way_to_press()) return frame_not_shown();
      kept_frame_->present();
    } else {
      glViewport(0, 0, width, height);
      glClearColor(colour[0], colour[1], colour[2], colour[3]);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    if (gives_way_to_press()) return frame_not_shown();
    // Rendered: the backdrops this frame painted and its code let go may go now.
    glass::thread_frame_textures().release_drawn();
    if (switches_.read_backdrops) widgets::read_back_requested_screenshots(width, height);
    else glass::thread_screenshots().take_requests();
    ++frames_drawn_;
    last_frame_at_ = clock_->now();
    if (perf_) {
      const auto second = static_cast<std::size_t>(
          std::chrono::duration_cast<std::chrono::seconds>(last_frame_at_ - opened_at_).count());
      if (frames_per_second_.size() <= second) frames_per_second_.resize(second + 1, 0);
      ++frames_per_second_[second];
    }
    if (auto saved = screenshot_if_due(width, height); !saved) return saved;
    SDL_GL_SwapWindow(native_.window);
    native_.fonts.frame_shown();
#ifdef QUILLMAR_TEST_HOOKS
    // Written once the frame is on the screen, so a test that reads it can take its picture;
    // the time of the swap lets a benchmark time what reached the screen, not its reading.
    if (frame_dump_) {
      const auto shown = std::chrono::steady_clock::now();
      const auto& missing = native_.fonts.library().missing_this_frame();
      if (auto written = frame_dump_->frame_drawn(static_cast<std::uint64_t>(frames_drawn_), shown,
                                                  std::vector<unsigned>(missing.begin(), missing.end()));
          !written) {
        diagnostic_log_commands::write_stderr("[Quillmar][test] {}", written.error());
      }
    }
#endif
    app_->frame_shown();
    return {};
  }

  // Whether the frame in hand gives way to a press still in the window system's queue.
  bool gives_way_to_press() {
    if (!clicks_.may_give_way()) return false;
    SDL_PumpEvents();
    if (SDL_HasEvent(SDL_MOUSEBUTTONDOWN) != SDL_TRUE) return false;
    clicks_.gave_way();
    return true;
  }

  // A frame worked out and never shown: a click's "down" frame, whose "up" frame follows at
  // once, or one that gave way to a press. The screenshots asked for in it are read back
  // after the next frame shown.
  Result<void> frame_not_shown() {
    glass::thread_frame_textures().release_drawn();
#ifdef QUILLMAR_TEST_HOOKS
    if (frame_dump_) frame_dump_->frame_not_shown();
#endif
    return {};
  }

  Result<void> screenshot_if_due(int width, int height) {
    if (!switches_.screenshot || screenshot_taken_) return {};
    if (frames_drawn_ < switches_.screenshot_frame) {
      repaint_->request_repaint();
      return {};
    }
    screenshot_taken_ = true;
    if (auto saved = save_back_buffer_png(*switches_.screenshot, width, height); !saved) return saved;
    if (app_->request_close()) quit_ = true;
    return {};
  }

  NativeWindow& native_;
  TestSwitches switches_;
  // Software renderers: only what changed is drawn again.
  std::unique_ptr<widgets::KeptFrameRenderer> kept_frame_;
  SdlWindowControls controls_;
  std::shared_ptr<const clock::SteadyClock> clock_ = std::make_shared<clock::SystemSteadyClock>();
  clock::SteadyClock::time_point opened_at_ = clock_->now();
  clock::SteadyClock::time_point last_frame_at_ = opened_at_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::shared_ptr<RepaintSchedule> repaint_;
  std::unique_ptr<SharedQuillmarApp> app_;
  std::uint32_t wake_type_ = 0;
  int input_frames_ = 1;  // the first frame
  ClickFrames clicks_;
  KeyBatches keys_;
  std::optional<SDL_Event> held_back_;
  SDL_Event peeked_{};
  bool list_page_pending_ = false;  // as the last frame left it
  int frames_drawn_ = 0;
  bool perf_ = false;
  std::vector<int> frames_per_second_;  // frames drawn in each whole second since the window opened
  bool screenshot_taken_ = false;
  bool quit_ = false;
  std::vector<std::string> dropped_files_;  // since the last frame
  platform::DragHover drag_hover_;
#ifdef QUILLMAR_TEST_HOOKS
  std::optional<testing::FrameDumpWriter> frame_dump_;
#endif
  // Test builds writing a frame dump: the cover textures' names, for the dump (else none).
  std::shared_ptr<std::unordered_map<std::uint64_t, std::string>> cover_names_;
};

}  // namespace

Result<void> run_window(const AppCreator& create) {
  NativeWindow native;
  if (auto opened = open_window(native); !opened) return opened;
  WindowLoop loop(native, read_test_switches());
  return loop.run(create);
}

}  // namespace quillmar::app
