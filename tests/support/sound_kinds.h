#pragma once
// A labelled library of generated sounds for judging "Find Similar Sounds": 62 kinds of
// sound (noise colours and beds, sines 110–3520 Hz and other tones, sweeps, clicks, beeps,
// three formant vowels, impacts, machines, water, fire, applause…), each a seed of 1–4 s at
// 48 kHz, and for chosen seeds their copies as a user makes them: −1/−3/−6/−12 dB, resampled
// to 44.1 kHz (the program's own resampler), equalised, and encoded as MP3 (ffmpeg). Every
// sound is the same for the same name, on every machine.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::testing::sound_kinds {

inline constexpr std::uint32_t kSeedRate = 48000;

// A seed: its name ("door slam"), the family of sounds it belongs to ("impact", "tone"…)
// and its mono samples at kSeedRate.
struct Seed {
  std::string name;
  std::string family;
  std::vector<float> samples;
};

// Every kind's name, in library order.
const std::vector<std::string>& kind_names();
// The family of a kind ("" for an unknown name).
std::string family_of(std::string_view kind);
// One seed by its kind's name; an unknown name is an error.
Result<Seed> make_seed(std::string_view kind);

enum class Variant : std::uint8_t { Seed, Minus1dB, Minus3dB, Minus6dB, Minus12dB, Resampled44k, Eq, Mp3 };
// The copies of a seed, in this order.
inline constexpr Variant kCopies[] = {Variant::Minus1dB, Variant::Minus3dB,     Variant::Minus6dB, Variant::Minus12dB,
                                      Variant::Resampled44k, Variant::Eq, Variant::Mp3};
// "seed", "-1 dB", "-3 dB", "-6 dB", "-12 dB", "44.1 kHz", "EQ", "MP3".
std::string_view variant_name(Variant variant);

// The 13 kinds whose copies the default library holds, across the families.
const std::vector<std::string>& default_copied_kinds();

struct LibraryPlan {
  std::vector<std::string> kinds;         // the seeds written; empty: every kind
  std::vector<std::string> copied_kinds;  // the seeds whose copies are written too
  std::vector<Variant> copies = {std::begin(kCopies), std::end(kCopies)};
};

// One file of the library.
struct LabelledFile {
  std::filesystem::path path;
  std::string kind;
  std::string family;
  Variant variant = Variant::Seed;
};

// Writes the plan's files into `folder` (created): each seed as a 16-bit WAV, its level and
// EQ copies likewise, the 44.1 kHz copy as the resampler's 24-bit WAV, the MP3 copy through
// ffmpeg at 128 kbit/s. Fails with the reason when a file cannot be made.
Result<std::vector<LabelledFile>> write_library(const std::filesystem::path& folder, const LibraryPlan& plan);

}  // namespace quillmar::testing::sound_kinds
