/*
 * Supplies the arithmetic and text helpers around a playback's shared state: route packing, speed
 * and renderer choice, path hashing, conversion of seconds to frames, and numbers printed without
 * an exponent. Odd input is absorbed rather than reported: absent routes become silence, a sample
 * rate of 0 counts as 1, and frame counts saturate.
 */
#include "core/playback/shared_track.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/numbers.h"

namespace quillmar::playback_engine {

PackedRoutes pack_channel_routes(const ChannelRoutes& routes) {
  PackedRoutes packed{};
  const std::size_t count = std::min(routes.size(), kMaxRoutedOutputs);
  for (std::size_t j = 0; j < count; ++j) {
    if (!routes[j] || *routes[j] > kMaxRoutedSource) continue;
    // Device channel 9 playing source 4 puts 5 into word 1, shifted by 8 bits. The limit of 254
    // keeps the stored value within 255; a larger one would spill into the next device channel's
    // byte.
    packed[j / 8] |= std::uint64_t{*routes[j] + 1u} << (8 * (j % 8));
  }
  return packed;
}

double playback_speed(const SharedTrack& track) {
  // The clamp keeps the result between 0.05 and 8.0, never 0, so the speed renderers can divide by
  // it.
  return static_cast<double>(std::clamp<std::uint32_t>(track.speed_permille.load(), 50, 8000)) / 1000.0;
}

RendererKind select_renderer(const SharedTrack& track) {
  if (track.speed_permille.load() == kNormalSpeedPermille) return RendererKind::Plain;
  return track.stretch_algorithm.load() == kStretchPitchPreserving ? RendererKind::PitchPreserving
                                                                    : RendererKind::Varispeed;
}

std::uint64_t path_hash(std::string_view path) {
  std::uint64_t hash = 0x14650FB0739D0383ull;
  const std::string_view tail = path.substr(path.size() - std::min<std::size_t>(path.size(), 64));
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
    // Without the cast, a byte of 0x80 or more could be sign-extended and flip the upper bits of
    // the hash.
    hash ^= static_cast<unsigned char>(*it);
    hash *= 0x100000001B3ull;
  }
  return hash;
}

void record_play_event(std::string_view event, std::uint64_t request_id, std::uint64_t path_hash,
                       log::Fields fields) {
  log::Fields all;
  all.reserve(fields.size() + 2);
  all.emplace_back("request_id", std::to_string(request_id));
  all.emplace_back("path_hash", fmt::format("{:x}", path_hash));
  for (auto& field : fields) all.push_back(std::move(field));
  log::record_app_event(event, all);
}

std::uint64_t seconds_to_frames(double seconds, std::uint32_t sample_rate) {
  if (!(seconds > 0.0)) return 0;  // negative or not a number
  const double frames = seconds * static_cast<double>(std::max<std::uint32_t>(sample_rate, 1));
  // The literal is 2^64, the first value that does not fit. Converting it or infinity to an
  // integer would be undefined, so both saturate here.
  if (frames >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frames);
}

std::uint64_t initial_playback_frame(std::optional<double> start_seconds, std::uint32_t sample_rate,
                                     std::uint64_t total_frames, bool reverse) {
  const std::uint64_t frames = seconds_to_frames(start_seconds.value_or(0.0), sample_rate);
  if (total_frames == 0) return frames;
  if (!reverse) return std::min(frames, total_frames);
  // With 1000 frames in total, a reverse start at 0, or none at all, begins at 999, and so does a
  // start at 5000.
  return frames == 0 ? total_frames - 1 : std::min(frames, total_frames - 1);
}

std::uint64_t network_prefill_target_frame(std::uint64_t start_frame, std::uint32_t sample_rate) {
  // 48000 Hz gives 9600 frames; a rate of 3 would divide to 0 and is raised to 1.
  const std::uint64_t fifth = std::max<std::uint64_t>(1, std::max<std::uint32_t>(sample_rate, 1) / 5);
  return numbers::saturating_add(start_frame, fifth);
}

namespace {

// "-1.25e-07" → "-0.000000125"; "1.5e+20" → "150000000000000000000". Other texts as they are.
std::string expand_exponent(std::string text) {
  const auto e = text.find_first_of("eE");
  // "inf" and "nan" contain no e, so they return here and never reach stoi.
  if (e == std::string::npos) return text;
  const int exponent = std::stoi(text.substr(e + 1));
  std::string mantissa = text.substr(0, e);
  const bool negative = !mantissa.empty() && mantissa.front() == '-';
  if (negative) mantissa.erase(0, 1);
  const auto dot = mantissa.find('.');
  std::string digits = mantissa;
  int point = static_cast<int>(mantissa.size());  // digits before the point
  if (dot != std::string::npos) {
    digits.erase(dot, 1);
    point = static_cast<int>(dot);
  }
  // For "1.25e-07" the digits are 125 and the point moves from 1 to -6, which puts six zeros after
  // "0.". For "1.5e+20" it moves to 21, so the two digits gain 19 zeros.
  point += exponent;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return negative ? "-" + out : out;
}

}  // namespace

std::string shortest_decimal(double value) { return expand_exponent(fmt::format("{}", value)); }

std::string shortest_decimal(float value) { return expand_exponent(fmt::format("{}", value)); }

}  // namespace quillmar::playback_engine
