// The theme commands a user feels: switching the theme (a new registry from the theme, the
// built-in preset overrides document parsed, the user's overrides file read, the registry
// swapped in) and one theme editor edit with its undo history (two snapshots of the user
// layer, their comparison, the push onto the 60-step stack), over user layers of growing
// size. Runs headless in a temporary configuration folder.
//
//   cmake --build build --target theme_session_bench
//   build/bench/theme_session_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "gui/style/style_class.h"
#include "gui/style/theme_session.h"

namespace {

using namespace quillmar;
using style::ComponentClass;
using style::InteractionState;
using style::Page;

struct Session {
  theme::ThemeSession session;
  theme::GlobalThemeSettings appearance;

  Session() {
    auto look = theme::build_theme_look({}, "晨雾", 1);
    appearance.theme_preset = look.name;
    session.theme = std::move(look.theme);
    session.style_registry = std::make_shared<style::SharedRegistry>(std::move(look.registry));
  }
  theme::ThemeCommands commands() { return theme::ThemeCommands(session, appearance, theme::ThemeHost{}); }

  // A user layer of `entries` page/class overrides (and as many state overrides).
  void fill_user_layer(int entries) {
    auto registry = session.style_registry->lock();
    for (int i = 0; i < entries; ++i) {
      const auto component = static_cast<ComponentClass>(i % style::kComponentClassCount);
      const auto page = static_cast<Page>((i / style::kComponentClassCount) % style::kPageCount);
      style::StyleOverride value;
      value.fill = theme::Color32{static_cast<std::uint8_t>(i), 40, 90, 255};
      value.font_size = 12.0f + static_cast<float>(i % 5);
      registry->set_page_class(page, component, value);
      registry->set_page_class_state(page, component, InteractionState::Hover, value);
    }
  }
};

void BM_SwitchTheme(benchmark::State& state) {
  Session s;
  bool dark = false;
  for (auto _ : state) {
    dark = !dark;
    s.commands().set_theme_preset(dark ? "石墨蓝" : "晨雾");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwitchTheme)->Unit(benchmark::kMillisecond);

void BM_CommitEdit(benchmark::State& state) {
  Session s;
  s.fill_user_layer(static_cast<int>(state.range(0)));
  float size = 10;
  for (auto _ : state) {
    size = size >= 30 ? 10 : size + 1;
    const bool changed = s.commands().commit_theme_registry_change([size](style::StyleRegistry& registry) {
      style::StyleOverride value;
      value.font_size = size;
      registry.set_page_class_state(Page::Main, ComponentClass::ToolbarLogo, InteractionState::Default, value);
    });
    benchmark::DoNotOptimize(changed);
  }
  state.counters["undo_steps"] = static_cast<double>(s.session.editor.undo_stack.size());
}
BENCHMARK(BM_CommitEdit)->Arg(0)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_UndoThenRedo(benchmark::State& state) {
  Session s;
  s.fill_user_layer(static_cast<int>(state.range(0)));
  for (int i = 0; i < 60; ++i) {
    s.commands().commit_theme_registry_change([i](style::StyleRegistry& registry) {
      style::StyleOverride value;
      value.font_size = static_cast<float>(10 + i);
      registry.set_page_class(Page::Main, ComponentClass::ToolbarLogo, value);
    });
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.commands().undo_theme_change());
    benchmark::DoNotOptimize(s.commands().redo_theme_change());
  }
}
BENCHMARK(BM_UndoThenRedo)->Arg(0)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Never the user's own overrides: a temporary configuration folder for the run.
  char folder[] = "/tmp/quillmar-theme-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  ::setenv("XDG_CONFIG_HOME", folder, 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
