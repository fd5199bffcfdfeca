// Styling one frame of a busy window: 2,000 style resolutions (goal: 0.2 ms per frame).
//
// The registry is the one a running program holds: built from the default preset (its
// derived defaults and the built-in preset layers), with a few user edits on top. One
// frame resolves a fixed mix of elements — list rows and their texts most of all, then the
// sidebar trees, toolbar, player and settings controls — over the pages, in the default
// state mostly and in hover, selected, pressed, focus and disabled for the rest, each
// lookup taking the shared registry's mutex as the per-frame style context does. Reported
// per frame: the time, and the allocations made (expected 0).
//
//   cmake --build build --target style_resolve_bench
//   build/bench/style_resolve_bench
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "tests/support/allocation_counter.h"

namespace {

using namespace quillmar::style;
using quillmar::theme::Color32;

constexpr std::size_t kResolutionsPerFrame = 2000;

Color32 rgb(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 255};
}

StyleOverride look(std::mt19937& random, bool state_look) {
  StyleOverride o;
  o.fill = rgb(random());
  if (random() % 2) o.text_color = rgb(random());
  if (random() % 3 == 0) o.stroke_color = rgb(random());
  if (!state_look && random() % 3 == 0) o.corner_radius = static_cast<float>(random() % 12);
  if (!state_look && random() % 4 == 0) o.font_size = static_cast<float>(10 + random() % 8);
  if (!state_look && random() % 5 == 0) o.padding = Vec2{7, 3};
  if (state_look && random() % 4 == 0) o.highlight = 0.5f;
  if (state_look && random() % 6 == 0) o.scale = 1.05f;
  return o;
}

// The registry a running program holds: the default preset's derived tables and preset
// layers, and on top the user's edits (the text size one step up, a recoloured list, a few
// retouched controls and state looks).
StyleRegistry populated_registry() {
  std::mt19937 random(33);
  StyleRegistry r = StyleRegistry::from_theme(quillmar::theme::Theme::load_preset("morning-mist"));
  r.global_class.insert_or_assign(ComponentClass::ListRowText, look(random, false));
  r.global_base.insert_or_assign(BaseClass::Button, look(random, false));
  r.page_base.insert_or_assign({Page::Settings, BaseClass::Text}, look(random, false));
  r.page_class.insert_or_assign({Page::Main, ComponentClass::TreeBodyText}, look(random, false));
  r.page_class.insert_or_assign({Page::Settings, ComponentClass::SettingsButton}, look(random, false));
  r.page_class.insert_or_assign({Page::Main, ComponentClass::PlayerButton}, look(random, false));
  for (auto state : {InteractionState::Hover, InteractionState::Selected, InteractionState::Pressed}) {
    r.page_class_state.insert_or_assign({Page::Main, ComponentClass::ListTab, state}, look(random, true));
    r.page_class_state.insert_or_assign({Page::Main, ComponentClass::TreeBodyText, state}, look(random, true));
  }
  r.font_size_offset = 1;
  return r;
}

struct Element {
  Page page;
  ComponentClass component;
  InteractionState state;
};

// The frame's elements: most on the main page (list rows, trees, toolbar, player), the rest
// spread over every page and class; 70 % in the default state.
std::vector<Element> frame_elements() {
  using CC = ComponentClass;
  constexpr std::array kMainHeavy = {CC::ListRowText, CC::ListRowText, CC::ListRowText, CC::ListTagBox,
                                     CC::ListWaveform, CC::TreeBodyText, CC::UcsTreeBodyText,
                                     CC::GroupTreeBodyText, CC::ToolbarActionButton, CC::PlayerButton,
                                     CC::PlayerUtilityBtn, CC::PlayerVolumeText, CC::ListTab, CC::ListHeaderText};
  std::mt19937 random(7);
  std::vector<Element> elements;
  elements.reserve(kResolutionsPerFrame);
  for (std::size_t i = 0; i < kResolutionsPerFrame; ++i) {
    const std::uint32_t roll = random() % 100;
    const auto state = roll < 70   ? InteractionState::Default
                       : roll < 85 ? InteractionState::Hover
                       : roll < 93 ? InteractionState::Selected
                                   : static_cast<InteractionState>(2 + random() % 4);  // pressed … disabled
    if (i % 3 != 2) {
      elements.push_back({Page::Main, kMainHeavy[random() % kMainHeavy.size()], state});
    } else {
      elements.push_back({static_cast<Page>(random() % kPageCount),
                          static_cast<ComponentClass>(random() % kComponentClassCount), state});
    }
  }
  return elements;
}

void BM_StyleFrame(benchmark::State& state) {
  const auto shared = std::make_shared<SharedRegistry>(populated_registry());
  const std::vector<Element> elements = frame_elements();
  std::size_t allocations = 0;
  for (auto _ : state) {
    quillmar::testing::AllocationCount count;
    for (const Element& e : elements) {
      const auto registry = shared->lock();
      ResolvedStyle style = registry->resolve_for_state(e.page, e.component, e.state);
      benchmark::DoNotOptimize(style);
    }
    allocations += count.count();
  }
  state.counters["resolutions"] = static_cast<double>(elements.size());
  state.counters["allocs/frame"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StyleFrame)->Unit(benchmark::kMicrosecond);

// One lookup in the default state, the commonest, for scale.
void BM_StyleOneDefault(benchmark::State& state) {
  const StyleRegistry registry = populated_registry();
  for (auto _ : state) {
    ResolvedStyle style = registry.resolve_for_state(Page::Main, ComponentClass::UcsTreeBodyText,
                                                     InteractionState::Default);
    benchmark::DoNotOptimize(style);
  }
}
BENCHMARK(BM_StyleOneDefault);

}  // namespace

BENCHMARK_MAIN();
