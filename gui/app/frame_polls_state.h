#pragma once
// The state of the frame polls that have no area of their own: the drag-out renders and
// their pre-render debounce, the default artwork's cached bytes, the system font
// catalogue, the plug-in target and rack panel, the editing-application integration and
// transfer jobs, and the settings window's key capture. Only the gui/app files that poll
// them change these (drag_renders, default_artwork, background_job_polls,
// transfer_outcomes, keyboard dispatch).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/channel.h"
#include "core/base/result.h"
#include "core/daw_staging/daw_export.h"
#include "core/db/global_db.h"
#include "core/fast_fx/fast_fx_state.h"
#include "gui/backend/backend_daw_integrations.h"
#include "gui/backend/backend_dsp_rack.h"
#include "gui/backend/backend_daw_transfer_types.h"
#include "gui/app/native_drag_state.h"
#include "gui/models/daw_send.h"
#include "gui/models/dsp_rack_panel.h"
#include "gui/shortcuts/shortcuts.h"
#include "gui/style/font_catalog.h"
#include "gui/style/fonts.h"
#include "platform/folder_chooser.h"

namespace quillmar::app {

// What a drag-out render is made for; equal targets share one rendered file. Regions are
// compared exactly, so a NaN never matches.
struct WaveformDragRenderTarget {
  std::string path{};
  std::optional<std::pair<double, double>> region{};
  std::optional<std::string> fast_fx_json{};
  std::string output_dir{};
  bool operator==(const WaveformDragRenderTarget&) const = default;
};

inline constexpr std::size_t DRAG_RENDERS_KEPT = 4;

// A file as it was at a moment: what tells whether it changed since.
struct DragRenderFileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const DragRenderFileStamp&) const = default;
};

// One finished render. The stamps say what the source and the render were when it was
// made; a render is handed out again only while both still are so.
struct FinishedDragRender {
  WaveformDragRenderTarget target{};
  std::string path{};                            // the rendered file
  std::string source_file{};                     // the source as it was resolved for the render
  std::optional<DragRenderFileStamp> source{};   // that file when the render began
  std::optional<DragRenderFileStamp> file{};     // the render as written
  // Read from the index an earlier run wrote: compared with the files before its first use,
  // and its file is left where it is when it leaves the list (an earlier run handed it out).
  bool earlier_run = false;
  bool checked = false;
  // Handed to a drag: an editor that reads files in place may refer to it, so the program
  // never deletes it and it stays listed beside the kept ones.
  bool taken = false;
};

struct DragRenderArea {
  std::optional<WaveformDragRenderTarget> running{};    // the render in flight
  std::optional<WaveformDragRenderTarget> attempted{};  // failed: not pre-rendered again
  std::optional<WaveformDragRenderTarget> candidate{};  // settling before its render
  std::optional<std::chrono::steady_clock::time_point> candidate_since{};
  std::optional<Receiver<Result<std::string>>> drag_render_rx{};
  // The running render's source, resolved and stamped as the render began.
  std::string running_source_file{};
  std::optional<DragRenderFileStamp> running_source{};
  // Finished renders, oldest first, no two equal targets: at most DRAG_RENDERS_KEPT that no
  // drag took, and every one a drag took.
  std::vector<FinishedDragRender> drag_renders{};
  // Where the finished renders are kept for the next run; none: in memory only.
  std::optional<std::filesystem::path> index_file{};
};

// The default artwork's image file: the bytes last read, and the file that failed to read
// with the earliest time it is read again (the wait doubles with each failure).
struct DefaultArtworkCache {
  std::optional<std::pair<std::string, std::shared_ptr<const std::string>>> bytes{};
  struct Failure {
    std::string path{};
    std::chrono::steady_clock::time_point retry_at{};
    std::chrono::milliseconds wait{};
    std::string reason{};  // logged when it first happens
  };
  std::optional<Failure> failure{};
};

// The plug-in rack panel of the inspector: the window's copy of the rack and what the panel
// keeps beside it, the render running through the rack, and the picker asked for by an
// empty row.
struct RackPanelArea {
  views::dsp_rack::RackPanelData data{};
  std::optional<Receiver<Result<audio_mod_commands::DspRackRenderOutcome>>> render_rx{};
  // A slot's plug-in whose channel counts the catalogue lacks is probed once, one at a time.
  std::optional<Receiver<Result<VstPluginDto>>> bus_probe_rx{};
  std::set<std::string, std::less<>> buses_asked{};
};

// A transfer to an editing application and its answer (the backend's records).
using DawImportRequest = backend::DawImportRequest;
using DawImportOutcome = backend::DawImportOutcome;

// The session probe of the selected target: the question in flight, the target the probe
// state belongs to, when it last asked, and the latest answer.
struct DawSessionProbe {
  std::optional<Receiver<Result<backend::DawFolderOutcome>>> rx{};
  std::string target_id{};
  std::optional<std::chrono::steady_clock::time_point> asked_at{};
  std::optional<DawDetection> answer{};
};

struct DawTransferArea {
  std::optional<Receiver<Result<DawImportOutcome>>> daw_import_rx{};
  // The request of the running transfer, kept until its answer, and the one a retry sends.
  std::optional<DawImportRequest> last_request{};
  std::optional<DawImportRequest> retry_request{};
  std::optional<std::string> failure_report{};
  // The player line's refusal of the last send while the line still shows it: it speaks of
  // that moment, and goes once the sound, the target, the list or the library moves on.
  std::optional<std::string> refusal_line{};
  // The send strip: its popup, the video editor's audio track (1-based) and the probe.
  bool menu_open = false;
  std::uint64_t track_number = 1;
  DawSessionProbe probe{};
  // Each target's export settings ("daw-export-settings"); an entry that changes nothing is
  // not kept.
  std::map<std::string, daw_export::DawExportSettingsDto> export_settings{};
  // The stored text when part of it did not read, kept aside before the key is written again.
  std::optional<std::string> export_settings_unreadable{};
  // The popup's "指定路径" question and the target it was asked for.
  std::optional<Receiver<platform::FolderChoice>> transfer_folder_question{};
  std::string transfer_folder_target{};
  // The integration check of the selected target and the running install.
  // Its answer: installed or not.
  std::optional<Receiver<Result<bool>>> integration_check_rx{};
  std::optional<std::string> integration_check_target{};
  std::optional<Receiver<Result<std::string>>> integration_install_rx{};
  // The target being installed, and the last install's message.
  std::optional<std::string> installing_id{};
  std::optional<std::string> integration_status{};
  // "Send the window back" said once that the desktop cannot.
  bool window_order_unsupported_logged = false;
  // Why a target cannot be reached (none: it can); empty: the transfer routes' own answer.
  // Tests put routes in place here.
  std::function<std::optional<std::string>(std::string_view)> route_unavailable{};
};

// The interface font chosen on the theme page (theme_font.h): the window's font hooks kept
// from start-up, the choice whose definitions the window is installing, and the notice
// about the choice last shown on the theme page.
struct ThemeFontArea {
  std::function<void(fonts::FontDefinitions)> install_definitions{};
  std::function<std::optional<fonts::FontInstallOutcome>()> take_outcome{};
  std::optional<std::string> installing{};
  std::optional<std::string> notice{};
};

// The characters of the open library's names (name_glyphs.h): the window's fonts start
// their read on a worker at once, beside the start, and bake them after the first frame.
struct NameGlyphsArea {
  std::function<void(std::function<std::shared_future<Result<std::vector<char32_t>>>()>)> bake{};
  // Where the characters read are kept for the next start (name_characters_file.h).
  std::optional<std::filesystem::path> names_file{};
};

// The frame polls' areas together (one field of the application state).
struct FramePollsArea {
  DragRenderArea drag{};
  // The file drag out of the window.
  NativeDragArea native_drag{};
  DefaultArtworkCache default_artwork{};
  // The system font catalogue (loaded once, when the settings ask for it) and the theme
  // font choices made from it.
  fonts::FontCatalogLoader font_loader{};
  std::optional<fonts::SystemFontCatalog> system_fonts{};
  std::vector<std::string> theme_font_options{};
  ThemeFontArea theme_font{};
  NameGlyphsArea name_glyphs{};
  // The focused file last handed to the plug-in editors.
  std::optional<std::string> last_vst_target{};
  RackPanelArea rack{};
  DawTransferArea transfers{};
  // Paths waiting to be imported (a choice made where the import could not start at once).
  std::optional<std::vector<std::string>> pending_import{};
  // The folder dialog's question for the folders to import, while it is open.
  std::optional<Receiver<platform::FolderChoices>> import_folder_question{};
  // The action the settings window's shortcut page is rebinding, while it waits for the new
  // keys: the window's shortcuts then stay silent, so the pressed keys only rebind.
  std::optional<shortcuts::ShortcutAction> settings_shortcut_capture{};
};

}  // namespace quillmar::app
