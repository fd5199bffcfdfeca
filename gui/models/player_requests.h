#pragma once
// What the list, the player panel and the transport ask of the player: one closed type,
// carried out on the application state (gui/app/player_requests), where the playback
// state has its one owner. It travels in the frame's request queue as one kind of
// `requests::Request`.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/daw_staging/daw_export.h"
#include "gui/models/fast_fx_panel.h"

namespace quillmar::requests {

// A list row from its start (a double click), or from a position (a click on its waveform).
struct PlayRow {
  std::size_t row = 0;
};
struct PlayRowAt {
  std::size_t row = 0;
  double seconds = 0.0;
};
struct TogglePlay {};
struct ReplayFromStartOrRegion {};
// IN, OUT, a marker or a region start.
struct JumpToEditPoint {
  std::optional<double> seconds{};
};
struct PauseHoverPlayback {};
// IN and OUT (either may be cleared); the playback region follows them.
struct SetEditPoints {
  std::optional<double> in_point{};
  std::optional<double> out_point{};
};
// A marker at the playhead labelled with the count + 1.
struct AddNumberedMarker {};
struct DeleteMarker {
  std::uint64_t id = 0;
};
struct PromptRenameMarker {
  std::uint64_t id = 0;
};
struct RenameMarker {
  std::uint64_t id = 0;
  std::string label{};
};
// −1 the previous region, +1 the next (or a 25-fps nudge without regions).
struct StepIdentifiedRegion {
  std::int32_t delta = 1;
};
struct CaptureIdentifiedRegions {};
struct CaptureCurrentIdentifiedRegion {};
// The radar needle: a drag's samples in file time, and its end.
struct ScratchRadar {
  double seconds = 0.0;
};
struct EndRadarScratch {};

// ---- The transport bar, channel previews and the fast-effects panel ----
struct SetVolumePercent {
  float percent = 0.0f;
};
// The volume icon's double click: the default volume setting.
struct ResetVolume {};
struct SetPlaybackSpeed {
  float speed = 1.0f;
};
struct ToggleReverse {};
struct ToggleLoop {};
// "Similar": finds sounds like the displayed file (its selection as the region).
struct FindSimilar {};
struct ShufflePlay {};
// The record button: starts the output recorder, or stops it while it runs.
struct ToggleOutputRecording {};
struct RenderPlayback {};
// 0 mono, 1 stereo, 2 dual mono.
struct ToggleChannelDownmix {
  std::uint8_t mode = 0;
};
struct PlayMsDecode {
  std::string path{};
};
struct MergeSelectedAsMultichannel {
  std::string anchor_path{};
};
// The transport's play button: play/pause, with a performance line under QUILLMAR_PERF.
struct PressPlayButton {};
// The one change of the fast-effects panel this frame.
struct ApplyFastFxAction {
  app::FastFxPanelAction action{};
};
// The drags the fast-effects panel carries from frame to frame.
struct SetFastFxDrags {
  std::optional<app::FastFxDragState> card_drag{};
  std::optional<app::FastFxCurveDrag> curve_drag{};
};

// ---- The send strip and its target popup ----
// The send part of the target button: a transfer to the selected target.
struct SendToDaw {};
// The arrow part: the popup opens or closes.
struct ToggleDawMenu {};
// A click outside the open popup.
struct CloseDawMenu {};
// A track chip or an entry of the track drop-down.
struct ChooseDawTrack {
  std::uint64_t track = 1;
};
struct ChooseDawTarget {
  std::string id{};
  std::string label{};
};
// The popup's working copy of the selected target's export settings after a change.
struct EditDawExportSettings {
  daw_export::DawExportSettingsDto settings{};
};
struct InstallDawIntegration {
  std::string id{};
};
// "指定路径": the folder the selected target's transfers go to.
struct PickDawTransferFolder {};

// ---- The player panel: the waveform's pointer, its controls, the status row, the radar ----
// A click on the waveform: the playhead moves there (the selection is cleared, a lone edit
// point stays with selection looping off).
struct SeekWaveform {
  double seconds = 0.0;
};
// A selection drag began at the pointer's x: the selection and edit points are cleared.
struct BeginSelectionDrag {
  float anchor_x = 0.0f;
};
// The drag's selection (earlier, later) so far.
struct SetDragSelection {
  double start = 0.0;
  double end = 0.0;
};
struct EndSelectionDrag {};
// A drag from the lower third of the lanes: the sound (or its selection) leaves the window.
struct StartWaveformDragOut {};
struct SetVerticalZoom {
  float zoom = 1.0f;
};
struct SetHorizontalZoomLevel {
  int level = 0;
};
// A click on an identified region's bar.
struct ChooseIdentifiedRegion {
  std::size_t index = 0;
};
// An IN (false) or OUT (true) handle dragged to `seconds`.
struct MoveEditPoint {
  bool out = false;
  double seconds = 0.0;
};
struct SelectMarker {
  std::uint64_t id = 0;
};
struct MoveMarker {
  std::uint64_t id = 0;
  double seconds = 0.0;
};
// The waveform's menu (marker: the marker handle's menu) at the pointer.
struct OpenWaveformMenu {
  float x = 0.0f, y = 0.0f;
  std::optional<std::uint64_t> marker{};
};
// The "Clear" pill: no selection, no edit points.
struct ClearSelection {};
// The identify pill's secondary click, or its click while there are no regions.
struct OpenIdentifySettings {};
struct ClickChannelButton {
  std::uint32_t index = 0;
  bool toggle = false;  // Cmd/Ctrl held
};
struct ToggleTagFilter {};
struct RevealPlayerPath {
  std::string path{};
};
struct ClickDualMonoBadge {};
// A click on the radar (no drag): the playhead moves there and a paused file resumes.
struct SeekRadar {
  double seconds = 0.0;
};
struct BeginRadarScratch {
  double seconds = 0.0;
};

using PlayerRequest =
    std::variant<PlayRow, PlayRowAt, TogglePlay, ReplayFromStartOrRegion, JumpToEditPoint, PauseHoverPlayback,
                 SetEditPoints, AddNumberedMarker, DeleteMarker, PromptRenameMarker, RenameMarker, StepIdentifiedRegion,
                 CaptureIdentifiedRegions, CaptureCurrentIdentifiedRegion, ScratchRadar, EndRadarScratch,
                 SetVolumePercent, ResetVolume, SetPlaybackSpeed, ToggleReverse, ToggleLoop, FindSimilar, ShufflePlay,
                 ToggleOutputRecording, RenderPlayback, ToggleChannelDownmix, PlayMsDecode,
                 MergeSelectedAsMultichannel, ApplyFastFxAction, SetFastFxDrags, PressPlayButton,
                 SeekWaveform, BeginSelectionDrag, SetDragSelection, EndSelectionDrag, StartWaveformDragOut,
                 SetVerticalZoom, SetHorizontalZoomLevel, ChooseIdentifiedRegion, MoveEditPoint, SelectMarker, MoveMarker,
                 OpenWaveformMenu, ClearSelection, OpenIdentifySettings, ClickChannelButton, ToggleTagFilter,
                 RevealPlayerPath, ClickDualMonoBadge, SeekRadar, BeginRadarScratch, SendToDaw, ToggleDawMenu,
                 CloseDawMenu, ChooseDawTrack, ChooseDawTarget, EditDawExportSettings, InstallDawIntegration,
                 PickDawTransferFolder>;

}  // namespace quillmar::requests
