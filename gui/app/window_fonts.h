#pragma once
// The window's interface fonts: one font library for the window's toolkit context, built
// from the installed faces before anything is drawn (the upgrade overlay included), rebuilt
// when the text-size step changes, and uploaded again to the renderer whenever a build
// gave it a new atlas. Builds happen only between frames: a frame holds pointers into the
// atlas it began with. Characters drawn that the atlas lacks are baked on a thread of their
// own (font_atlas.h says how often) and the new atlas taken before the next frame once it
// is ready, so no frame waits for a bake.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gui/app/startup.h"
#include "gui/style/font_atlas.h"

namespace quillmar::app {

// The window's plan: the Latin sizes its first frame draws each family at, and the built-in
// super-tag vocabulary up front.
fonts::AtlasPlan window_atlas_plan();

class WindowFonts {
 public:
  // Where the built-in faces come from (tests pass their own).
  using Definitions = std::function<const fonts::FontDefinitions&()>;
  explicit WindowFonts(Definitions definitions = default_definitions);
  WindowFonts(Definitions definitions, fonts::AtlasPlan plan);
  ~WindowFonts();

  // Asks for a frame after the delay (from any thread): a bake on demand that finished, or
  // characters that wait for the bound to allow their bake, need one while the window idles.
  using Wake = std::function<void(std::chrono::milliseconds)>;
  void set_wake(Wake wake) { wake_ = std::move(wake); }
  // Waits for a bake on demand still running, its wake included (tests and benchmarks: the
  // next `before_frame` then takes it).
  void wait_for_demand_bake() const {
    if (demand_bake_.valid()) demand_bake_.wait();
    if (demand_runner_.valid()) demand_runner_.wait();
  }
  bool demand_bake_running() const { return demand_bake_.valid(); }
  // Bakes on demand started, and taken.
  std::uint64_t demand_bakes_started() const { return demand_bakes_started_; }

  // Starts baking the fonts at the current offset on a thread of their own, so the bake
  // overlaps the window's and the library's start; once. It holds the interface texts'
  // characters of `language` (none: the one in force), the language the start is expected
  // to settle on, and the plan's first sizes; every other language's and every size are
  // baked once a frame is on the screen, off this thread. Should the start settle on another, the frame before the first bakes its
  // characters first.
  void start(std::optional<std::string> language = std::nullopt);
  // Before `start`: the first bake also holds the characters of the names of the library
  // open last, kept in `file` (name_characters_file.h), so a start on the same library draws
  // its names whole from the first frame; the read of the names keeps it up to date.
  void remember_names_in(std::filesystem::path file) { names_file_ = std::move(file); }
  // Waits for that bake (starting it if `start` was not called), then makes the current
  // toolkit context draw with the fonts; once. When no face loads the toolkit's own font
  // stays (said on stderr).
  void install();
  // Waits for a bake still running (before the toolkit context goes: the bake's allocations
  // count themselves in the current context's metrics).
  void wait_for_bake() const { stop_start_bakes(); }
  // Waits for the start's bakes: the first, and the names' bake when their read, given
  // before, ends before `install` (tests; it waits for that read).
  void wait_for_start_bakes() const {
    if (start_runner_.valid()) start_runner_.wait();
  }
  // Asks for the fonts at `points` more than the offset last asked for; built at the next
  // `before_frame`.
  void enlarge(float points);
  // Asks for other definitions (the built-in ones with a chosen font in front), built at
  // the next `before_frame` together with a pending size change, in one bake. Definitions
  // equal to those in use bake nothing. When they do not load, the built-in fonts are
  // drawn instead; either way `take_outcome` then says what happened.
  void choose(fonts::FontDefinitions definitions);
  std::optional<fonts::FontInstallOutcome> take_outcome();
  // Characters the window will draw (the open library's names): `read` starts reading them
  // off this thread, called at once; nothing waits for the read, so it never delays the
  // first frame. A read that ends after the first bake and before the first frame is baked
  // then on the start's thread, into the atlas the first frame draws with when that bake is
  // done by then (else the frame after takes it). Otherwise the frame that finds them read
  // asks for those the atlas lacks, baked on the demand bake's thread into the next atlas
  // (which replaces this one); the reader asks for that frame, and a bake with no drawn
  // character waiting holds off until the read has ended. GUI thread.
  using Characters = std::shared_future<Result<std::vector<char32_t>>>;
  using ReadCharacters = std::function<Characters()>;
  void bake_characters(ReadCharacters read);
  // A frame reached the screen (after its swap).
  void frame_shown();
  // Installs the fonts the first time and rebuilds a pending size or definitions change;
  // call before the toolkit's new frame. When the interface language or its table changed
  // and the atlas lacks characters of its texts, they are baked there and then: a switch
  // is rare, and its first frame draws no text as the replacement.
  void before_frame();
  // Starts the bake of characters this frame drew for the first time (or asks for the frame
  // when it is due), so a window that goes idle after drawing them still gets them.
  // The names, when their read ended while the frame was drawn, go into that bake too.
  void after_frame() {
    ask_for_read_characters();
    start_demand_bake();
  }
  // Whether the renderer's font texture is older than the atlas; `note_uploaded` after
  // recreating it.
  bool texture_stale() const { return library_.generation() != uploaded_; }
  void note_uploaded() { uploaded_ = library_.generation(); }

  // The start-up hooks for fonts and text sizes, bound to this object (it must outlive them).
  ToolkitHooks hooks();

  const fonts::FontLibrary& library() const { return library_; }

 private:
  static const fonts::FontDefinitions& default_definitions();
  struct Baked {
    Result<fonts::AtlasStats> stats;
    float offset = 0;
    double lookup_ms = 0;
  };
  Baked bake(float offset);
  Baked bake(const fonts::FontDefinitions& definitions, float offset);
  void use(const Baked& baked);
  void switch_definitions(fonts::FontDefinitions wanted);

  Definitions definitions_;
  void take_demand_bake();
  void start_demand_bake();
  void ask_for_read_characters();
  // On the start's thread after the first bake: whether the names were read before the
  // first frame and a bake of them is set going (`bake_start_names` then bakes it).
  bool start_names_bake();
  void bake_start_names(float offset);
  void stop_start_bakes() const;
  void ask_for_remembered_names();
  void want_every_language_and_size();
  void follow_interface_language();

  fonts::FontLibrary library_;
  Wake wake_;
  // The bake on demand running, with the offset and definitions it was started for (a
  // result made for others is dropped).
  struct DemandBake {
    Result<std::shared_ptr<fonts::BakedFonts>> baked;
    float offset = 0;
    std::uint64_t definitions_serial = 0;
    std::vector<ImWchar> demand;
    bool every_size = false;  // no family limited to its first sizes
  };
  std::future<DemandBake> demand_bake_;
  std::future<void> demand_runner_;  // the bake's thread, which wakes the window once its result is set
  std::uint64_t definitions_serial_ = 0;
  std::uint64_t demand_bakes_started_ = 0;
  bool installed_ = false;
  bool every_size_said_ = false;
  float wanted_offset_ = 0;
  std::optional<float> pending_offset_;
  std::optional<float> stored_offset_;
  std::uint64_t uploaded_ = 0;
  // The chosen definitions in use (none: the built-in ones), the ones asked for, and what
  // became of the last ones asked for.
  std::optional<fonts::FontDefinitions> in_use_;
  std::optional<fonts::FontDefinitions> pending_definitions_;
  std::optional<fonts::FontInstallOutcome> outcome_;
  // Characters being read, asked for once they are.
  Characters characters_;
  std::optional<std::filesystem::path> names_file_;
  std::size_t remembered_names_ = 0;  // characters of the file the first bake asked for
  bool frame_begun_ = false;  // `before_frame` was called
  bool frame_shown_ = false;
  bool every_size_after_names_ = false;  // the first frame is shown; every size waits for the names' bake
  std::uint64_t texts_serial_ = 0;  // of the interface texts last looked at
  // The first bake; nothing else touches `library_` until `install` has taken it. When the
  // names are read before that, the start's thread asks for them and bakes them (from a
  // copy of the first atlas, some 20 ms) into the atlas the first frame takes if it is done
  // by then, else the next frame. The serial of the first atlas's definitions is fixed, so
  // that bake is taken as one made for it.
  static constexpr std::uint64_t kFirstAtlasSerial = 1;
  std::future<Baked> first_bake_;
  mutable std::mutex start_mutex_;
  mutable bool installing_ = false;     // `install` began (or the window goes): no names' bake now
  Characters start_names_;              // the names' read, for the start's thread
  fonts::FontLibrary::BakeSet names_set_;
  std::promise<DemandBake> names_promise_;
  std::future<DemandBake> names_bake_;  // until `install` takes it
  // The start's thread. Declared last, so a bake still running when the window closes early
  // ends before the library.
  std::future<void> start_runner_;
};

}  // namespace quillmar::app
