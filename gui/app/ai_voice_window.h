#pragma once
// The AI voice window's drivers: the per-frame refresh that takes the answers of the
// window's background requests, the requests its views push, file drops onto the window,
// the mini players through the preview player, and closing (which stops the voice worker
// and the window's playback but keeps a running transfer).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/models/ai_voice_requests.h"
#include "gui/views/ai_voice/ai_voice_view.h"

namespace quillmar::app {

struct QuillmarApp;
struct FrameContext;

inline constexpr std::chrono::milliseconds kAiVoiceJobRepaint{100};
inline constexpr std::chrono::milliseconds kAiVoicePlayheadRepaint{16};
inline constexpr std::chrono::seconds kAiVoiceStatusRetry{5};

// What the platform allows of the engines, asked of the AI host.
ai_voice::AiVoicePlatform ai_voice_platform();
bool ai_voice_supported();

// The state at start: one empty item, open when QUILLMAR_DEBUG_AIVOICE was set.
void build_ai_voice_state(QuillmarApp& app);
// The toolbar's button: opens the window when the voice model is installed.
void open_ai_voice_window(QuillmarApp& app);
void close_ai_voice_window(QuillmarApp& app);

// The per-frame update before drawing; whether anything is pending (the caller asks for a
// frame after 100 ms then).
bool refresh_ai_voice_state(QuillmarApp& app, std::chrono::steady_clock::time_point now);
void start_missing_reference_transcriptions(QuillmarApp& app);

// Removes an item with its receivers and re-indexes what points at items.
void remove_ai_voice_item(QuillmarApp& app, std::size_t index);

// Files dropped on the window: the zones the rows drew and the pointer (none when the
// platform did not say where).
void drop_files_on_ai_voice_window(QuillmarApp& app, std::vector<std::string> paths, const ai_voice::DropZones& zones,
                                   std::optional<std::pair<float, float>> pointer);

void carry_out_ai_voice_request(QuillmarApp& app, const ai_voice::AiVoiceRequest& request);
void carry_out_ai_voice_requests(QuillmarApp& app);

// The frame's window step: refresh, draw, carry out, drops.
void draw_ai_voice_window_step(QuillmarApp& app, FrameContext& frame);
// While the theme editor shows the AI voice page, the window's surface is drawn in the
// main window's content area, its controls only recording where they were painted.
bool theme_editor_previews_ai_voice(const QuillmarApp& app);
// The window's sixteen styles of this frame, each in the state the theme editor previews
// for exactly its class, else the normal one.
views::ai_voice::AvStyle resolve_ai_voice_style(const QuillmarApp& app);
void draw_ai_voice_preview_step(QuillmarApp& app, FrameContext& frame);

#ifdef QUILLMAR_TEST_HOOKS
// Test builds only: QUILLMAR_TEST_AIVOICE_SCENE prepares the open window for the smoke
// test's screenshots: "empty" (no items: the card), "picker" (the engine picker open),
// "generated" (the files of QUILLMAR_TEST_AIVOICE_FILES, separated by "|", dropped and
// generated one after the other), "generating" (the first file, a generation that runs on).
// QUILLMAR_TEST_AIVOICE_WORKER names a script that stands in for the voice workers (with
// or without a scene).
void run_ai_voice_test_scene(QuillmarApp& app, FrameContext& frame);
#endif

}  // namespace quillmar::app
