// The window as a user meets it, timed from outside its process: the real `Quillmar` on an X
// server of its own, driven through XTest by the journey harness
// (tests/journey/support/journey.h), its times taken from what a test build reports.
//
// search  Typing a search to the first frame that draws its rows, on the query engine
//         bench's library of 100,000 assets. Each of --searches texts is typed into the
//         toolbar's field over the one before (Ctrl+A, the text, then Enter as soon as the
//         frames the text asked for are drawn, well within the field's 120 ms debounce) and
//         timed from the press of Enter to the swap of the first frame whose list shows the
//         page's first three rows (the frame dump's `shown_ns`, CLOCK_MONOTONIC). Then the
//         same texts typed without Enter, timed from the last key: that road holds the
//         debounce. Beside each search the query engine's own time for the same page
//         (`search_assets_at_generation`, the window's first page of 100 rows and its
//         columns) in this process on the same library, taken right after the window's
//         answer: its first call, warm (the median of the three after it) and one call
//         after a sleep of the debounce's length (as the window's query follows the field's
//         idle wait). The window adds at most one frame interval (16.7 ms) is the goal for
//         window - engine (warm); window - the engine's first call is printed beside it (the
//         window's query is its connection's first for the text too), and in the breakdown
//         the window's own part: key to rows less the window's own query and the debounce.
// click   A click on a row (from the button's release, when the row takes the click) to the
//         first non-silent block SDL's `disk` driver (or with --driver=pulseaudio its
//         `pulseaudio` driver, into a null sink of the bench's own server) is handed (the test build's
//         QUILLMAR_TEST_AUDIO_LOG line, written by the audio callback), --clicks per format,
//         on a small library of generated WAV, MP3 and FLAC files imported by the program's
//         import, with the setting "autoplay" on (a click then plays the row); each click
//         once the sound before it has ended, the formats taken in turn so that all see the
//         same machine.
//
// Input meets an idle window, as a user's does: each key burst, press and release goes once
// the window has drawn nothing for a while (the frames the last step asked for are done),
// Enter and the button are held as a hand holds them, and a search waits until the window
// has saved the session the search before changed. The window's frame dumps, the device's
// output and the first-audible log are written to /dev/shm, so the disk never holds them up.
// The first search or click of the window (for the click, the first of each format) is
// printed apart from the warm ones, and the machine's load at the start and the end.
// Each figure prints where its time went, from the window's search log and playback trace
// (--timeline: every search's or click's frames and events, in ms from its key or release).
// --busy=N spins N threads beside it on the cores this process may use (`taskset` holds the
// window, its X server and the threads alike). The libraries and the sounds are made once
// into --cache=DIR (default $TMPDIR/quillmar-window-road-bench); each run copies its library
// into the window's home. --output=FILE keeps what the window wrote to stdout and stderr.
// Needs the test hooks (-DQUILLMAR_TEST_HOOKS=ON) and the tests (the journey support).
//
// A search whose rows are not drawn within --patience-ms (3000) is drawn at the next input
// (a one-point pointer move, as a resting hand makes): it is counted apart, not timed.
//
//   build/bench/window_road_bench search [--searches=50] [--busy=4] [--cache=DIR] [--patience-ms=3000]
//                                        [--verbose] [--timeline] [--output=FILE]
//   build/bench/window_road_bench click [--clicks=100] [--busy=4] [--driver=disk|pulseaudio] [--cache=DIR]
//                                       [--verbose] [--timeline] [--output=FILE]

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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
#include "core/query/asset_query.h"
#include "core/query/asset_search_pages.h"
#include "gui/models/list_columns.h"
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
using journey::Target;
using quillmar::testing::FrameDump;
using bench::figures_text;
using bench::kFrameIntervalMs;
using bench::machine_load;
using bench::MemoryFolder;
using bench::wait_until_idle;

constexpr std::string_view kProgram = "window_road_bench";
constexpr std::size_t kLibraryRows = 100'000;
// The window's first page of a search (gui/app/search_commit.cpp).
constexpr std::int64_t kSearchPageRows = 100;
// The field's debounce before a typed search runs (toolbar::kSearchDebounceMs).
constexpr auto kDebounce = 120ms;
// The window saves its session this long after a search changed it (UI_STATE_DEBOUNCE in
// gui/app/session_flush.h), on its own thread; the next search waits until that is done.
constexpr auto kSessionSaveDelay = 300ms;
// How long Enter is held, as a hand holds a key: its release asks for frames of its own,
// which would otherwise be drawn while the page's query runs.
constexpr auto kKeyHold = 100ms;
// Rows of a page that must be drawn for the page to count as shown, and the start of a
// name a cut cell must show at least (a page's first rows differ from the page before's
// within it).
constexpr std::size_t kRowsToSee = 3;
constexpr std::size_t kCellBytesToMatch = 16;

// Set when SIGINT or SIGTERM came: the runs stop between two steps, so that the window and
// its X server end with them (a window left running would keep the timing lock).
std::atomic<bool> g_stop{false};

void stop_if_asked() {
  if (g_stop.load()) throw journey::JourneyError("interrupted");
}

std::int64_t ns_of(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
double ms_between(std::int64_t from_ns, std::int64_t to_ns) { return static_cast<double>(to_ns - from_ns) / 1e6; }

fs::path cache_folder(int argc, char** argv) {
  if (auto given = bench::text_option(argc, argv, "--cache")) return fs::absolute(*given);
  return fs::temp_directory_path() / "quillmar-window-road-bench";
}

// The window's saves of its session and UI state that took 50 ms or more (it says so on
// stderr): each ran on the window's thread, so no frame was drawn meanwhile.
void report_slow_saves(const std::string& output) {
  std::vector<double> saves;
  std::size_t at = 0;
  while ((at = output.find("[ui-state] flush force=false", at)) != std::string::npos) {
    const std::size_t end = output.find('\n', at);
    const std::string_view line(output.data() + at, (end == std::string::npos ? output.size() : end) - at);
    if (const std::size_t ms = line.find("elapsed_ms="); ms != std::string_view::npos) {
      saves.push_back(std::strtod(std::string(line.substr(ms + 11)).c_str(), nullptr));
    }
    at = end == std::string::npos ? output.size() : end;
  }
  std::printf("the window's session saves of 50 ms or more (each on the window's thread, drawing nothing meanwhile): "
              "%zu, %s ms\n",
              saves.size(), figures_text(saves).c_str());
}

// One line of a --timeline: something that happened, at its steady-clock time.
struct TimelineLine {
  std::int64_t ns = 0;
  std::string text;
};

// The lines in time order, in ms from `from_ns`.
void print_timeline(std::vector<TimelineLine> lines, std::int64_t from_ns) {
  std::stable_sort(lines.begin(), lines.end(), [](const TimelineLine& a, const TimelineLine& b) { return a.ns < b.ns; });
  for (const TimelineLine& l : lines) std::printf("    %+8.1f  %s\n", ms_between(from_ns, l.ns), l.text.c_str());
}

// --output=FILE keeps what the window wrote to stdout and stderr.
void keep_output(int argc, char** argv, const std::string& output) {
  if (auto file = bench::text_option(argc, argv, "--output")) std::ofstream(*file, std::ios::binary) << output;
}

bool has_flag(int argc, char** argv, std::string_view flag) {
  for (int i = 2; i < argc; ++i) {
    if (argv[i] == flag) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Every frame the harness reads, with the time it was shown and whether it showed what the
// step waits for.

struct SeenFrame {
  std::uint64_t frame = 0;
  std::int64_t shown_ns = 0;
  bool wanted = false;
  std::uint64_t characters = 0;  // typed characters the window had taken by then
  int keys_down = 0;
};

class FrameLog {
 public:
  // What the next frames are checked for.
  void want(std::function<bool(const FrameDump&)> condition) {
    condition_ = std::move(condition);
    frames_.clear();
  }
  void see(const FrameDump& f) {
    frames_.push_back({f.frame, f.shown_ns, condition_ && condition_(f), f.input.characters, f.keys_down});
    if (previous_shown_ns_ != 0 && f.frame == previous_frame_ + 1) {
      back_to_back_ms_.push_back(ms_between(previous_shown_ns_, f.shown_ns));
    }
    previous_frame_ = f.frame;
    previous_shown_ns_ = f.shown_ns;
  }
  // The first frame shown after `after_ns` that showed it; `missed` counts the frames drawn
  // between the last one before `after_ns` and it that the reader never saw (the wanted
  // frame may then have come earlier, by up to that many frames).
  std::optional<SeenFrame> first_after(std::int64_t after_ns, std::uint64_t& missed) const {
    std::optional<std::uint64_t> before;
    for (const SeenFrame& f : frames_) {
      if (f.shown_ns <= after_ns) {
        before = f.frame;
        continue;
      }
      if (!f.wanted) {
        before = f.frame;
        continue;
      }
      missed = before ? f.frame - *before - 1 : 0;
      return f;
    }
    return std::nullopt;
  }
  // The frames read since the last want(), in order.
  const std::vector<SeenFrame>& frames() const { return frames_; }
  // Intervals between frames drawn one right after the other (the window's frame time when
  // it draws without waiting); only those under 100 ms, so that idle gaps stay out.
  std::vector<double> frame_times() const {
    std::vector<double> out;
    for (double ms : back_to_back_ms_) {
      if (ms < 100.0) out.push_back(ms);
    }
    return out;
  }

 private:
  std::function<bool(const FrameDump&)> condition_;
  std::vector<SeenFrame> frames_;
  std::uint64_t previous_frame_ = 0;
  std::int64_t previous_shown_ns_ = 0;
  std::vector<double> back_to_back_ms_;
};

// ---------------------------------------------------------------------------------------
// The window's own logs (the app events and the playback trace), for where the time went.
// Their lines carry "ts_us=" on the system clock; the bench maps that onto the steady clock
// with the offset between the two clocks it reads itself.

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
    offset = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count() -
             (ns_of(a) + gap / 2);
  }
  return offset;
}

struct LoggedEvent {
  std::int64_t steady_ns = 0;
  std::string event;
  std::string id;  // request_id or stream_id, without quotes
  std::string line;
};

std::string field_of(std::string_view line, std::string_view name) {
  const std::size_t at = line.find(" " + std::string(name) + "=");
  if (at == std::string_view::npos) return {};
  std::string_view value = line.substr(at + name.size() + 2);
  value = value.substr(0, value.find(' '));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

std::vector<LoggedEvent> read_events(const fs::path& path, std::string_view id_field, std::int64_t offset_ns) {
  std::vector<LoggedEvent> events;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const std::string ts = line.starts_with("ts_us=") ? line.substr(6, line.find(' ') - 6) : field_of(line, "ts_us");
    const std::string event = field_of(line, "event");
    if (ts.empty() || event.empty()) continue;
    events.push_back({std::stoll(ts) * 1000 - offset_ns, event, field_of(line, id_field), line});
  }
  return events;
}

// The first event of the name at or after `from_ns` (and with the id, when given).
const LoggedEvent* first_event(const std::vector<LoggedEvent>& events, std::string_view name, std::int64_t from_ns,
                               std::string_view id = {}) {
  for (const LoggedEvent& e : events) {
    if (e.steady_ns >= from_ns && e.event == name && (id.empty() || e.id == id)) return &e;
  }
  return nullptr;
}

fs::path diagnostic_log(const Journey& window, std::string_view name) {
  return window.home() / ".local/share/quillmar/DiagnosticLogs" / name;
}

// ---------------------------------------------------------------------------------------
// search

// Fifty searches in the library's words: nouns, two words, Chinese terms and a rare word,
// each of another theme than the one before, so its rows are not the previous page's.
constexpr std::array<std::string_view, 50> kSearches = {
    "thunder",      "door",         "rain",        "dog",          "glass",       "train",
    "wind",         "bird",         "explosion",   "car",          "waves",       "paper",
    "gate",         "motor",        "crowd",       "spell",        "cloth",       "button",
    "gunshot",      "forest",       "stream",      "footsteps",    "city",        "theremin",
    "door slam",    "heavy rain",   "dog bark",    "glass shatter", "train horn", "bird chirp",
    "wind howl",    "car skid",     "waves crash", "motor hum",    "gate latch",  "paper tear",
    "crowd cheer",  "spell cast",   "雷声",        "木门",         "狗叫",        "海浪",
    "玻璃",         "魔法",         "thunder rumble", "rain roof", "dog growl",  "city traffic",
    "forest night", "explosion boom",
};

struct SearchCase {
  std::string text;
  std::vector<std::string> first_rows;  // the file names of the page's first rows
  std::vector<double> engine_ms;        // the engine's own time, one per window search
};

db::AssetQueryPageDto window_first_page() {
  db::AssetQueryPageDto page;
  page.limit = kSearchPageRows;
  page.offset = 0;
  page.include_metadata_fields = list_engine::visible_columns_need_metadata_fields(list_engine::default_columns());
  return page;
}

db::AssetQueryResultDto engine_search(const db::AppDb& db, const std::string& text) {
  auto page = db::search_assets_at_generation(db, text, {}, {}, window_first_page(), {}, db::asset_query_generation());
  if (!page) bench::fail(kProgram, text, page.error());
  return std::move(*page);
}

// The engine's time for the text in this process: its first call (this connection has not
// read the text's pages yet; the window's search has brought them into the page cache),
// warm, the median of the three calls after it, and one more call after the debounce's
// length of sleep, as the window's query comes after the field's idle wait: on this
// machine a thread that has slept that long runs some calls at half speed.
struct EngineTime {
  double first_ms = 0;
  double warm_ms = 0;
  double after_idle_ms = 0;
};
double timed_engine_call(const db::AppDb& db, const std::string& text) {
  const auto start = Clock::now();
  (void)engine_search(db, text);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}
EngineTime engine_ms(const db::AppDb& db, const std::string& text) {
  std::array<double, 4> times{};
  for (double& t : times) t = timed_engine_call(db, text);
  std::sort(times.begin() + 1, times.end());
  std::this_thread::sleep_for(kDebounce);
  return {times[0], times[2], timed_engine_call(db, text)};
}

// The file name cells of the list's first rows, top down, as drawn: a name may be cut at the
// column's edge ("EXPLOSIONS_Explosion Boom muffl…"), drawn in runs of one script each
// ("人群" "_观众_0100000.mp3"), and a run may go on into the next cells after a gap of spaces.
std::vector<std::string> first_name_cells(const FrameDump& f, std::size_t rows) {
  const quillmar::testing::ShownWindow* list = nullptr;
  for (const auto& w : f.windows) {
    if (w.name.starts_with("list")) list = &w;
  }
  if (list == nullptr) return {};
  const quillmar::testing::DrawnText* header = nullptr;
  for (const auto& t : f.texts) {
    if (t.text == "Filename" && list->rect.contains(t.bounds.centre())) header = &t;
  }
  if (header == nullptr) return {};
  // The column ends where the next header's text begins.
  float right = list->rect.max.x;
  for (const auto& t : f.texts) {
    if (std::abs(t.bounds.centre().y - header->bounds.centre().y) < 2.0f && t.bounds.min.x > header->bounds.min.x + 1.0f) {
      right = std::min(right, t.bounds.min.x);
    }
  }
  struct Run {
    float y;
    float x;
    std::string text;
  };
  std::vector<Run> runs;
  for (const auto& t : f.texts) {
    const ImVec2 c = t.bounds.centre();
    if (!list->rect.contains(c) || c.y <= header->bounds.max.y + 2.0f) continue;
    if (t.bounds.min.x < header->bounds.min.x - 4.0f || t.bounds.min.x >= right) continue;
    runs.push_back({c.y, t.bounds.min.x, t.text.substr(0, t.text.find("  "))});
  }
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
    return std::abs(a.y - b.y) >= 3.0f ? a.y < b.y : a.x < b.x;
  });
  std::vector<std::string> cells;
  float row_y = -1e9f;
  for (const Run& r : runs) {
    if (std::abs(r.y - row_y) >= 3.0f) {
      if (cells.size() == rows) break;
      cells.emplace_back();
      row_y = r.y;
    }
    cells.back() += r.text;
  }
  constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  for (std::string& cell : cells) {
    while (cell.ends_with(' ')) cell.pop_back();
    if (cell.ends_with(kEllipsis)) cell.resize(cell.size() - kEllipsis.size());
  }
  return cells;
}

// Whether the frame's list starts with the rows of these file names, in their order (each
// cell the start of its name, kCellBytesToMatch bytes at least or the whole name).
bool list_shows(const FrameDump& f, const std::vector<std::string>& names) {
  const std::vector<std::string> cells = first_name_cells(f, names.size());
  if (cells.size() < names.size()) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (cells[i].size() < std::min(kCellBytesToMatch, names[i].size()) || !names[i].starts_with(cells[i])) return false;
  }
  return true;
}

struct SearchSample {
  std::int64_t start_ns = 0;  // the key's press
  std::int64_t shown_ns = 0;  // the swap of the frame with the rows
  double window_ms = 0;
  double engine_ms = 0;
  double engine_first_ms = 0;
  double engine_after_idle_ms = 0;
  std::uint64_t missed = 0;
  // The rows were not drawn within the patience, only after a pointer move.
  bool waited_for_input = false;
  // They were drawn after Enter's release was sent (maybe by the frames the release asks for).
  bool after_release = false;
  std::int64_t released_ns = 0;
  // The window still drew when the keys went (it never went quiet for the idle wait).
  bool met_busy = false;
  // Enter's road: when the text went, before Enter; and whether the field's debounce started
  // the search before Enter came (from the window's search log).
  std::int64_t typed_ns = 0;
  bool debounce_first = false;
  std::vector<SeenFrame> frames;  // with --timeline: the frames read while it was waited for
};

struct SearchOptions {
  std::size_t searches = 0;
  std::size_t busy = 0;
  bool verbose = false;
  bool timeline = false;
  std::chrono::milliseconds patience{};
  fs::path cache;
};

SearchOptions search_options(int argc, char** argv) {
  SearchOptions o;
  o.searches = std::min(bench::numeric_option(argc, argv, "--searches", kSearches.size()), kSearches.size());
  o.busy = bench::numeric_option(argc, argv, "--busy", 0);
  o.verbose = has_flag(argc, argv, "--verbose");
  o.timeline = has_flag(argc, argv, "--timeline");
  o.patience = std::chrono::milliseconds(bench::numeric_option(argc, argv, "--patience-ms", 3000));
  o.cache = cache_folder(argc, argv);
  return o;
}

// The query engine bench's library of kLibraryRows assets, built once into the cache.
fs::path search_library(const fs::path& cache, const char* argv0) {
  fs::path library = cache / "quillmar-query-engine-bench" / fmt::format("library-{}.db", kLibraryRows);
  if (!fs::exists(library)) {
    std::fprintf(stderr, "building the %zu-asset library once into %s (minutes)\n", kLibraryRows, cache.c_str());
    library = bench::build_library_with_query_bench(kProgram, argv0, kLibraryRows, cache);
  }
  return library;
}

// The pages the window should draw, from the engine itself.
std::vector<SearchCase> search_cases(const db::AppDb& db, std::size_t searches) {
  std::vector<SearchCase> cases;
  for (std::size_t i = 0; i < searches; ++i) {
    SearchCase c{std::string(kSearches[i]), {}, {}};
    const auto page = engine_search(db, c.text);
    if (page.rows.size() < kRowsToSee) bench::fail(kProgram, c.text, "fewer hits than the rows a frame is checked for");
    for (std::size_t r = 0; r < kRowsToSee; ++r) c.first_rows.push_back(page.rows[r].filename);
    // Cut names must tell the page from the one before: their first rows differ early on.
    if (!cases.empty()) {
      for (std::size_t r = 0; r < kRowsToSee; ++r) {
        if (c.first_rows[r].substr(0, kCellBytesToMatch) == cases.back().first_rows[r].substr(0, kCellBytesToMatch)) {
          bench::fail(kProgram, c.text, "its first rows begin as those of the search before it");
        }
      }
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

// Whether the frame's list shows at least three rows of the whole library.
bool list_shows_library_rows(const FrameDump& f) {
  const quillmar::testing::ShownWindow* list = nullptr;
  for (const auto& w : f.windows) {
    if (w.name.starts_with("list")) list = &w;
  }
  return list != nullptr && std::count_if(f.texts.begin(), f.texts.end(), [&](const quillmar::testing::DrawnText& t) {
                              return list->rect.contains(t.bounds.centre()) && t.text.find(".wav") != std::string::npos;
                            }) >= 3;
}

// The window of the searches: started on the library, its field found, and one search at a
// time typed into it and timed.
class SearchWindow {
 public:
  SearchWindow(const fs::path& library, const std::shared_ptr<db::AppDb>& db, const SearchOptions& options,
               const MemoryFolder& dumps)
      : db_(db),
        options_(options),
        window_({.name = "window-road-search",
                 .library_file = library,
                 .lifetime = 4h,
                 .poll = 250us,
                 .on_frame = [log = log_](const FrameDump& f) { log->see(f); },
                 .frame_dump_file = dumps.file("frame.json")}) {}

  void start() {
    window_.start();
    window_.wait_until("the list's first rows", list_shows_library_rows);
    window_.wait_for(Target("Search").in_window("toolbar"));
    const ImGuiID field_id = Target("Search").in_window("toolbar").item_on(window_.frame())->id;
    // The field's lower edge: its top lies under the window's drag strip.
    field_ = Target::id(field_id).aim(0.5f, 0.9f);
    window_.screenshot("bench-search-start");
  }

  // One search: the text over the field's, then Enter (or only the debounce); the time to
  // the frame that shows its page's first rows.
  SearchSample search(SearchCase& c, bool enter);

  Journey& window() { return window_; }
  const FrameLog& log() const { return *log_; }

 private:
  // Waits for a frame that satisfies the condition; one that only input would bring (the
  // window asks for no frame when a page arrives) comes with a resting hand's pointer move.
  // Whether it took one.
  bool drawn(const std::function<bool(const FrameDump&)>& condition, const SearchCase& c);

  std::shared_ptr<db::AppDb> db_;
  const SearchOptions& options_;
  std::shared_ptr<FrameLog> log_ = std::make_shared<FrameLog>();
  Journey window_;
  Target field_ = Target("Search");
  std::optional<Clock::time_point> last_shown_;
};

std::function<bool(const FrameDump&)> shows_rows_of(const SearchCase& c) {
  return [&c](const FrameDump& f) { return list_shows(f, c.first_rows); };
}

bool SearchWindow::drawn(const std::function<bool(const FrameDump&)>& condition, const SearchCase& c) {
  if (window_.try_wait_until(condition, options_.patience) != nullptr) return false;
  for (int nudges = 0; window_.try_wait_until(condition, 1s) == nullptr; ++nudges) {
    stop_if_asked();
    if (nudges == 30) {
      std::string expected;
      for (const auto& name : c.first_rows) expected += " \"" + name + "\"";
      std::string drawn_cells;
      for (const auto& cell : first_name_cells(window_.frame(), kRowsToSee)) drawn_cells += " \"" + cell + "\"";
      window_.wait_until("the rows of \"" + c.text + "\" after 30 pointer moves (" + expected + "; the list begins" +
                             drawn_cells + ")",
                         condition, 1ms);
    }
    window_.nudge();
  }
  return true;
}

SearchSample SearchWindow::search(SearchCase& c, bool enter) {
  stop_if_asked();
  // The save the last search started is timed by the window's slow-save report, not here.
  if (last_shown_) std::this_thread::sleep_until(*last_shown_ + kSessionSaveDelay + 50ms);
  // Into the field each time: Enter leaves it, and a Ctrl+A outside it selects the rows.
  window_.click(field_);
  window_.key("a", journey::kCtrl);
  // The keys go to an idle window: right after the last step its second frame is still
  // being drawn, and keys sent then wait for it.
  const bool idle = wait_until_idle(window_);
  log_->want(shows_rows_of(c));
  Clock::time_point start;
  Clock::time_point released;
  std::int64_t typed_ns = 0;
  bool typed_idle = true;
  if (enter) {
    // The text, then Enter once the frames the text asked for are drawn, as a quick hand
    // types: well within the field's debounce, so that Enter starts the search (a search
    // the debounce started first is counted apart), and on an idle window.
    window_.type(c.text);
    typed_ns = ns_of(window_.input_sent_at());
    // The second of the two frames the text asked for; then the window waits for input.
    const std::uint64_t took_text = window_.frame().frame;
    typed_idle = window_.try_wait_until([took_text](const FrameDump& f) { return f.frame > took_text; }, 80ms) != nullptr;
    window_.type_and_key("", "Return", kKeyHold);
    start = window_.input_sent_at();
    released = window_.release_sent_at();
  } else {
    window_.type(c.text);
    start = released = window_.input_sent_at();
  }
  SearchSample sample;
  sample.met_busy = !idle || !typed_idle;
  sample.typed_ns = typed_ns;
  sample.waited_for_input = drawn(shows_rows_of(c), c);
  const auto shown = log_->first_after(ns_of(start), sample.missed);
  if (!shown) bench::fail(kProgram, c.text, "no frame after the keys showed its rows");
  sample.start_ns = ns_of(start);
  sample.shown_ns = shown->shown_ns;
  sample.window_ms = ms_between(ns_of(start), shown->shown_ns);
  last_shown_ = Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(shown->shown_ns)));
  sample.after_release = enter && shown->shown_ns > ns_of(released);
  sample.released_ns = ns_of(released);
  if (options_.timeline) sample.frames = log_->frames();
  const EngineTime engine = engine_ms(*db_, c.text);
  sample.engine_ms = engine.warm_ms;
  sample.engine_first_ms = engine.first_ms;
  sample.engine_after_idle_ms = engine.after_idle_ms;
  c.engine_ms.push_back(sample.engine_ms);
  return sample;
}

void print_searches_verbose(const std::vector<SearchCase>& cases, const std::vector<SearchSample>& entered,
                            const std::vector<SearchSample>& typed) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::printf("  %-16s Enter %7.1f ms%s (missed %llu)  typed %7.1f ms%s (missed %llu)  engine %6.1f / %6.1f ms\n",
                cases[i].text.c_str(), entered[i].window_ms,
                entered[i].waited_for_input ? " at input"
                : entered[i].after_release  ? " after release"
                                            : "",
                static_cast<unsigned long long>(entered[i].missed), typed[i].window_ms,
                typed[i].waited_for_input ? " at input" : "", static_cast<unsigned long long>(typed[i].missed),
                entered[i].engine_ms, typed[i].engine_ms);
  }
}

// The debounce runs 120 ms after the text went in at the earliest, while Enter's own search
// may be logged a few ms before the key's time here (the window can take the key before
// the X server's answer to the harness comes back).
void mark_debounced_first(std::vector<SearchSample>& entered, const std::vector<LoggedEvent>& events) {
  for (SearchSample& sample : entered) {
    for (const LoggedEvent& e : events) {
      if (e.steady_ns >= sample.typed_ns + std::chrono::nanoseconds(kDebounce - 10ms).count() &&
          e.steady_ns < sample.start_ns - 5'000'000 && e.event == "search.start" &&
          field_of(e.line, "query_kind") == "search") {
        sample.debounce_first = true;
      }
    }
  }
}

void report_searches(std::string_view what, const std::vector<SearchSample>& samples, std::size_t from,
                     double window_wait_ms, std::chrono::milliseconds patience) {
  std::vector<double> window_ms, engine, engine_first, engine_after_idle, added, added_first;
  std::uint64_t missed = 0;
  std::size_t waited = 0;
  std::size_t after_release = 0;
  std::size_t busy_starts = 0;
  std::size_t debounced = 0;
  for (std::size_t i = from; i < samples.size(); ++i) {
    if (samples[i].waited_for_input) {
      ++waited;
      continue;
    }
    if (samples[i].debounce_first) {
      ++debounced;
      continue;
    }
    after_release += samples[i].after_release ? 1 : 0;
    busy_starts += samples[i].met_busy ? 1 : 0;
    window_ms.push_back(samples[i].window_ms);
    engine.push_back(samples[i].engine_ms);
    engine_first.push_back(samples[i].engine_first_ms);
    engine_after_idle.push_back(samples[i].engine_after_idle_ms);
    added.push_back(samples[i].window_ms - window_wait_ms - samples[i].engine_ms);
    added_first.push_back(samples[i].window_ms - window_wait_ms - samples[i].engine_first_ms);
    missed += samples[i].missed > 0 ? 1 : 0;
  }
  std::printf("%s (p50 / p95 (min\u2013max) ms of %zu)\n  window %s   engine %s (its first call %s; after %lld ms "
              "asleep %s)   window - engine%s %s (- its first call %s)\n"
              "  (%llu with frames unseen before the rows; %zu drawn after the key's release was sent; %zu met a "
              "window that never went idle; %zu not drawn within %lld ms but at the next input; %zu started by "
              "the debounce before Enter, left out)\n",
              std::string(what).c_str(), window_ms.size(), figures_text(window_ms).c_str(),
              figures_text(engine).c_str(), figures_text(engine_first).c_str(),
              static_cast<long long>(kDebounce.count()), figures_text(engine_after_idle).c_str(),
              window_wait_ms > 0 ? " - debounce" : "", figures_text(added).c_str(), figures_text(added_first).c_str(),
              static_cast<unsigned long long>(missed), after_release, busy_starts, waited,
              static_cast<long long>(patience.count()), debounced);
  if (!added.empty()) {
    const bench::Figures f = bench::percentiles(added);
    std::printf("  the window adds at most one frame interval (%.1f ms): p50 %s, p95 %s\n", kFrameIntervalMs,
                f.p50 <= kFrameIntervalMs ? "met" : "not met", f.p95 <= kFrameIntervalMs ? "met" : "not met");
  }
}

// Where the warm searches' time went, by the window's own search log: the key to the frame
// that starts the page's query, the query on the backend's worker, its answer to the swap of
// the frame that draws it; and the window's own part, all but its query (and the debounce):
// what the window adds over the engine's call it made, whatever that call cost.
void print_search_stages(std::string_view what, const std::vector<SearchSample>& samples, std::size_t from,
                         const std::vector<LoggedEvent>& events, double window_wait_ms) {
  std::vector<double> to_start, query, to_drawn, own;
  for (std::size_t i = from; i < samples.size(); ++i) {
    const SearchSample& sample = samples[i];
    if (sample.waited_for_input || sample.debounce_first) continue;
    const LoggedEvent* started = nullptr;
    for (const LoggedEvent& e : events) {
      if (e.steady_ns >= sample.start_ns - 5'000'000 && e.steady_ns <= sample.shown_ns && e.event == "search.start" &&
          field_of(e.line, "query_kind") == "search") {
        started = &e;
      }
    }
    const LoggedEvent* finished = started ? first_event(events, "search.finish", started->steady_ns, started->id) : nullptr;
    if (!finished) continue;
    to_start.push_back(ms_between(sample.start_ns, started->steady_ns));
    query.push_back(ms_between(started->steady_ns, finished->steady_ns));
    to_drawn.push_back(ms_between(finished->steady_ns, sample.shown_ns));
    own.push_back(to_start.back() - window_wait_ms + to_drawn.back());
  }
  std::printf("  %-32s key to query start %s ms, query %s ms, answer to rows shown %s ms (of %zu)\n",
              std::string(what).c_str(), figures_text(to_start).c_str(), figures_text(query).c_str(),
              figures_text(to_drawn).c_str(), to_start.size());
  if (own.empty()) return;
  const bench::Figures f = bench::percentiles(own);
  std::printf("  %-32s the window's own part (window%s - its query) %s ms: at most one frame interval: p50 %s, "
              "p95 %s\n",
              "", window_wait_ms > 0 ? " - debounce" : "", figures_text(own).c_str(),
              f.p50 <= kFrameIntervalMs ? "met" : "not met", f.p95 <= kFrameIntervalMs ? "met" : "not met");
}

// Each search's frames and log events, in ms from the key's press.
void print_search_timelines(std::string_view what, const std::vector<SearchCase>& cases,
                            const std::vector<SearchSample>& samples, const std::vector<LoggedEvent>& events) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const SearchSample& sample = samples[i];
    std::printf("  %s \"%s\": window %.1f ms; release sent %+.1f\n", std::string(what).c_str(), cases[i].text.c_str(),
                sample.window_ms, ms_between(sample.start_ns, sample.released_ns));
    std::vector<TimelineLine> lines;
    for (const SeenFrame& f : sample.frames) {
      if (f.shown_ns < sample.start_ns - 100'000'000 || f.shown_ns > sample.shown_ns + 1'000'000) continue;
      lines.push_back({f.shown_ns, fmt::format("frame {} shown (characters {}, keys down {}){}", f.frame, f.characters,
                                               f.keys_down, f.wanted ? " ROWS" : "")});
    }
    for (const LoggedEvent& e : events) {
      if (e.steady_ns < sample.start_ns - 100'000'000 || e.steady_ns > sample.shown_ns + 1'000'000) continue;
      if (!e.event.starts_with("search.")) continue;
      lines.push_back({e.steady_ns, fmt::format("{} request {} ({})", e.event, e.id, field_of(e.line, "query_kind"))});
    }
    print_timeline(std::move(lines), sample.start_ns);
  }
}

// The searches' figures, in the order the bench has always printed them.
void report_search_run(const SearchOptions& options, const std::vector<SearchCase>& cases,
                       const std::vector<SearchSample>& entered, const std::vector<SearchSample>& typed,
                       const std::vector<LoggedEvent>& events) {
  std::printf("first search of the window (Enter), \"%s\": window %.1f ms%s, engine %.1f ms (its first call %.1f ms)\n",
              cases[0].text.c_str(), entered[0].window_ms,
              entered[0].waited_for_input  ? " (drawn at the next input)"
              : entered[0].debounce_first ? " (the debounce started it)"
                                          : "",
              entered[0].engine_ms, entered[0].engine_first_ms);
  report_searches("Enter to rows drawn, warm", entered, 1, 0, options.patience);
  report_searches("last key to rows drawn (debounced)", typed, 0,
                  std::chrono::duration<double, std::milli>(kDebounce).count(), options.patience);
  if (options.timeline) {
    print_search_timelines("Enter", cases, entered, events);
    print_search_timelines("typed", cases, typed, events);
  }
  std::printf("where the time went (the window's search log; the last search started before the rows were shown):\n");
  const double debounce_ms = std::chrono::duration<double, std::milli>(kDebounce).count();
  print_search_stages("Enter, warm", entered, 1, events, 0);
  print_search_stages("last key (debounced)", typed, 0, events, debounce_ms);
}

int run_search(int argc, char** argv) {
  const SearchOptions options = search_options(argc, argv);
  fs::create_directories(options.cache);
  bench::ScratchDir scratch("window-road-bench");
  bench::point_home_into(scratch.path());
  const fs::path library = search_library(options.cache, argv[0]);
  auto opened = db::AppDb::open_at(library);
  if (!opened) bench::fail(kProgram, library.native(), opened.error());
  const std::shared_ptr<db::AppDb> db = std::move(*opened);
  std::vector<SearchCase> cases = search_cases(*db, options.searches);

  const std::string load_before = machine_load();
  const bench::BusyThreads spinning(options.busy);
  const MemoryFolder dumps;
  SearchWindow run(library, db, options, dumps);
  run.start();
  const std::int64_t clock_offset = system_minus_steady_ns();
  std::vector<SearchSample> entered;
  std::vector<SearchSample> typed;
  for (SearchCase& c : cases) entered.push_back(run.search(c, true));
  run.window().screenshot("bench-search-entered");
  for (SearchCase& c : cases) typed.push_back(run.search(c, false));
  run.window().screenshot("bench-search-typed");
  const journey::Exit exit = run.window().quit();
  keep_output(argc, argv, exit.output);

  std::printf("%s search: %zu assets, %zu searches, %zu busy threads; window exit %d; machine load %s at the start, "
              "%s at the end\n",
              kProgram.data(), kLibraryRows, cases.size(), options.busy, exit.exit_code, load_before.c_str(),
              machine_load().c_str());
  if (options.verbose) print_searches_verbose(cases, entered, typed);
  const auto events = read_events(diagnostic_log(run.window(), "app-events.log"), "request_id", clock_offset);
  mark_debounced_first(entered, events);
  report_search_run(options, cases, entered, typed, events);
  const auto frame_times = run.log().frame_times();
  std::printf("frame time (back-to-back frames, swap to swap) p50 / p95: %s ms over %zu frames\n",
              figures_text(frame_times).c_str(), frame_times.size());
  report_slow_saves(exit.output);
  return exit.exit_code == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------
// click

constexpr std::size_t kFilesPerFormat = 5;
constexpr double kSoundSeconds = 0.5;
constexpr std::array<std::string_view, 3> kFormats = {"wav", "mp3", "flac"};
// The goals of a click's first sound, p95, as for the player's click road without a window
// (bench/player_click_bench.cpp).
constexpr std::array<double, 3> kClickGoalP95Ms = {30.0, 40.0, 40.0};

// Short 48 kHz stereo tones, loud from their first sample, imported into a library once.
fs::path click_library(const fs::path& cache) {
  const fs::path base = cache / "click-library";
  const fs::path library = base / "library.db";
  if (fs::exists(library)) return library;
  const fs::path sounds = cache / "click-sounds";
  fs::remove_all(base);
  fs::create_directories(sounds);
  for (std::size_t i = 0; i < kFilesPerFormat; ++i) {
    const std::string tone = fmt::format("sine=frequency={}:sample_rate=48000:duration={}", 330 + 110 * i, kSoundSeconds);
    for (const std::string_view ext : kFormats) {
      const fs::path file = sounds / fmt::format("tone {} {}.{}", ext, i + 1, ext);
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
  // Watching stays off, as in a library the user made.
  if (auto off = db::set_folder_watch_enabled(*opened->db, false); !off) bench::fail(kProgram, "folder watch", off.error());
  // The roots' registration runs on after the import; let it end before the copy is taken.
  std::this_thread::sleep_for(1s);
  if (auto done = opened->db->checkpoint_wal("bench"); !done) bench::fail(kProgram, "checkpoint", done.error());
  return library;
}

// Where a click on the row of the file goes: on its name in the list (drawn as the start of
// a run of text that may go on with the row's next cells).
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

// The first-audible lines of the window's streams, as they come.
class AudibleLog {
 public:
  explicit AudibleLog(fs::path path) : path_(std::move(path)) {}
  // The next line's time, waiting up to `patience`; none when no stream became audible.
  std::optional<std::int64_t> next(std::chrono::milliseconds patience) {
    const auto until = Clock::now() + patience;
    while (Clock::now() < until) {
      std::ifstream in(path_);
      std::string line;
      std::size_t index = 0;
      while (std::getline(in, line)) {
        // A line is whole once its last field is there.
        if (index++ < consumed_ || line.find(" frames=") == std::string::npos) continue;
        long long ns = 0;
        unsigned rate = 0;
        unsigned channels = 0;
        std::size_t frames = 0;
        if (std::sscanf(line.c_str(), "first_audible steady_ns=%lld rate=%u channels=%u frames=%zu", &ns, &rate,
                        &channels, &frames) != 4) {
          continue;
        }
        ++consumed_;
        block_ms_ = rate > 0 ? 1000.0 * static_cast<double>(frames) / rate : 0.0;
        return ns;
      }
      std::this_thread::sleep_for(500us);
    }
    return std::nullopt;
  }
  // The device's block, in ms of sound: the disk driver hands one over every so long.
  double block_ms() const { return block_ms_; }

 private:
  fs::path path_;
  std::size_t consumed_ = 0;
  double block_ms_ = 0;
};

struct ClickOptions {
  std::size_t clicks = 0;
  std::size_t busy = 0;
  bool timeline = false;
  bool verbose = false;
  fs::path cache;
  std::string driver;
};

ClickOptions click_options(int argc, char** argv) {
  ClickOptions o;
  o.clicks = bench::numeric_option(argc, argv, "--clicks", 100);
  o.busy = bench::numeric_option(argc, argv, "--busy", 0);
  o.timeline = has_flag(argc, argv, "--timeline");
  o.verbose = has_flag(argc, argv, "--verbose");
  o.cache = cache_folder(argc, argv);
  // --driver=pulseaudio plays into a null sink of a PulseAudio server of the bench's own, as
  // a user's desktop plays; disk (the default) writes at the device's pace with no server.
  o.driver = bench::text_option(argc, argv, "--driver").value_or("disk");
  return o;
}

std::string row_name(std::size_t format, std::size_t file) {
  return fmt::format("tone {} {}.{}", kFormats[format], file + 1, kFormats[format]);
}

// One timed click.
struct Click {
  std::size_t format = 0;
  std::int64_t pressed_ns = 0;  // the release that completes the click
  std::int64_t audible_ns = 0;
  std::vector<SeenFrame> frames;  // with --timeline
};

struct ClickResults {
  std::vector<Click> timed;
  std::array<std::vector<double>, 3> heard;
  std::vector<double> held;  // press to release
  std::size_t silent = 0;
  std::size_t busy_starts = 0;  // a press or release that met a window that never went idle
};

// The window on the click library, "autoplay" on, once its rows are drawn.
void start_click_window(Journey& window, const fs::path& library) {
  // The import bound the sounds' folder as a root; the window finds roots in its support folder.
  const fs::path roots = window.home() / ".local/share/quillmar/PortableRoots";
  fs::create_directories(roots);
  fs::copy_file(library.parent_path() / "PortableRoots" / "root-bindings.json", roots / "root-bindings.json",
                fs::copy_options::overwrite_existing);
  // A click plays the row only with the setting "autoplay" on (off in a new library).
  window.remember("app-settings", R"({"autoplay": true})");
  window.start();
  window.wait_until("the list's rows", [&](const FrameDump& f) {
    return row_point(f, row_name(0, 0)) && row_point(f, row_name(2, kFilesPerFormat - 1));
  });
  window.screenshot("bench-click-start");
}

// The clicks, the formats in turn, each once the sound before it has ended.
ClickResults run_clicks(Journey& window, FrameLog& log, AudibleLog& audible, const ClickOptions& options) {
  ClickResults r;
  for (std::size_t c = 0; c < options.clicks * kFormats.size(); ++c) {
    stop_if_asked();
    const std::size_t format = c % kFormats.size();
    const std::size_t file = (c / kFormats.size()) % kFilesPerFormat;
    const auto row = row_point(window.frame(), row_name(format, file));
    if (!row) bench::fail(kProgram, row_name(format, file), "not in the list");
    window.move(*row);
    // The button goes down on an idle window and stays down until the window is idle again,
    // as a hand holds it for longer than a frame or two: a release sent right after the
    // frame that saw the press would wait for the second frame the press asked for.
    r.busy_starts += wait_until_idle(window) ? 0 : 1;
    log.want({});
    window.press(*row);
    r.busy_starts += wait_until_idle(window) ? 0 : 1;
    window.release(*row);
    // A row takes its click when the button comes up (a press may start a drag), so the
    // wait starts at the release.
    const std::int64_t pressed = ns_of(window.release_sent_at());
    r.held.push_back(ms_between(ns_of(window.input_sent_at()), pressed));
    const auto at = audible.next(10s);
    if (!at) {
      ++r.silent;
      continue;
    }
    r.heard[format].push_back(ms_between(pressed, *at));
    r.timed.push_back({format, pressed, *at, {}});
    if (options.verbose) std::printf("  %s %.1f ms\n", row_name(format, file).c_str(), r.heard[format].back());
    if (options.timeline) {
      (void)window.try_wait_until([](const FrameDump&) { return false; }, 40ms);
      r.timed.back().frames = log.frames();
    }
    // The next click once this sound has ended.
    std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(*at)) +
                                  std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(kSoundSeconds)) +
                                  150ms);
  }
  return r;
}

// The run's first lines: the clicks heard, the device's block and what it was handed, and
// each format's figures.
void report_clicks(const ClickOptions& options, const ClickResults& r, const journey::Exit& exit,
                   const std::string& load_before, const AudibleLog& audible, const fs::path& disk_path) {
  // What the device was handed holds sound at all (the times above are the callback's).
  std::uintmax_t audible_bytes = 0;
  {
    std::ifstream raw(disk_path, std::ios::binary);
    std::vector<char> buffer(1 << 16);
    while (raw.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || raw.gcount() > 0) {
      audible_bytes += static_cast<std::uintmax_t>(
          std::count_if(buffer.begin(), buffer.begin() + raw.gcount(), [](char b) { return b != 0; }));
    }
  }
  std::error_code ec;
  const auto disk_bytes = fs::file_size(disk_path, ec);
  std::printf("%s click: %zu clicks per format, %zu busy threads; %zu clicks never heard; %zu presses or releases met "
              "a window that never went idle; window exit %d; machine load %s at the start, %s at the end\n",
              kProgram.data(), options.clicks, options.busy, r.silent, r.busy_starts, exit.exit_code,
              load_before.c_str(), machine_load().c_str());
  if (options.driver == "disk") {
    std::printf("the disk driver's block (one pull of the device) %.1f ms of sound; its file %.1f MiB with %ju "
                "non-zero bytes\n",
                audible.block_ms(), ec ? 0.0 : static_cast<double>(disk_bytes) / 1048576.0, audible_bytes);
  } else {
    std::printf("the device's block (one pull) %.1f ms of sound\n", audible.block_ms());
  }
  std::printf("click (its release) to the first non-silent block, ms: the first click of each format, then the warm "
              "ones p50 / p95 (min\u2013max)\n");
  for (std::size_t f = 0; f < kFormats.size(); ++f) {
    if (r.heard[f].empty()) continue;
    const std::vector<double> warm(r.heard[f].begin() + 1, r.heard[f].end());
    const double goal = kClickGoalP95Ms[f];
    std::printf("  %-4s first %.1f   warm %s (of %zu); p95 at most %.0f ms: %s\n", kFormats[f].data(),
                r.heard[f].front(), figures_text(warm).c_str(), warm.size(), goal,
                !warm.empty() && bench::percentiles(warm).p95 <= goal ? "met" : "not met");
  }
  std::printf("the button held, press to release: %s ms\n", figures_text(r.held).c_str());
}

// Where the time went, by the playback trace: the release to the play request reaching the
// engine (the click's frame, the load queued, the backend's worker); the request to the
// new stream's activation (the file opened paused, then the device's next pull takes the
// stream in); the activation to the start (none when it plays on its activation, else the
// load's answer and the window's frame that resumes it); the start to the first audible
// block (the device's next pull).
void print_click_stages(const std::vector<Click>& timed, const std::vector<LoggedEvent>& trace) {
  std::printf("where the time went (the window's playback trace), p50 / p95 (min\u2013max) ms:\n");
  for (std::size_t f = 0; f < kFormats.size(); ++f) {
    std::vector<double> to_request, to_active, to_resume, to_sound;
    for (const Click& click : timed) {
      if (click.format != f) continue;
      const LoggedEvent* entry = first_event(trace, "play.entry", click.pressed_ns);
      const LoggedEvent* active = entry ? first_event(trace, "candidate.activated", entry->steady_ns, entry->id) : nullptr;
      // The play starts at its activation when the window still wants it played (the road's
      // usual case), else at the resume a later frame of the window makes.
      const LoggedEvent* resume =
          entry ? first_event(trace, "candidate.plays_on_activation", entry->steady_ns, entry->id) : nullptr;
      if (entry && !resume) resume = first_event(trace, "command.resume", entry->steady_ns, entry->id);
      if (!active || !resume || resume->steady_ns > click.audible_ns) continue;
      to_request.push_back(ms_between(click.pressed_ns, entry->steady_ns));
      to_active.push_back(ms_between(entry->steady_ns, active->steady_ns));
      to_resume.push_back(ms_between(active->steady_ns, resume->steady_ns));
      to_sound.push_back(ms_between(resume->steady_ns, click.audible_ns));
    }
    std::printf("  %-4s release to play request %s; to the stream taken in by a device pull %s; to its start "
                "(on activation or the window's resume) %s; to the first audible block %s (of %zu)\n",
                kFormats[f].data(), figures_text(to_request).c_str(), figures_text(to_active).c_str(),
                figures_text(to_resume).c_str(), figures_text(to_sound).c_str(), to_request.size());
  }
}

// Each click's frames, trace and app events, in ms from its release.
void print_click_timelines(const std::vector<Click>& timed, const std::vector<LoggedEvent>& trace,
                           const std::vector<LoggedEvent>& events) {
  for (const Click& click : timed) {
    std::printf("  click on %s: %.1f ms\n", kFormats[click.format].data(), ms_between(click.pressed_ns, click.audible_ns));
    std::vector<TimelineLine> lines{{click.audible_ns, "first audible block"}};
    auto near = [&](std::int64_t ns) { return ns >= click.pressed_ns - 30'000'000 && ns <= click.audible_ns + 1'000'000; };
    for (const SeenFrame& f : click.frames) {
      if (near(f.shown_ns)) lines.push_back({f.shown_ns, fmt::format("frame {} shown", f.frame)});
    }
    for (const LoggedEvent& e : trace) {
      if (near(e.steady_ns) && !e.event.starts_with("callback.snapshot")) {
        lines.push_back({e.steady_ns, fmt::format("trace {} stream {}", e.event, e.id)});
      }
    }
    for (const LoggedEvent& e : events) {
      if (near(e.steady_ns)) lines.push_back({e.steady_ns, "event " + e.event});
    }
    print_timeline(std::move(lines), click.pressed_ns);
  }
}

int run_click(int argc, char** argv) {
  const ClickOptions options = click_options(argc, argv);
  fs::create_directories(options.cache);
  bench::ScratchDir scratch("window-road-bench");
  bench::point_home_into(scratch.path());
  const fs::path library = click_library(options.cache);

  const std::string load_before = machine_load();
  const bench::BusyThreads spinning(options.busy);
  const fs::path work = scratch.path() / "window";
  fs::create_directories(work);
  auto log = std::make_shared<FrameLog>();
  // The device's output and the first-audible log are written from the audio thread: in
  // memory, so that a busy disk never holds a pull up.
  const MemoryFolder dumps;
  const fs::path audible_path = dumps.file("audible.log").value_or(work / "audible.log");
  const fs::path disk_path = dumps.file("disk-audio.raw").value_or(work / "disk-audio.raw");
  if (options.driver != "disk" && options.driver != "pulseaudio") {
    std::fprintf(stderr, "window_road_bench click: --driver is disk or pulseaudio\n");
    return 2;
  }
  std::optional<journey::PulseAudioServer> pulse;
  std::vector<std::pair<std::string, std::string>> env{{"QUILLMAR_TEST_AUDIO_LOG", audible_path.string()}};
  if (options.driver == "pulseaudio") {
    if (!journey::PulseAudioServer::available()) {
      std::fprintf(stderr, "window_road_bench click: no pulseaudio program (scripts/setup.sh installs it)\n");
      return 1;
    }
    pulse.emplace("window-road-pulse", 48000, 60s);
    for (auto& variable : pulse->client_env()) env.push_back(std::move(variable));
  }
  Journey window({.name = "window-road-click",
                  .library_file = library,
                  .audio_driver = options.driver,
                  .disk_audio_file = disk_path,
                  .env = env,
                  .lifetime = 4h,
                  .poll = 1ms,
                  .on_frame = [log](const FrameDump& f) { log->see(f); },
                  .frame_dump_file = dumps.file("frame.json")});
  start_click_window(window, library);

  AudibleLog audible(audible_path);
  const std::int64_t clock_offset = system_minus_steady_ns();
  const ClickResults results = run_clicks(window, *log, audible, options);
  window.screenshot("bench-click-end");
  const journey::Exit exit = window.quit();
  if (results.silent > 0) {
    const std::string out = exit.output.size() > 4000 ? exit.output.substr(exit.output.size() - 4000) : exit.output;
    std::fprintf(stderr, "the window's output (end):\n%s\n", out.c_str());
  }
  report_clicks(options, results, exit, load_before, audible, disk_path);
  if (pulse) std::printf("PulseAudio logged %zu underruns\n", pulse->underruns());
  const auto trace = read_events(diagnostic_log(window, "audio-playback-trace.log"), "stream_id", clock_offset);
  print_click_stages(results.timed, trace);
  if (options.timeline) {
    print_click_timelines(results.timed, trace,
                          read_events(diagnostic_log(window, "app-events.log"), "request_id", clock_offset));
  }
  report_slow_saves(exit.output);
  keep_output(argc, argv, exit.output);
  std::error_code ec;
  fs::remove(disk_path, ec);
  return exit.exit_code == 0 && results.silent == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::has_test_hooks(kProgram)) return 2;
  const std::string_view mode = argc > 1 ? std::string_view(argv[1]) : std::string_view();
  bench::stop_on_signals(g_stop);
  try {
    if (mode == "search") return run_search(argc, argv);
    if (mode == "click") return run_click(argc, argv);
  } catch (const journey::JourneyError& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram.data(), e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: %s search|click [--searches=N|--clicks=N] [--busy=N] [--cache=DIR] [--verbose] [--timeline] "
               "[--output=FILE]\n",
               kProgram.data());
  return 2;
}
