#pragma once
// Journeys: the real `Quillmar` on a virtual X server of its own, driven only through real X
// input (XTest pointer moves, clicks, the wheel, keys) aimed at controls where the window's
// last frame laid them out, and checked by what the next frames draw and what the library
// and the files hold afterwards.
//
//   TEST(SettingsJourney, TheToolbarButtonOpensTheSettings) {
//     Journey journey({.name = "settings"});      // a fresh home with a small library
//     journey.start();                             // Xvfb, then the window; waits for its first frame
//     journey.click(Target::icon("gear-fill").in_window("toolbar"));  // at the button's centre
//     journey.wait_for_text("Restore defaults");   // a text line of a later frame, exactly
//     journey.screenshot("open");                  // <build>/gui-screenshots/journey-settings-open.png
//     journey.click("×");                          // the item whose label reads so
//     journey.wait_for_text_gone("Restore defaults");
//     EXPECT_EQ(journey.quit().exit_code, 0);      // closes the window as the desktop would
//     EXPECT_EQ(journey.remembered("app-settings"), ...);  // what the library kept
//   }
//
// Journeys are tests of quillmar_journey_tests (tests/journey/*_test.cpp); each skips itself
// in a build without the test hooks (#ifndef QUILLMAR_TEST_HOOKS → GTEST_SKIP).
//
// What the window drew. A window built with the test hooks (-DQUILLMAR_TEST_HOOKS=ON, which
// CI sets) and started with QUILLMAR_TEST_FRAME_DUMP writes a description of every frame it
// draws (gui/testing/frame_dump.h: texts with their boxes, items with their rectangles,
// labels, icons and windows, fills, the pointer and keys ImGui saw). `frame()` is the last
// one read; `wait_until` reads each new one until its condition holds. The window draws only
// when something changes, so a wait that nothing answers ends at its timeout with what the
// last frame showed; never assert how long something took. The frame dump describes what
// the window drew, not what reached the screen: `picture()` is the window as the X server
// shows it (what a user sees), for a step whose picture may be wrong while its draw lists
// are right (a resize, a restore).
//
// Finding a control. A Target names an item by its label (the texts its own window drew
// inside it, joined by a space: not those of a window behind it), an icon it shows (the
// icon's file name in resources/icons/ without ".svg") or its ImGui id; a label that no item
// has may be a text drawn anywhere no other window covers it. Of several matches the
// one in the frontmost window wins, then the smallest (a button before the strip it sits
// in). Input goes to the centre of the part of the item that was not clipped, or to the
// point `aim` names.
//
// Input. Each step waits until the window's frames show that ImGui saw it: a move until the
// pointer is there, a click until the button was seen down and then up again, a key until it
// was seen down and up (Dear ImGui 1.86 misses a key that goes down and up between two
// frames). Typed text goes as key presses of the characters in one burst (each character's
// key, with Shift where its keyboard level needs it, or a spare key code bound to it for the
// burst).
//
// Failures. A step that cannot be done (no such control, a wait that ran out, the window
// gone) throws JourneyError: the test stops there with a message that says what was asked,
// what the last frame showed, and where the screenshot of that moment was saved
// ("journey-<name>-failed.png"). The destructor ends the window and the X server in any case.
//
// The environment. The window gets a fresh HOME and XDG folders under
// <build>/journey-homes/<name>, LANG=en_US.UTF-8 (LANGUAGE, LC_ALL and LC_MESSAGES unset),
// the home's ~/.vst3 as its only plug-in scan folder (QUILLMAR_VST3_PATH), no session bus
// or sound server of the runner's (DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER,
// PULSE_CLIENTCONFIG and XDG_RUNTIME_DIR unset; the options' env may name a journey's own),
// Mesa's software OpenGL, the SDL audio driver of the options, and the interface language in
// the user's configuration (user_settings.json, which wins over the desktop's language the
// window would otherwise take from those variables at a first start). The X
// server is `Xvfb -displayfd` at 1600x1000x24 on a display number of its own, so journeys
// run side by side; without a window manager the window sits where SDL put it (centred),
// and the harness reads its place from the X server before each pointer step. A runner that
// may not write the build folder (a benchmark run as another user) names a folder of its
// own in QUILLMAR_JOURNEY_WRITE_DIR: the homes, the pictures and Mesa's shader cache go there
// in <build>'s place.
//
// A window manager. With `window_manager` (or QUILLMAR_JOURNEY_WINDOW_MANAGER=openbox in
// the test's environment, which puts every journey under one) openbox runs on the journey's
// X server before the window starts, as on a desktop: it frames, places and focuses the
// window, and takes the requests a taskbar sends (minimise, restore, maximise, a size).
// start_window_manager() starts it later, with the window already open, and
// replace_window_manager() replaces it with a new one, as a desktop session does when it
// restarts its window manager. Under the environment's window manager a journey's home and
// pictures carry "-openbox" after its name.
//
// Time: a journey takes 2–4 s (the X server and the window's start to its first frame are
// most of it; a step is a few frames, tens of milliseconds); the window spends about 4 ms
// per frame on its dump. Journeys run side by side, each on its own X server.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/testing/frame_dump.h"

namespace quillmar::testing::journey {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class JourneyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Held during a click or key (a Ctrl+click, Shift+Tab).
enum Modifier : unsigned { kNoModifier = 0, kCtrl = 1, kShift = 2, kAlt = 4, kSuper = 8 };

// A sound file a journey makes in its home before the start: a sine tone as 16-bit PCM WAV,
// every channel the same, starting at zero phase.
struct ToneFile {
  fs::path path{};  // below <home>/Sounds (write_tone_file: unused)
  int sample_rate = 44100;
  int channels = 2;
  double seconds = 2.0;
  double frequency = 441.0;
  double amplitude = 0.5;  // of full scale
};

struct JourneyOptions {
  // Names the home folder and the screenshots (journey-<name>-<step>.png).
  std::string name;
  // Sounds in the library the window opens (a query fixture library: English, Chinese and
  // mixed names; their files do not exist); 0 for no library file, so the window makes its
  // own empty one (unless `import_sounds` makes one for the sounds).
  int library_assets = 120;
  // Real sound files written to <home>/Sounds before the start (sounds_folder()).
  std::vector<ToneFile> sounds{};
  // Imports <home>/Sounds into the library before the first start, through the core's own
  // import command (as the window's import does), so the list holds real files; with
  // library_assets = 0 the library file is made for them. With `watch_sounds` folder
  // watching is switched on first, so the folder becomes a watched folder of the library.
  bool import_sounds = false;
  bool watch_sounds = false;
  // Runs once the sound files are written, before their import: the scene's last touches
  // (a drive mounted below the sounds' folder, a file set beside the library).
  std::function<void(const fs::path& home)> prepare{};
  // Instead of the generated library: a copy of this library file (a large one a benchmark
  // made once, say).
  std::optional<fs::path> library_file{};
  // Written to the user's configuration before the first start; empty leaves the window
  // its own choice. (A later start keeps what the user chose in the window.)
  std::string language = "English";
  // SDL_AUDIODRIVER; "disk" writes what is played to `disk_audio_file` (SDL_DISKAUDIOFILE).
  std::string audio_driver = "dummy";
  std::optional<fs::path> disk_audio_file{};
  // More variables for the window (QUILLMAR_WINDOW_SIZE, QUILLMAR_THEME, ...), and arguments.
  std::vector<std::pair<std::string, std::string>> env{};
  std::vector<std::string> args{};
  // How long the window may take to show its first frame, and how long it may live at all
  // (a window whose test was killed must not stay for ever).
  std::chrono::milliseconds start_timeout = 60s;
  std::chrono::seconds lifetime = 600s;
  // How often a wait looks for a newer frame; a benchmark that must see every frame looks
  // more often than the window draws.
  std::chrono::microseconds poll = 5ms;
  // Called with every frame read, in order, also those that steps waited through.
  std::function<void(const FrameDump&)> on_frame{};
  // Where the window writes its frame dumps (default <home>/frame.json); a benchmark puts
  // them in memory (/dev/shm), where replacing the file each frame never waits for a disk.
  std::optional<fs::path> frame_dump_file{};
  // openbox on the X server before the window starts (see above); unset, the test's
  // environment decides (QUILLMAR_JOURNEY_WINDOW_MANAGER=openbox); false: none in any case.
  std::optional<bool> window_manager{};
  // The program to start (an installed copy, say); none: the build's Quillmar.
  std::optional<fs::path> program{};
  // The home of another journey, for a second window of the same user: it is not made
  // afresh and gets no library or settings from this one (library_assets must be 0), and
  // this window's frame dumps go to frame-<name>.json in it.
  std::optional<fs::path> shared_home{};
};

// A control of the last frame: an item by label, icon or id, else a text by what it reads.
class Target {
 public:
  static Target label(std::string text);
  static Target icon(std::string name);
  static Target id(ImGuiID id);
  // Only in root windows whose name starts so (the panels' windows are "toolbar", "list",
  // "sidebar", "details", "player"; see frame().windows); a text's window is the frontmost
  // one under it.
  Target in_window(std::string name_prefix) &&;
  // Input at this point of the item's unclipped part, in fractions of its width and height,
  // rather than at its centre (0.5, 0.5).
  Target aim(float x_fraction, float y_fraction) &&;
  // A label; the plain string form of `label`.
  Target(const char* text) : Target(label(text)) {}  // NOLINT: a label reads best as a string
  Target(std::string text) : Target(label(std::move(text))) {}  // NOLINT

  std::string describe() const;
  // Where input for it goes on the frame, or none when the frame does not show it.
  std::optional<ImVec2> point_on(const FrameDump& frame) const;
  // The item it names on the frame, if it names one.
  const DrawnItem* item_on(const FrameDump& frame) const;

 private:
  enum class Kind { label, icon, id };
  Target() = default;
  Kind kind_ = Kind::label;
  std::string text_;
  ImGuiID id_ = 0;
  std::string window_prefix_;
  ImVec2 aim_{0.5f, 0.5f};
};

// The toolbar's gear, which opens the settings window.
inline const Target kSettingsButton = Target::icon("gear-fill").in_window("toolbar");

// The sounds of a library file, the getting-started placeholder aside; -1 when it is not
// there or does not read.
long long library_sound_count(const fs::path& library);

struct Exit {
  // A window that ended with a background thread still running (it says so on its way out,
  // after waiting for it) counts as a failed exit, kThreadsLeftAtExit, whatever its own code:
  // its user waited for that thread before the process ended.
  static constexpr int kThreadsLeftAtExit = 86;
  int exit_code = -1;
  std::string output;  // what the window wrote to stdout and stderr
  bool threads_left_at_exit = false;
};

// Writes a tone file anywhere (a journey's own scene beyond <home>/Sounds).
void write_tone_file(const fs::path& target, const ToneFile& tone);

// Copies the named test bundles (build/test-plugins/<name>.vst3) into the home's
// ~/.vst3/Quillmar Tests, where a scan finds them (the window's only scan folder). The
// picker opens on its first group: a journey finds a plug-in through the picker's search
// field or by opening the group that holds it.
void place_test_bundles(const fs::path& home, std::initializer_list<const char*> names);

// A PulseAudio server of a journey's own, for a window that plays through SDL's pulseaudio
// driver: one null sink (stereo float at `sample_rate`), which takes what it is given in
// real time and plays it nowhere, and its socket in a runtime folder of its own
// (<build>/journey-homes/<name>), made afresh and gone with the server. The server ends by
// itself once it has had no client for `exit_idle` (--exit-idle-time), so a journey killed
// before its end leaves it behind only that long. Its log (debug level) names every
// underrun the server meets ("Implicit underrun").
class PulseAudioServer {
 public:
  // Whether the `pulseaudio` program is installed (scripts/setup.sh installs it).
  static bool available();
  explicit PulseAudioServer(std::string name, int sample_rate = 48000, std::chrono::seconds exit_idle = 30s);
  ~PulseAudioServer();
  PulseAudioServer(const PulseAudioServer&) = delete;
  PulseAudioServer& operator=(const PulseAudioServer&) = delete;

  // What a client needs to play into it (JourneyOptions::env, with audio_driver "pulseaudio").
  std::vector<std::pair<std::string, std::string>> client_env() const;
  fs::path log() const { return folder_ / "pulse.log"; }
  // The underruns the server has logged so far.
  std::size_t underruns() const;

 private:
  fs::path folder_;
  struct Process;
  std::unique_ptr<Process> process_;
};

// A picture taken from the X server: rows from the top, three bytes a pixel.
struct ScreenPicture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  std::array<unsigned char, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

class Journey {
 public:
  // The home folder a journey of that name gets (<build>/journey-homes/<name>), for a scene
  // that must be cleared before the constructor makes the home afresh.
  static fs::path home_of(std::string_view name);
  // A file beside that home (<home>-<suffix>), kept when the home is made afresh: the output
  // a sound driver writes, a plug-in's log. Its name follows the home's, so the same journey
  // run under a window manager at the same time writes a file of its own.
  static fs::path beside_home(std::string_view name, std::string_view suffix);

  // Makes the home folder afresh and the library in it; nothing runs yet.
  explicit Journey(JourneyOptions options);
  ~Journey();
  Journey(const Journey&) = delete;
  Journey& operator=(const Journey&) = delete;

  const fs::path& home() const { return home_; }
  // The library file the window opens (QUILLMAR_DB_PATH); absent with library_assets = 0.
  const fs::path& library() const { return library_; }
  // Where the journey's sound files are (<home>/Sounds).
  fs::path sounds_folder() const { return home_ / "Sounds"; }
  // Writes, or reads, a remembered UI value of the library (a JSON text under its key) —
  // before the start, to set a scene; after quit(), to see what the window kept.
  void remember(std::string_view key, std::string_view json);
  std::optional<std::string> remembered(std::string_view key) const;

  // Starts the X server and the window, and waits for its first frame. After quit() it
  // starts them again on the same home: what the window kept is what the next one finds.
  void start();
  // start() in its three steps, for windows of several journeys started together: each
  // one's X server first, then each window, then each first frame.
  void start_display();
  void launch_window();
  void wait_for_first_frame();

  // The last frame read.
  const FrameDump& frame() const;
  // Waits until a frame (the last one read, or a newer one) satisfies the condition, and
  // returns it; throws JourneyError at the timeout, naming `what`.
  const FrameDump& wait_until(std::string_view what, const std::function<bool(const FrameDump&)>& condition,
                              std::chrono::milliseconds timeout = 30s);
  // The same without the failure: null when no frame satisfied the condition in time.
  const FrameDump* try_wait_until(const std::function<bool(const FrameDump&)>& condition,
                                  std::chrono::milliseconds timeout);
  // A text that reads exactly so, or one that no longer shows.
  const FrameDump& wait_for_text(std::string_view text, std::chrono::milliseconds timeout = 30s);
  const FrameDump& wait_for_text_gone(std::string_view text, std::chrono::milliseconds timeout = 30s);
  // A target the frame shows (it may still be loading); returns the frame.
  const FrameDump& wait_for(const Target& target, std::chrono::milliseconds timeout = 30s);

  // Pointer steps at a target of the last frame, or at a point in the window's coordinates.
  void move(const Target& target);
  void move(ImVec2 at);
  void click(const Target& target, int button = 1, unsigned modifiers = kNoModifier);
  void click(ImVec2 at, int button = 1, unsigned modifiers = kNoModifier);
  // A click as a tool's synthetic click makes it (xdotool click): the press and the release
  // in one burst, without waiting for a frame between them (the window's toolkit sees the
  // button down for one frame all the same). input_sent_at() is the burst's; returns once a
  // frame showed the release.
  void quick_click(ImVec2 at, int button = 1);
  // Both clicks in one burst (the window gives each its frames), so how fast the harness
  // reads frames does not decide whether the toolkit sees a double click; returns once a
  // frame showed the second release.
  void double_click(const Target& target);
  void double_click(ImVec2 at);
  // Clicks of the first button as `xdotool click --repeat` sends them: each press and its
  // release 12 ms apart, `delay` (xdotool's --delay, 100 ms unless told) between the clicks,
  // so the window draws frames between them. Returns once a frame showed the last release.
  void xdotool_click(ImVec2 at, int times = 1, std::chrono::milliseconds delay = std::chrono::milliseconds(100));
  // A double click on `target` that opens what `opened` shows. A window whose frames are
  // slower than its toolkit's double-click interval takes the two clicks for single ones,
  // as it would a user's; like the user, this double-clicks again (three times at most).
  void double_click_to_open(const Target& target, const Target& opened);
  // A drag: press at one place, move, release at another.
  void press(ImVec2 at, int button = 1);
  void release(ImVec2 at, int button = 1);
  // Modifier keys put down (or let up) for the steps that follow, such as a Shift+drag; the
  // X server passes them on before any later pointer step.
  void hold(unsigned modifiers, bool down = true);
  // Moves the pointer one point aside and back, so the window draws (as a hand resting on
  // the mouse makes it do); for a change the window shows only at its next frame.
  void nudge();
  // The X server's name (":N"), for another client of the journey's own on it.
  const std::string& display_name() const;
  // The pointer moved to a point of the screen and the first button let go there, without
  // waiting for the window: for a drag out of it, whose grab keeps the window's frames from
  // seeing either. screen_press, also without waiting, is for a benchmark that times the
  // press itself.
  void screen_pointer_to(int x, int y);
  void screen_press(int button = 1);
  void screen_release(int button = 1);
  // Where the window's top-left corner is on the screen.
  ImVec2 window_origin();
  // Another client's viewable top-level window named `name` (WM_NAME), such as a plug-in
  // helper's editor: its top-left corner on the screen and its size; nothing when none is.
  std::optional<std::pair<ImVec2, ImVec2>> other_window(std::string_view name);
  // Files dropped on the window at a point, as a file manager drops them: the X drag-and-drop
  // protocol (XDND) from a window of the harness's own, the paths offered as text/uri-list.
  // Returns once the window has said it is finished with the drop. `while_over`, when given,
  // runs once the window has answered the drag's position, before the drop: what the window
  // shows while files are dragged over it.
  void drop(const std::vector<fs::path>& files, ImVec2 at, const std::function<void()>& while_over = {});
  // Wheel clicks at the pointer's place: positive rolls up (away from the user), negative down.
  void wheel(int clicks);
  void wheel(const Target& target, int clicks);

  // A key by its X keysym name ("Escape", "Return", "Tab", "BackSpace", "a", "F2", "space").
  void key(std::string_view keysym, unsigned modifiers = kNoModifier);
  // A shortcut as remote desktops and key tools send it: the modifiers and the key pressed and
  // released in one burst, without waiting for a frame between them (modifiers down, the key
  // down and up, modifiers up). Returns once the burst went to the X server; what it did is
  // for the test to wait for.
  void chord(std::string_view keysym, unsigned modifiers);
  // Keys as `xdotool key` sends them, with its timing: the modifiers and the key pressed in
  // that order and released in the same order (Control comes up before the key), an event
  // every half `delay` (xdotool's --delay, 12 ms unless told), the chord `times` over.
  // Returns once the last event went to the X server; what it did is for the test to wait for.
  void xdotool_key(std::string_view keysym, unsigned modifiers = kNoModifier, int times = 1,
                   std::chrono::milliseconds delay = std::chrono::milliseconds(12));
  // Types the UTF-8 text as key presses, in one burst.
  void type(std::string_view text);
  // The same, and the key pressed at the end of the same burst, so that the window takes the
  // text and the key in one frame (a field's debounce cannot run between them). The key comes
  // up once a frame saw it held and, with `hold`, no sooner than that after it went down (a
  // hand holds a key for about a tenth of a second).
  void type_and_key(std::string_view text, std::string_view keysym,
                    std::chrono::milliseconds hold = std::chrono::milliseconds::zero());
  // When the last key or button press went to the X server (its XSync returned): where a
  // benchmark's time starts; and when the last release did.
  std::chrono::steady_clock::time_point input_sent_at() const { return input_sent_at_; }
  std::chrono::steady_clock::time_point release_sent_at() const { return release_sent_at_; }

  // Frames that carry only their counters and times, not what they drew (reading that back
  // costs the window more than drawing it): for a benchmark that has found its controls and
  // times the frames. Off again, the next frame shows everything.
  void light_frame_dumps(bool light);

  // The window as the X server shows it (what a user sees), or with `whole_screen` the
  // X server's whole screen.
  ScreenPicture picture(bool whole_screen = false);
  // Saves the window as the X server shows it: <build>/gui-screenshots/journey-<name>-<step>.png;
  // with `whole_screen` the X server's whole screen (a minimised window, the desktop's frame).
  fs::path screenshot(std::string_view step, bool whole_screen = false);

  // The window manager (openbox, scripts/setup.sh installs it): whether it is installed,
  // started on the journey's X server now, or replaced by a new one (openbox --replace).
  // Each returns once the window manager has framed the window.
  static bool window_manager_available();
  void start_window_manager();
  void replace_window_manager();
  // What a taskbar or a tool (xdotool) asks the window manager for: the window minimised
  // (ICCCM's WM_CHANGE_STATE to IconicState), restored (_NET_ACTIVE_WINDOW), given a size
  // (a configure request, which the window manager holds to the window's minimum size) or
  // maximised (_NET_WM_STATE). Each returns once the X server shows the window so: unmapped,
  // mapped again, or of another size than before. They need a window manager.
  void minimise();
  void restore();
  void resize(int width, int height);
  void maximise();
  // The window's size on the X server, and whether its process still runs.
  ImVec2 window_size();
  bool window_running() const;
  // The process of the program itself (the journey starts it under `timeout`), for what ps
  // and top show of it under /proc; throws JourneyError when it is not running.
  pid_t window_process_id() const;
  // Waits for what the frames cannot show (a minimised window draws none): the condition,
  // asked every few milliseconds; throws JourneyError at the timeout or when the window ends.
  void poll_until(std::string_view what, const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s);

  // Closes the window as the desktop's close button does (WM_DELETE_WINDOW) and waits for the
  // program's end; then the X server goes too.
  Exit quit(std::chrono::milliseconds timeout = 60s);
  // Kills the program with SIGKILL, as a crash or a power cut would end it, and waits for
  // its end; then the X server goes too. start() starts them again.
  Exit kill_window(std::chrono::milliseconds timeout = 30s);
  // Sets a variable of the window's environment for the starts that follow (empty: unset).
  void set_window_env(std::string name, std::string value);
  // What the window has written so far.
  std::string output() const;

 private:
  struct Processes;
  [[noreturn]] void fail(const std::string& what);
  const FrameDump* read_newer(std::chrono::milliseconds timeout);
  ImVec2 point_of(const Target& target);
  void pointer_to(ImVec2 at);
  void button(int button, bool down);
  void press_key(unsigned keycode, bool shifted, unsigned modifiers);
  void send_text(std::string_view text, const char* then_key, std::chrono::milliseconds hold);

  JourneyOptions options_;
  fs::path home_;
  fs::path library_;
  fs::path dump_path_;
  std::optional<FrameDump> frame_;
  std::unique_ptr<Processes> processes_;
  int starts_ = 0;
  // What the journey is doing, for the watchdog that names a step stuck for minutes.
  struct Watchdog;
  std::unique_ptr<Watchdog> watchdog_;
  void doing(std::string step);
  std::chrono::steady_clock::time_point input_sent_at_{};
  std::chrono::steady_clock::time_point release_sent_at_{};
};

}  // namespace quillmar::testing::journey
