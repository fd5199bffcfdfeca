#include "gui/app/window_fonts.h"

#include "gui/models/supertag_config.h"

#include <imgui.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/log.h"
#include "gui/app/name_characters_file.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {

// The built-in super-tag vocabulary is shown from the first start: its characters are baked
// beside the interface texts'.
fonts::AtlasPlan window_atlas_plan() {
  fonts::AtlasPlan plan;
  for (const auto& category : supertag_config::SuperTagConfig::default_config().categories) {
    plan.extra_texts.push_back(category.name);
    for (const auto& tag : category.tags) plan.extra_texts.push_back(tag.name);
  }
  // The Latin sizes the main window's first frame draws each family at; any other size is
  // drawn from the nearest baked one until the bake after the first frame, which holds
  // every size.
  const fonts::TextStyles styles;
  plan.first_sizes = {
      {"misans-light", {10, 11, 12, 13}},
      {"misans-regular", {10, 11, 12, 13, 14, 18}},
      {"misans-medium", {12}},
      {"misans-semibold", {}},
      {"misans-bold", {11, 12, 22}},
      {std::string(fonts::kProportional), {styles.small, styles.body, styles.heading}},
      {std::string(fonts::kMonospace), {styles.monospace}},
  };
  return plan;
}

WindowFonts::WindowFonts(Definitions definitions) : definitions_(std::move(definitions)), library_(window_atlas_plan()) {}

WindowFonts::WindowFonts(Definitions definitions, fonts::AtlasPlan plan)
    : definitions_(std::move(definitions)), library_(std::move(plan)) {}

WindowFonts::~WindowFonts() {
  stop_start_bakes();
  // The bake reads the library's plan and the definitions it was given: it ends first.
  if (demand_bake_.valid()) demand_bake_.wait();
  if (demand_runner_.valid()) demand_runner_.wait();
}

void WindowFonts::stop_start_bakes() const {
  {
    std::lock_guard lock(start_mutex_);
    installing_ = true;
  }
  if (start_runner_.valid()) start_runner_.wait();
}

const fonts::FontDefinitions& WindowFonts::default_definitions() { return fonts::cjk_font_definitions(); }

WindowFonts::Baked WindowFonts::bake(float offset) {
  if (in_use_) return bake(*in_use_, offset);
  const auto started = std::chrono::steady_clock::now();
  const fonts::FontDefinitions& definitions = definitions_();
  const double lookup_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // The library logs a failed build; the fonts in use stay.
  return Baked{library_.build(definitions, offset), offset, lookup_ms};
}

WindowFonts::Baked WindowFonts::bake(const fonts::FontDefinitions& definitions, float offset) {
  return Baked{library_.build(definitions, offset), offset, 0};
}

void WindowFonts::use(const Baked& baked) {
  if (!baked.stats) return;
  // Whatever a bake on demand still running makes is for the atlas before this one (the
  // first atlas gets kFirstAtlasSerial, the one the start's names' bake was made for).
  ++definitions_serial_;
  library_.text_styles.apply_offset(baked.offset);
  library_.attach(ImGui::GetCurrentContext());
  if (std::getenv("QUILLMAR_PERF") != nullptr) {
    const fonts::AtlasStats& s = *baked.stats;
    log::write_stderr(fmt::format("[PERF] fonts: face lookup {:.0f} ms, atlas {}x{} with {} glyphs baked in {:.0f} ms "
                                  "({} face lists, {} characters beyond Latin, {} of the last library's names; faces {:.0f}, "
                                  "texts {:.0f}, face choice {:.0f}, rasterising {:.0f}, borrowing {:.0f}, pixels {:.0f} ms)",
                                  baked.lookup_ms, s.texture_width, s.texture_height, s.glyphs, s.build_ms,
                                  s.families, s.characters, std::exchange(remembered_names_, 0), s.faces_ms, s.texts_ms,
                                  s.assign_ms, s.raster_ms, s.borrow_ms, s.pixels_ms));
  }
}

void WindowFonts::start(std::optional<std::string> language) {
  if (installed_ || first_bake_.valid()) return;
  try {
    auto first = std::make_shared<std::promise<Baked>>();
    first_bake_ = first->get_future();
    start_runner_ = std::async(std::launch::async, [this, first, offset = wanted_offset_,
                                                    language = std::move(language)] {
      (void)library_.add_interface_characters(i18n::interface_characters(language.value_or(i18n::current_language())));
      ask_for_remembered_names();
      Baked baked = bake(offset);
      const bool baked_fonts = baked.stats.has_value();
      first->set_value(std::move(baked));
      if (baked_fonts && start_names_bake()) bake_start_names(offset);
    });
  } catch (const std::system_error&) {
    // No thread to spare: `install` bakes on the calling thread.
    first_bake_ = {};
  }
}

bool WindowFonts::start_names_bake() {
  // The read of the names usually ends while the window is still starting, after the first
  // bake: waited for until the first frame is about to be drawn. `library_` is this
  // thread's only while `install` has not begun (under the lock).
  Characters names;
  for (;;) {
    {
      std::lock_guard lock(start_mutex_);
      if (installing_) return false;
      names = start_names_;
    }
    if (names.valid() && names.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) break;
    if (!names.valid()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto& read = names.get();
  std::lock_guard lock(start_mutex_);
  if (installing_ || !read || library_.ask_for(*read) == 0) return false;
  names_set_ = library_.bake_set();
  names_promise_ = std::promise<DemandBake>();
  names_bake_ = names_promise_.get_future();
  return true;
}

void WindowFonts::bake_start_names(float offset) {
  std::vector<ImWchar> characters = names_set_.demand;
  const bool every_size = names_set_.sizes.empty();
  try {
    // Made for the definitions and offset of the first atlas, which `install` takes.
    names_promise_.set_value(DemandBake{library_.bake(definitions_(), offset, std::move(names_set_)), offset,
                                        kFirstAtlasSerial, std::move(characters), every_size});
  } catch (...) {
    names_promise_.set_exception(std::current_exception());
  }
  if (wake_) wake_(std::chrono::milliseconds(0));
}

void WindowFonts::install() {
  if (installed_) return;
  installed_ = true;
  if (first_bake_.valid()) {
    {
      std::lock_guard lock(start_mutex_);
      installing_ = true;
    }
    use(first_bake_.get());
    // The names' bake the start set going, done or not: taken as a bake on demand (at once,
    // when it is done, by the `before_frame` that installs).
    std::lock_guard lock(start_mutex_);
    if (names_bake_.valid()) {
      demand_bake_ = std::move(names_bake_);
      ++demand_bakes_started_;
      if (std::getenv("QUILLMAR_PERF") != nullptr) {
        const bool done = demand_bake_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        log::write_stderr(fmt::format("[PERF] fonts: the names read during the start, baked {}",
                                      done ? "for the first frame" : "after it (still baking)"));
      }
    }
    return;
  }
  (void)library_.add_interface_characters(i18n::interface_characters(i18n::current_language()));
  ask_for_remembered_names();
  use(bake(wanted_offset_));
}

void WindowFonts::ask_for_remembered_names() {
  if (!names_file_) return;
  const std::vector<char32_t> remembered = read_name_characters(*names_file_);
  if (!remembered.empty()) remembered_names_ = library_.ask_for(remembered);
}

void WindowFonts::follow_interface_language() {
  const std::uint64_t serial = i18n::texts_serial();
  if (serial == texts_serial_ || library_.generation() == 0) return;
  texts_serial_ = serial;
  if (!library_.add_interface_characters(i18n::interface_characters(i18n::current_language()))) return;
  // The bake on demand that may be running was started without them: it is dropped.
  use(bake(library_.text_styles.applied_offset));
}

void WindowFonts::enlarge(float points) {
  wanted_offset_ += points;
  pending_offset_ = wanted_offset_;
}

void WindowFonts::choose(fonts::FontDefinitions definitions) { pending_definitions_ = std::move(definitions); }

std::optional<fonts::FontInstallOutcome> WindowFonts::take_outcome() { return std::exchange(outcome_, std::nullopt); }

void WindowFonts::switch_definitions(fonts::FontDefinitions wanted) {
  const float offset = wanted_offset_;
  pending_offset_.reset();
  const bool size_changed = std::fabs(offset - library_.text_styles.applied_offset) >= 0.001f;
  const fonts::FontDefinitions& current = in_use_ ? *in_use_ : definitions_();
  if (wanted == current && !size_changed && library_.generation() > 0) {
    outcome_ = fonts::FontInstallOutcome{};
    return;
  }
  const Baked baked = bake(wanted, offset);
  if (baked.stats) {
    if (wanted == definitions_()) in_use_.reset();
    else in_use_ = std::move(wanted);
    use(baked);
    outcome_ = fonts::FontInstallOutcome{};
    return;
  }
  outcome_ = fonts::FontInstallOutcome{false, baked.stats.error()};
  // The atlas in use is untouched by a failed bake: it is rebuilt only when it is not the
  // built-in fonts at the wanted size already.
  if (in_use_ || size_changed || library_.generation() == 0) {
    in_use_.reset();
    use(bake(offset));
  }
}

void WindowFonts::take_demand_bake() {
  if (!demand_bake_.valid() || demand_bake_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  DemandBake done = demand_bake_.get();
  if (!done.baked) return;  // said on stderr; its characters stay drawn as the replacement
  if (done.definitions_serial != definitions_serial_ ||
      std::fabs(done.offset - library_.text_styles.applied_offset) >= 0.001f) {
    // Made for fonts no longer in use: its characters wait for the next bake.
    library_.requeue(done.demand);
    return;
  }
  const fonts::AtlasStats stats = library_.adopt(std::move(*done.baked));
  library_.attach(ImGui::GetCurrentContext());
  // The names are in: every size and language next.
  if (every_size_after_names_ && !characters_.valid() && library_.demand_state().pending == 0) {
    want_every_language_and_size();
  }
  // Until then a page opened drew its texts scaled from the nearest size the first bake holds
  // (their widths move once more when this lands); said once, for whoever compares layouts.
  if (done.every_size && !every_size_said_) {
    every_size_said_ = true;
    log::write_stderr("[Quillmar][fonts] every size baked");
  }
  if (std::getenv("QUILLMAR_PERF") != nullptr) {
    log::write_stderr(fmt::format("[PERF] fonts: on demand, atlas {}x{} with {} glyphs ({} on demand, {} in no face) "
                                  "baked in {:.0f} ms",
                                  stats.texture_width, stats.texture_height, stats.glyphs, stats.demand_glyphs,
                                  stats.unavailable, stats.build_ms));
  }
}

void WindowFonts::start_demand_bake() {
  const auto now = std::chrono::steady_clock::now();
  if (!library_.wants_bake() || demand_bake_.valid()) return;
  // With nothing drawn waiting, the bake waits for the names being read: one bake, one
  // upload. Their read asks for a frame as it ends, which may come just before its result.
  if (characters_.valid() && library_.demand_state().pending == 0) {
    if (wake_) wake_(std::chrono::duration_cast<std::chrono::milliseconds>(library_.plan().rebuild_after));
    return;
  }
  if (!library_.bake_allowed(now)) {
    if (wake_) wake_(std::chrono::duration_cast<std::chrono::milliseconds>(library_.plan().rebuild_after));
    return;
  }
  library_.note_bake_started(now);
  const float offset = library_.text_styles.applied_offset;
  fonts::FontDefinitions definitions = in_use_ ? *in_use_ : definitions_();
  fonts::FontLibrary::BakeSet demand = library_.bake_set();
  const std::uint64_t serial = definitions_serial_;
  const std::vector<ImWchar> pending = demand.demand;
  try {
    // The frame the wake asks for must find the bake done: the result is set before the wake.
    auto result = std::make_shared<std::promise<DemandBake>>();
    std::future<DemandBake> baked = result->get_future();
    if (demand_runner_.valid()) demand_runner_.wait();
    demand_runner_ = std::async(std::launch::async, [this, result, definitions = std::move(definitions),
                                                     demand = std::move(demand), offset, serial]() mutable {
      try {
        std::vector<ImWchar> characters = demand.demand;
        const bool every_size = demand.sizes.empty();
        result->set_value(DemandBake{library_.bake(definitions, offset, std::move(demand)), offset, serial,
                                     std::move(characters), every_size});
      } catch (...) {
        result->set_exception(std::current_exception());
      }
      if (wake_) wake_(std::chrono::milliseconds(0));
    });
    demand_bake_ = std::move(baked);
    ++demand_bakes_started_;
    if (std::getenv("QUILLMAR_PERF") != nullptr) {
      log::write_stderr(fmt::format("[PERF] fonts: bake on demand started with {} characters", pending.size()));
    }
  } catch (const std::system_error&) {
    // No thread to spare: the characters wait for the next bake, asked for after the bound.
    library_.requeue(pending);
    if (wake_) wake_(std::chrono::duration_cast<std::chrono::milliseconds>(library_.plan().rebuild_after));
  }
}

void WindowFonts::bake_characters(ReadCharacters read) {
  // Read at once, on the reader's own thread, beside the start, so the names are in hand
  // as soon as possible after the first frame. Nothing waits for the read: a frame before
  // it ends draws them as the replacement.
  if (read) characters_ = read();
  // The start's thread bakes them as soon as they are read, if that is before the first frame.
  std::lock_guard lock(start_mutex_);
  start_names_ = characters_;
}

void WindowFonts::frame_shown() {
  if (frame_shown_) return;
  frame_shown_ = true;
  if (!installed_ || library_.generation() == 0) return;
  // The names being read are baked first, in a bake of the first sizes alone (a search typed
  // as the window appears draws them): every size and language after them.
  if (characters_.valid()) {
    every_size_after_names_ = true;
    return;
  }
  want_every_language_and_size();
}

void WindowFonts::want_every_language_and_size() {
  every_size_after_names_ = false;
  // Every language's texts and every size from now on, so a switch finds them baked and a
  // page opened later is drawn at its own sizes from its first frame.
  for (const std::string& code : i18n::interface_languages()) {
    (void)library_.add_interface_characters(i18n::interface_characters(code));
  }
  library_.want_every_size();
  if (wake_) wake_(std::chrono::milliseconds(0));
}

void WindowFonts::ask_for_read_characters() {
  if (!characters_.valid() || characters_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  const Characters characters = std::exchange(characters_, {});
  const auto& read = characters.get();
  if (!read) {
    log::write_stderr("[Quillmar][fonts] the library's names were not read ahead: " + read.error());
    if (every_size_after_names_) want_every_language_and_size();
    return;
  }
  (void)library_.ask_for(*read);
  // Nothing of them to bake: every size and language now.
  if (every_size_after_names_ && !library_.wants_bake() && !demand_bake_.valid()) want_every_language_and_size();
  if (std::getenv("QUILLMAR_PERF") != nullptr) {
    // Waiting: those the atlas in use lacks (asked for, or in a bake not taken yet).
    std::size_t lacking = 0;
    for (const char32_t c : *read) lacking += library_.has_characters({c}) ? 0 : 1;
    log::write_stderr(fmt::format("[PERF] fonts: {} characters of the library's names asked for ({} waiting)",
                                  read->size(), lacking));
  }
}

void WindowFonts::before_frame() {
  install();
  take_demand_bake();
  follow_interface_language();
  ask_for_read_characters();
  library_.begin_frame();
  if (pending_definitions_) {
    fonts::FontDefinitions wanted = std::move(*pending_definitions_);
    pending_definitions_.reset();
    switch_definitions(std::move(wanted));
  } else if (pending_offset_) {
    const float offset = *pending_offset_;
    pending_offset_.reset();
    if (std::fabs(offset - library_.text_styles.applied_offset) >= 0.001f || library_.generation() == 0) {
      use(bake(offset));
    }
  }
  // Before the first frame the bake waits for its end: it then holds what that frame drew as
  // well, and does not run beside the frame the window is waiting to show.
  if (std::exchange(frame_begun_, true)) start_demand_bake();
}

ToolkitHooks WindowFonts::hooks() {
  ToolkitHooks hooks;
  // Start-up only sets the bake going; the window installs the fonts before its first frame.
  hooks.install_fonts = [this] { start(); };
  hooks.applied_font_size_offset = [this] { return stored_offset_; };
  hooks.store_font_size_offset = [this](float offset) { stored_offset_ = offset; };
  hooks.enlarge_text_styles = [this](float points) { enlarge(points); };
  hooks.install_font_definitions = [this](fonts::FontDefinitions definitions) { choose(std::move(definitions)); };
  hooks.take_font_outcome = [this] { return take_outcome(); };
  hooks.bake_characters = [this](ReadCharacters read) { bake_characters(std::move(read)); };
  hooks.name_characters_file = names_file_;
  return hooks;
}

}  // namespace quillmar::app
