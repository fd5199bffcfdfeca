#pragma once
// The clean-up every road applies to float samples it did not make itself (a file, a
// built-in effect, a plug-in helper): non-finite samples zeroed, the rest held or zeroed
// past a limit, each call saying how many samples it changed.
#include <cstddef>
#include <span>

namespace quillmar::sample_cleanup {

// Float sources legitimately go past full scale (a hot mix kept in float for its headroom),
// but no recorded or rendered sound sits above +36 dBFS: a sample beyond that comes from a
// broken file, encoder or plug-in, and a delay or reverb memory would carry it above full
// scale for many seconds. The samples a chain takes in are held to ±64.
inline constexpr float kChainInputLimit = 64.0f;
// From input within ±64 the gains of a rack do not come near +96 dBFS; a node that puts out
// more has a runaway filter or feedback memory, and what it puts out is noise.
inline constexpr float kNodeOutputLimit = 65536.0f;

// Sets every NaN or infinite sample to 0 and says how many there were.
std::size_t zero_non_finite(std::span<float> block);
// Sets NaN and infinite samples to 0 and holds the rest to ±kChainInputLimit; says how many
// samples changed.
std::size_t hold_input_samples(std::span<float> block);
// Sets NaN and infinite samples and those beyond ±kNodeOutputLimit to 0; says how many.
std::size_t zero_runaway_samples(std::span<float> block);

}  // namespace quillmar::sample_cleanup
