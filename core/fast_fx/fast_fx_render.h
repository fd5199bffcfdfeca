#pragma once
// The rack rendered into a file: when a sound is dragged out or sent on while effects are
// active, the receiver gets what the user hears. The whole source is decoded, silence is
// appended for the effects' tails, the active slots run over it in 8,192-frame blocks and
// the result is published as "{stem}_fx.wav" under a name claimed atomically, so two renders
// of one source end as two files (a name too long loses stem, never its "_fx").
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "core/audio/sample_vector.h"
#include "core/base/result.h"
#include "core/fast_fx/fast_fx_state.h"
#include "core/native_fx/fx_node.h"

namespace quillmar::fast_fx_commands {

inline constexpr std::size_t kOfflineBlockFrames = 8192;
inline constexpr float kMaxTailSeconds = 20.0f;

// Seconds of decaying sound the active specs leave after the source ends, at most 20 s.
float fast_fx_tail_seconds(std::span<const native_fx::NativeFxSpec> specs);

// Appends the tail to the interleaved samples and runs the chain over them in place
// (`FxChain::process_block`: NaN or infinite samples coming in become 0 and huge ones are
// held to ±64; what a runaway node puts out becomes 0). The answer is how many samples had
// to be set to 0 or held.
Result<std::uint64_t> process_fast_fx_offline(audio_convert::SampleVector& samples, std::uint32_t sample_rate,
                                              std::uint16_t channels, std::span<const native_fx::NativeFxSpec> specs);

struct FastFxRenderResult {
  // The published file; none when the rack would change nothing (switched off or no active
  // slot), and the caller hands on the source itself.
  std::optional<std::filesystem::path> path;
  // Samples that were NaN, infinite or far beyond full scale and went out as 0 or held:
  // the file is not the source's sound exactly, and the caller can say so.
  std::uint64_t cleaned_samples = 0;
  bool operator==(const FastFxRenderResult&) const = default;
};

// The output folder defaults to "Transfer" in the documents folder.
Result<FastFxRenderResult> render_fast_fx_audio_file(const std::filesystem::path& source,
                                                     const std::optional<std::filesystem::path>& output_folder,
                                                     const FastFxStateDto& state);

}  // namespace quillmar::fast_fx_commands
