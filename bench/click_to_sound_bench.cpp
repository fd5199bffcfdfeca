// A click on a row to its first sound, through the real window as a user meets it: the real
// `Quillmar` on an X server of its own, driven through XTest by the journey harness
// (tests/journey/support/journey.h), on a small library of WAV, MP3 and FLAC tones with the
// setting "autoplay" on, so a click plays its row.
//
// Each click is a synthetic one, press and release in one burst (as `xdotool click` makes
// it), timed from the press to the first block with sound that the window hands SDL (the
// test build's QUILLMAR_TEST_AUDIO_LOG line, written by the audio callback as the block goes
// to the device). Rows of the table, --clicks clicks each (the formats taken in turn):
//   driver  SDL's `pulseaudio` driver into a null sink of a PulseAudio server of the bench's
//           own (48 kHz, started with --exit-idle-time in a runtime folder of its own), and
//           SDL's `disk` driver (writing to /dev/null at the device's pace);
//   load    quiet, and with --busy threads spinning beside it (`taskset` holds the window,
//           its X server and the threads alike);
//   case    "idle": nothing plays, the sound before has ended; "replacing": the click comes
//           150 ms into the sound before, which fades out first.
// Goals: p95 ≤ 30 ms idle, ≤ 40 ms replacing. The window's first click (its device opens)
// is printed apart.
//
// Beside each row, where the time went (the window's playback trace and its frames): the
// press to the frame that drew it, to the play request reaching the engine, the request to
// the new playback's activation, that to its start (at the activation itself when the
// window still wants it played, else the resume a later frame makes), and that to the first
// sound; and what the device did: the periods it ran at (the trace's
// "stream.config"), how many plays found it open, and the underruns PulseAudio logged.
//
// Needs the test hooks (-DQUILLMAR_TEST_HOOKS=ON) and the tests (the journey support). The
// library of half-second tones is made once into --cache=DIR (default
// $TMPDIR/quillmar-click-to-sound-bench-0.5s).
//
//   build/bench/click_to_sound_bench [--clicks=200] [--drivers=pulseaudio,disk] [--busy=4]
//                                    [--cases=idle,replacing] [--cache=DIR] [--verbose]

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/busy_threads.h"
#include "bench/query_library.h"
#include "bench/window_bench_support.h"
#include "core/db/app_db.h"
#include "core/folder_watch/watched_folders.h"
#include "core/import/import_commands.h"
#include "core/import/import_run.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/journey/support/journey.h"
#include "tests/support/import_fixture.h"

namespace {

using namespace quillmar;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace journey = quillmar::testing::journey;
using Clock = std::chrono::steady_clock;
using journey::Journey;
using quillmar::testing::FrameDump;

constexpr std::string_view kProgram = "click_to_sound_bench";
constexpr std::size_t kFilesPerFormat = 5;
// Short sounds, as most effects are: an idle click waits for the one before to end.
constexpr double kSoundSeconds = 0.5;
constexpr std::array<std::string_view, 3> kFormats = {"wav", "mp3", "flac"};
// How far into the sound before a replacing click comes, and how long after a sound's end
// an idle one.
constexpr auto kIntoPlayingSound = 150ms;
constexpr auto kAfterSoundEnded = 150ms;

std::atomic<bool> g_stop{false};

void stop_if_asked() {
  if (g_stop.load()) throw journey::JourneyError("interrupted");
}

std::int64_t ns_of(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
double ms_between(std::int64_t from_ns, std::int64_t to_ns) { return static_cast<double>(to_ns - from_ns) / 1e6; }

bool has_flag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == flag) return true;
  }
  return false;
}

// The machine's load average over the last minute.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "?" : one;
}

double rank(std::vector<double> samples, double p) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(samples.size())));
  return samples[std::clamp<std::size_t>(index, 1, samples.size()) - 1];
}

std::string p50_p95(const std::vector<double>& samples) {
  if (samples.empty()) return "-";
  return fmt::format("{:.1f} / {:.1f}", rank(samples, 0.5), rank(samples, 0.95));
}

// ---- the library: 48 kHz stereo tones, loud from their first samples ----------------------

std::string row_name(std::size_t format, std::size_t file) {
  return fmt::format("click {} {}.{}", kFormats[format], file + 1, kFormats[format]);
}

fs::path click_library(const fs::path& cache) {
  const fs::path base = cache / "library";
  const fs::path library = base / "library.db";
  const fs::path bindings = base / "PortableRoots" / "root-bindings.json";
  if (fs::exists(library) && fs::exists(bindings)) return library;
  const fs::path sounds = cache / "sounds";
  fs::remove_all(base);
  fs::remove_all(sounds);
  fs::create_directories(sounds);
  for (std::size_t i = 0; i < kFilesPerFormat; ++i) {
    const std::string tone =
        fmt::format("sine=frequency={}:sample_rate=48000:duration={}", 330 + 110 * i, kSoundSeconds);
    for (std::size_t f = 0; f < kFormats.size(); ++f) {
      const fs::path file = sounds / (row_name(f, i));
      if (auto error = quillmar::testing::audio_files::ffmpeg({"-f", "lavfi", "-i", tone, "-ac", "2", file.string()});
          !error.empty()) {
        bench::fail(kProgram, file.native(), error);
      }
    }
  }
  auto control = std::make_shared<ImportControl>();
  auto opened = quillmar::testing::open_import_library(base, control);
  if (!opened) bench::fail(kProgram, library.native(), opened.error());
  const ImportCommandResultDto result = import_commands::import_audio_paths({sounds.string()}, opened->app);
  if (!result.started || result.summary.imported != kFilesPerFormat * kFormats.size()) {
    bench::fail(kProgram, sounds.native(), fmt::format("imported {} files", result.summary.imported));
  }
  if (auto off = db::set_folder_watch_enabled(*opened->db, false); !off) bench::fail(kProgram, "folder watch", off.error());
  // The roots' registration runs on after the import; the copy is taken once it has written
  // its bindings (a window started without them asks where the sounds went).
  const auto given_up = Clock::now() + 60s;
  while (!fs::exists(bindings)) {
    if (Clock::now() > given_up) bench::fail(kProgram, bindings.native(), "the roots were not registered within 60 s");
    std::this_thread::sleep_for(20ms);
  }
  if (auto done = opened->db->checkpoint_wal("bench"); !done) bench::fail(kProgram, "checkpoint", done.error());
  return library;
}

// Where each row's click goes, by the row's name.
using RowPoints = std::map<std::string, ImVec2>;

// Where a click on the row of the file goes: on its name in the list.
std::optional<ImVec2> row_point(const FrameDump& f, const std::string& name) {
  const quillmar::testing::ShownWindow* list = nullptr;
  for (const auto& w : f.windows) {
    if (w.name.starts_with("list")) list = &w;
  }
  if (list == nullptr) return std::nullopt;
  for (const quillmar::testing::DrawnText& t : f.texts) {
    if (!t.text.starts_with(name) || (t.text.size() > name.size() && t.text[name.size()] != ' ')) continue;
    const ImVec2 at(t.bounds.min.x + 12.0f, t.bounds.centre().y);
    if (list->rect.contains(at)) return at;
  }
  return std::nullopt;
}

// ---- what the window reports ---------------------------------------------------------------

// The first-audible lines of the window's streams, as they come.
class AudibleLog {
 public:
  explicit AudibleLog(fs::path path) : path_(std::move(path)) {}
  std::optional<std::int64_t> next(std::chrono::milliseconds patience) {
    const auto until = Clock::now() + patience;
    while (Clock::now() < until) {
      std::ifstream in(path_);
      std::size_t index = 0;
      for (std::string line; std::getline(in, line);) {
        if (index++ < consumed_ || line.find(" frames=") == std::string::npos) continue;
        long long ns = 0;
        unsigned rate = 0, channels = 0;
        std::size_t frames = 0;
        if (std::sscanf(line.c_str(), "first_audible steady_ns=%lld rate=%u channels=%u frames=%zu", &ns, &rate,
                        &channels, &frames) != 4) {
          continue;
        }
        ++consumed_;
        return ns;
      }
      std::this_thread::sleep_for(250us);
    }
    return std::nullopt;
  }

 private:
  fs::path path_;
  std::size_t consumed_ = 0;
};

// The steady clock minus the system clock's offset, for the logs' "ts_us=" (system clock).
std::int64_t system_minus_steady_ns() {
  std::int64_t best_gap = INT64_MAX;
  std::int64_t offset = 0;
  for (int i = 0; i < 9; ++i) {
    const auto a = Clock::now();
    const auto wall = std::chrono::system_clock::now();
    const auto b = Clock::now();
    const std::int64_t gap = ns_of(b) - ns_of(a);
    if (gap >= best_gap) continue;
    best_gap = gap;
    offset = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count() - (ns_of(a) + gap / 2);
  }
  return offset;
}

std::string field_of(std::string_view line, std::string_view name) {
  const std::string needle = " " + std::string(name) + "=";
  const std::size_t at = line.find(needle);
  if (at == std::string_view::npos) return {};
  std::string_view value = line.substr(at + needle.size());
  return std::string(value.substr(0, value.find(' ')));
}

struct TraceEvent {
  std::int64_t steady_ns = 0;
  std::string event;
  std::string stream;
  std::string line;
};

std::vector<TraceEvent> read_trace(const fs::path& path, std::int64_t offset_ns) {
  std::vector<TraceEvent> events;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("ts_us=")) continue;
    const std::string event = field_of(line, "event");
    const std::string stream = field_of(line, "stream_id");
    if (event.empty()) continue;
    events.push_back({std::stoll(line.substr(6, line.find(' ') - 6)) * 1000 - offset_ns, event, stream, line});
  }
  return events;
}

const TraceEvent* first_event(const std::vector<TraceEvent>& events, std::string_view name, std::int64_t from_ns,
                              std::string_view stream = {}) {
  for (const TraceEvent& e : events) {
    if (e.steady_ns >= from_ns && e.event == name && (stream.empty() || e.stream == stream)) return &e;
  }
  return nullptr;
}

// ---- one run of the window on one driver ---------------------------------------------------

struct Click {
  std::size_t format = 0;
  std::int64_t pressed_ns = 0;
  std::int64_t audible_ns = 0;
};

struct RowResult {
  std::string driver;
  std::size_t busy = 0;
  std::string kind;  // "idle" or "replacing"
  std::array<std::vector<double>, 3> heard;  // ms per format
  std::vector<Click> clicks;
  std::size_t silent = 0;
  std::size_t server_underruns = 0;
};

// The shown times of the frames the harness read, for the press's own frame.
class FrameTimes {
 public:
  void see(const FrameDump& f) {
    std::lock_guard lock(mutex_);
    if (!shown_.empty() && f.frame == last_frame_ + 1) back_to_back_.push_back(ms_between(shown_.back(), f.shown_ns));
    shown_.push_back(f.shown_ns);
    last_frame_ = f.frame;
  }
  // Intervals between frames drawn one right after the other (swap to swap), under 100 ms.
  std::vector<double> frame_times() const {
    std::lock_guard lock(mutex_);
    std::vector<double> out;
    for (double ms : back_to_back_) {
      if (ms < 100.0) out.push_back(ms);
    }
    return out;
  }
  // The first frame shown after `ns`.
  std::optional<std::int64_t> first_after(std::int64_t ns) const {
    std::lock_guard lock(mutex_);
    const auto it = std::upper_bound(shown_.begin(), shown_.end(), ns);
    if (it == shown_.end()) return std::nullopt;
    return *it;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::int64_t> shown_;
  std::vector<double> back_to_back_;
  std::uint64_t last_frame_ = 0;
};

void report_row(const RowResult& row, const std::vector<TraceEvent>& trace, const FrameTimes& frames) {
  const double goal = row.kind == "idle" ? 30.0 : 40.0;
  for (std::size_t f = 0; f < kFormats.size(); ++f) {
    const auto& ms = row.heard[f];
    if (ms.empty()) continue;
    const double p95 = rank(ms, 0.95);
    std::printf("%-10s %-6s %-9s %-4s  p50 %6.1f  p95 %6.1f  max %6.1f ms  (of %zu)  goal %.0f ms: %s\n",
                row.driver.c_str(), row.busy == 0 ? "quiet" : fmt::format("busy{}", row.busy).c_str(),
                row.kind.c_str(), kFormats[f].data(), rank(ms, 0.5), p95, rank(ms, 1.0), ms.size(), goal,
                p95 <= goal ? "met" : "missed");
  }
  std::vector<double> to_frame, to_second, to_request, to_activated, to_resume, to_sound;
  // The request to activation in its steps: to the new stream playing, to its first block
  // (a replacing click's; the sound before plays on until then), the fade of the sound
  // before; and how often the ring was still empty as the stream played.
  std::vector<double> to_stream, to_first_block, fade;
  std::size_t ring_empty = 0;
  for (const Click& click : row.clicks) {
    const TraceEvent* entry = first_event(trace, "play.entry", click.pressed_ns);
    if (entry == nullptr || entry->steady_ns > click.audible_ns) continue;
    const TraceEvent* activated = first_event(trace, "candidate.activated", entry->steady_ns, entry->stream);
    // The play starts as it becomes audible, or (a load the window wanted played only later)
    // at the window's resume.
    const TraceEvent* resume = first_event(trace, "candidate.plays_on_activation", entry->steady_ns, entry->stream);
    if (resume == nullptr) resume = first_event(trace, "command.resume", entry->steady_ns, entry->stream);
    if (activated == nullptr || resume == nullptr || resume->steady_ns > click.audible_ns) continue;
    if (auto shown = frames.first_after(click.pressed_ns)) {
      to_frame.push_back(ms_between(click.pressed_ns, *shown));
      if (auto next = frames.first_after(*shown)) to_second.push_back(ms_between(click.pressed_ns, *next));
    }
    to_request.push_back(ms_between(click.pressed_ns, entry->steady_ns));
    to_activated.push_back(ms_between(entry->steady_ns, activated->steady_ns));
    to_resume.push_back(ms_between(activated->steady_ns, resume->steady_ns));
    to_sound.push_back(ms_between(resume->steady_ns, click.audible_ns));
    if (const TraceEvent* playing = first_event(trace, "stream.play_called", entry->steady_ns, entry->stream)) {
      to_stream.push_back(ms_between(entry->steady_ns, playing->steady_ns));
      if (field_of(playing->line, "ready_frames") == "0") ++ring_empty;
      if (const TraceEvent* ready = first_event(trace, "candidate.callback_ready", playing->steady_ns, entry->stream)) {
        to_first_block.push_back(ms_between(playing->steady_ns, ready->steady_ns));
      }
    }
    if (const TraceEvent* replacing = first_event(trace, "manager.replacing_previous", entry->steady_ns, entry->stream)) {
      fade.push_back(ms_between(replacing->steady_ns, activated->steady_ns));
    }
  }
  std::printf("    p50 / p95 ms: press to its frame %s, to the next frame %s, to the play request %s; request to "
              "activation %s; activation to the resume %s; resume to the first sound %s (of %zu)%s\n",
              p50_p95(to_frame).c_str(), p50_p95(to_second).c_str(), p50_p95(to_request).c_str(),
              p50_p95(to_activated).c_str(),
              p50_p95(to_resume).c_str(), p50_p95(to_sound).c_str(), to_request.size(),
              row.silent > 0 ? fmt::format("; {} clicks never heard", row.silent).c_str() : "");
  std::printf("    the request to activation: to the stream playing %s, to its first block %s, the fade before %s; "
              "the ring empty as the stream played in %zu of %zu\n",
              p50_p95(to_stream).c_str(), p50_p95(to_first_block).c_str(), p50_p95(fade).c_str(), ring_empty,
              to_stream.size());
  if (row.driver == "pulseaudio") std::printf("    PulseAudio logged %zu underruns\n", row.server_underruns);
}

// The device as the window's streams found it: the periods they ran at and how often a
// stream opened the device rather than finding it open.
void report_devices(const std::vector<TraceEvent>& trace) {
  std::map<std::string, std::size_t> periods;
  std::size_t opened = 0, handed_on = 0;
  for (const TraceEvent& e : trace) {
    if (e.event != "stream.config") continue;
    ++periods[field_of(e.line, "buffer_size")];
    (field_of(e.line, "device_was_open") == "true" ? handed_on : opened) += 1;
  }
  std::string text;
  for (const auto& [period, count] : periods) text += fmt::format(" {} frames × {}", period, count);
  std::printf("  the device: %zu streams found it open, %zu opened it; periods:%s\n", handed_on, opened, text.c_str());
}

// A folder in memory for one run, gone with the process.
fs::path scratch_in_memory(const std::string& driver) {
  static std::vector<std::unique_ptr<bench::ScratchDir>> folders;
  const std::string previous = fs::temp_directory_path().string();
  ::setenv("TMPDIR", "/dev/shm", 1);
  folders.push_back(std::make_unique<bench::ScratchDir>("click-to-sound-" + driver));
  ::setenv("TMPDIR", previous.c_str(), 1);
  return folders.back()->path();
}

// Waits until the given steady-clock instant (in ns) and a little longer.
template <typename Extra>
void sleep_past(std::int64_t ns, Extra extra) {
  std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(ns)) +
                                std::chrono::duration_cast<Clock::duration>(extra));
}

// How long a test sound plays, and then a little: a click after it meets nothing playing.
Clock::duration past_the_sound() {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kSoundSeconds)) + kAfterSoundEnded;
}

// The window of one driver with the bench's library, its frame dumps and audible log in
// memory: replacing the dump on the shared disk each frame sometimes waits tens of
// milliseconds for it, which no user's window does.
std::unique_ptr<Journey> start_window(const std::string& driver, const fs::path& library, const fs::path& work,
                                      std::vector<std::pair<std::string, std::string>> env,
                                      const std::shared_ptr<FrameTimes>& frames, RowPoints& rows) {
  env.emplace_back("QUILLMAR_TEST_AUDIO_LOG", (work / "audible.log").string());
  auto window = std::make_unique<Journey>(journey::JourneyOptions{
      .name = "click-to-sound-" + driver,
      .library_file = library,
      .audio_driver = driver,
      .disk_audio_file = driver == "disk" ? std::optional<fs::path>("/dev/null") : std::nullopt,
      .env = env,
      .lifetime = 4h,
      .poll = 1ms,
      .on_frame = [frames](const FrameDump& f) { frames->see(f); },
      .frame_dump_file = work / "frame.json"});
  const fs::path roots = window->home() / ".local/share/quillmar/PortableRoots";
  fs::create_directories(roots);
  fs::copy_file(library.parent_path() / "PortableRoots" / "root-bindings.json", roots / "root-bindings.json",
                fs::copy_options::overwrite_existing);
  window->remember("app-settings", R"({"autoplay": true})");
  window->start();
  window->wait_until("the list's rows", [&](const FrameDump& f) {
    return row_point(f, row_name(0, 0)) && row_point(f, row_name(2, kFilesPerFormat - 1));
  });
  const FrameDump shown = window->frame();
  for (std::size_t format = 0; format < kFormats.size(); ++format) {
    for (std::size_t file = 0; file < kFilesPerFormat; ++file) {
      const auto at = row_point(shown, row_name(format, file));
      if (!at) bench::fail(kProgram, row_name(format, file), "not in the list");
      rows[row_name(format, file)] = *at;
    }
  }
  // No user's window reads back every frame it drew: from here on the frames carry only
  // their times and input counts, and the clicks go where the rows were.
  window->light_frame_dumps(true);
  return window;
}

// The pointer comes to rest on a row before a hand presses it: the window draws the row
// hovered first. Returns once the frame after the one that saw the pointer there is drawn
// (the hover's), so a press after it meets a window that is not still drawing the hover.
void hover_row(Journey& window, const RowPoints& rows, std::size_t format, std::size_t file) {
  window.move(rows.at(row_name(format, file)));
  const std::uint64_t seen = window.frame().frame;
  window.try_wait_until([&](const FrameDump& f) { return f.frame > seen; }, 100ms);
}

// One click on a row and the wait for its sound: the press and when it was heard. The
// pointer is on the row and its hover drawn before the press (`hovered`: done already, by
// the caller). With nothing playing the click meets an idle window, as a hand's does: one
// that has drawn nothing for 100 ms (the meters settle for a moment after a sound ends).
std::optional<Click> click_row(Journey& window, const RowPoints& rows, AudibleLog& audible, std::size_t format,
                               std::size_t file, bool idle_window = true, bool hovered = false) {
  stop_if_asked();
  if (!hovered) hover_row(window, rows, format, file);
  if (idle_window) {
    const auto until = Clock::now() + 2s;
    while (Clock::now() < until) {
      const std::uint64_t seen = window.frame().frame;
      window.try_wait_until([&](const FrameDump& f) { return f.frame != seen; }, 100ms);
      if (window.frame().frame == seen) break;
    }
  }
  window.quick_click(rows.at(row_name(format, file)));
  const std::int64_t pressed = ns_of(window.input_sent_at());
  const auto at = audible.next(10s);
  if (!at) return std::nullopt;
  return Click{format, pressed, *at};
}

// The window's first click opens its device: apart from the rows. It and the click that
// starts a replacing row's first sound take a row no timed click takes next (a click on
// the row already playing plays nothing new).
constexpr std::size_t kSpareFormat = 1, kSpareFile = kFilesPerFormat - 1;

// One row of the table: `clicks` clicks a format, idle or replacing a playing sound.
RowResult time_row(Journey& window, const RowPoints& rows, AudibleLog& audible, const std::string& driver, std::size_t busy,
                   const std::string& kind, std::size_t clicks, journey::PulseAudioServer* pulse, bool verbose) {
  RowResult row;
  row.driver = driver;
  row.busy = busy;
  row.kind = kind;
  const std::size_t underruns_before = pulse ? pulse->underruns() : 0;
  const bool replacing = kind == "replacing";
  // Replacing, the hand moves to the next row while the sound before plays, and presses
  // once that row is drawn hovered, 150 ms into the sound.
  auto hover_next = [&](std::size_t c) {
    hover_row(window, rows, c % kFormats.size(), (c / kFormats.size()) % kFilesPerFormat);
  };
  if (replacing) {
    // A sound plays before the first timed click too.
    const auto primer = click_row(window, rows, audible, kSpareFormat, kSpareFile);
    hover_next(0);
    if (primer) sleep_past(primer->audible_ns, kIntoPlayingSound);
  }
  for (std::size_t c = 0; c < clicks * kFormats.size(); ++c) {
    const std::size_t format = c % kFormats.size();
    const std::size_t file = (c / kFormats.size()) % kFilesPerFormat;
    const auto heard = click_row(window, rows, audible, format, file, !replacing, replacing);
    if (!heard) {
      ++row.silent;
      if (replacing) hover_next(c + 1);
      continue;
    }
    row.heard[format].push_back(ms_between(heard->pressed_ns, heard->audible_ns));
    row.clicks.push_back(*heard);
    if (verbose) std::printf("  %s %.1f ms\n", row_name(format, file).c_str(), row.heard[format].back());
    if (replacing) {
      hover_next(c + 1);
      sleep_past(heard->audible_ns, kIntoPlayingSound);
    } else {
      sleep_past(heard->audible_ns, past_the_sound());
    }
  }
  row.server_underruns = pulse ? pulse->underruns() - underruns_before : 0;
  return row;
}

// What the window's trace and frames say of the rows, and how the window ended.
void report_driver(const std::vector<RowResult>& rows, const fs::path& home, std::int64_t clock_offset,
                   const FrameTimes& frames, const journey::Exit& exit) {
  const auto trace = read_trace(home / ".local/share/quillmar/DiagnosticLogs/audio-playback-trace.log", clock_offset);
  for (const RowResult& row : rows) report_row(row, trace, frames);
  report_devices(trace);
  const auto frame_ms = frames.frame_times();
  std::printf("  the window's frame time (back-to-back frames, swap to swap) p50 / p95: %s ms over %zu frames\n",
              p50_p95(frame_ms).c_str(), frame_ms.size());
  bench::print_bad_exit(exit);
}

std::vector<RowResult> run_driver(const std::string& driver, const fs::path& library, const fs::path& scratch,
                                  std::size_t clicks, const std::vector<std::size_t>& loads,
                                  const std::vector<std::string>& kinds, bool verbose) {
  std::optional<journey::PulseAudioServer> pulse;
  std::vector<std::pair<std::string, std::string>> env;
  if (driver == "pulseaudio") {
    if (!journey::PulseAudioServer::available()) {
      std::fprintf(stderr, "%s: no pulseaudio program (scripts/setup.sh installs it); the row is left out\n",
                   kProgram.data());
      return {};
    }
    pulse.emplace("click-to-sound-pulse", 48000, 60s);
    env = pulse->client_env();
  }
  const fs::path work = fs::exists("/dev/shm") ? scratch_in_memory(driver) : scratch / driver;
  fs::create_directories(work);
  auto frames = std::make_shared<FrameTimes>();
  RowPoints points;
  const std::unique_ptr<Journey> window = start_window(driver, library, work, std::move(env), frames, points);
  AudibleLog audible(work / "audible.log");
  const std::int64_t clock_offset = system_minus_steady_ns();
  const std::string load_at_start = load_average();

  if (auto cold = click_row(*window, points, audible, kSpareFormat, kSpareFile)) {
    std::printf("%-10s first click of the window (its device opens): %.1f ms\n", driver.c_str(),
                ms_between(cold->pressed_ns, cold->audible_ns));
    sleep_past(cold->audible_ns, past_the_sound());
  }
  std::vector<RowResult> rows;
  for (const std::size_t busy : loads) {
    const bench::BusyThreads spinning(busy);
    for (const std::string& kind : kinds) {
      rows.push_back(time_row(*window, points, audible, driver, busy, kind, clicks, pulse ? &*pulse : nullptr, verbose));
    }
  }
  const std::string load_at_end = load_average();
  const journey::Exit exit = window->quit();
  std::printf("%-10s the machine's load at the start → end: %s → %s\n", driver.c_str(), load_at_start.c_str(),
              load_at_end.c_str());
  report_driver(rows, window->home(), clock_offset, *frames, exit);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::has_test_hooks(kProgram)) return 2;
  bench::stop_on_signals(g_stop);

  const std::size_t clicks = bench::numeric_option(argc, argv, "--clicks", 200);
  const std::size_t busy = bench::numeric_option(argc, argv, "--busy", 4);
  const auto drivers = bench::list_option(argc, argv, "--drivers", "pulseaudio,disk");
  const auto kinds = bench::list_option(argc, argv, "--cases", "idle,replacing");
  const bool verbose = has_flag(argc, argv, "--verbose");
  const fs::path cache = bench::text_option(argc, argv, "--cache")
                             ? fs::absolute(*bench::text_option(argc, argv, "--cache"))
                             : fs::temp_directory_path() / fmt::format("quillmar-click-to-sound-bench-{}s", kSoundSeconds);
  fs::create_directories(cache);
  bench::ScratchDir scratch("click-to-sound-bench");
  bench::point_home_into(scratch.path());
  const fs::path library = click_library(cache);
  std::vector<std::size_t> loads{0};
  if (busy > 0) loads.push_back(busy);
  std::printf("%s: %zu clicks per row (the formats in turn), press to the first block with sound handed to SDL\n",
              kProgram.data(), clicks);
  std::size_t silent = 0;
  try {
    for (const std::string& driver : drivers) {
      for (const RowResult& row : run_driver(driver, library, scratch.path(), clicks, loads, kinds, verbose)) {
        silent += row.silent;
      }
    }
  } catch (const journey::JourneyError& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram.data(), e.what());
    return 1;
  }
  return silent == 0 ? 0 : 1;
}
