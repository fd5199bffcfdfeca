/*
 * Builds a plug-in catalogue and a rack preset in a home folder, loads the preset through the
 * running window's panel, and measures what each play puts into a recording. store_rack_preset
 * fills the catalogue database and library.db, and load_rack_preset later picks the preset by its
 * name, so the storing comes first. play_through_the_rack drives the window while it rereads one
 * GrowingRecording that may span many plays; `from` marks the frame where the current one is
 * looked for. Scan and database errors surface as JourneyError.
 */
#include "tests/journey/support/rack_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "core/annotations/dsp_rack_presets.h"
#include "core/db/app_db.h"
#include "core/dsp_rack/rack_state.h"
#include "core/dsp_rack_library/plugin_scan.h"
#include "core/dsp_rack_library/rack_library_commands.h"
#include "tests/journey/support/frames.h"

namespace quillmar::testing::journey {

std::optional<fs::path> built_plugin_host() {
  return fs::path(QUILLMAR_JOURNEY_BUILD_DIR) / "gui" / "quillmar-plugin-host";
}

std::vector<VstPluginDto> catalogue_bundle(GlobalDb& db, const fs::path& bundle, bool probe) {
  auto rows = dsp_rack_commands::scan_single_plugin_path_with_probe(bundle, probe, built_plugin_host);
  if (!rows) throw JourneyError("scanning " + bundle.string() + ": " + rows.error());
  std::vector<VstPluginDto> out;
  for (const auto& row : *rows) {
    // The row kept is the one the database hands back, not the scanned one, so a slot is built
    // from the catalogue's own entry.
    auto stored = db.upsert_vst_plugin(row);
    if (!stored) throw JourneyError(stored.error());
    out.push_back(*stored);
  }
  return out;
}

void store_rack_preset(const fs::path& home, const char* name, const std::vector<PresetSlot>& slots, bool probe) {
  const fs::path cache = home / ".local/share/quillmar/VstCache";
  fs::create_directories(cache);
  auto db = GlobalDb::open_at(cache / "vst_plugins.db");
  if (!db) throw JourneyError(db.error());
  dsp_rack_commands::DspRackStateDto state;
  state.enabled = true;
  const fs::path bundles = fs::path(QUILLMAR_JOURNEY_BUILD_DIR) / "test-plugins";
  std::map<std::string, VstPluginDto> scanned;  // a bundle given twice is scanned once
  for (const PresetSlot& slot : slots) {
    auto found = scanned.find(slot.bundle);
    // Only the first row of a bundle's scan makes its slot, though all of its rows go into the
    // catalogue. For the bundles A, B, A there are two scans, and the third slot reuses A's row.
    if (found == scanned.end()) found = scanned.emplace(slot.bundle, catalogue_bundle(**db, bundles / slot.bundle, probe).front()).first;
    state.slots.push_back(dsp_rack_commands::slot_from_catalogue(found->second));
    if (!slot.state_base64.empty()) state.slots.back().state_base64 = slot.state_base64;
  }
  auto library = db::AppDb::open_at(home / "library.db");
  if (!library) throw JourneyError(library.error());
  auto saved = db::save_dsp_rack_preset(**library, name, dsp_rack_commands::write_rack_state_json(state));
  if (!saved) throw JourneyError(saved.error());
}

// Each click waits for text that shows the step before it has taken effect; the final wait, on the
// count, keeps the caller from playing before the preset is in the rack.
void load_rack_preset(Journey& journey, std::string_view name, std::string_view slots, std::string_view language) {
  journey.wait_for_text(in_language(language, "效果器机架"));
  journey.click(Target(in_language(language, "机架预设")).in_window("details"));
  journey.wait_for_text(name);
  journey.click(Target(in_language(language, "载入")));
  journey.wait_for_text(slots);
}

const ToneFile kQuietTone{.path = "Tones/Quiet A 441.wav", .sample_rate = 48000, .channels = 2, .seconds = 1,
                          .frequency = 441, .amplitude = 0.25};

void prepare_doubling_rack(const fs::path& home) {
  store_rack_preset(home, "Doubled", {{"qm_gain.vst3", "AAAAAAAA8D8="}});  // the gain parameter at 1.0
}

std::vector<float> recorded(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The division drops a sample cut short at the end of the file: 4098 bytes give 1024 samples.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

const std::vector<float>& GrowingRecording::read() {
  std::ifstream in(file_, std::ios::binary);
  // While the file cannot be opened the samples read so far, at first none, are returned, so a
  // caller may poll before the recording exists.
  if (!in) return samples_;
  in.seekg(static_cast<std::streamoff>(offset_));
  std::string bytes = partial_ + std::string((std::istreambuf_iterator<char>(in)), {});
  // The bytes of partial_ were counted when first read, so only new ones move the offset. A first
  // read of 23 bytes stores 16, keeps 7 and sets the offset to 23; 9 more make 16 to store, and
  // the offset becomes 32.
  offset_ += bytes.size() - partial_.size();
  // Whole frames only: a frame's second channel may not be written yet.
  const std::size_t whole = bytes.size() / (2 * sizeof(float)) * (2 * sizeof(float));
  const std::size_t at = samples_.size();
  samples_.resize(at + whole / sizeof(float));
  std::memcpy(samples_.data() + at, bytes.data(), whole);
  partial_ = bytes.substr(whole);
  return samples_;
}

Audible audible_from(const std::vector<float>& samples, std::size_t from) {
  std::optional<std::size_t> first, last;
  Audible out;
  // Channels are interleaved: samples 2000 and 2001 both belong to frame 1000, and either one
  // being loud makes the frame audible.
  for (std::size_t i = from * 2; i < samples.size(); ++i) {
    out.peak = std::max(out.peak, std::fabs(samples[i]));
    if (std::fabs(samples[i]) < 1e-3f) continue;
    if (!first) first = i / 2;
    last = i / 2;
  }
  // Both ends count, so first 100 and last 149 give a span of 50. With nothing audible the span
  // stays 0, which the callers test for, while the peak still holds the loudest quiet sample.
  if (first) out = {*first, *last - *first + 1, out.peak};
  return out;
}

std::vector<Audible> audible_runs(const std::vector<float>& samples, std::size_t from) {
  std::vector<Audible> runs;
  std::optional<std::size_t> first, last;
  float peak = 0.0f;
  for (std::size_t f = from; f < samples.size() / 2; ++f) {
    const float x = std::max(std::fabs(samples[2 * f]), std::fabs(samples[2 * f + 1]));
    if (x < 1e-3f) {
      // With the last audible frame at 1000, the run closes at frame 1481 if that is quiet too;
      // sound back at 1481 still extends it.
      if (first && f - *last > 480) {
        runs.push_back({*first, *last - *first + 1, peak});
        first.reset();
        peak = 0.0f;
      }
      continue;
    }
    if (!first) first = f;
    last = f;
    peak = std::max(peak, x);
  }
  // The recording may end before enough quiet has closed the last run.
  if (first) runs.push_back({*first, *last - *first + 1, peak});
  return runs;
}

std::string trace_of_gaps(const fs::path& home) {
  std::ifstream in(home / ".local/share/quillmar/DiagnosticLogs/audio-playback-trace.log");
  std::string last;
  for (std::string line; std::getline(in, line);) {
    if (line.find("event=callback.snapshot") != std::string::npos || line.find("event=monitor.stop") != std::string::npos) {
      last = line;
    }
  }
  const auto from = last.find("late_callbacks=");
  // A log that cannot be opened or holds no matching line leaves `last` empty, which ends here as
  // well.
  return from == std::string::npos ? std::string("no playback trace") : "the trace: " + last.substr(from);
}

void play_through_the_rack(Journey& journey, std::size_t play, GrowingRecording& recording, std::size_t from,
                           std::chrono::milliseconds patience, std::size_t settle,
                           const std::function<bool()>& answer) {
  // What the window asks between the check and the input takes the input: until the input
  // shows its effect (within the patience), each two seconds without it the question is
  // answered, and where there was one the input goes again.
  const auto until_taken = [&](const std::function<bool(const FrameDump&)>& took, const std::function<void()>& input) {
    if (!answer) return;
    const auto given_up = std::chrono::steady_clock::now() + patience;
    // Running out of patience raises nothing here; the wait after each call decides whether the
    // step succeeded.
    while (journey.try_wait_until(took, std::chrono::seconds(2)) == nullptr && std::chrono::steady_clock::now() < given_up) {
      if (answer()) input();
    }
  };
  if (answer) answer();
  if (play > 0) {
    const bool bypassing = bypassed_play(play);
    const Target button = Target(bypassing ? "Bypass All" : "Restore").in_window("details");
    const Target changed = Target(bypassing ? "Restore" : "Bypass All").in_window("details");
    // The click relabels the button, so the other label appearing is the proof that it was taken.
    const auto shows_change = [&](const FrameDump& f) { return changed.point_on(f).has_value(); };
    journey.click(button);
    until_taken(shows_change, [&] { journey.click(button); });
    journey.wait_for(changed, patience);
    if (answer) answer();
  }
  journey.key("space");
  // The frame is ignored: sound in the recording, not anything drawn, shows that Space was taken.
  const auto sounding = [&](const FrameDump&) { return audible_from(recording.read(), from).span > 0; };
  until_taken(sounding, [&] { journey.key("space"); });
  const std::string what = "play " + std::to_string(play + 1);
  // Sound after `from`, then 100 ms of quiet after its last audible frame.
  const auto heard_then_quiet = [&] {
    const std::vector<float>& samples = recording.read();
    const Audible a = audible_from(samples, from);
    // first + span is the frame just past the last audible one: 1000 and 48000 ask for more than
    // 53800 frames. Later sound moves that end and the quiet is counted anew.
    return a.span > 0 && recording.frames() > a.first + a.span + 4800;
  };
  journey.poll_until(what + " heard", heard_then_quiet, patience);
  // A gap longer than that quiet is no end: the player says when the sound has ended, and
  // what is still on its way to the recording comes within the settling frames.
  journey.wait_until("the player stopped", [](const FrameDump& f) { return !playing(f); }, patience);
  const std::size_t stopped_at = recording.frames();
  // heard_then_quiet also rereads the file; without it frames() would stand still and the settling
  // would never be reached.
  journey.poll_until(
      what + " heard to its end", [&] { return heard_then_quiet() && recording.frames() >= stopped_at + settle; },
      patience);
}

}  // namespace quillmar::testing::journey
