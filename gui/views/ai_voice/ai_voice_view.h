#pragma once
// The AI voice window: the header with the title and the engine status, the engine
// picker and mode segments, and one row per generation item (four framed panes, the
// action column, the progress strip), drawn from `AiVoiceState`. Everything the user asks
// for is pushed as an `AiVoiceRequest`; the application carries it out after drawing. The
// drop zones the rows drew are returned for the window's file drops.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/models/ai_voice_requests.h"
#include "gui/models/ai_voice_state.h"
#include "gui/style/style_ctx.h"
#include "gui/style/style_def.h"
#include "gui/style/theme_color.h"

namespace quillmar::views::ai_voice {

namespace av = quillmar::ai_voice;

inline constexpr float kWindowWidth = 1200;
inline constexpr float kWindowHeight = 780;
inline constexpr float kWindowMinWidth = 1020;
inline constexpr float kWindowMinHeight = 600;
inline constexpr float kHeaderHeight = 76;
inline constexpr float kRowHeight = 180;
inline constexpr float kPaneHeight = 140;

// The sixteen styles of the window, in this order.
enum class AvClass : std::size_t {
  WindowBg, BrandTitle, ModelDropdown, PlayerDbBtn, Segment, ItemCard, StageBadge, PaneTitle, RefZone, TextInput,
  OutputBox, GenerateBtn, ProgressBar, ActionBtn, BodyText, PlayerWaveformBox
};
struct AvStyle {
  std::array<style::ResolvedStyle, 16> styles{};
  const style::ResolvedStyle& operator[](AvClass c) const { return styles[static_cast<std::size_t>(c)]; }
};

// What the row of one item needs besides the item: which of its receivers are pending.
struct ItemPending {
  bool reference_waveform = false;
  bool emotion_waveform = false;
  bool output_waveform = false;
  bool import = false;  // a reference or emotion import for this item
};

struct AiVoiceView {
  const av::AiVoiceState* state = nullptr;
  AvStyle style{};
  theme::Color32 highlight{70, 140, 220, 255};
  av::AiVoicePlatform platform{};
  std::vector<ItemPending> pending{};  // parallel to the items
  bool engine_busy = false;            // a status read or model action is pending
  bool engine_running = false;         // the chosen engine's worker runs (its cached status)
  // The preview player: the loaded file, its position, length and playing flag.
  std::optional<std::string> loaded_path{};
  double position = 0.0;
  double length = 0.0;
  bool player_playing = false;
  bool transfer_running = false;  // a transfer started from the library runs
  std::string target_name{};      // the editing application's display name
  bool inspecting = false;        // the theme editor inspects the page: controls take no action
  // While the theme editor inspects the page, the controls report their rectangles here.
  style::StyleCtx style_ctx{};
  // Files are being dragged over the window (hover highlight), and where the pointer is.
  bool files_hovering = false;
  std::optional<std::pair<float, float>> drag_pointer{};
  bool open_engine_picker = false;  // the picker's list opens this frame
};

// What a mini player shows.
struct MiniAudioPlayback {
  double position = 0.0;
  double length = 0.0;
  bool playing = false;
};
struct MiniAudioAction {
  std::optional<float> seek{};
  bool toggle = false;
  bool drag = false;
};

// Reports a painted element to the theme editor (nothing unless it records). The two
// styles borrowed from the main page are not reported: they are edited there.
void te_hit(const AiVoiceView& view, const ImRect& rect, AvClass component);
// The same for the item ImGui added last.
void te_hit_last_item(const AiVoiceView& view, AvClass component);

MiniAudioPlayback mini_playback(const AiVoiceView& view, std::size_t item, av::AiVoicePane pane, const std::string& path,
                                const std::optional<waveform::WaveformPeaks>& waveform);

// The window (an in-app window of the main window); `close` is set when its close button
// was pressed. The drop zones of the drawn rows.
av::DropZones draw_ai_voice_window(const AiVoiceView& view, std::vector<av::AiVoiceRequest>& requests, bool& close);
av::DropZones draw_surface(const AiVoiceView& view, std::vector<av::AiVoiceRequest>& requests, bool own_window);

// --- Rows and panes (item_row.cpp, panes.cpp) ---

struct ItemRowZones {
  std::optional<ImRect> reference{};
  std::optional<ImRect> emotion{};
};
ItemRowZones draw_item_row(const AiVoiceView& view, ImRect row, std::size_t index,
                           std::vector<av::AiVoiceRequest>& requests);
void draw_visible_rows(const AiVoiceView& view, std::size_t first, std::size_t end, float row_height,
                       std::vector<av::AiVoiceRequest>& requests, av::DropZones& zones);
void draw_empty_items(const AiVoiceView& view, std::vector<av::AiVoiceRequest>& requests);

// A colour at `percent` %: all four channels scaled.
theme::Color32 scaled(theme::Color32 colour, float percent);
float pane_frame(ImDrawList& draw, ImRect rect, std::string_view number, std::string_view title, theme::Color32 accent,
                 const AvStyle& style);
std::string audio_pane_title(std::string_view path, std::string_view fallback, float left, float right, float font_size);

struct AudioPaneResponse {
  std::optional<ImRect> zone{};
  MiniAudioAction action{};
};
struct RefPaneArgs {
  std::string number, title, hint, advice, id;
  const std::string* path = nullptr;
  const std::optional<waveform::WaveformPeaks>* waveform = nullptr;
  bool loading = false;
  MiniAudioPlayback playback{};
  std::optional<std::string> fixed_message{};
  theme::Color32 accent{};
};
AudioPaneResponse draw_ref_pane(const AiVoiceView& view, ImRect rect, std::size_t index, const RefPaneArgs& args);
MiniAudioAction draw_audio_content(const AiVoiceView& view, ImRect rect, std::string_view id, std::size_t index,
                                   const std::optional<waveform::WaveformPeaks>& waveform, bool loading,
                                   const MiniAudioPlayback& playback, theme::Color32 accent);
// The new text when a preset was chosen or the editor changed it.
std::optional<std::string> draw_editable_pane(const AiVoiceView& view, ImRect rect, std::string_view title,
                                              const std::string& text, std::string_view hint, bool presets,
                                              std::string_view id, std::size_t index);
// The value changed this frame.
bool paint_compact_slider(const AiVoiceView& view, ImRect rect, std::size_t index, std::size_t slider,
                          std::string_view label, float label_width, float& value, bool show_value);

}  // namespace quillmar::views::ai_voice
