#pragma once
// The spectral-morph source of the instrument output: a phase vocoder that plays an
// analysed sound (time stretch, pitch shift, optionally morphing each bin towards a second
// analysed sound), summed with a pool of 256 decaying sine particles. The engine belongs
// to the render side and never allocates, frees or locks: a source arrives with its
// synthesis buffers and inverse-transform plan already made on the sender's thread, and
// whatever the engine lets go of (caches, buffers, plan) is handed back to be released
// off the audio thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quillmar::synth_spectral {

inline constexpr std::size_t kParticleCount = 256;

struct SpectralFrame {
  std::vector<float> magnitudes;  // linear, non-negative
  std::vector<float> phases;      // radians
};

// An analysed sound, immutable and shared: frames of N/2 + 1 bins, N a power of two of at
// least 16, frames `hop` source samples apart (1 ≤ hop ≤ N).
struct SpectralCache {
  std::vector<SpectralFrame> frames;
  std::size_t fft_size = 0;
  std::size_t hop = 0;
  std::uint32_t sample_rate = 0;
};

// N a power of two, N ≥ 16 and 1 ≤ hop ≤ N.
bool valid_geometry(std::size_t fft_size, std::size_t hop);

// The resynthesis buffers and inverse plan of one geometry, made where a source is
// prepared and never while rendering.
class SpectralSynthesis {
 public:
  // Nothing for a geometry the engine cannot play (or an N beyond 2^24, or when the
  // memory for it cannot be had).
  static std::unique_ptr<SpectralSynthesis> prepare(std::size_t fft_size, std::size_t hop);
  ~SpectralSynthesis();
  SpectralSynthesis(const SpectralSynthesis&) = delete;
  SpectralSynthesis& operator=(const SpectralSynthesis&) = delete;

  std::size_t fft_size() const { return fft_size_; }
  std::size_t hop() const { return hop_; }
  std::size_t ring_length() const { return accumulator_.size(); }
  void zero();

 private:
  friend class SpectralMorphEngine;
  SpectralSynthesis() = default;
  std::size_t fft_size_ = 0;
  std::size_t hop_ = 0;
  float* spectrum_ = nullptr;  // N/2 + 1 complex values, the half the real inverse reads
  float* output_ = nullptr;    // N real values
  void* plan_ = nullptr;
  std::vector<float> accumulator_, window_;
  std::vector<float> last_source_phase_, last_output_phase_;
  std::vector<float> hann_;  // the synthesis window, 0.5 − 0.5 cos(2πr/N)
  // Each source bin's phase between the two frames around the play position, of the
  // source and of the target: filled once per hop, read by the output bins around them.
  std::vector<double> source_advance_, target_advance_;
};

// A source on its way to the engine: the cache and, for a playable geometry, its synthesis.
struct PreparedSource {
  std::shared_ptr<const SpectralCache> cache;
  std::unique_ptr<SpectralSynthesis> synthesis;
};
// Made on the sender's thread.
PreparedSource prepare_source(std::shared_ptr<const SpectralCache> cache);

// What the engine let go of; the caller releases it off the audio thread.
struct SpectralHandBack {
  std::shared_ptr<const SpectralCache> source;
  std::shared_ptr<const SpectralCache> target;
  std::unique_ptr<SpectralSynthesis> synthesis;
};

struct ParticleSlot {
  float phase = 0.0f;
  float frequency = 0.0f;
  float amplitude = 0.0f;
  float pan = 0.0f;
  float age = 0.0f;
  float lifetime = 0.0f;
  bool active = false;
};

// The magnitude at fractional bin `q` between frames a and b (fraction t); negative and
// non-finite values count as 0.
float interpolate_frame_magnitude(const SpectralFrame& a, std::span<const float> b_magnitudes, double q, float t);
// The phase at fractional bin `q` between frames a and b, each bin advanced by its
// expected hop phase.
float interpolate_frame_phase(const SpectralFrame& a, std::span<const float> b_phases, std::size_t fft_size,
                              std::size_t hop, double q, float t);

class SpectralMorphEngine {
 public:
  explicit SpectralMorphEngine(std::uint32_t output_rate);

  // Installs a source. A synthesis of the engine's own geometry is kept (the incoming one
  // comes back); a source of another geometry brings its own (none for an unplayable one,
  // which turns resynthesis off). A target of another rate or geometry is dropped.
  SpectralHandBack set_source_arc(PreparedSource&& source);
  SpectralHandBack set_target(std::shared_ptr<const SpectralCache> target);
  // Source and target dropped, buffers zeroed, particles cleared; the synthesis stays.
  SpectralHandBack clear();
  void set_morph(float value);
  void set_stretch(double value);
  void set_pitch(float semitones);
  void add_particle(float frequency, float amplitude, float pan, float lifetime);

  // Whole frames of interleaved output: left on even channels, right on odd ones.
  void render_interleaved_channels(float* out, std::size_t samples, std::size_t channels);
  void render_interleaved_channels(std::span<float> out, std::size_t channels) {
    render_interleaved_channels(out.data(), out.size(), channels);
  }

  const std::array<ParticleSlot, kParticleCount>& particles() const { return particles_; }
  std::size_t active_particle_count() const;
  std::size_t source_frame_count() const { return source_ ? source_->frames.size() : 0; }
  std::size_t target_frame_count() const { return target_ ? target_->frames.size() : 0; }
  double frame_position() const { return frame_position_; }
  std::size_t fft_size() const { return fft_size_; }
  std::size_t hop() const { return hop_; }
  float morph() const { return morph_; }
  double stretch() const { return stretch_; }
  float pitch_semitones() const { return pitch_semitones_; }
  bool phase_locked() const { return phase_locked_; }
  bool resynthesizing() const;

 private:
  void restart();
  void synthesize_frame();

  std::unique_ptr<SpectralSynthesis> synthesis_;
  static constexpr std::size_t kParticleChunk = 256;
  std::array<ParticleSlot, kParticleCount> particles_{};
  // The particles' sums of one chunk of frames, before the resynthesis joins them.
  std::vector<float> particle_left_, particle_right_;
  std::shared_ptr<const SpectralCache> source_;
  std::shared_ptr<const SpectralCache> target_;
  double frame_position_ = 0.0;
  double stretch_ = 1.0;
  std::size_t fft_size_ = 1024;
  std::size_t hop_ = 256;
  std::size_t write_index_ = 0;
  std::size_t hop_countdown_ = 0;
  std::uint32_t output_rate_ = 0;
  float morph_ = 0.0f;
  float pitch_semitones_ = 0.0f;
  bool phase_locked_ = false;
};

}  // namespace quillmar::synth_spectral
