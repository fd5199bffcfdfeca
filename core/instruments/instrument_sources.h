#pragma once
// Sounds made playable by the instruments: a sampler zone from an audio file, and a
// spectral source analysed from one (the mono mix through a Hann-window STFT, N = 2048,
// hop 512). Both run on the caller's thread, never the audio thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "core/base/result.h"
#include "core/instruments/synth_sampler.h"
#include "core/instruments/synth_spectral.h"

namespace quillmar::instrument_sources {

inline constexpr std::size_t kAnalysisFftSize = 2048;
inline constexpr std::size_t kAnalysisHop = 512;

// Channels 0 and 1 form the main pair (a mono file has no right channel), further channels
// the extra pairs in file order (a last odd channel plays on both sides); the whole file
// plays, loop off, no fades, keys 0…127 with root 60, named after the file. The decoder's
// error, or the zone check's refusal.
Result<synth_sampler::SampleZone> zone_from_file(const std::filesystem::path& path);

// Frames at every hop from the start, the last ones zero-padded past the end (at least one
// frame); magnitudes scaled by 2/N so that resynthesis gives back the analysed level.
std::shared_ptr<const synth_spectral::SpectralCache> analyse_spectrum(std::span<const float> mono,
                                                                      std::uint32_t sample_rate);
// The file's mono mix analysed, with its synthesis made ready for the engine.
Result<synth_spectral::PreparedSource> spectral_source_from_file(const std::filesystem::path& path);

}  // namespace quillmar::instrument_sources
