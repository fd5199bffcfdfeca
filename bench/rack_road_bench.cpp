// The live rack's road as the window plays it: the real `Quillmar` on an X server of its
// own, driven through XTest by the journey harness (tests/journey/support/journey.h), plays
// a one-second 441 Hz tone at a quarter of full scale --plays times from its start through
// the tests' gain at twice unity (the rack preset "Doubled"), "Bypass All" and "Restore"
// clicked between plays, and each play's stretch of the recorded output is checked. The
// scene and its plays are the rack journey's (tests/journey/support/rack_scene.h).
//
// The output road (--driver):
//   pulseaudio  SDL's pulseaudio driver into the null sink of a PulseAudio server of the
//               bench's own (stereo float at 48 kHz), recorded from the sink's monitor by
//               parec. Where the sink found the window's stream empty the monitor carries
//               silence, as a speaker would: a gap heard. Frames parec never wrote are the
//               recorder's own stall: the recording is held against the clock (48,000
//               frames a second since parec started) and what it lacks is told apart;
//   disk        SDL's disk driver into a file at the device's pace (it loses nothing it is
//               given; its own stalls show as late device callbacks).
// Rows (--rows), each a fresh window (and server):
//   quiet       nothing beside it;
//   busy        beside --busy spinning processes (`sh -c 'while :; do :; done'`, default
//               twice the processors this process may use);
//   import      beside the window's own import: after the first play a folder of 20,000
//               sound files (bench/make_audio_library.py, WAV and MP3, made once into
//               --cache) is moved (renamed, at once) into the library's watched folder, the
//               window's question answered "Sync Now", and each time the library holds half
//               of it another such folder (links to the same files), until the plays end.
//
// A play is heard whole when its audible span is the tone's 48,000 frames (± 4) in one run
// with no two quiet frames in a row (the tone never has two samples under 1e-3 in a row); it
// has a gap when a run splits, its span is short or two quiet frames come inside it; a
// repeat when more of the tone is heard than it holds. Per row: those counts, the window's
// playback trace (silent callbacks, device callbacks that came late, the frames of silence
// played for helpers' late answers, the longest wait between two callbacks), PulseAudio's
// underruns, the recorder's missing frames, and for each play that was not whole the same
// counters over that play alone, so each gap is told: the device's thread late, a helper
// late, the server finding the stream empty, the program silent on time, or the recorder.
// Which threads of the window and of its helpers run real-time is read from /proc.
//
// Needs the test hooks (-DQUILLMAR_TEST_HOOKS=ON), the tests (the journey support and the
// test plug-ins) and, for the pulseaudio road, pulseaudio and parec.
//
//   build-bench/bench/rack_road_bench [--driver=pulseaudio|disk] [--rows=quiet,busy,import]
//                                     [--plays=50] [--busy=N] [--cache=DIR] [--latency-msec=20]
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/query_library.h"
#include "bench/window_bench_support.h"
#include "core/runtime/process_utils.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/journey/support/rack_scene.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace journey = quillmar::testing::journey;
namespace bench = quillmar::bench;
namespace process_utils = quillmar::process_utils;
using Clock = std::chrono::steady_clock;
using journey::Journey;
using quillmar::testing::FrameDump;

constexpr std::string_view kProgram = "rack_road_bench";
constexpr int kRate = 48000;
constexpr std::size_t kTolerance = 4;  // frames: the tone's first and last are quiet
constexpr float kQuiet = 1e-3f;
constexpr std::size_t kImportFiles = 20000;
// Frames the recording may lag the clock by without a loss (parec's fragments, the sink's
// latency): more than this lost over one play is the recorder's own stall.
constexpr std::int64_t kRecorderSlack = kRate / 10;

std::atomic<bool> g_stop{false};

// ---- the trace's counters ------------------------------------------------------------------

struct Counters {
  std::int64_t silent = 0, late_callbacks = 0, late_answer_frames = 0, max_gap_us = 0;
  Counters operator-(const Counters& o) const {
    return {silent - o.silent, late_callbacks - o.late_callbacks, late_answer_frames - o.late_answer_frames,
            max_gap_us > o.max_gap_us ? max_gap_us : 0};
  }
};

std::int64_t field(std::string_view line, std::string_view name) {
  const std::string needle = " " + std::string(name) + "=";
  const std::size_t at = line.find(needle);
  return at == std::string_view::npos ? 0 : std::atoll(std::string(line.substr(at + needle.size())).c_str());
}

// The window's streams as the trace last counted them, summed (the longest gap: the largest).
Counters trace_counters(const fs::path& home) {
  std::ifstream in(home / ".local/share/quillmar/DiagnosticLogs/audio-playback-trace.log");
  std::map<std::int64_t, Counters> streams;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" event=callback.snapshot ") == std::string::npos && line.find(" event=monitor.stop ") == std::string::npos) {
      continue;
    }
    streams[field(line, "stream_id")] = {field(line, "silent_callbacks"), field(line, "late_callbacks"),
                                         field(line, "late_answer_frames"), field(line, "max_callback_gap_us")};
  }
  Counters sum;
  for (const auto& [id, c] : streams) {
    sum.silent += c.silent;
    sum.late_callbacks += c.late_callbacks;
    sum.late_answer_frames += c.late_answer_frames;
    sum.max_gap_us = std::max(sum.max_gap_us, c.max_gap_us);
  }
  return sum;
}

// ---- one play's stretch of the recording ---------------------------------------------------

struct Heard {
  std::size_t runs = 0, span = 0, heard = 0, quiet_stretches = 0;
  float peak = 0.0f;
  bool whole() const {
    return runs == 1 && quiet_stretches == 0 && span + kTolerance >= kRate && span <= kRate + kTolerance;
  }
  bool gap() const { return runs > 1 || quiet_stretches > 0 || span + kTolerance < kRate; }
  bool repeat() const { return heard > kRate + kTolerance; }
};

Heard judge(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  Heard h;
  const std::vector<journey::Audible> runs = journey::audible_runs(samples, from);
  h.runs = static_cast<std::size_t>(std::ranges::count_if(runs, [&](const journey::Audible& r) { return r.first < to; }));
  if (h.runs == 0) return h;
  const std::size_t first = runs.front().first;
  const std::size_t last = runs[h.runs - 1].first + runs[h.runs - 1].span - 1;
  h.span = last - first + 1;
  std::size_t quiet_run = 0, quiet_frames = 0;
  for (std::size_t f = first; f <= last; ++f) {
    const float x = std::max(std::fabs(samples[2 * f]), std::fabs(samples[2 * f + 1]));
    h.peak = std::max(h.peak, x);
    if (x < kQuiet) {
      ++quiet_run;
      continue;
    }
    if (quiet_run >= 2) {
      ++h.quiet_stretches;
      quiet_frames += quiet_run;
    }
    quiet_run = 0;
  }
  h.heard = h.span - quiet_frames;
  return h;
}

// ---- the load beside a row -----------------------------------------------------------------

// Spinning shells, each in a process group of its own, killed with the row.
class BusyProcesses {
 public:
  explicit BusyProcesses(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      process_utils::Command command("sh");
      command.args({"-c", "while :; do :; done"});
      auto started = process_utils::spawn(command);
      if (!started) bench::fail(kProgram, "a busy loop", started.error());
      children_.push_back(std::move(*started));
    }
  }
  ~BusyProcesses() {
    for (auto& child : children_) {
      (void)child.kill();
      (void)child.wait();
    }
  }

 private:
  std::vector<process_utils::ChildProcess> children_;
};

// The 20,000 files, made once into the cache.
fs::path import_files(const fs::path& cache) {
  const fs::path files = cache / "files";
  const fs::path done = cache / "complete";
  if (fs::exists(done)) return files;
  std::printf("making %zu sound files once into %s (about a minute)\n", kImportFiles, files.c_str());
  std::fflush(stdout);
  fs::remove_all(files);
  const fs::path script = fs::path(QUILLMAR_JOURNEY_SOURCE_DIR) / "bench/make_audio_library.py";
  process_utils::Command command("/usr/bin/python3");
  command.args({script.string(), files.string(), "--layout", "nested", "--wav", "14000", "--mp3", "6000", "--flac",
                "0"});
  auto made = process_utils::run_command(command);
  if (!made || made->exit_code != 0) {
    bench::fail(kProgram, files.native(), made ? made->stderr_text : made.error());
  }
  std::ofstream(done) << kImportFiles << "\n";
  return files;
}

// A copy of the files as links (a folder of its own, in an instant and no room on the disk),
// else as copies where the cache is on another file system or another user's.
void link_tree(const fs::path& from, const fs::path& to) {
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      fs::create_directories(target);
      continue;
    }
    std::error_code refused;
    fs::create_hard_link(entry.path(), target, refused);
    if (refused) fs::copy_file(entry.path(), target);
  }
}

// The window's own import beside the plays: folders of the 20,000 files moved (renamed, at
// once) into the library's watched folder one after another, each once the library holds
// half of the one before (the watcher walks and confirms a new folder for seconds before
// its sync: so the next is on its way while the last is synced), or once its count has
// stood still for 20 s (files the import left out). The
// window asks before it syncs changes this many ("Folder Changes Detected"): the bench
// answers "Sync Now" before each click and key of a play, as a user would, and again where
// the question came just before an input and took it.
class ImportWaves {
 public:
  ImportWaves(const fs::path& files, Journey& window) : files_(files), window_(window) { prepare(); }
  ~ImportWaves() {
    std::error_code ignored;
    fs::remove_all(staged_, ignored);
  }
  // Called after each play: whether the library's count grew over it; the next folder is
  // moved in once the library holds half of the last.
  bool step() {
    const long long held = journey::library_sound_count(window_.library());
    const bool grew = moved_ > 0 && held > last_count_;
    const auto now = Clock::now();
    if (grew) last_grew_ = now;
    last_count_ = held;
    if (moved_ == 0 || held >= expected() - static_cast<long long>(kImportFiles / 2) || now - last_grew_ > 20s) {
      if (moved_ > 0) halfway_.push_back(now - moved_at_);
      fs::rename(staged_, window_.sounds_folder() / fmt::format("Import {}", moved_ + 1));
      moved_at_ = last_grew_ = Clock::now();
      if (moved_ == 0) first_moved_at_ = moved_at_;
      ++moved_;
      prepare();
    }
    return grew;
  }
  // "Sync Now" to the window's question, when it asks: whether it asked.
  bool answer() {
    const journey::Target sync("Sync Now");
    const auto asks = [&](const FrameDump& f) { return sync.point_on(f).has_value(); };
    // The last frame read, else a newer one (the window draws four times a second).
    if (!asks(window_.frame()) && window_.try_wait_until(asks, 300ms) == nullptr) return false;
    window_.click(sync);
    window_.wait_for_text_gone("Folder Changes Detected");
    ++answered_;
    return true;
  }
  std::string summary() const {
    std::string waves;
    for (const auto& took : halfway_) waves += fmt::format(" {:.1f}", std::chrono::duration<double>(took).count());
    return fmt::format("{} folders of {} files moved into the watched folder, {} questions answered \"Sync Now\", the "
                       "library holding {} sounds at the end (1 + {} moved in); each folder half held after (s):{}; "
                       "the count last grew {:.1f} s after the first folder came",
                       moved_, kImportFiles, answered_, last_count_, moved_ * kImportFiles,
                       waves.empty() ? " -" : waves, std::chrono::duration<double>(last_grew_ - first_moved_at_).count());
  }

 private:
  long long expected() const { return 1 + static_cast<long long>(moved_ * kImportFiles); }
  // The next folder, linked beside the home (the same file system, so the move is a rename).
  void prepare() {
    staged_ = Journey::beside_home(window_.home().filename().string(), fmt::format("import-{}", moved_ + 1));
    fs::remove_all(staged_);
    link_tree(files_, staged_);
  }
  fs::path files_;
  Journey& window_;
  fs::path staged_;
  std::size_t moved_ = 0, answered_ = 0;
  long long last_count_ = 0;
  Clock::time_point moved_at_{}, first_moved_at_{}, last_grew_{};
  std::vector<Clock::duration> halfway_;  // from a folder's move to the library holding half of it
};

// ---- the recorder --------------------------------------------------------------------------

// parec on the null sink's monitor into a file, and its frames held against the clock.
class MonitorRecorder {
 public:
  MonitorRecorder(const journey::PulseAudioServer& server, const fs::path& file, int latency_msec)
      : file_(file), log_(file.string() + ".log") {
    process_utils::Command command("parec");
    command.args({"--raw", "--format=float32le", "--channels=2", "--rate=" + std::to_string(kRate), "-v",
                  "--latency-msec=" + std::to_string(latency_msec), "-d", sink(server) + ".monitor", file.string()});
    for (const auto& [name, value] : server.client_env()) command.env(name, value);
    const int err = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err >= 0) command.stderr_fd(err);
    auto started = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Null);
    if (err >= 0) ::close(err);
    if (!started) bench::fail(kProgram, "parec", started.error());
    child_.emplace(std::move(*started));
    started_at_ = Clock::now();
  }
  ~MonitorRecorder() {
    (void)child_->kill();
    (void)child_->wait();
  }
  // Returns once the recording comes at the clock's pace: parec's first second or so comes
  // late and is never made up, which a play then would seem to lose.
  void wait_flowing(journey::GrowingRecording& recording) const {
    const auto given_up = Clock::now() + 30s;
    std::int64_t last = behind(recording.read().size() / 2);
    for (;;) {
      std::this_thread::sleep_for(250ms);
      const std::int64_t now = behind(recording.read().size() / 2);
      if (recording.frames() >= kRate / 2 && std::abs(now - last) < kRecorderSlack / 4) return;
      if (Clock::now() > given_up) bench::fail(kProgram, "parec", "its recording did not come at 48,000 frames a second");
      last = now;
    }
  }
  // Frames the recording lacks against the clock since parec started.
  std::int64_t behind(std::size_t frames) const {
    const double seconds = std::chrono::duration<double>(Clock::now() - started_at_).count();
    return static_cast<std::int64_t>(seconds * kRate) - static_cast<std::int64_t>(frames);
  }
  // Lines where parec said its stream overflowed.
  std::size_t overruns() const {
    std::ifstream in(log_);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find("overrun") != std::string::npos ? 1 : 0;
    return n;
  }
  // The null sink's name, as the server lists it.
  static std::string sink(const journey::PulseAudioServer& server) {
    process_utils::Command command("pactl");
    command.args({"list", "short", "sinks"});
    for (const auto& [name, value] : server.client_env()) command.env(name, value);
    auto listed = process_utils::run_command(command);
    if (!listed || listed->exit_code != 0) bench::fail(kProgram, "pactl list short sinks", listed ? listed->stderr_text : listed.error());
    // "0	quillmar_null	module-null-sink.c	float32le 2ch 48000Hz	IDLE"
    const std::string& text = listed->stdout_text;
    const std::size_t tab = text.find('\t');
    if (tab == std::string::npos) bench::fail(kProgram, "pactl list short sinks", "no sink: " + text);
    return text.substr(tab + 1, text.find('\t', tab + 1) - tab - 1);
  }

 private:
  fs::path file_, log_;
  std::optional<process_utils::ChildProcess> child_;
  Clock::time_point started_at_;
};

// ---- real-time threads ---------------------------------------------------------------------

// The scheduling policies of a process's threads: "name POLICY/priority" of those real-time,
// and how many it has.
std::string realtime_threads(pid_t pid) {
  std::vector<std::string> found;
  std::size_t threads = 0;
  std::error_code gone;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), gone)) {
    std::ifstream in(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ++threads;
    // The fields after the name, from the state (the third) on: priority is the 18th of
    // the line, the policy the 41st.
    std::vector<std::string> fields;
    std::istringstream rest(stat.substr(close + 2));
    for (std::string f; rest >> f;) fields.push_back(f);
    if (fields.size() < 39) continue;
    const int policy = std::atoi(fields[38].c_str());
    const int priority = std::atoi(fields[37].c_str());
    if (policy == SCHED_FIFO || policy == SCHED_RR) {
      found.push_back(fmt::format("{} {}/{}", stat.substr(open + 1, close - open - 1),
                                  policy == SCHED_FIFO ? "FIFO" : "RR", priority));
    }
  }
  std::string text;
  for (const std::string& f : found) text += (text.empty() ? "" : ", ") + f;
  return fmt::format("{} of {} threads real-time{}{}", found.size(), threads, found.empty() ? "" : ": ", text);
}

// The window's own threads and those of its plug-in helpers (its children running the helper).
std::string realtime_report(pid_t window) {
  std::string out = "the window: " + realtime_threads(window);
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != window) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    const std::string args((std::istreambuf_iterator<char>(cmdline)), {});
    if (args.find("quillmar-plugin-host") == std::string::npos || args.find(std::string("stream\0", 7)) == std::string::npos) {
      continue;
    }
    out += fmt::format("; stream helper {}: {}", name, realtime_threads(static_cast<pid_t>(std::stol(name))));
  }
  return out;
}

// Whether this user may take SCHED_FIFO at all (asked on a thread of its own, gone after).
std::string fifo_allowed() {
  std::string answer;
  std::thread([&] {
    const sched_param param{.sched_priority = 10};
    answer = sched_setscheduler(0, SCHED_FIFO, &param) == 0 ? "granted" : fmt::format("refused ({})", std::strerror(errno));
  }).join();
  return answer;
}

// ---- one row -------------------------------------------------------------------------------

struct Options {
  std::string driver = "pulseaudio";
  std::size_t plays = 50;
  std::size_t busy = 0;
  int latency_msec = 20;
  fs::path cache;
};

// A play that was not heard whole, with what the counters did over it.
struct NotWhole {
  std::size_t play = 0;
  Heard heard;
  Counters during;
  std::size_t underruns = 0;
  std::int64_t recorder_lost = 0;  // frames the recording fell further behind the clock
  bool recorders() const { return recorder_lost > kRecorderSlack; }
};

// Where the play's gap came from, by what moved over it.
std::string causes(const NotWhole& p, std::int64_t usual_silent) {
  std::vector<std::string> found;
  if (p.recorders()) found.push_back(fmt::format("the recorder lost {} frames", p.recorder_lost));
  if (p.during.late_callbacks > 0) found.push_back("the device's thread late");
  if (p.during.late_answer_frames > 0) found.push_back("a helper late");
  if (p.underruns > 0) found.push_back("the server found the stream empty");
  if (found.empty() && p.during.silent > usual_silent) found.push_back("the program silent on time");
  if (found.empty()) found.push_back("no counter moved");
  std::string text;
  for (const std::string& f : found) text += (text.empty() ? "" : " + ") + f;
  return text;
}

void print_not_whole(const NotWhole& p, std::int64_t usual_silent) {
  const Heard& h = p.heard;
  std::printf("    play %zu (%s): %s; %zu runs, span %zu, heard %zu, quiet stretches %zu, peak %.3f; over it: silent "
              "callbacks %lld, late callbacks %lld, late answer frames %lld, underruns %zu, the recorder %lld frames "
              "further behind%s → %s\n",
              p.play + 1, journey::bypassed_play(p.play) ? "bypassed" : "live",
              h.gap() && h.repeat() ? "a gap and a repeat" : h.gap() ? "a gap" : h.repeat() ? "a repeat" : "a wrong span",
              h.runs, h.span, h.heard, h.quiet_stretches, h.peak, static_cast<long long>(p.during.silent),
              static_cast<long long>(p.during.late_callbacks), static_cast<long long>(p.during.late_answer_frames),
              p.underruns, static_cast<long long>(p.recorder_lost),
              p.during.max_gap_us > 0 ? fmt::format(", the longest callback gap now {:.1f} ms", p.during.max_gap_us / 1000.0).c_str() : "",
              causes(p, usual_silent).c_str());
}

// What a row counted, for its report.
struct RowTally {
  std::size_t played = 0, whole = 0, gaps = 0, repeats = 0, importing_plays = 0;
  std::vector<std::int64_t> silent_of_whole;
  std::vector<NotWhole> not_whole;
  std::size_t recorder_stalls = 0;
  std::int64_t recorder_lost = 0;
  std::string realtime;
  std::string load_at_start, load_at_end;
  double seconds = 0;
};

void print_row(const std::string& row, const Options& o, RowTally& t, const Counters& over_row, const Counters& all) {
  std::printf("row %s (%s, uid %d): %zu plays in %.0f s: %zu heard whole, %zu with a gap, %zu with a repeat; load %s → %s\n",
              row.c_str(), o.driver.c_str(), static_cast<int>(::getuid()), t.played, t.seconds, t.whole, t.gaps,
              t.repeats, t.load_at_start.c_str(), t.load_at_end.c_str());
  if (row == "busy") std::printf("  beside %zu spinning processes (sh -c 'while :; do :; done')\n", o.busy);
  std::printf("  the trace over the plays: silent callbacks %lld, late callbacks %lld, late answer frames %lld, "
              "longest callback gap %.1f ms\n",
              static_cast<long long>(over_row.silent), static_cast<long long>(over_row.late_callbacks),
              static_cast<long long>(over_row.late_answer_frames), all.max_gap_us / 1000.0);
}

void print_server_and_recorder(const RowTally& t, std::size_t underruns, int latency_msec, std::int64_t fell_behind,
                               std::size_t overruns) {
  std::size_t stalled_gaps = 0;
  for (const NotWhole& p : t.not_whole) stalled_gaps += p.recorders() ? 1 : 0;
  std::printf("  PulseAudio: %zu underruns; the recorder (parec --latency-msec=%d): %zu plays over which it lost more "
              "than %lld frames against the clock (%lld frames in all; %zu of those plays not heard whole, kept out "
              "of the verdict), %lld frames further behind at the end than at the first play, %zu overrun lines\n",
              underruns, latency_msec, t.recorder_stalls, static_cast<long long>(kRecorderSlack),
              static_cast<long long>(t.recorder_lost), stalled_gaps, static_cast<long long>(fell_behind), overruns);
}

void print_plays_not_whole(RowTally& t) {
  std::ranges::sort(t.silent_of_whole);
  const std::int64_t usual = t.silent_of_whole.empty() ? 0 : t.silent_of_whole[t.silent_of_whole.size() / 2];
  if (!t.not_whole.empty()) {
    std::printf("  plays not heard whole (a whole play's silent callbacks: %lld):\n", static_cast<long long>(usual));
  }
  for (const NotWhole& p : t.not_whole) print_not_whole(p, usual);
}

// One row in a fresh window (and server): the number of plays with a gap or a repeat that
// the recorder did not cause, a row that could not go on counting as one.
std::size_t run_row(const std::string& row, const Options& o) {
  const std::string name = "rack-road-" + row;
  const fs::path output = Journey::beside_home(name, "output.raw");
  fs::remove(output);
  std::optional<journey::PulseAudioServer> server;
  std::vector<std::pair<std::string, std::string>> env = {{"QUILLMAR_DEBUG_DSP_RACK", ""}};
  if (o.driver == "pulseaudio") {
    server.emplace(name + "-pulse", kRate, 60s);
    for (auto& pair : server->client_env()) env.push_back(pair);
  }
  const bool importing = row == "import";
  Journey window({.name = name, .library_assets = 0, .sounds = {journey::kQuietTone}, .import_sounds = true,
                  .watch_sounds = importing, .prepare = journey::prepare_doubling_rack, .audio_driver = o.driver,
                  .disk_audio_file = o.driver == "disk" ? std::optional<fs::path>(output) : std::nullopt, .env = env,
                  .lifetime = 2h});
  window.remember("app-settings", R"({"autoplay": false, "default_volume": 100})");
  std::optional<MonitorRecorder> recorder;
  journey::GrowingRecording recording(output);
  if (server) {
    recorder.emplace(*server, output, o.latency_msec);
    recorder->wait_flowing(recording);
  }
  std::optional<ImportWaves> waves;
  if (importing) waves.emplace(import_files(o.cache), window);
  window.start();
  journey::load_rack_preset(window, "Doubled", "1/1");
  window.click(journey::list_row_target(window.frame(), "Quiet A 441.wav"));
  window.wait_until("the sound loaded", [](const FrameDump& f) { return journey::player_time(f) == "00:00 / 00:01"; }, 10s);

  std::optional<BusyProcesses> busy;
  if (row == "busy") busy.emplace(o.busy);
  const std::string load_at_start = bench::load_average_text();
  const auto started = Clock::now();
  recording.read();
  const Counters at_start = trace_counters(window.home());
  const std::size_t underruns_at_start = server ? server->underruns() : 0;
  Counters before = at_start;
  std::size_t underruns_before = underruns_at_start;
  const std::int64_t behind_at_start = recorder ? recorder->behind(recording.frames()) : 0;
  std::int64_t behind_before = behind_at_start;
  RowTally t;
  t.load_at_start = load_at_start;
  std::size_t faults = 0;
  try {
    for (std::size_t play = 0; play < o.plays && !g_stop.load(); ++play) {
      const std::size_t from = recording.read().size() / 2;
      const std::int64_t behind_at_play = recorder ? recorder->behind(from) : 0;
      const std::function<bool()> answer = [&] { return waves && waves->answer(); };
      journey::play_through_the_rack(window, play, recording, from, 30s, 9600, answer);
      ++t.played;
      NotWhole p;
      p.play = play;
      p.heard = judge(recording.read(), from, recording.frames());
      const Counters now = trace_counters(window.home());
      p.during = now - before;
      const std::size_t underruns_now = server ? server->underruns() : 0;
      p.underruns = underruns_now - underruns_before;
      const std::int64_t behind_now = recorder ? recorder->behind(recording.frames()) : 0;
      p.recorder_lost = behind_now - behind_at_play;
      if (p.recorders()) {
        ++t.recorder_stalls;
        t.recorder_lost += p.recorder_lost;
      }
      if (play == 0) t.realtime = realtime_report(window.window_process_id());
      if (waves && waves->step()) ++t.importing_plays;
      if (p.heard.whole()) {
        ++t.whole;
        t.silent_of_whole.push_back(p.during.silent);
      } else {
        t.not_whole.push_back(p);
        if (!p.recorders()) ++faults;
      }
      t.gaps += p.heard.gap() ? 1 : 0;
      t.repeats += p.heard.repeat() ? 1 : 0;
      before = now;
      underruns_before = underruns_now;
      behind_before = behind_now;
    }
  } catch (const journey::JourneyError& e) {
    std::printf("row %s stopped after %zu plays: %s\n", row.c_str(), t.played, e.what());
    ++faults;
  }
  t.load_at_end = bench::load_average_text();
  t.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  busy.reset();
  const Counters all = trace_counters(window.home());
  print_row(row, o, t, all - at_start, all);
  if (server) {
    print_server_and_recorder(t, server->underruns() - underruns_at_start, o.latency_msec,
                              behind_before - behind_at_start, recorder->overruns());
  }
  std::printf("  real-time: %s\n", t.realtime.c_str());
  if (waves) std::printf("  the library's count grew during %zu of the %zu plays: %s\n", t.importing_plays, t.played, waves->summary().c_str());
  print_plays_not_whole(t);
  std::fflush(stdout);
  window.screenshot("played");
  const journey::Exit exit = window.quit();
  bench::print_bad_exit(exit);
  return faults;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::has_test_hooks(kProgram)) return 2;
  bench::stop_on_signals(g_stop);

  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const std::size_t cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  Options o;
  o.driver = bench::text_option(argc, argv, "--driver").value_or("pulseaudio");
  o.plays = bench::numeric_option(argc, argv, "--plays", 50);
  o.busy = bench::numeric_option(argc, argv, "--busy", 2 * cpus);
  o.latency_msec = static_cast<int>(bench::numeric_option(argc, argv, "--latency-msec", 20));
  o.cache = fs::absolute(bench::text_option(argc, argv, "--cache").value_or(Journey::beside_home("rack-road", "cache").string()));
  const auto rows = bench::list_option(argc, argv, "--rows", "quiet,busy,import");
  if (o.driver != "pulseaudio" && o.driver != "disk") bench::fail(kProgram, "--driver", "pulseaudio or disk");
  if (o.driver == "pulseaudio" && !journey::PulseAudioServer::available()) {
    bench::fail(kProgram, "--driver=pulseaudio", "no pulseaudio program (scripts/setup.sh installs it)");
  }
  fs::create_directories(o.cache);
  std::printf("%s: %zu plays a row of a one-second 441 Hz tone through the live rack and bypassed in turn, driver %s, "
              "uid %d, %zu processors; SCHED_FIFO for this user: %s\n",
              kProgram.data(), o.plays, o.driver.c_str(), static_cast<int>(::getuid()), cpus, fifo_allowed().c_str());
  std::fflush(stdout);
  std::size_t faults = 0;
  for (const std::string& row : rows) {
    if (g_stop.load()) break;
    if (row != "quiet" && row != "busy" && row != "import") bench::fail(kProgram, row, "rows are quiet, busy and import");
    try {
      faults += run_row(row, o);
    } catch (const journey::JourneyError& e) {
      std::printf("row %s: %s\n", row.c_str(), e.what());
      ++faults;
    }
  }
  return faults == 0 ? 0 : 1;
}
