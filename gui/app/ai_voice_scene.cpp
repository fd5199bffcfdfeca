/*
 * Drives the AI voice window from environment variables, along the same paths a user's actions
 * take: files enter as the frame's dropped files and generations as queued requests. It runs
 * before the window's own step in a frame, which then consumes both. Progress is read back from
 * the app's state, so beyond two static flags nothing is remembered here.
 */
#include "gui/app/ai_voice_window.h"

#ifdef QUILLMAR_TEST_HOOKS

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ai_voice/worker_scripts.h"
#include "core/base/text.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"

namespace quillmar::app {

namespace {

// An unset variable reads as an empty string, so callers test only for empty; building a
// std::string from the null pointer would be undefined.
std::string scene_env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

void stage_test_worker() {
  const std::string path = scene_env("QUILLMAR_TEST_AIVOICE_WORKER");
  if (path.empty()) return;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  for (std::string_view name : {ai_voice_commands::VOXCPM_SCRIPT_RESOURCE, ai_voice_commands::QWEN3TTS_SCRIPT_RESOURCE,
                                ai_voice_commands::INDEXTTS2_SCRIPT_RESOURCE}) {
    ai_voice_commands::set_worker_script_override(name, text.str());
  }
}

std::vector<std::string> scene_files() {
  std::vector<std::string> files;
  const std::string listed = scene_env("QUILLMAR_TEST_AIVOICE_FILES");
  for (std::string_view part : text::split_skipping_empty(listed, '|')) {
    files.emplace_back(part);
  }
  return files;
}

// The next item whose recording is in and whose output is not: its text, then "生成".
void generate_next(QuillmarApp& app, const std::vector<std::string>& texts) {
  auto& state = app.ai_voice;
  if (state.generating_item || !state.model_statuses.contains("voxcpm")) return;
  for (std::size_t i = 0; i < state.items.size() && i < texts.size(); ++i) {
    auto& item = state.items[i];
    // Items go in order: one still without its reference waveform holds back those after it until
    // a later frame.
    if (!item.reference_waveform) return;
    // The text set below also marks the item as asked for, so a generation that ends without an
    // output is not requested again. With two items, one frame pushes Generate{0}, and a later
    // one, with nothing generating, pushes Generate{1}.
    if (item.output_path || !item.target_text.empty()) continue;
    item.target_text = texts[i];
    app.ai_voice_jobs.requests.push_back(ai_voice::request::Generate{i});
    return;
  }
}

}  // namespace

void run_ai_voice_test_scene(QuillmarApp& app, FrameContext& frame) {
  static bool started = false;
  // The stand-in worker also serves a window opened by hand (the journeys), scene or not.
  static bool staged = false;
  if (!staged) {
    staged = true;
    stage_test_worker();
  }
  const std::string scene = scene_env("QUILLMAR_TEST_AIVOICE_SCENE");
  if (scene.empty() || !app.ai_voice.open) return;
  if (!started) {
    started = true;
    app.ai_voice.voxcpm_mode = 1;  // no transcript needed
    if (scene == "empty") app.ai_voice.items.clear();
    if (scene == "picker") app.ai_voice_jobs.open_engine_picker = true;
    std::vector<std::string> files = scene_files();
    if (scene == "generating" && files.size() > 1) files.resize(1);
    if ((scene == "generated" || scene == "generating") && !files.empty()) frame.dropped_files = files;
  }
  if (scene == "generated") generate_next(app, {"门被重重地关上了。", "远处传来一声闷雷。"});
  if (scene == "generating") generate_next(app, {"forever"});
  // generate_next moves on only when a frame runs, so the scene keeps frames coming.
  frame.repaint.request_repaint_after(std::chrono::milliseconds(50));
}

}  // namespace quillmar::app

#endif
