#include "core/audio_mods/render_support.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

#include "core/audio/audio_file_utils.h"
#include "core/base/file_names.h"
#include "core/base/leftover_files.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/base/uuid.h"
#include "core/runtime/path_utils.h"

namespace quillmar::audio_mod_commands {

namespace fs = std::filesystem;

namespace {

void hash_raw(hash::Sha256Stream& sha, const void* data, std::size_t size) {
  sha.update(std::span<const unsigned char>(static_cast<const unsigned char*>(data), size));
}

}  // namespace

void hash_u64(hash::Sha256Stream& sha, std::uint64_t value) {
  unsigned char le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(value >> (8 * i));
  hash_raw(sha, le, sizeof le);
}

void hash_f64(hash::Sha256Stream& sha, double value) { hash_u64(sha, std::bit_cast<std::uint64_t>(value)); }

void hash_u8(hash::Sha256Stream& sha, std::uint8_t value) { hash_raw(sha, &value, 1); }

void hash_bytes(hash::Sha256Stream& sha, std::string_view bytes) {
  hash_u64(sha, bytes.size());
  sha.update(bytes);
}

void hash_json_value(hash::Sha256Stream& sha, const nlohmann::json& value) {
  using Kind = nlohmann::json::value_t;
  switch (value.type()) {
    case Kind::null:
    case Kind::discarded: sha.update("n"); return;
    case Kind::boolean: sha.update(value.get<bool>() ? "t" : "f"); return;
    case Kind::number_integer:
    case Kind::number_unsigned:
    case Kind::number_float:
      sha.update("d");
      hash_bytes(sha, value.dump());
      return;
    case Kind::string:
      sha.update("s");
      hash_bytes(sha, value.get_ref<const std::string&>());
      return;
    case Kind::binary:  // never read from JSON text; hashed as its element list
    case Kind::array:
      sha.update("a");
      hash_u64(sha, value.size());
      for (const auto& element : value) hash_json_value(sha, element);
      return;
    case Kind::object:
      // The object's map keeps its keys in ascending byte order.
      sha.update("o");
      hash_u64(sha, value.size());
      for (const auto& [key, member] : value.items()) {
        hash_bytes(sha, key);
        hash_json_value(sha, member);
      }
      return;
  }
}

std::string short_hex(const hash::Sha256& digest, std::size_t length) {
  std::string text = hash::hex(digest);
  if (text.size() > length) text.resize(length);
  return text;
}

std::string short_sha256_hex(std::string_view bytes) { return short_hex(hash::sha256(bytes), 16); }

double clamped_tail_seconds(double seconds) {
  if (!(seconds > 0.0)) return 0.0;
  return std::min(seconds, MAX_TAIL_SECONDS);
}

Result<void> append_tail_silence(audio_convert::SampleVector& samples, std::uint32_t sample_rate,
                                 std::uint16_t channels, double seconds) {
  const double tail = clamped_tail_seconds(seconds);
  if (tail <= 0.0) return ok();
  if (sample_rate == 0 || channels == 0) return err("invalid DSP Rack render sample rate or channel count");
  const double rounded = std::round(tail * static_cast<double>(sample_rate));
  const std::uint64_t frames = rounded >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                 : static_cast<std::uint64_t>(rounded);
  std::uint64_t count = 0;
  if (__builtin_mul_overflow(frames, std::uint64_t{channels}, &count) ||
      count > samples.max_size() - samples.size()) {
    return err("DSP Rack tail render is too large");
  }
  try {
    // Exactly the room needed: the buffer already holds a whole file, and doubling it
    // would copy and fault in as much again for two seconds of silence.
    samples.reserve(samples.size() + static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return err("无法分配效果机架尾部渲染缓冲区");
  } catch (const std::length_error&) {
    return err("无法分配效果机架尾部渲染缓冲区");
  }
  samples.resize(samples.size() + static_cast<std::size_t>(count), 0.0f);
  return ok();
}

Result<void> replace_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return ok();
  const std::string reason = system_errors::errno_text(errno);
  std::error_code ignored;
  if (fs::exists(fs::symlink_status(to, ignored))) return err(fmt::format("failed to replace existing file: {}", reason));
  return err(fmt::format("failed to move file: {}", reason));
}

TempFileGuard::~TempFileGuard() {
  if (!armed_) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
}

std::optional<std::string> normalize_optional_string(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode_white_space(*text);
  if (trimmed.empty() || trimmed == "-") return std::nullopt;
  return std::string(trimmed);
}

std::string process_unique_name(std::string_view prefix, std::string_view suffix) {
  return fmt::format("{}{}-{}{}", prefix, ::getpid(), uuid::random_v4(), suffix);
}

std::string scratch_name_beside(std::string_view name, std::string_view marker, std::string_view suffix) {
  const std::string tail = process_unique_name(marker, suffix);
  std::string fitted = file_names::fitted(name, tail, file_names::kNameMaxBytes - 1);
  return "." + (fitted.empty() ? std::string("output") + tail : fitted);
}

std::string mod_file_name(std::string_view stem, std::string_view tail) {
  std::string fitted = file_names::fitted(stem, tail);
  if (!fitted.empty()) return fitted;
  // Only a plug-in name of hundreds of bytes gets here: its end (the identifier and the
  // extension) says which render the file is.
  constexpr std::size_t kTailRoom = file_names::kNameMaxBytes - 16;
  if (tail.size() <= kTailRoom) return file_names::fitted(FALLBACK_STEM, tail);
  std::size_t cut = tail.size() - kTailRoom;
  while (cut < tail.size() && utf8::is_continuation_byte(static_cast<unsigned char>(tail[cut]))) ++cut;
  return file_names::fitted(stem, tail.substr(cut));
}

std::optional<std::int64_t> scratch_file_writer_pid(std::string_view name) {
  static constexpr std::string_view kPrefixes[] = {".quillmar-dsp-vst-in-",    ".quillmar-dsp-vst-out-",
                                                   ".quillmar-dsp-vst-state-", ".quillmar-dsp-vst-edits-",
                                                   ".quillmar-dsp-dry-",       ".quillmar-dsp-region-"};
  static constexpr std::string_view kStaging = ".quillmar-dsp-tmp-";
  std::string_view rest;
  for (const std::string_view prefix : kPrefixes) {
    if (name.starts_with(prefix)) rest = name.substr(prefix.size());
  }
  if (rest.empty() && name.starts_with(".")) {
    const auto at = name.rfind(kStaging);
    if (at != std::string_view::npos) rest = name.substr(at + kStaging.size());
  }
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return leftover_files::parse_pid(rest.substr(0, dash));
}

std::size_t remove_scratch_of_ended_renders(const fs::path& mods) {
  // The WAV writer's own staging beside a long scratch name may have lost the marker.
  return leftover_files::remove_files_of_ended_writers(mods, [](std::string_view name) {
    if (auto pid = scratch_file_writer_pid(name)) return pid;
    return audio_file_utils::output_temporary_writer_pid(name);
  });
}

std::size_t remove_scratch_of_ended_renders_in_mods() {
  return remove_scratch_of_ended_renders(path_utils::default_quillmar_documents_root() / "Mods");
}

std::string output_stem(const fs::path& source) {
  const std::string stem = source.stem().native();
  const bool usable = utf8::is_valid(stem) && !text::trim_unicode_white_space(stem).empty();
  return path_utils::sanitize_file_stem(usable ? std::string_view(stem) : FALLBACK_STEM);
}

std::string path_text(const fs::path& path) { return utf8::to_valid(path.native()); }

nlohmann::ordered_json float_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  // fmt prints a float's shortest round-trip form, so 0.1f is recorded as 0.1.
  return std::strtod(fmt::format("{}", value).c_str(), nullptr);
}

}  // namespace quillmar::audio_mod_commands
