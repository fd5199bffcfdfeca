#pragma once
// The plug-in rack's scenes that several journeys (and the rack's road bench) set: the test
// bundles catalogued as the window's scan would, a rack preset of them stored in the home's
// library, and that preset loaded through the rack panel's presets popup (the panel shows
// with the window's QUILLMAR_DEBUG_DSP_RACK switch); the plays of a short tone through the
// live rack and bypassed in turn, and the readings of what a recording of the output heard.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/global_db.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {

// The helper beside the build's window.
std::optional<fs::path> built_plugin_host();

// Catalogues the bundle as the window's scan would (probing each class, with channel counts,
// as a scan with QUILLMAR_PLUGIN_SCAN_PROBE on does), into the catalogue file of the home.
std::vector<VstPluginDto> catalogue_bundle(GlobalDb& db, const fs::path& bundle, bool probe = false);

// A preset of the given test bundles (each slot's state, when given, in its place) stored
// in the home's library, the rack switched on, over a catalogue scanned from the bundles.
struct PresetSlot {
  const char* bundle;
  std::string state_base64{};
};
void store_rack_preset(const fs::path& home, const char* name, const std::vector<PresetSlot>& slots, bool probe = false);

// The stored preset `name` loaded from the rack panel's preset list, in a window of the
// interface language `language` ("English", "日本語"): `slots` is what its count then reads
// ("1/1").
void load_rack_preset(Journey& journey, std::string_view name, std::string_view slots,
                      std::string_view language = "English");

// The scene of the rack's plays: a one-second 441 Hz tone at a quarter of full scale (it
// begins and ends at a zero crossing, and never has two quiet samples in a row), and the
// gain alone in the preset "Doubled", its state at twice unity.
extern const ToneFile kQuietTone;
void prepare_doubling_rack(const fs::path& home);

// What a recording of the output holds: 32-bit float stereo frames, silence included.
std::vector<float> recorded(const fs::path& file);

// A recording read while it grows: each read appends only what was written since the last
// (a whole row of plays is minutes of frames).
class GrowingRecording {
 public:
  explicit GrowingRecording(fs::path file) : file_(std::move(file)) {}
  const std::vector<float>& read();
  std::size_t frames() const { return samples_.size() / 2; }

 private:
  fs::path file_;
  std::vector<float> samples_;
  std::string partial_;  // the bytes of a sample not yet written whole
  std::uintmax_t offset_ = 0;
};

// Of a stereo recording from its frame `from` on: the first audible frame, the frames from it
// to the last audible one, and the peak.
struct Audible {
  std::size_t first = 0, span = 0;
  float peak = 0.0f;
};
Audible audible_from(const std::vector<float>& samples, std::size_t from);
// The audible runs of a stereo recording from its frame `from` on, a run ending at 480 silent
// frames (the tone's zero crossings are single quiet samples).
std::vector<Audible> audible_runs(const std::vector<float>& samples, std::size_t from);

// Where a gap or a late stretch came from, as the window's playback trace last counted it:
// device callbacks that came late, the longest wait between two, and the frames of silence
// played for plug-in helpers' answers that came later than their lead.
std::string trace_of_gaps(const fs::path& home);

// The plays of the loaded sound through the live rack and bypassed in turn: play `play`
// (from 0) goes bypassed when it is odd. Before each play after the first the rack is changed
// ("Bypass All", which reads "Restore" while every slot is bypassed), then Space plays the
// sound from its start; returns once `recording` holds the play to its end: sound after its
// frame `from`, the player stopped, and then another `settle` of recording whose last
// 100 ms are quiet. `answer`, when given, answers what the window may ask meanwhile (true
// when it answered something): it runs before each input, and while an input shows no
// effect, every two seconds; where it answered, the input goes again.
inline bool bypassed_play(std::size_t play) { return play % 2 == 1; }
void play_through_the_rack(Journey& journey, std::size_t play, GrowingRecording& recording, std::size_t from,
                           std::chrono::milliseconds patience = std::chrono::seconds(30), std::size_t settle = 9600,
                           const std::function<bool()>& answer = {});

}  // namespace quillmar::testing::journey
